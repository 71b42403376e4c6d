#include "slides/kvQelShowTree.h"

#include "foundation/kvBaseUtils.h"
#include "foundation/kvByteString.h"
#include "foundation/zuFileUtils.h"

namespace qel {

namespace {

bool TypeIs(const TIniObject* block, UStringView type) { return block->Value.CompareUnicodeCI(type) == 0; }

bool IsFFmpegPicture(const UString& name) {
  const TByteString ext = TByteString::FromUnicode(ExtractFileExtension(name));
  return ext.CompareUnicodeCI(u".tif") == 0 || ext.CompareUnicodeCI(u".tiff") == 0 || ext.CompareUnicodeCI(u".webp") == 0;
}

}  // namespace

bool ContainsVideoClip(TIniList* node, const UString* guid, bool ffmpegPictures) {
  for (TIniObject* block = TIniList::FirstObject(node); block; block = TIniList::NextObject(node, block)) {
    if (TypeIs(block, u"KeyPoint")) continue;
    if (TypeIs(block, u"Video")) {
      if (!guid || TIniItem::GetValueBytes(TIniList::FindKey(block, u"ClipGUID")).CompareUnicodeCI(*guid) == 0)
        return true;
    } else if (ffmpegPictures && TypeIs(block, u"Image")) {
      if (IsFFmpegPicture(TIniList::ReadString(block, u"ImageName", u""))) return true;
    }
    if (ContainsVideoClip(block, guid, ffmpegPictures)) return true;
  }
  return false;
}

double VideoClipStartTime(TIniFile* description, const UString& guid) {
  TIniList* times = TIniList::FindSection(description, u"Times");
  if (!TIniList::FindSection(description, u"Main") || !times) return -1;
  const int32_t count = TIniItem::GetInt(TIniList::FindKey(times, u"opt_slidescount"), 0);
  for (int32_t i = 0; i < count; i++) {
    TIniList* slide = TIniList::FindSection(description, u"Slide" + IntToText(i + 1));
    if (!slide || !ContainsVideoClip(slide, &guid, false)) continue;
    return i == 0 ? 0 : TIniItem::GetInt(TIniList::FindKeyNumbered(times, u"opt_synchpos", i), 0);
  }
  return -1;
}

}  // namespace qel
