/*
 * Turns a show catalogue entry into an effect record by means of one table, kLayouts, which says
 * for a type how many flags, ints and floats the record holds and which named items fill them.
 * ReadQelEffect sizes the arrays from the layout, writes action flags, then direction flags, then
 * the named parameters, and last counts the variants from those flags, so the counting has to stay
 * at the end. An effect that allows no variant yields no record. The public lookups answer from
 * the same table, so a changed row alters reading and queries together.
 */
#include "effects/kvQelEffect.h"

#include <cmath>
#include <span>

#include "foundation/kvByteString.h"
#include "imaging/kvColorUtils.h"

namespace qel {

namespace {

using S = TEffectParamSlot;

// How the flags of a record become its VariantCount. With ActionsTimesDirections, 2 set actions
// and 3 set directions give 6 variants, and nothing set on either side gives 0.
enum class TVariantRule : uint8_t { Checked, ActionsTimesDirections, SetFlags, SetDirections, One };

// How one effect type lays out its record.
struct TEffectLayout {
  std::u16string_view Name;
  int32_t Actions;
  int32_t Directions;
  // The 1-based characters of "direction" that the direction flags take in order; empty for
  // 1, 2, ... n.
  std::span<const int32_t> DirectionChars;
  // The raw "direction" item's bytes, last first.
  bool RawReversed;
  // FlagCount has to cover actions, directions and further switches, and the other two the slot
  // indices in Params, because ReadParam writes without a bounds check. Curling needs 2 + 8 + 2 =
  // 12 flags.
  int32_t FlagCount, IntCount, FloatCount;
  // "smoothline" item's default; NaN when the type does not read it.
  double SmoothlineDefault;
  TVariantRule Variants;
  std::span<const S> Params;
};

// The first two characters are swapped: a direction text of "0100" sets direction flag 0, and
// "1000" sets flag 1.
constexpr int32_t kMoveChars[4] = {2, 1, 3, 4};
constexpr double kNotRead = std::numeric_limits<double>::quiet_NaN();

constexpr S kChecked[] = {{"checked", S::FlagSlot, 0, 1}};
constexpr S kHourhand[] = {{"offset", S::FloatSlot, 0, 0}};
constexpr S kShapes[] = {{"centerx", S::IntSlot, 0, 50}, {"centery", S::IntSlot, 1, 50}};
constexpr S kMosaic[] = {{"checked", S::FlagSlot, 0, 1},
                         {"cols", S::IntSlot, 0, 1},
                         {"rows", S::IntSlot, 1, 1},
                         {"appearence", S::IntSlot, 2, 0}};
// Flag slots 10 and 11 come right after 2 actions and 8 directions, so a change to either count in
// kLayouts has to move them too.
constexpr S kCurling[] = {{"usecolor", S::FlagSlot, 10, 0}, {"usevolume", S::FlagSlot, 11, 0},
                          {"pipe", S::IntSlot, 0, 1},       {"color", S::IntSlot, 1, 0},
                          {"radius", S::FloatSlot, 0, 0},   {"3dvolume", S::FloatSlot, 1, 0.125}};
constexpr S kFlip[] = {{"spin_center", S::FlagSlot, 4, 0},
                       {"nonlinear_speed", S::FlagSlot, 5, 0},
                       {"3dvolume", S::FloatSlot, 0, 0.5}};
constexpr S kSwap[] = {{"depth", S::FloatSlot, 0, 4}, {"distance", S::FloatSlot, 1, 1}, {"angle", S::FloatSlot, 2, 60}};

using R = TVariantRule;
// Indexed by type - 1.
const TEffectLayout kLayouts[12] = {
    {u"dissolve", 0, 0, {}, false, 1, 0, 0, kNotRead, R::Checked, kChecked},
    {u"hourhand", 2, 9, {}, false, 11, 0, 1, 0.35, R::ActionsTimesDirections, kHourhand},
    {u"shapes", 2, 3, {}, false, 5, 2, 0, 0, R::ActionsTimesDirections, kShapes},
    {u"gates", 0, 8, {}, false, 8, 0, 0, 0, R::SetFlags, {}},
    {u"page", 0, 8, {}, false, 8, 0, 0, 0, R::SetFlags, {}},
    {u"mosaic", 0, 0, {}, false, 1, 3, 0, kNotRead, R::Checked, kMosaic},
    {u"push", 0, 4, kMoveChars, false, 4, 0, 0, kNotRead, R::SetFlags, {}},
    {u"slide", 0, 4, kMoveChars, false, 4, 0, 0, kNotRead, R::SetFlags, {}},
    {u"curling", 2, 8, {}, true, 12, 2, 2, kNotRead, R::ActionsTimesDirections, kCurling},
    {u"flip", 0, 4, kMoveChars, false, 6, 0, 1, kNotRead, R::SetDirections, kFlip},
    {u"swap", 0, 4, kMoveChars, false, 4, 0, 3, kNotRead, R::SetFlags, kSwap},
    {u"", 0, 0, {}, false, 1, 0, 0, kNotRead, R::One, {}},
};

const TEffectLayout* LayoutOf(int32_t type) { return type >= 1 && type <= 12 ? &kLayouts[type - 1] : nullptr; }

// Positions past the end of the text count as not set, so a short item leaves the remaining flags
// clear.
bool CharIsOne(UStringView text, int32_t position) {
  return position >= 1 && size_t(position) <= text.size() && text[size_t(position) - 1] == u'1';
}

int32_t CountSet(const std::vector<uint8_t>& flags, size_t from, size_t count) {
  int32_t n = 0;
  for (size_t i = from; i < from + count && i < flags.size(); i++) n += flags[i];
  return n;
}

void ReadParam(TQelEffect& e, const S& slot, TEffectProp& entry) {
  const UString value = entry.GetValue(UString(slot.Name.begin(), slot.Name.end()));
  const TByteString bytes = TByteString::FromUnicode(value);
  switch (slot.Where) {
    // slot.Default is not consulted here, so changing it in the table does not change a flag's
    // fallback.
    case S::FlagSlot:
      // "checked" is the entry's own item; the other switches are resolved values.
      if (slot.Name == "checked")
        e.Flags[size_t(slot.Index)] = TIniItem::GetBool(entry.GetItem(u"checked", false), true);
      else
        e.Flags[size_t(slot.Index)] = value == u"1";
      break;
    case S::IntSlot:
      if (slot.Name == "color") {
        // Kept as a COLORREF (red in the low byte); transparent black when the text is no colour.
        const TColor32 c = ParseColor32(bytes, 0);
        // The top byte of the parsed colour is dropped and the order of the others reversed:
        // 0xFF112233 is stored as 0x00332211.
        e.IntParams[size_t(slot.Index)] = int32_t(FColorToColorRef(MakeFColor(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c))));
      }
      else
        e.IntParams[size_t(slot.Index)] = bytes.ToIntDef(int32_t(slot.Default));
      break;
    case S::FloatSlot: e.FloatParams[size_t(slot.Index)] = float(bytes.ToFloatDef(slot.Default)); break;
  }
}

}  // namespace

// NaN compares false with 0.1, so without the isnan test it would turn into 0.001. A value already
// stored by this setter passes through again unchanged, which Clone relies on.
void TQelEffect::SetSmoothline(double x) { Smoothline = (x >= 0.1 || std::isnan(x)) ? x : 0.001; }

// VariantCount is copied, not recounted. Because the section is shared, a change made to it
// through one record shows in the other.
Ref<TQelEffect> TQelEffect::Clone() const {
  Ref<TQelEffect> copy = MakeRef<TQelEffect>(EffectType);
  copy->VariantCount = VariantCount;
  copy->IntParams = IntParams;
  copy->FloatParams = FloatParams;
  copy->Flags = Flags;
  copy->SetSmoothline(Smoothline);
  copy->CustomSection = CustomSection;
  return copy;
}

void TQelEffect::Dispose() {
  CustomSection.reset();
  inherited::Dispose();
}

void TQelFilter::Dispose() {
  Effect.reset();
  Filter.reset();
  inherited::Dispose();
}

std::span<const TEffectParamSlot> EffectParams(int32_t effectType) {
  const TEffectLayout* layout = LayoutOf(effectType);
  return layout ? layout->Params : std::span<const TEffectParamSlot>();
}

int32_t EffectActionCount(int32_t effectType) {
  const TEffectLayout* layout = LayoutOf(effectType);
  return layout ? layout->Actions : 0;
}

int32_t EffectDirectionCount(int32_t effectType) {
  const TEffectLayout* layout = LayoutOf(effectType);
  return layout ? layout->Directions : 0;
}

int32_t EffectTypeOfName(UStringView kindName) {
  const TByteString name = TByteString::FromUnicode(kindName);
  // Stops at 11, the last type ReadQelEffect accepts; type 12 records come from MakeCustomEffect.
  for (int32_t type = 1; type <= 11; type++)
    if (name.CompareUnicodeCI(kLayouts[type - 1].Name) == 0) return type;
  return 0;
}

Ref<TQelEffect> ReadQelEffect(int32_t effectType, TEffectProp* entry) {
  const TEffectLayout* layout = LayoutOf(effectType);
  if (!entry || !layout || effectType == kEffectCustom) return nullptr;
  Ref<TQelEffect> e = MakeRef<TQelEffect>(effectType);
  e->Flags.assign(size_t(layout->FlagCount), 0);
  e->IntParams.assign(size_t(layout->IntCount), 0);
  e->FloatParams.assign(size_t(layout->FloatCount), 0);
  if (layout->Actions > 0) {
    const UString action = entry->GetValue(u"action");
    for (int32_t a = 0; a < layout->Actions; a++) e->Flags[size_t(a)] = CharIsOne(action, a + 1);
  }
  if (layout->RawReversed) {
    const TByteString raw = TIniItem::GetValueBytes(entry->GetItem(u"direction", false));
    for (int32_t k = 0; k < layout->Directions; k++) {
      // With 8 directions, flag 2 takes byte 7 and flag 9 takes byte 0. A text shorter than 8
      // bytes leaves the first direction flags clear: a lone "1" sets only flag 9.
      const int32_t at = layout->Directions - 1 - k;  // bytes 8, 7, ..., 1
      e->Flags[size_t(layout->Actions + k)] = at < raw.Length() && raw.ByteAt(at) == '1';
    }
  } else if (layout->Directions > 0) {
    const UString direction = entry->GetValue(u"direction");
    for (int32_t k = 0; k < layout->Directions; k++) {
      const int32_t position = layout->DirectionChars.empty() ? k + 1 : layout->DirectionChars[size_t(k)];
      e->Flags[size_t(layout->Actions + k)] = CharIsOne(direction, position);
    }
  }
  for (const S& slot : layout->Params) ReadParam(*e, slot, *entry);
  // NaN marks the types that do not read the item, and it needs isnan because NaN is not equal
  // even to itself. Those types keep the record's initial 0.001.
  if (!std::isnan(layout->SmoothlineDefault))
    e->SetSmoothline(TIniItem::GetFloat(entry->GetItem(u"smoothline", false), layout->SmoothlineDefault));

  const size_t actions = size_t(layout->Actions), directions = size_t(layout->Directions);
  switch (layout->Variants) {
    case R::Checked: e->VariantCount = e->Flag(0) ? 1 : 0; break;
    case R::ActionsTimesDirections:
      e->VariantCount = CountSet(e->Flags, 0, actions) * CountSet(e->Flags, actions, directions);
      break;
    case R::SetFlags: e->VariantCount = CountSet(e->Flags, 0, e->Flags.size()); break;
    // Counting from index 0 fits only a type without actions, such as flip; its switches in flags
    // 4 and 5 stay out of the count.
    case R::SetDirections: e->VariantCount = CountSet(e->Flags, 0, directions); break;
    case R::One: e->VariantCount = 1; break;
  }
  if (e->VariantCount == 0) return nullptr;
  return e;
}

Ref<TQelEffect> MakeCustomEffect(Ref<TIniList> section) {
  Ref<TQelEffect> e = MakeRef<TQelEffect>(kEffectCustom);
  e->Flags.assign(1, 1);
  e->VariantCount = 1;
  e->CustomSection = std::move(section);
  return e;
}

}  // namespace qel
