/*
 * Resolves a style store into ready colours, fonts and states, first unscaled and then, for a
 * form's device, again at its horizontal scale.
 */
#include "app/kvFrameControlStyles.h"

namespace qel {

namespace {

// Drops the alpha byte and keeps the three colour bytes.
TFColor Rgb(TColor32 c) { return MakeFColor(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)); }

}  // namespace

TColorStyles::TColorStyles(TStylesStore* store, float scale) : Store(Ref<TStylesStore>::Share(store)) {
  ReadFields(scale);
}

TColor32 TColorStyles::LinkColor() const { return FColorToColor32(LerpFColor(Rgb(SelFone), Rgb(Color), 96), 255); }

void TColorStyles::ReadFields(float scale) {
  TStylesStore& s = *Store;
  const TByteString def("default"), txt("txt");
  DefState = s.GetItemState(def, u"def", scale);
  TextState = s.GetItemState(txt, u"def", scale);
  SelState = s.GetItemState(txt, u"sel", scale);
  InfoState = s.GetItemState(def, u"info", scale);
  Font = DefState->Font;
  TextFont = TextState->Font;
  SelFont = SelState->Font;
  DlgLinkFont = DefState->Font;
  LinkFont = DefState->Font;
  Fone = DefState->Fone;
  TextFone = TextState->Fone;
  SelFone = SelState->Fone;
  InfoFone = InfoState->Fone;
  Color = DefState->Color;
  TextFrameColor = TextState->Color;
  SelColor = SelState->Color;
  DlgFone = s.GetState(s.DefaultSection, u"dlg", scale)->Fone;
  Light3D = s.ReadSchemeColor(u"3DLight", Color);
  HiLight3D = s.ReadSchemeColor(u"3DHiLight", Color);
  Shadow3D = s.ReadSchemeColor(u"3DShadow", Color);
  DkShadow3D = s.ReadSchemeColor(u"3DDkShadow", Color);
  // LinkColor reads SelFone and Color, so both must be filled before this point.
  const TFColor link = Rgb(LinkColor());
  DlgLinkFont.Colors.TextColor = link;
  DlgLinkFont.Colors.BackColor = Rgb(DlgFone);
  LinkFont.Colors.TextColor = link;
}

// The base constructor reads at scale 0 because ScaleX isn't set yet; the body then reads every
// field again. At 144 dots per inch ScaleX is 1.5.
TControlStyles::TControlStyles(TStylesStore* store, double dpiX, double dpiY)
    : TColorStyles(store, 0.0f), ScaleX(dpiX * (1.0 / 96)), ScaleY(dpiY * (1.0 / 96)) {
  ReadFields(float(ScaleX));
}

}  // namespace qel
