/*
 * Builds the colour filter chains of key frames from the show description and runs them over
 * 32-bit bitmaps in place. ReadFilterChain pairs a key frame's blocks with the filters of the
 * previous read, keeps those whose id and revision still agree, and has CreateObjectFilter make
 * the rest from the registry, which ObjectFiltersInit must have filled. A filter turns its keys
 * into ready numbers in ReadParams, and ApplyFilterChain then uses only these numbers for the
 * pixels. Edits go through SetParamValue, which raises the revision so that the next Attach reads
 * the keys again. The parameter descriptions are shared by all filters, cached per language under
 * one lock.
 */
#include "slides/kvQelObjectFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvLocal.h"
#include "foundation/zuExceptions.h"
#include "imaging/kvColorUtils.h"
#include "slides/kvCalcUtils.h"
#include "slides/kvQelValues.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvQelObjectFilters";

// Name is compared with a block's name without regard to case; Caption is the fallback when no
// localized text is found.
struct TFilterInfo {
  UString Name;
  UString Caption;
  TObjectFilterMaker Maker = nullptr;
};
// Newest first: a lookup meets the last registered first.
std::vector<TFilterInfo> Registry;

// ---- parameter descriptions ---------------------------------------------------------------------

struct TDescriptionCaches {
  // False until the first check, so that the first comparison cannot pass merely because Language
  // starts out empty.
  bool Checked = false;
  UString Language;
  TFilterParamInfoArray BrightContrast, Levels, Colorization, HSL;
  std::vector<TColorPreset> Presets;
};
// Authoring calls may come from any thread that holds a filter; the caches are shared.
std::mutex CacheLock;
TDescriptionCaches Caches;

struct TDescription {
  const char16_t* Key;
  const char16_t* Caption;  // nil: the key
  uint8_t Kind;
  double Min, Max, Default;
};

TFilterParamInfoArray Describe(std::initializer_list<TDescription> rows) {
  auto infos = std::make_shared<std::vector<TFilterParamInfo>>();
  for (const TDescription& d : rows) {
    TFilterParamInfo info;
    info.Key = TByteString::FromUnicode(d.Key);
    const UString caption = d.Caption ? UString(d.Caption) : UString(d.Key);
    // The localized text is looked up by the caption, not by the key: the key "Bright" is shown
    // under "filteropt_Brightness".
    info.Caption = LocalizeText(u"Objects", u"filteropt_" + caption, caption);
    info.Kind = d.Kind;
    info.Min = d.Min;
    info.Max = d.Max;
    info.Default = d.Default;
    infos->push_back(std::move(info));
  }
  return infos;
}

// Empties every cache when the user's language changed since the last check.
void CheckLanguage() {
  // CacheLock must be held by the caller. The text that comes back for empty names serves as the
  // mark of the current language.
  const UString language = LocalizeText(u"", u"", u"");
  if (Caches.Checked && language == Caches.Language) return;
  Caches = TDescriptionCaches{};
  Caches.Checked = true;
  Caches.Language = language;
}

using TCacheSlot = TFilterParamInfoArray TDescriptionCaches::*;

// Runs under CacheLock when the Colorization slot is filled, so a language change, which empties
// that slot, renews the preset captions as well.
void BuildPresets() {
  static const char16_t* const keys[] = {u"GrayScale", u"Sepia", u"Cyan", u"Custom"};
  static const char16_t* const colors[] = {u"#808080", u"155,130,99", u"#6B7E92", u""};
  Caches.Presets.clear();
  for (int i = 0; i < 4; i++) Caches.Presets.push_back({keys[i], LocalizeText(u"ColorCorrect", keys[i], keys[i]), colors[i]});
}

TFilterParamInfoArray Cached(TCacheSlot slot, std::initializer_list<TDescription> rows) {
  std::lock_guard<std::mutex> lock(CacheLock);
  CheckLanguage();
  // Taken after CheckLanguage, which may just have emptied the slot. The check, the fill and the
  // copy for the caller all happen under one lock, so no other thread sees a half-built entry.
  TFilterParamInfoArray& cache = Caches.*slot;
  if (!cache) {
    cache = Describe(rows);
    if (slot == &TDescriptionCaches::Colorization) BuildPresets();
  }
  return cache;
}

// A show's "$rev" may be any 64-bit number; the one after the largest wraps instead of
// overflowing.
int64_t NextRevision(int64_t rev) { return int64_t(uint64_t(rev) + 1); }

// ---- reading keys -------------------------------------------------------------------------------

int32_t ReadInt(TIniObject* node, UStringView key, int32_t def, int32_t lo, int32_t hi) {
  // Values out of range are pulled to the nearest limit, not refused: a brightness of 250 counts
  // as 100.
  return std::clamp(TIniItem::GetInt(TIniList::FindKey(node, key), def), lo, hi);
}

uint8_t ClampChannel(float v) {
  // Written as a negated test so that NaN also ends here; converting NaN to an integer would be
  // undefined. Fractions are cut off, so 254.9 gives 254.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return uint8_t(v);
}

// Rows from `rows` on repeat row 0, so a ramp processed on its first row fills the whole texture.
void CopyFirstRow(TSysBitmap& bitmap, int32_t rows) {
  // Starts at row 1 at the earliest, since row 0 is the source and must not be copied onto itself.
  for (int32_t y = std::max(rows, 1); y < bitmap.Height; y++)
    std::memcpy(bitmap.Row32(y), bitmap.Row32(0), size_t(bitmap.Width) * sizeof(TFColorA));
}

// The part of the work bitmap a filter may touch.
void ClipWork(const TSysBitmap& bitmap, int32_t& width, int32_t& rows) {
  width = std::clamp(width, 0, bitmap.Width);
  rows = std::clamp(rows, 0, bitmap.Height);
}

}  // namespace

// ---- the base -----------------------------------------------------------------------------------

void TObjectFilter::Dispose() {
  // Link by link: a show may hold thousands of filter blocks, and releasing each member from its
  // predecessor's Dispose would nest as deep as the chain is long.
  Ref<TObjectFilter> next = std::move(Next);
  // A count of 1 means that only this chain holds the member. Its Next is taken out before it is
  // released, so its own Dispose finds nothing to follow. The walk stops at a member someone else
  // holds, which keeps its tail.
  while (next && next->RefCount() == 1) {
    Ref<TObjectFilter> after = std::move(next->Next);
    next = std::move(after);
  }
  inherited::Dispose();
}

// Both the id and "$rev" must agree; a missing "$rev" counts as 0. A block whose revision was
// raised elsewhere no longer matches, while BumpRevision raises both sides and keeps the match.
bool TObjectFilter::Matches(TIniObject& node) const {
  if (Id.IsEmpty()) return false;
  TIniItem* id = TIniList::FindKey(&node, u"id");
  return id && TIniItem::GetValueBytes(id) == Id && TIniItem::GetInt64(TIniList::FindKey(&node, u"$rev"), 0) == Rev;
}

// The first call with a block adopts its id and revision; later calls only accept a block that
// matches them. The result tells whether the filter is bound to the block, so it is false for a
// nil node, although the parameters are still read then.
bool TObjectFilter::Attach(TObjectFilter* filter, TIniObject* node) {
  if (!filter) return false;
  bool bound;
  if (!filter->Id.IsEmpty()) {
    // Refused before anything is changed, so the filter keeps its former node and parameters.
    if (!node || !filter->Matches(*node)) return false;
    filter->Node = node;
    bound = true;
  } else if (!node) {
    bound = false;
  } else {
    if (filter->Caption.empty()) filter->Caption = TIniItem::GetName(node);
    TIniItem* id = TIniList::ForceKey(node, u"id");
    // The block in the show description gains its identity here, so a re-read finds the filter.
    if (TIniItem::GetValueBytes(id).IsEmpty()) {
      TGUID guid;
      NewGUID(guid);
      TIniItem::SetString(id, GUIDToText(guid));
    }
    filter->Node = node;
    filter->Id = TIniItem::GetValueBytes(id);
    filter->Rev = TIniItem::GetInt64(TIniList::FindKey(node, u"$rev"), 0);
    bound = true;
  }
  // Read on every successful pass, outside the revision test, so switching a filter on or off
  // needs no new revision.
  filter->Disabled = TIniItem::GetBool(TIniList::FindKey(filter->Node, u"Disable"), false);
  // AppliedRev holds the revision last read plus one. After a read at revision 4 it is 5: another
  // Attach at 4 skips ReadParams, and one at 5 runs it.
  if (filter->AppliedRev != NextRevision(filter->Rev)) {
    filter->AppliedRev = NextRevision(filter->Rev);
    filter->ParamsInvalid = !filter->ReadParams();
  }
  return bound;
}

// Filter and block go up together, so Matches still holds, while AppliedRev falls behind and makes
// the next Attach read the parameters again.
void TObjectFilter::BumpRevision() {
  if (!Node) return;
  Rev = NextRevision(Rev);
  TIniItem::SetInt64(TIniList::ForceKey(Node, u"$rev"), Rev);
}

void TObjectFilter::GetParamValue(int32_t index, UString& text) {
  text.clear();
  TFilterParamInfoArray infos;
  GetParamInfo(infos);
  if (!infos || index < 0 || size_t(index) >= infos->size()) return;
  const TFilterParamInfo& info = (*infos)[size_t(index)];
  text = TIniItem::GetString(TIniList::FindKeyBytes(Node, info.Key, 0, MaxInt));
  // Kind 4 is a choice from a list: the block stores the value, and the caption at the same
  // position is shown. A stored value that is not in the list gives an empty text.
  if (info.Kind != 4) return;
  for (size_t i = 0; i < info.ListValues.size(); i++)
    if (info.ListValues[i] == text) {
      text = i < info.ListCaptions.size() ? info.ListCaptions[i] : UString();
      return;
    }
  text.clear();
}

// The inverse of GetParamValue: a list caption is turned back into its stored value. Returns 0
// when nothing was changed and 1 when the block got a new value.
int32_t TObjectFilter::SetParamValue(int32_t index, UStringView text) {
  TFilterParamInfoArray infos;
  GetParamInfo(infos);
  if (!infos || index < 0 || size_t(index) >= infos->size() || !Node) return 0;
  const TFilterParamInfo& info = (*infos)[size_t(index)];
  TIniItem* key = TIniList::ForceKeyBytes(Node, info.Key, 0, MaxInt);
  if (!key) return 0;
  UString value(text);
  if (info.Kind == 4) {
    const auto& captions = info.ListCaptions;
    auto found = std::find(captions.rbegin(), captions.rend(), value);
    if (found == captions.rend()) return 0;
    // Turns the reverse iterator into a forward index: a hit on the last of three captions is 3 -
    // 1 = 2. Searching from the end makes the last of equal captions win.
    const size_t i = size_t(captions.rend() - found) - 1;
    if (i >= info.ListValues.size()) return 0;
    value = info.ListValues[i];
  }
  // An unchanged value must not raise the revision, or the parameters would be read again for
  // nothing.
  if (TIniItem::GetString(key) == value) return 0;
  TIniItem::SetString(key, value);
  BumpRevision();
  return 1;
}

// ---- chains -------------------------------------------------------------------------------------

void RegisterObjectFilter(TObjectFilterMaker maker, UStringView name, UStringView caption) {
  Registry.insert(Registry.begin(), TFilterInfo{UString(name), UString(caption.empty() ? name : caption), maker});
}

Ref<TObjectFilter> CreateObjectFilter(TIniObject& node) {
  const TByteString& name = node.Name();
  for (const TFilterInfo& info : Registry) {
    if (name.CompareUnicodeCI(info.Name) != 0) continue;
    Ref<TObjectFilter> filter = info.Maker();
    // Set before Attach, which would otherwise fill the empty caption with the block's raw name.
    filter->Caption = LocalizeText(u"Objects", u"filter_" + info.Name, info.Caption);
    TObjectFilter::Attach(filter.get(), &node);
    return filter;
  }
  return nullptr;
}

// The highest kind among the enabled filters, or fk_None if there are none. The walk ends at
// fk_Color, and going from fk_Value to a higher kind trips the assertion.
uint8_t ChainKind(TObjectFilter* head) {
  uint8_t kind = fk_None;
  for (TObjectFilter* f = head; f && kind < fk_Color; f = f->Next.get()) {
    if (f->Disabled) continue;
    const uint8_t k = f->GetKind();
    if (k <= kind) continue;
    QEL_ASSERT(kind != fk_Value, "Error: Value filters can`t be combined");
    kind = k;
  }
  return kind;
}

// Runs from the tail to the head. ReadFilterChain puts each new filter in front, so blocks A, B, C
// form the chain C, B, A and are applied as A, B, C.
void ApplyFilterChain(TObjectFilter* head, TSysBitmap& bitmap, int32_t width, int32_t rows) {
  std::vector<TObjectFilter*> members;
  for (TObjectFilter* f = head; f; f = f->Next.get()) members.push_back(f);
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (!(*it)->Disabled) (*it)->Apply(bitmap, width, rows);
}

TByteString ChainRevisionText(TObjectFilter* head) {
  int64_t sum = 0;
  // Disabled filters count too. An addition overflows only when both numbers have the same sign,
  // so the sign of Rev tells which limit to stay at. Revisions 3 and 4 give "7"; a sum below 1
  // gives an empty text.
  for (TObjectFilter* f = head; f; f = f->Next.get())
    if (__builtin_add_overflow(sum, f->Rev, &sum)) sum = f->Rev > 0 ? INT64_MAX : INT64_MIN;
  if (sum < 1) return {};
  return TByteString(std::to_string(sum));
}

Ref<TObjectFilter> ReverseChain(Ref<TObjectFilter> head) {
  Ref<TObjectFilter> reversed;
  while (head) {
    // The rest has to be taken off before Next is overwritten, or it would be released with the
    // old link.
    Ref<TObjectFilter> rest = DetachHead(*head);
    head->Next = std::move(reversed);
    reversed = std::move(head);
    head = std::move(rest);
  }
  return reversed;
}

Ref<TObjectFilter> DetachHead(TObjectFilter& head) { return std::move(head.Next); }

void PutInFront(Ref<TObjectFilter>& chain, Ref<TObjectFilter> member) {
  // CreateObjectFilter returns nil for an unknown name; such a block simply adds nothing to the
  // chain.
  if (!member) return;
  member->Next = std::move(chain);
  chain = std::move(member);
}

void ReadFilterChain(Ref<TObjectFilter>& chain, TIniObject& keyFrame) {
  // The chain is stored last block first; reversing it lets the old filters be walked in step with
  // the blocks.
  Ref<TObjectFilter> old = ReverseChain(std::move(chain));
  chain.reset();
  for (TIniObject* block = TIniList::FirstObject(&keyFrame); block; block = TIniList::NextObject(&keyFrame, block)) {
    // The block's value marks it as a filter, while its name chooses which one.
    if (block->Value.CompareUnicodeCI(u"Filter") != 0) continue;
    Ref<TObjectFilter> filter;
    if (old && TObjectFilter::Attach(old.get(), block)) {
      Ref<TObjectFilter> rest = DetachHead(*old);
      filter = std::move(old);
      old = std::move(rest);
    } else {
      // The first mismatch drops all remaining old filters. If B changes in A, B, C, then A is
      // kept and both B and C are made anew.
      old.reset();
      filter = CreateObjectFilter(*block);
    }
    PutInFront(chain, std::move(filter));
  }
}

// ---- linear filters -----------------------------------------------------------------------------

void TLinearGenerator::SetAll(float k, float d) {
  KG = KB = KR = k;
  DG = DB = DR = d;
}

bool TLinearGenerator::ReadParams() {
  // "k" is the factor, and "d" an offset as a fraction of the full range: 0.1 becomes 25.5 channel
  // steps.
  SetAll(float(TIniItem::GetFloat(TIniList::FindKey(Node, u"k"), 1.0)),
         float(TIniItem::GetFloat(TIniList::FindKey(Node, u"d"), 0.0) * 255));
  return true;
}

void TLinearGenerator::Apply(TSysBitmap& bitmap, int32_t width, int32_t rows) {
  ClipWork(bitmap, width, rows);
  for (int32_t y = 0; y < rows; y++) {
    TFColorA* row = bitmap.Row32(y);
    for (int32_t x = 0; x < width; x++) {
      TFColorA& p = row[x];
      p.R = ClampChannel(float(p.R) * KR + DR);
      p.G = ClampChannel(float(p.G) * KG + DG);
      p.B = ClampChannel(float(p.B) * KB + DB);
      p.A = 255;
    }
  }
  // Only the first rows are computed; the rows below them become copies of row 0.
  CopyFirstRow(bitmap, rows);
}

bool TBrightContrastGenerator::ReadParams() {
  const int32_t b = ReadInt(Node, u"bright", 0, -100, 100);
  const int32_t c = ReadInt(Node, u"contrast", 0, -100, 100);
  // Contrast sets the slope of a line through its angle: 0 gives pi/4 and a factor of 1, 50 gives
  // pi/8 and about 2.41. Near 100 the angle approaches 0 and its cotangent grows without bound,
  // hence the fixed 10000.
  const float angle = float(double(float(100 - c)) * std::numbers::pi * 0.0025);
  float k = 10000;
  if (std::fabs(angle) > 0.001f) {
    k = float(1 / std::tan(double(angle)));
    if (!(k > 0)) k = 0;
    if (k >= 10000) k = 10000;
  }
  // Amounts to bright * k + (1 - k) * 127.5, so with brightness 0 mid-grey stays in place. For k =
  // 2.41 the offset is about -180, and an input of 128 comes out as 128.
  SetAll(k, (float(b) / 255.0f * k + (1.0f - k) * 0.5f) * 255.0f);
  return true;
}

void TBrightContrastGenerator::GetParamInfo(TFilterParamInfoArray& infos) {
  infos = Cached(&TDescriptionCaches::BrightContrast,
                 {{u"Bright", u"Brightness", 1, -100, 100, 0}, {u"Contrast", nullptr, 1, -100, 100, 0}});
}

bool TInvertColor::ReadParams() {
  // Yields 255 - input for each colour channel and needs no keys.
  SetAll(-1.0f, 255.0f);
  return true;
}

// ---- levels -------------------------------------------------------------------------------------

bool TLevelsGenerator::ReadParams() {
  InMin = uint8_t(ReadInt(Node, u"Min", 0, 0, 255));
  const int32_t m = ReadInt(Node, u"Med", 0, -100, 100);
  const int32_t mx = ReadInt(Node, u"Max", 255, 0, 255);
  // Equal limits would divide by zero, so the scale is then 1.
  const double scale = InMin == mx ? 1.0 : 1.0 / (mx - InMin);
  // Med 0 gives gamma 1, 50 gives 50 / 150 = 0.33 and -50 gives 150 / 50 = 3. At -100 the divisor
  // would be 0, so the upper limit of 10 is used directly.
  double gamma = m == -100 ? 10.0 : double(100 - m) / (m + 100);
  if (gamma <= 0.1) gamma = 0.1;
  gamma = float(gamma);
  if (gamma >= 10.0) gamma = 10.0;
  for (int c = 0; c < 3; c++) {
    Scale[c] = scale;
    Gamma[c] = gamma;
    OutMin[c] = 0;
    OutMax[c] = 255;
  }
  return true;
}

void TLevelsGenerator::Apply(TSysBitmap& bitmap, int32_t width, int32_t rows) {
  ClipWork(bitmap, width, rows);
  auto level = [this](uint8_t in, int c) -> uint8_t {
    // With Min 50 and Max 150 the scale is 0.01: an input of 100 gives 0.5 and, at gamma 1, 127.
    // Inputs below Min become 0; an input of 200 gives 1.5 and is capped at OutMax further down.
    const double t = std::clamp(int32_t(in) - int32_t(InMin), 0, 255) * Scale[c];
    const double v = PowerOf(t, Gamma[c]);
    // Both limit tests below are false for NaN, which would then reach the integer conversion.
    if (std::isnan(v)) return OutMin[c];
    const double out = OutMin[c] + double(OutMax[c] - OutMin[c]) * v;
    if (out <= OutMin[c]) return OutMin[c];
    if (out >= OutMax[c]) return OutMax[c];
    return uint8_t(out);
  };
  for (int32_t y = 0; y < rows; y++) {
    TFColorA* row = bitmap.Row32(y);
    for (int32_t x = 0; x < width; x++) {
      TFColorA& p = row[x];
      p.R = level(p.R, 0);
      p.G = level(p.G, 1);
      p.B = level(p.B, 2);
      p.A = 255;
    }
  }
  CopyFirstRow(bitmap, rows);
}

void TLevelsGenerator::GetParamInfo(TFilterParamInfoArray& infos) {
  infos = Cached(&TDescriptionCaches::Levels, {{u"Min", nullptr, 1, 0, 255, 0},
                                               {u"Med", nullptr, 1, -100, 100, 0},
                                               {u"Max", nullptr, 1, 0, 255, 255}});
}

// ---- colourisation ------------------------------------------------------------------------------

bool TColorizationGenerator::ReadParams() {
  Amount = float(ReadInt(Node, u"Amount", 100, 0, 100)) * 0.01f;
  const TColor32 c = ParseColor32(TIniItem::GetValueBytes(TIniList::FindKey(Node, u"Color")), 0);
  // The packed colour has blue in the lowest byte, then green, then red; the top byte is not used.
  ColB = uint8_t(c);
  ColG = uint8_t(c >> 8);
  ColR = uint8_t(c >> 16);
  return true;
}

// A disabled filter answers for the rest of its chain. ChainKind skips disabled members, this one
// included, so the two calls do not recurse endlessly.
uint8_t TColorizationGenerator::GetKind() { return Disabled ? ChainKind(this) : uint8_t(fk_Color); }

// Scales the colour by the pixel's brightness y, with 128 giving the colour itself: 200 at y 64
// gives 100. Bright pixels can exceed 255, which Mix caps.
int32_t TColorizationGenerator::Target(int32_t col, int32_t, int32_t y) const { return col * y / 128; }

// Blends in 256 steps: a = 0 keeps the input, 256 gives the target, and 128 takes 100 halfway to
// 200, that is 150.
int32_t TColorizationGenerator::Mix(int32_t in, int32_t target, int32_t a) const {
  return std::min(in + a * (target - in) / 256, 255);
}

int32_t TColorMultiply::Target(int32_t col, int32_t in, int32_t) const { return (col * in) >> 8; }

// The shift rounds negative steps down where the division in the base rounds towards zero: a step
// of -128 / 256 gives -1 here and 0 there.
int32_t TColorMultiply::Mix(int32_t in, int32_t target, int32_t a) const {
  return std::min(in + ((a * (target - in)) >> 8), 255);
}

// Shifting by 7 doubles the product, so a colour value of 128 leaves the channel as it is, and
// larger ones brighten it up to the cap.
int32_t TDoubleColorMultiply::Target(int32_t col, int32_t in, int32_t) const { return std::min((col * in) >> 7, 255); }

void TColorizationGenerator::Apply(TSysBitmap& bitmap, int32_t width, int32_t rows) {
  ClipWork(bitmap, width, rows);
  const int32_t a = std::clamp(int32_t(std::nearbyint(Amount * 256.0f)), 0, 256);
  for (int32_t yRow = 0; yRow < rows; yRow++) {
    TFColorA* row = bitmap.Row32(yRow);
    for (int32_t x = 0; x < width; x++) {
      TFColorA& p = row[x];
      // Fixed-point brightness in units of 1/65536, with green weighing most. It is computed
      // before any channel is overwritten, since all three results depend on the original pixel.
      const int32_t y = (13933 * p.R + 46871 * p.G + 7471 * p.B) >> 16;
      const int32_t r = Mix(p.R, Target(ColR, p.R, y), a);
      const int32_t g = Mix(p.G, Target(ColG, p.G, y), a);
      const int32_t b = Mix(p.B, Target(ColB, p.B, y), a);
      p.R = uint8_t(std::max(r, 0));
      p.G = uint8_t(std::max(g, 0));
      p.B = uint8_t(std::max(b, 0));
      p.A = 255;
    }
  }
}

namespace {
TFilterParamInfoArray ColorizationInfos() {
  return Cached(&TDescriptionCaches::Colorization,
                {{u"Color", nullptr, 3, 0, 100, 0}, {u"Amount", nullptr, 1, 0, 100, 100}});
}
}  // namespace

void TColorizationGenerator::GetParamInfo(TFilterParamInfoArray& infos) { infos = ColorizationInfos(); }

void TColorizationGenerator::GetDisplayName(UString& text) {
  UString preset = Node ? TIniList::ReadString(Node, u"Preset", u"") : UString();
  if (!preset.empty()) preset = LocalizeText(u"ColorCorrect", preset, preset);
  text = preset.empty() ? Caption : Caption + u": " + preset;
}

// Returns 2, not 1, on a change, because the preset goes as well: its name no longer describes the
// edited values, and GetDisplayName would go on showing it.
int32_t TColorizationGenerator::SetParamValue(int32_t index, UStringView text) {
  if (inherited::SetParamValue(index, text) <= 0) return 0;
  TIniItem::Detach(TIniList::FindKey(Node, u"Preset"));
  return 2;
}

std::vector<TColorPreset> ColorizationPresets() {
  // Fills the cache, presets included, and releases CacheLock again before it is taken below; the
  // lock is not recursive, so the two must not be nested.
  ColorizationInfos();
  std::lock_guard<std::mutex> lock(CacheLock);
  return Caches.Presets;
}

// ---- hue, saturation, lightness -----------------------------------------------------------------

bool THSLGenerator::ReadParams() {
  const int32_t h = ReadInt(Node, u"Hue", 0, -180, 180);
  const int32_t s = ReadInt(Node, u"Saturation", 0, -100, 100);
  const int32_t l = ReadInt(Node, u"Lightness", 0, -100, 100);
  // The shifts count in 256 steps: hue 90 of 360 degrees becomes 64, and a saturation or lightness
  // of 50 becomes 128.
  HueShift = int32_t(std::nearbyint(h / 360.0 * 256));
  SaturationShift = int32_t(std::nearbyint(s * 2.56));
  LightnessShift = int32_t(std::nearbyint(l * 2.56));
  return true;
}

uint8_t THSLGenerator::GetKind() { return Disabled ? ChainKind(this) : uint8_t(fk_Color); }

// Unlike the linear and levels filters, this one leaves the rows below the processed ones
// untouched.
void THSLGenerator::Apply(TSysBitmap& bitmap, int32_t width, int32_t rows) {
  ClipWork(bitmap, width, rows);
  for (int32_t y = 0; y < rows; y++) {
    TFColorA* row = bitmap.Row32(y);
    for (int32_t x = 0; x < width; x++) {
      ShiftPixelHSL(row[x], HueShift, SaturationShift, LightnessShift);
      row[x].A = 255;
    }
  }
}

void THSLGenerator::GetParamInfo(TFilterParamInfoArray& infos) {
  infos = Cached(&TDescriptionCaches::HSL, {{u"Hue", nullptr, 1, -180, 180, 0},
                                            {u"Saturation", nullptr, 1, -100, 100, 0},
                                            {u"Lightness", nullptr, 1, -100, 100, 0}});
}

// ---- unit ---------------------------------------------------------------------------------------

void ObjectFiltersInit() {
  // Clearing first keeps a repeated call from registering each filter twice.
  Registry.clear();
  RegisterObjectFilter([] { return Ref<TObjectFilter>(MakeRef<TLevelsGenerator>()); }, u"Levels", {});
  RegisterObjectFilter([] { return Ref<TObjectFilter>(MakeRef<TColorizationGenerator>()); }, u"Colorization", {});
  RegisterObjectFilter([] { return Ref<TObjectFilter>(MakeRef<TBrightContrastGenerator>()); }, u"BrightContrast", {});
  RegisterObjectFilter([] { return Ref<TObjectFilter>(MakeRef<THSLGenerator>()); }, u"HSL", {});
  RegisterObjectFilter([] { return Ref<TObjectFilter>(MakeRef<TColorMultiply>()); }, u"Colorisation2", {});
  RegisterObjectFilter([] { return Ref<TObjectFilter>(MakeRef<TDoubleColorMultiply>()); }, u"Colorisation3", {});
  RegisterObjectFilter([] { return Ref<TObjectFilter>(MakeRef<TInvertColor>()); }, u"Invert", {});
}

// Filters already made live on, but CreateObjectFilter finds no name until ObjectFiltersInit runs
// again.
void ObjectFiltersDone() {
  Registry.clear();
  std::lock_guard<std::mutex> lock(CacheLock);
  Caches = TDescriptionCaches{};
}

}  // namespace qel
