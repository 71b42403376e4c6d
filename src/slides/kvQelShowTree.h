// Walks over the object blocks of a show description: where a video clip is used and when the
// first slide that uses it starts. Only nested object blocks are visited, in text order; block
// types and GUIDs compare case-insensitively. Pure functions over a description the caller guards.
#pragma once

#include "foundation/UString.h"
#include "foundation/kvIni.h"

namespace qel {

// Whether the subtree holds a "Video" block whose "ClipGUID" equals guid (any "Video" block for a
// nil guid) or, with ffmpegPictures, an "Image" whose "ImageName" is a TIFF or WebP file.
// "KeyPoint" blocks are neither tested nor entered.
bool ContainsVideoClip(TIniList* node, const UString* guid, bool ffmpegPictures);
// The show time (ms) at which the first slide holding the clip starts: 0 for the first slide,
// else the previous slide's "opt_synchpos"; -1 when no slide holds it or the show lacks "Main" or
// "Times".
double VideoClipStartTime(TIniFile* description, const UString& guid);

}  // namespace qel
