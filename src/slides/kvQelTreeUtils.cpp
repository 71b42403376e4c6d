#include "slides/kvQelTreeUtils.h"

#include <array>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/zuFileUtils.h"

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

namespace {

bool IsFFmpegPicture(TIniList* image) {
  static constexpr std::array<UStringView, 3> kExtensions = {u".tif", u".tiff", u".webp"};
  const UString ext = ExtractFileExtension(TIniList::ReadString(image, u"ImageName", u""));
  for (UStringView known : kExtensions)
    if (SameTextFolded(ext, known)) return true;
  return false;
}

}  // namespace

bool ContainsVideoClip(TIniList* node, const UString* guid, bool ffmpegPictures) {
  for (TIniObject* child = TIniList::FirstObject(node); child; child = TIniList::NextObject(node, child)) {
    if (IsBlockOfType(child, u"KeyPoint")) continue;
    if (IsBlockOfType(child, u"Video") &&
        (!guid || SameTextFolded(TIniList::ReadString(child, u"ClipGUID", u""), *guid)))
      return true;
    if (ffmpegPictures && IsBlockOfType(child, u"Image") && IsFFmpegPicture(child)) return true;
    if (ContainsVideoClip(child, guid, ffmpegPictures)) return true;
  }
  return false;
}

double VideoClipStartTime(TIniFile* description, UStringView guid) {
  TIniList* times = TIniList::FindSection(description, u"Times");
  if (!TIniList::FindSection(description, u"Main") || !times) return -1;
  const int32_t count = TIniItem::GetInt(TIniList::FindKey(times, u"opt_slidescount"), 0);
  const UString clip(guid);
  for (int32_t i = 0; i < count; ++i) {
    TIniList* slide = TIniList::FindSection(description, u"Slide" + IntToText(i + 1));
    if (!slide || !ContainsVideoClip(slide, &clip, false)) continue;
    if (i == 0) return 0;
    return TIniItem::GetFloat(TIniList::FindKeyNumbered(times, u"opt_synchpos", i), 0);
  }
  return -1;
}

}  // namespace qel
