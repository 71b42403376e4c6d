/*
 * Turns a style-sheet node into pooled path layers and rasterises them into an image. Render draws
 * only the first LayerCount layers, so a successful Load has to come first. For each of them
 * Render fills in PointTransform, and the rasteriser's point callback, TransformPoint, reads it
 * together with SwapAxes. That state lives in the icon, so two renders of one icon must not
 * overlap.
 */
#include "app/kvVectorIcons.h"

#include <cmath>

#include "imaging/kvSvgUtils.h"
#include "foundation/kvIni.h"
#include "imaging/kvRasterizerUtils.h"

namespace qel {

namespace {

// Two decimal numbers separated by ","; each missing or unreadable one keeps its default.
void ReadPair(TIniList* node, UStringView key, float (&out)[2]) {
  const TCommaList list = TIniItem::GetCommaList(TIniList::FindKey(node, key), ',');
  for (int32_t i = 0; i < 2; ++i) out[i] = float(list.GetFloatDef(i, out[i]));
}

}  // namespace

TVectorIcon::TVectorIcon() : Raster(MakeRef<TRasterHelper>()) {}

void TVectorIcon::Dispose() {
  Layers.clear();
  Raster.reset();
  inherited::Dispose();
}

bool TVectorIcon::Load(TIniObject* node) {
  LayerCount = 0;
  Size[0] = Size[1] = 1;
  ReadPair(node, u"size", Size);
  ColorText = TIniList::ReadString(node, u"color", u"");
  // Render divides by both sizes. Written as a negation, the test also turns away NaN.
  if (!(Size[0] > 0 && Size[1] > 0)) return false;
  for (TIniObject* o = TIniList::FirstObject(node); o; o = TIniList::NextObject(node, o)) {
    if (o->Value != TByteString("vl")) continue;
    const UString pathText = TIniList::ReadString(o, u"path", u"");
    if (pathText.empty()) continue;
    if (LayerCount == int32_t(Layers.size())) Layers.push_back(MakeRef<TIconLayer>());
    TIconLayer& layer = *Layers[size_t(LayerCount)];
    // The slot may hold points from an earlier load or from a path that failed to parse just
    // before, because LayerCount advances only after a good parse.
    layer.Path.Count = 0;
    if (ParseSvgPath(pathText, layer.Path, true) != 0) continue;
    layer.Pen = float(TIniItem::GetFloat(TIniList::FindKey(o, u"pen"), 1.0));
    layer.ColorText = TIniList::ReadString(o, u"color", u"");
    // ReadPair keeps what it finds for a missing number, so a reused slot must go back to the
    // defaults first.
    layer.Pos[0] = layer.Pos[1] = 0;
    layer.Scale[0] = layer.Scale[1] = 1;
    ReadPair(o, u"pos", layer.Pos);
    ReadPair(o, u"scale", layer.Scale);
    ++LayerCount;
  }
  return LayerCount > 0;
}

TColor32 TVectorIcon::ResolveColor(UStringView text, TColor32 def) const {
  if (ColorResolver) return ColorResolver(text, def);
  return ParseColor32(TByteString(UToUtf8(text)), def);
}

TFloatPoint TVectorIcon::TransformPoint(TRasterHelper*, const TPathItem* item) {
  const float x = item->X * PointTransform[2] + PointTransform[0];
  const float y = item->Y * PointTransform[3] + PointTransform[1];
  return SwapAxes ? TFloatPoint{y, x} : TFloatPoint{x, y};
}

Ref<TImage> TVectorIcon::Render(int32_t width, int32_t height, TColor32 defaultColor, int32_t angle) {
  const float e = std::min(float(height) / Size[1], float(width) / Size[0]);
  // Quarter turns as 0..3; the second remainder is for negative angles: -450 gives -90 / 90 = -1,
  // then 3.
  const int32_t q = (((angle + 360) / 90) % 4 + 4) % 4;
  const int32_t w0 = int32_t(std::nearbyint(Size[0] * e)), h0 = int32_t(std::nearbyint(Size[1] * e));
  const bool turned = q == 1 || q == 3;
  const int32_t iw = turned ? h0 : w0, ih = turned ? w0 : h0;
  if (iw < 1 || ih < 1) return nullptr;
  // Anti-aliased edges blend towards the icon's own colour.
  Raster->BeginPaintFilled(iw, ih, ResolveColor(ColorText, defaultColor) & 0xFFFFFFu);
  Raster->PointTransform = TPointTransformProc::Method<&TVectorIcon::TransformPoint>(this);
  float gx = std::trunc((float(w0) - Size[0] * e) * 0.5f);
  float gy = std::trunc((float(h0) - Size[1] * e) * 0.5f);
  // Mirrored axes start from the far edge and run backwards. A 20 x 10 icon at e = 2 with q = 1
  // sends point (0, 0) to (0, 20), which the axis swap makes (20, 0): the top right corner of the
  // 20 x 40 image.
  if (q >= 2) gx = float(w0) - gx;
  if (q == 1 || q == 2) gy = float(h0) - gy;
  const float ex = q < 2 ? e : -e;
  const float ey = (q == 0 || q == 3) ? e : -e;
  SwapAxes = turned;
  for (int32_t i = 0; i < LayerCount; ++i) {
    const TIconLayer& layer = *Layers[size_t(i)];
    PointTransform[2] = layer.Scale[0] * ex;
    PointTransform[3] = layer.Scale[1] * ey;
    PointTransform[0] = layer.Pos[0] * ex + gx;
    PointTransform[1] = layer.Pos[1] * ey + gy;
    Raster->Color = ResolveColor(layer.ColorText, defaultColor);
    Raster->FillPath(layer.Path, false);
  }
  Ref<TBitmap> bitmap = Raster->EndPaint();
  Raster->ResetTransform();
  return ImageFromBitmap(std::move(bitmap), UString());
}

}  // namespace qel
