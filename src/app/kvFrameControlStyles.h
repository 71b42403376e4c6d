// The resolved look every windowless control gets from its form: the colours and fonts of the
// form's colour scheme, its style store and the form's DPI scales. Shared by all forms of one
// scheme. UI thread only.
#pragma once

#include "app/kvControlStyles.h"

namespace qel {

class TColorStyles : public TRefObject {
  QEL_CLASS(TColorStyles, TRefObject)
  // The states are asked at the scale (0: unscaled).
  TColorStyles(TStylesStore* store, float scale);

  TStyleItem* GetItem(const TByteString& name) { return Store->GetItem(name); }
  bool IsDark() const { return Store->IsDark; }
  // The link colour: SelFone towards Color by 96/256.
  TColor32 LinkColor() const;

  Ref<TStylesStore> Store;
  TStyleState* DefState = nullptr;
  TStyleState* TextState = nullptr;
  TStyleState* SelState = nullptr;
  TStyleState* InfoState = nullptr;
  TFontParams Font{}, TextFont{}, SelFont{}, DlgLinkFont{}, LinkFont{};
  TColor32 Fone = 0, TextFone = 0, SelFone = 0;
  TColor32 Color = 0, TextFrameColor = 0, SelColor = 0;
  TColor32 Light3D = 0, HiLight3D = 0, Shadow3D = 0, DkShadow3D = 0;
  TColor32 InfoFone = 0, DlgFone = 0;

 protected:
  void ReadFields(float scale);
};

class TControlStyles : public TColorStyles {
  QEL_CLASS(TControlStyles, TColorStyles)
  // The dots per inch of the form's device; the states become scaled states at ScaleX.
  TControlStyles(TStylesStore* store, double dpiX, double dpiY);

  double ScaleX, ScaleY;
};

}  // namespace qel
