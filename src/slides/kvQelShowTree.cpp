/*
 * Answers lookups on a show description by walking its nested blocks depth-first.
 * CollectIndexedMedia and ContainsVideoClip do the recursion, and both leave out whole "KeyPoint"
 * subtrees. FirstIndexedMediaName picks from what the collector gathered, while VideoClipStartTime
 * runs the search slide by slide and turns the slide's position into a time. Found blocks are
 * returned as plain pointers into the description's tree. FindOrCreateRootContainer is the one
 * function here that can add a block.
 */
#include "slides/kvQelShowTree.h"

#include <algorithm>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvByteString.h"
#include "foundation/zuFileUtils.h"

namespace qel {

namespace {

bool TypeIs(const TIniObject* block, UStringView type) { return block->Value.CompareUnicodeCI(type) == 0; }

// Judged by the name's extension alone, in any letter case; the file is not opened.
bool IsFFmpegPicture(const UString& name) {
  const TByteString ext = TByteString::FromUnicode(ExtractFileExtension(name));
  return ext.CompareUnicodeCI(u".tif") == 0 || ext.CompareUnicodeCI(u".tiff") == 0 || ext.CompareUnicodeCI(u".webp") == 0;
}

}  // namespace

TIniObject* FindVideoClipNode(TIniList* node, UStringView guid) {
  for (TIniObject* block = TIniList::FirstObject(node); block; block = TIniList::NextObject(node, block))
    if (TypeIs(block, u"VideoClip") &&
        TIniItem::GetValueBytes(TIniList::FindKey(block, u"ClipGUID")).CompareUnicodeCI(guid) == 0)
      return block;
  return nullptr;
}

void CollectIndexedMedia(TIniList* node, TIniList* clips, std::vector<TIniObjectWrapper>& list, int32_t& minimum) {
  // Marks a missing "ImageIndex", so zero and negative indexes still count as real ones.
  constexpr int32_t kNoIndex = -2147483647;
  for (TIniObject* block = TIniList::FirstObject(node); block; block = TIniList::NextObject(node, block)) {
    if (TypeIs(block, u"KeyPoint")) continue;
    const bool video = TypeIs(block, u"Video");
    if (video || TypeIs(block, u"Image")) {
      const int32_t index = TIniItem::GetInt(TIniList::FindKey(block, u"ImageIndex"), kNoIndex);
      if (index != kNoIndex) {
        TIniObjectWrapper entry{block, nullptr, {}, index};
        if (video) {
          if (clips) entry.ClipNode = FindVideoClipNode(clips, TIniList::ReadString(block, u"ClipGUID", u""));
          entry.Name = TIniList::ReadString(entry.ClipNode ? entry.ClipNode : block, u"FileName", u"");
        } else {
          entry.Name = TIniList::ReadString(block, u"ImageName", u"");
        }
        list.push_back(std::move(entry));
        minimum = std::min(minimum, index);
      }
    }
    // Runs for blocks of other types and for those without an index too, so media nested in them
    // are found; a parent is listed before its children.
    CollectIndexedMedia(block, clips, list, minimum);
  }
}

UString FirstIndexedMediaName(TIniList* node, TIniList* clips) {
  std::vector<TIniObjectWrapper> list;
  // Starts at the largest int32_t, since the collector only ever lowers it.
  int32_t minimum = 2147483647;
  CollectIndexedMedia(node, clips, list, minimum);
  UString name;
  // No break on a match: a later entry with the same index replaces the earlier name.
  for (const TIniObjectWrapper& entry : list)
    if (entry.Index == minimum) name = entry.Name;
  return name;
}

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
    // Sections count from 1 and i from 0; a missing section is skipped but keeps its place in the
    // numbering.
    TIniList* slide = TIniList::FindSection(description, u"Slide" + IntToText(i + 1));
    if (!slide || !ContainsVideoClip(slide, &guid, false)) continue;
    // For a clip first found in "Slide3", i is 2 and the result is "opt_synchpos" number 2, the
    // point where "Slide2" ends.
    return i == 0 ? 0 : TIniItem::GetInt(TIniList::FindKeyNumbered(times, u"opt_synchpos", i), 0);
  }
  return -1;
}

TIniObject* FindOrCreateRootContainer(TIniList& slide) {
  for (TIniObject* block = TIniList::FirstObject(&slide); block; block = TIniList::NextObject(&slide, block))
    if (TypeIs(block, u"Root")) return block;
  return TIniObject::Create(slide, u"Container", u"Root");
}

UString MakeIndexedKey(UStringView text, int32_t n) { return IntToText(n) + u":" + UString(text); }

// Undoes MakeIndexedKey: "3:a:b" gives "a:b", as later colons stay. The result is a view into the
// caller's text, which must outlive it.
UStringView AfterFirstColon(UStringView text) {
  const size_t colon = text.find(u':');
  return colon == UStringView::npos ? text : text.substr(colon + 1);
}

}  // namespace qel
