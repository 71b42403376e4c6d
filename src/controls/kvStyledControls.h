// Per-class data that styled controls derive from the style sheet (sizes at a scale, icon
// images), attached to the sheet's style item so that every control of a class and scale shares
// one object. UI thread only.
#pragma once

#include <cstdint>

#include "app/kvControlStyles.h"

namespace qel {

class TCustomStyle : public TRefObject {
  QEL_CLASS(TCustomStyle, TRefObject)
  TCustomStyle(TStyleItem* item, float scale) : Item(item), Store(item ? item->Store : nullptr), Scale(scale) {}

  // A derived style computes its sizes here; run once, after attaching.
  virtual void Init() {}
  TStyleState* GetState(UStringView name);
  Ref<TStageView> GetView(UStringView name, int32_t width, int32_t height);
  bool UpdateView(Ref<TStageView>& view, UStringView name, int32_t width, int32_t height);

  TStyleItem* Item;      // not counted: the item's list holds the style
  TStylesStore* Store;   // not counted
  float Scale;
};

// The first style of the item that is of the class (or derives from it) and was made for exactly
// that scale; nil when there is none. A class that is not a custom style is the assertion
// "Invalid CustomStyle Class".
TCustomStyle* FindCustomStyle(TStyleItem* item, float scale, const ClassInfo& cls);

// A new style of class T; with attach the item's list keeps a reference too. Init has run.
template <class T>
Ref<T> CreateCustomStyle(TStyleItem* item, float scale, bool attach) {
  auto style = MakeRef<T>(item, scale);
  if (attach) TStyleItem::GetCustomStyles(item)->Add(Ref<T>(style).Detach());
  style->Init();
  return style;
}

// What every styled control does: the shared style of its class and scale, made on first need.
template <class T>
T* GetCustomStyle(TStyleItem* item, float scale) {
  if (TCustomStyle* found = FindCustomStyle(item, scale, T::StaticClassInfo())) return static_cast<T*>(found);
  return CreateCustomStyle<T>(item, scale, true).get();
}

}  // namespace qel
