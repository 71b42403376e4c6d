/*
 * Turns a button's JSON description into three state records and paints a chosen one as a face.
 * LoadFromJSON reads the records first and then marks where the hover and pressed ones differ from
 * the normal one. Render and GetContentRect pick a record by index through State and scale its
 * radius and width with the same factors, so the content rectangle follows the painted border.
 */
#include "slides/kvBtnWizzard.h"

#include <cmath>

#include "foundation/kvByteString.h"
#include "foundation/kvJSON.h"
#include "imaging/kvRasterizerTypes.h"
#include "imaging/kvRasterizerUtils.h"

namespace qel {

namespace {
constexpr TColor32 kDefaultFill = 0xFF808080u;

int32_t HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Passes a null item on, so lookups can be chained through absent objects.
TJSONItem* Member(TJSONItem* item, UStringView name) { return item ? JSONFindPath(item, name) : nullptr; }

TColor32 ColorMember(TJSONItem* object, UStringView name, TColor32 def) {
  TJSONItem* item = Member(object, name);
  return item ? ReadWizardColor(JSONAsString(item)) : def;
}

// A missing state object reads as all defaults, not as a copy of the normal state.
void ReadState(TJSONItem* root, UStringView name, TButtonStateParams& s) {
  TJSONItem* state = Member(root, name);
  TJSONItem* border = Member(state, u"Border");
  TJSONItem* fill = Member(state, u"FillColor");
  // Also clears the difference flags, which SetDifferences fills once all three states are read.
  // The defaults passed below replace the record's initialisers: for a missing radius 0, not 0.1.
  s = TButtonStateParams{};
  s.Radius = JSONAsFloat(Member(border, u"Radius"), 0);
  s.Width = JSONAsFloat(Member(border, u"Width"), 0);
  s.Color = ColorMember(border, u"Color", 0);
  s.FillType = uint8_t(JSONAsInteger(Member(fill, u"FillType"), 0));
  s.Color1 = ColorMember(fill, u"Color1", kDefaultFill);
  s.Color2 = ColorMember(fill, u"Color2", kDefaultFill);
  s.Color3 = ColorMember(fill, u"Color3", kDefaultFill);
}

void SetDifferences(TButtonStateParams& x, const TButtonStateParams& n) {
  // A NaN compares unequal, so it counts as different.
  x.RadiusDiffers = !(x.Radius == n.Radius);
  x.WidthDiffers = !(x.Width == n.Width);
  x.ColorDiffers = x.Color != n.Color;
  x.FillDiffers = x.FillType != n.FillType || x.Color1 != n.Color1 || x.Color2 != n.Color2 || x.Color3 != n.Color3;
}
}  // namespace

TPoint ButtonBaseSize() { return {kButtonBaseWidth, kButtonBaseHeight}; }

TColor32 ReadWizardColor(UStringView text) {
  uint32_t bytes[4] = {0, 0, 0, 0};  // alpha, blue, green, red
  // "80FF0000" has alpha 80 and blue FF, and so gives 0x800000FF. A lone last digit is ignored; a
  // bad pair stays 0 and the next is still read.
  for (size_t i = 0; i < 4; i++) {
    if (2 * i + 1 >= text.size()) break;
    const int32_t hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi >= 0 && lo >= 0) bytes[i] = uint32_t(hi * 16 + lo);
  }
  return bytes[0] << 24 | bytes[3] << 16 | bytes[2] << 8 | bytes[1];
}

void TButtonGenerator::LoadFromJSON(UStringView text) {
  Ref<TJSONItem> root = ParseJSON(TByteString::FromUnicode(text));
  if (!root) return;
  if (TJSONItem* name = Member(root.get(), u"Name")) Name = JSONAsString(name);
  ReadState(root.get(), u"None", Normal);
  ReadState(root.get(), u"Hot", Hover);
  ReadState(root.get(), u"Pressed", Pressed);
  SetDifferences(Hover, Normal);
  SetDifferences(Pressed, Normal);
}

const TButtonStateParams& TButtonGenerator::State(int32_t index) const {
  return index == 1 ? Hover : index == 2 ? Pressed : Normal;
}

TRect TButtonGenerator::GetContentRect(int32_t index) const {
  const TButtonStateParams& s = State(index);
  // With radius 0.1 and width 0.05 the border takes 400 * 0.05 * 0.25 = 5 and the corner 400 * 0.1
  // * 0.5 = 20, an inset of 25.
  const double v = std::nearbyint(kButtonBaseHeight * s.Width * 0.25 + kButtonBaseHeight * s.Radius * 0.5);
  // A wild description must not overflow the rectangle's integers.
  const int32_t inset = std::isfinite(v) ? int32_t(std::clamp(v, -1e6, 1e6)) : 0;
  return {inset, inset, kButtonBaseWidth - inset, kButtonBaseHeight - inset};
}

Ref<TImage> TButtonGenerator::Render(int32_t index) {
  const TButtonStateParams& s = State(index);
  const float w = kButtonBaseWidth, h = kButtonBaseHeight;
  const float r = float(h * s.Radius * 0.5), e = float(h * s.Width * 0.25);
  auto painter = MakeRef<TRasterHelper>();
  // Edges blend towards the border colour rather than black.
  painter->BeginPaintFilled(kButtonBaseWidth + 2, kButtonBaseHeight + 2, s.Color & 0x00FFFFFFu);
  TPath path;
  if (r == 0) {
    painter->Color = s.Color;
    path.AddRectFrame(0, 0, w, h, e);
    painter->FillPath(path, false);
    path.Count = 0;
    path.AddRect(e, e, w - 2 * e, h - 2 * e);
  } else {
    // The path runs along the middle of the border: with e = 5 it starts at 2.5 and is 1195 wide,
    // so the stroke reaches 0 and 1200.
    path.AddRoundRect(e / 2, e / 2, w - e, h - e, r);
  }
  Ref<TLinearGradient> gradient;
  if (s.FillType == bft_Solid) {
    painter->Color = s.Color1;
  } else if (s.FillType <= bft_Horizontal3) {
    gradient = MakeRef<TLinearGradient>();
    gradient->AddStop(0, s.Color1);
    gradient->AddStop(1, s.Color2);
    if (s.FillType == bft_Vertical3 || s.FillType == bft_Horizontal3) gradient->AddStop(0.5f, s.Color3);
    const bool vertical = s.FillType == bft_Vertical2 || s.FillType == bft_Vertical3;
    gradient->SetLine({0, 0}, vertical ? TFloatPoint{0, h} : TFloatPoint{w, 0});
    gradient->BuildTable(1.0f);
    painter->Gradient = gradient.get();
  }
  painter->FillPath(path, false);
  // The gradient is taken off the painter before it is let go; the border stroke then uses Color.
  painter->Gradient = nullptr;
  gradient.reset();
  painter->Color = s.Color;
  if (r != 0) painter->StrokePath(path, e, true);
  return ImageFromBitmap(painter->EndPaint(), u"");
}

}  // namespace qel
