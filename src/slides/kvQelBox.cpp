/*
 * Reads, shadows and draws the filled rectangle behind boxes, frames and splitters. ReadParams
 * turns the keys into colours already converted for output; FillBoxParams packs them with the fill
 * kind and opacity for both the shadow and the drawing. DrawSelf and PreloadTextures bring the
 * shadow up to date through UpdateBoxShadow before they use it, so it is made anew only when its
 * parameters no longer match.
 */
#include "slides/kvQelBox.h"

#include <cmath>

#include "foundation/zuExceptions.h"
#include "slides/kvQelSlideHost.h"
#include "slides/kvQelValues.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvQelBox";

// Alpha goes in the top byte, blue in the lowest: alpha 255 with R 1, G 2, B 3 gives 0xFF010203.
uint32_t WithAlpha(const TFColor& c, uint8_t alpha) {
  return uint32_t(alpha) << 24 | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
}

TQelObject* MakeBox(TQelObject* parent, TQelObjectProps& props) { return TQelObject::Create<TQelBox>(parent, props); }
}  // namespace

void TQelBox::Dispose() {
  Shadow.reset();
  inherited::Dispose();
}

void TQelBox::ReadParams() {
  TQelObjectProps& p = *Props;
  BoxSize = ReadObjectSize(*this);
  Splitter = p.TypeCode == qot_Splitter;
  TQelSlide* slide = GetSlide();
  SetSize(BoxSize.X, BoxSize.Y);
  FillMode = uint8_t(TIniItem::GetEnum(p.FindKey(u"FillMode"),
                                       {u"Solid", u"HGradient", u"VGradient", u"TLBRGradient", u"TRBLGradient"}, true,
                                       bfm_Solid));
  ReadIniFColor(Color1, p.FindKey(u"Color1"), TFColor{0, 0, 0});
  ReadIniFColor(Color2, p.FindKey(u"Color2"), TFColor{0, 0, 0});
  Alpha1 = uint8_t(TIniItem::GetInt(p.FindKey(u"Alpha1"), 255));
  Alpha2 = uint8_t(TIniItem::GetInt(p.FindKey(u"Alpha2"), 255));
  // A colour with alpha 0 is not converted, since it cannot be seen.
  TFColor c1 = Color1, c2 = Color2;
  if (Alpha1 > 0) slide->ConvertColor(c1, Color1);
  if (Alpha2 > 0) {
    // A solid fill or two equal colours need one conversion only; the second takes the result of
    // the first.
    if (FillMode == bfm_Solid || Color2 == Color1)
      c2 = c1;
    else
      slide->ConvertColor(c2, Color2);
  }
  DrawColor1 = WithAlpha(c1, Alpha1);
  DrawColor2 = WithAlpha(c2, Alpha2);
  Antialiased = TIniItem::GetBool(p.FindKey(u"Antialiased"), false);
  inherited::ReadParams();
}

// A gradient vanishes only when both ends are transparent: Alpha1 0 with Alpha2 128 still draws.
bool TQelBox::IsBoxInvisible() {
  if (GetOpacity() <= 0.00196f) return true;
  return FillMode == bfm_Solid ? Alpha1 == 0 : Alpha1 == 0 && Alpha2 == 0;
}

void TQelBox::FillBoxParams(TBoxDrawParams& params) {
  params = TBoxDrawParams{};
  params.AntialiasLeft = params.AntialiasTop = params.AntialiasRight = params.AntialiasBottom = Antialiased;
  static constexpr uint8_t kKinds[] = {8, 6, 5, 0, 1};
  // FillMode indexes kKinds, so a new fill mode needs an entry in that table and a wider bound
  // here.
  QEL_ASSERT(FillMode <= bfm_TRBLGradient, "");
  params.Mode = kKinds[FillMode];
  params.Color1 = DrawColor1;
  params.Color2 = FillMode == bfm_Solid ? WithAlpha(Color1, Alpha1) : DrawColor2;
  params.Opacity = UsesOpacity() ? 100 : GetOpacity();
}

void TQelBox::UpdateBoxShadow() {
  // The negated comparisons turn away NaN sizes as well as zero and negative ones.
  if (!ShadowEnabled || !(Size.X > 0) || !(Size.Y > 0)) return;
  TQelSlideHost* host = GetHost();
  if (!host) return;
  TBoxDrawParams box;
  FillBoxParams(box);
  TShadowParams& p = ShadowParams;
  p.SetGradientFrom(Alpha1);
  p.SetGradientTo(Alpha2);
  p.SetGradientMode(box.Mode);
  p.SetRect(0, 0, Size.X, Size.Y);
  p.SetMargins(0, 0);
  p.SetMipLevel(0);
  p.SetFillAlpha(255);
  p.Is3D = Shadow3D;
  // A matching shadow is kept; only its 3D flag is refreshed, so switching Shadow3D costs no new
  // picture.
  if (Shadow && Shadow->Matches(p)) {
    Shadow->Params.Is3D = p.Is3D;
    return;
  }
  // The player has no background picture queue: the shadow is made here, at once.
  Shadow = CreateRectShadow(p, host->Accessor());
}

void TQelBox::PreloadTextures(T3DDrawer* drawer) {
  UpdateBoxShadow();
  if (Shadow && drawer) Shadow->Preload(drawer);
  inherited::PreloadTextures(drawer);
}

void TQelBox::DrawSelf(T3DDrawer* drawer) {
  if (IsBoxInvisible() || Splitter) return;
  T3DPoint c[4];
  GetCorners(c, 3, 0);
  FillBoxParams(BoxParams);
  // The box is spanned by two edges from corner 0: u runs to corner 1 and v to corner 3.
  const T3DVector u{c[1].X - c[0].X, c[1].Y - c[0].Y, c[1].Z - c[0].Z};
  const T3DVector v{c[3].X - c[0].X, c[3].Y - c[0].Y, c[3].Z - c[0].Z};
  UpdateBoxShadow();
  if (ShadowEnabled && Shadow) {
    const TShadowParams& sp = Shadow->Params;
    // The distance base is the geometric mean of the sides: a 400 by 100 rectangle gives 200.
    Shadow->DistanceBase = std::sqrt((sp.Right - sp.Left) * (sp.Bottom - sp.Top));
    // The shadow goes first so that the box covers it. Its opacity is a percentage of the box's:
    // 50 and 40 give 20.
    Shadow->Draw(drawer, c[0], {0, 0}, u, v, ShadowDistance, ShadowAngle, BoxParams.Opacity * ShadowOpacity / 100,
                 OutputShadowColor);
  }
  drawer->DrawBox(c[0], {0, 0}, u, v, BoxParams);
}

void QelBoxInit() {
  ObjectMakers[qot_Frame] = ObjectMakers[qot_Box] = ObjectMakers[qot_Splitter] = &MakeBox;
}

}  // namespace qel
