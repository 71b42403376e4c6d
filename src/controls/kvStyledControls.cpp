/*
 * Finds the style objects attached to a style item and fetches states and views from that item at
 * the style's own scale.
 */
#include "controls/kvStyledControls.h"

#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvStyledControls";

}  // namespace

TStyleState* TCustomStyle::GetState(UStringView name) { return Item->GetState(name, Scale); }

Ref<TStageView> TCustomStyle::GetView(UStringView name, int32_t width, int32_t height) {
  return GetState(name)->GetView(width, height);
}

bool TCustomStyle::UpdateView(Ref<TStageView>& view, UStringView name, int32_t width, int32_t height) {
  return TStyleState::UpdateView(GetState(name), view, width, height);
}

TCustomStyle* FindCustomStyle(TStyleItem* item, float scale, const ClassInfo& cls) {
  // This check makes the casts below valid: whatever inherits from cls is then a TCustomStyle too.
  if (!cls.InheritsFrom(TCustomStyle::StaticClassInfo())) AssertFailed("Invalid CustomStyle Class", kUnitName, __LINE__);
  if (!item || !item->CustomStyles) return nullptr;
  TList& list = *item->CustomStyles;
  for (int32_t i = 0; i < list.Count(); ++i) {
    TRefObject* o = list.Get(i);
    // Scales are compared exactly, so a style made for 1.25 does not serve 1.5 and the search goes
    // on.
    if (o && o->GetClassInfo().InheritsFrom(cls) && static_cast<TCustomStyle*>(o)->Scale == scale)
      return static_cast<TCustomStyle*>(o);
  }
  return nullptr;
}

}  // namespace qel
