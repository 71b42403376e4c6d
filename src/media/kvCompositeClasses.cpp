/*
 * Keeps the description of a composite sound, its items and volume envelopes, and turns it into
 * one text and back. SaveToText writes the fields into an ini document and puts kCompositeGuidText
 * in front, the marker by which IsCompositeFile knows such a name. LoadFromName accepts several of
 * these texts joined together and lays them end to end on one time line. Envelopes hold whole
 * numbers, times in ms, until ToEnvelope makes them the float pairs the mixer takes.
 */
#include "media/kvCompositeClasses.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvByteString.h"
#include "foundation/kvByteStringLists.h"
#include "foundation/kvIni.h"

namespace qel {

const UStringView kCompositeGuidText = u"9213AB40-17BB-458F-9C4C-1806F44BEB65";

namespace {
// A larger envelope count is a damaged text, not a description.
constexpr int32_t kMaxEnvelopeCount = 1'000'000;
// SetVolumeText divides by these two: 44,100 in a text's time is 1000 ms, and 65,536 in its volume
// becomes 1000.
constexpr double kVolumeTextRate = 44100;
constexpr double kVolumeTextUnity = 65536;

const UString kMain = u"Main";
const UString kMainVolume = u"MainVolume";
const UString kDuration = u"Duration";
const UString kFadeCount = u"FadeCount";

// Point 2 of envelope 0 under the name 3 lies in section Vol_3_0_2. WriteEnvelopes and
// ReadEnvelopes both depend on this form.
UString PointSection(const UString& name, size_t envelope, size_t point) {
  return u"Vol_" + name + u"_" + IntToText(static_cast<int32_t>(envelope)) + u"_" + IntToText(static_cast<int32_t>(point));
}

void WriteEnvelopes(TIniFile& doc, const UString& name, const TVolumeParamsList& list) {
  IniWriteInteger(&doc, name, kFadeCount, static_cast<int32_t>(list.Params.size()));
  for (size_t j = 0; j < list.Params.size(); ++j) {
    const auto& points = list.Params[j]->Points;
    for (size_t k = 0; k < points.size(); ++k) {
      const UString section = PointSection(name, j, k);
      IniWriteInteger(&doc, section, u"0", points[k]->Time);
      IniWriteInteger(&doc, section, u"1", points[k]->Volume);
    }
  }
}

// Appends the envelopes stored under name; false for a count no description has.
bool ReadEnvelopes(TIniFile& doc, const UString& name, TVolumeParamsList& list) {
  const int32_t count = IniReadInteger(&doc, name, kFadeCount, 0);
  // Checked before anything is added, so a refused count leaves the list as it was. A missing
  // count reads as 0 and is accepted.
  if (count < 0 || count > kMaxEnvelopeCount) return false;
  for (int32_t j = 0; j < count; ++j) {
    TVolumeParams* envelope = list.Add();
    for (size_t k = 0;; ++k) {
      const UString section = PointSection(name, static_cast<size_t>(j), k);
      const int32_t time = IniReadInteger(&doc, section, u"0", -1);
      const int32_t volume = IniReadInteger(&doc, section, u"1", -1);
      // No point count is stored; a missing volume reads as -1 and ends the envelope. The time
      // cannot serve for this, since SetVolumeText can produce negative times.
      if (volume < 0) break;
      envelope->AddPoint(time, volume);
    }
  }
  return true;
}
}  // namespace

bool IsCompositeFile(UStringView name) { return !name.empty() && name.starts_with(kCompositeGuidText); }

// ---- envelopes ----

void TVolumeParams::AddPoint(int32_t time, int32_t volume) { Points.push_back(MakeRef<TVolumeItem>(time, volume)); }

// With divisor 1000 a volume of 500 becomes 0.5. A divisor below 2, zero and negative ones
// included, leaves the volumes unscaled.
std::vector<TEnvelopePair> TVolumeParams::ToEnvelope(int32_t divisor) const {
  std::vector<TEnvelopePair> pairs;
  pairs.reserve(Points.size());
  const float scale = divisor < 2 ? 1.0f : 1.0f / static_cast<float>(divisor);
  for (const auto& p : Points) pairs.push_back({static_cast<float>(p->Time), static_cast<float>(p->Volume) * scale});
  return pairs;
}

void TVolumeParams::Dispose() {
  Points.clear();
  inherited::Dispose();
}

// The list keeps the reference; the pointer handed out stays good while the list grows, because
// only the references move.
TVolumeParams* TVolumeParamsList::Add() {
  Params.push_back(MakeRef<TVolumeParams>());
  return Params.back().get();
}

void TVolumeParamsList::Dispose() {
  Params.clear();
  inherited::Dispose();
}

// ---- items ----

TCompositeItem::TCompositeItem() : Envelopes(MakeRef<TVolumeParamsList>()) {}

TVolumeParams* TCompositeItem::AddVolumeParams() { return Envelopes->Add(); }

// Reads comma-separated time:volume pairs into one new envelope beside those already there;
// offsetMs is taken off each time. Duration has to be set first, because the points are cut off at
// it.
void TCompositeItem::SetVolumeText(UStringView text, int32_t offsetMs) {
  TCommaList pairs;
  pairs.SplitUnicode(text, ',');
  TVolumeParams* envelope = nullptr;
  int64_t previousT = 0;
  bool first = true;
  for (int32_t i = 0; i < pairs.Count(); ++i) {
    TCommaList pair;
    pair.SplitUnicode(pairs.GetUnicode(i), ':');
    int64_t t = static_cast<int64_t>(std::nearbyint(pair.GetIntDef(0, 0) / kVolumeTextRate * 1000));
    // Text times 0 and 20 both round to 0 ms, so the second becomes 1.
    if (!first && t <= previousT) t = previousT + 1;  // times strictly increase
    previousT = t;
    first = false;
    const int32_t volume = static_cast<int32_t>(std::nearbyint(pair.GetIntDef(1, 0) / kVolumeTextUnity * 1000));
    const int64_t time = t - offsetMs;
    if (!envelope) envelope = AddVolumeParams();
    if (time < Duration) {
      envelope->AddPoint(static_cast<int32_t>(time), volume);
      continue;
    }
    // The envelope stops at the end of the item, with the volume it has there.
    int32_t atEnd = volume;
    // Interpolates between the last point kept and the one past the end. With Duration 500, the
    // text 0:65536,44100:0 and no offset give 1000 at 0 ms and 500 at 500 ms. If the first pair
    // already lies past the end, its own volume is used.
    if (!envelope->Points.empty()) {
      const TVolumeItem& previous = *envelope->Points.back();
      atEnd = previous.Volume;
      if (time != previous.Time)
        atEnd = static_cast<int32_t>(std::nearbyint(previous.Volume + static_cast<double>(Duration - previous.Time) *
                                                                          (volume - previous.Volume) /
                                                                          static_cast<double>(time - previous.Time)));
    }
    envelope->AddPoint(Duration, atEnd);
    break;
  }
}

void TCompositeItem::Dispose() {
  Envelopes.reset();
  inherited::Dispose();
}

// ---- the description ----

TCompositeParams::TCompositeParams() : MainVolume(nullptr) {}

Ref<TCompositeItem> TCompositeParams::NewItem() { return MakeRef<TCompositeItem>(); }

TCompositeItem* TCompositeParams::AddItem(const UString& fileName, int32_t timeLine) {
  Ref<TCompositeItem> item = NewItem();
  item->FileName = fileName;
  item->TimeLine = timeLine;
  Items.push_back(std::move(item));
  return Items.back().get();
}

// Drops the list's reference, so the item may be gone afterwards; a pointer not in the list
// changes nothing.
void TCompositeParams::RemoveItem(TCompositeItem* item) {
  auto at = std::find_if(Items.begin(), Items.end(), [item](const Ref<TCompositeItem>& r) { return r.get() == item; });
  if (at != Items.end()) Items.erase(at);
}

TVolumeParams* TCompositeParams::AddMainVolume() {
  if (!MainVolume) MainVolume = MakeRef<TVolumeParamsList>();
  return MainVolume->Add();
}

void TCompositeParams::Clear() {
  Items.clear();
  Duration = 0;
  MainVolume.reset();
}

// Items go into sections 0, 1, 2 and so on without gaps, since LoadFromName stops at the first
// number that has no file name.
UString TCompositeParams::SaveToText() const {
  auto doc = MakeRef<TIniFile>();
  IniWriteInteger(doc.get(), kMain, kDuration, Duration);
  for (size_t i = 0; i < Items.size(); ++i) {
    const TCompositeItem& item = *Items[i];
    const UString section = IntToText(static_cast<int32_t>(i));
    IniWriteString(doc.get(), section, u"FileName", item.FileName);
    IniWriteInteger(doc.get(), section, u"TimeLine", item.TimeLine);
    IniWriteInteger(doc.get(), section, u"BeginTime", item.BeginTime);
    IniWriteInteger(doc.get(), section, kDuration, item.Duration);
    WriteEnvelopes(*doc, section, *item.Envelopes);
  }
  if (MainVolume && !MainVolume->Params.empty()) WriteEnvelopes(*doc, kMainVolume, *MainVolume);
  TByteString bytes;
  // An empty result means failure.
  if (!TIniItem::SaveToValueText(doc.get(), bytes)) return {};
  return UString(kCompositeGuidText) + bytes.ToUnicode();
}

// Two parts with durations 5000 and 3000 give Duration 8000, and an item at 200 in the second
// moves to 5200. The old content goes first, so a false result does not bring it back.
bool TCompositeParams::LoadFromName(UStringView text) {
  Clear();
  // Each part plays after the ones before it: its items move by their summed durations.
  int64_t shift = 0;
  UStringView rest = text;
  while (rest.starts_with(kCompositeGuidText)) {
    rest.remove_prefix(kCompositeGuidText.size());
    const size_t next = rest.find(kCompositeGuidText);
    const UStringView part = rest.substr(0, next);
    rest = next == UStringView::npos ? UStringView() : rest.substr(next);
    auto doc = MakeRef<TIniFile>();
    // A part that does not parse is skipped and adds nothing to the shift.
    if (!doc->LoadFromValueText(TByteString::FromUnicode(part))) continue;
    for (int32_t i = 0;; ++i) {
      const UString section = IntToText(i);
      UString fileName = IniReadString(doc.get(), section, u"FileName", u"");
      if (fileName.empty()) break;
      auto item = NewItem();
      item->FileName = std::move(fileName);
      item->TimeLine = static_cast<int32_t>(IniReadInteger(doc.get(), section, u"TimeLine", 0) + shift);
      item->BeginTime = IniReadInteger(doc.get(), section, u"BeginTime", 0);
      item->Duration = IniReadInteger(doc.get(), section, kDuration, 0);
      // A refused envelope count drops this item and those after it in the part; the earlier ones
      // stay, and the part's duration still counts.
      if (!ReadEnvelopes(*doc, section, *item->Envelopes)) break;
      Items.push_back(std::move(item));
    }
    if (TIniList::FindSection(doc.get(), kMainVolume)) {
      auto main = MakeRef<TVolumeParamsList>();
      if (ReadEnvelopes(*doc, kMainVolume, *main)) {
        if (!MainVolume) MainVolume = MakeRef<TVolumeParamsList>();
        for (auto& envelope : main->Params) MainVolume->Params.push_back(std::move(envelope));
      }
    }
    shift += IniReadInteger(doc.get(), kMain, kDuration, 0);
  }
  // The sum is kept in 64 bits so that many long parts cannot wrap it before the clamp.
  Duration = static_cast<int32_t>(std::clamp<int64_t>(shift, INT32_MIN, INT32_MAX));
  return Duration >= 1 && !Items.empty();
}

void TCompositeParams::Dispose() {
  Clear();
  inherited::Dispose();
}

}  // namespace qel
