// The base of control themes: an object per colour styles and style item that themed controls
// of one class share. UI thread only.
#pragma once

#include "app/kvFrameControlStyles.h"

namespace qel {

class TFrameControlTheme : public TRefObject {
  QEL_CLASS(TFrameControlTheme, TRefObject)
  TFrameControlTheme() = default;

  // Stores what the theme was made for; derived themes read their looks here.
  virtual void Init(TColorStyles* styles, TStyleItem* item) {
    Styles = styles;
    Item = item;
  }

  TColorStyles* Styles = nullptr;  // not counted: the styles outlive the item's themes
  TStyleItem* Item = nullptr;
};

// The first theme of class T among the item's custom styles, else a new one appended and given
// Init.
template <class T>
T* GetControlTheme(TColorStyles* styles, const TByteString& itemName) {
  TStyleItem* item = styles->GetItem(itemName);
  TList* list = TStyleItem::GetCustomStyles(item);
  int32_t index = 0;
  if (list->FindByClass<T>(index)) return static_cast<T*>(list->Get(index));
  auto theme = MakeRef<T>();
  list->Add(Ref<T>(theme).Detach());
  theme->Init(styles, item);
  return theme.get();
}

}  // namespace qel
