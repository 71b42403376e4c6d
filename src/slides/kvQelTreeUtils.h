// Walks over the object blocks of the show description: where a video clip's block is, whether a
// part of a slide holds a video, and when the first slide that holds a clip starts. Type names and
// GUIDs compare without regard to case; only nested object blocks are visited, in text order.
#pragma once

#include "foundation/UString.h"
#include "foundation/kvIni.h"

namespace qel {

// Whether the block's type name (the text after the colon of its header) is typeName.
bool IsBlockOfType(const TIniItem* block, UStringView typeName);

// The first direct child of node of type "VideoClip" whose "ClipGUID" is guid; nil when none.
TIniObject* FindVideoClipNode(TIniList* node, UStringView guid);

// A "Video" block with that "ClipGUID" (any "Video" block for a nil guid) in the subtree, key
// frames left out; with ffmpegPictures, also an "Image" block whose "ImageName" ends in .tif,
// .tiff or .webp.
bool ContainsVideoClip(TIniList* node, const UString* guid, bool ffmpegPictures);

// Show time, ms, at which the first slide that holds the clip starts; -1 when none does, or when
// the description lacks "Main" or "Times".
double VideoClipStartTime(TIniFile* description, UStringView guid);

}  // namespace qel
