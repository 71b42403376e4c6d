// Walks over the object blocks of a show description: where a video clip is used and when the
// first slide that uses it starts. Only nested object blocks are visited, in text order; block
// types and GUIDs compare case-insensitively. Pure functions over a description the caller guards.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/UString.h"
#include "foundation/kvIni.h"

namespace qel {

// One numbered picture or video of a subtree.
struct TIniObjectWrapper {
  TIniObject* Node = nullptr;
  // The video's "VideoClip" block, nil for a picture or when none is found.
  TIniObject* ClipNode = nullptr;
  UString Name;
  int32_t Index = 0;
};

// The direct child block of type "VideoClip" whose "ClipGUID" equals guid; nil when none.
TIniObject* FindVideoClipNode(TIniList* node, UStringView guid);
// Appends every "Image" or "Video" block of the subtree that has an "ImageIndex" and lowers
// minimum to the smallest index met; a video's name is its clip's "FileName" (looked up in clips
// when given), else its own.
void CollectIndexedMedia(TIniList* node, TIniList* clips, std::vector<TIniObjectWrapper>& list, int32_t& minimum);
// The name of the numbered medium with the smallest index, the last of equals; empty for none.
UString FirstIndexedMediaName(TIniList* node, TIniList* clips);
// Whether the subtree holds a "Video" block whose "ClipGUID" equals guid (any "Video" block for a
// nil guid) or, with ffmpegPictures, an "Image" whose "ImageName" is a TIFF or WebP file.
// "KeyPoint" blocks are neither tested nor entered.
bool ContainsVideoClip(TIniList* node, const UString* guid, bool ffmpegPictures);
// The show time (ms) at which the first slide holding the clip starts: 0 for the first slide,
// else the previous slide's "opt_synchpos"; -1 when no slide holds it or the show lacks "Main" or
// "Times".
double VideoClipStartTime(TIniFile* description, const UString& guid);
// The slide's first block of type "Root"; a block "Container" of that type is added after the
// node's last block when there is none.
TIniObject* FindOrCreateRootContainer(TIniList& slide);
// n, ":" and the text.
UString MakeIndexedKey(UStringView text, int32_t n);
// What follows the first ":"; the whole text when it has none.
UStringView AfterFirstColon(UStringView text);

}  // namespace qel
