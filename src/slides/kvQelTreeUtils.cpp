/*
 * Finds show blocks by folded-text comparison: the search walks a node's direct children and tests
 * the type first, so ClipGUID is read only from video clip blocks.
 */
#include "slides/kvQelTreeUtils.h"

#include "foundation/kvCaseFolding.h"

namespace qel {

bool IsBlockOfType(const TIniItem* block, UStringView typeName) {
  return block && SameTextFolded(TIniItem::GetString(block), typeName);
}

TIniObject* FindVideoClipNode(TIniList* node, UStringView guid) {
  for (TIniObject* child = TIniList::FirstObject(node); child; child = TIniList::NextObject(node, child))
    if (IsBlockOfType(child, u"VideoClip") && SameTextFolded(TIniList::ReadString(child, u"ClipGUID", u""), guid))
      return child;
  return nullptr;
}

}  // namespace qel
