// Looks at the object blocks of the show description: a block's type, and where a shared video
// clip's block is. Type names and GUIDs compare without regard to case.
#pragma once

#include "foundation/UString.h"
#include "foundation/kvIni.h"

namespace qel {

// Whether the block's type name (the text after the colon of its header) is typeName.
bool IsBlockOfType(const TIniItem* block, UStringView typeName);

// The first direct child of node of type "VideoClip" whose "ClipGUID" is guid; nil when none.
TIniObject* FindVideoClipNode(TIniList* node, UStringView guid);

}  // namespace qel
