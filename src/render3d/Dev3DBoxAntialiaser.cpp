/*
 * Draws boxes with soft borders by laying an opaque white texture over a grid of quads. The
 * constructor fills the white bitmap and has the texture paint itself from it; each DrawBox call
 * then builds a new grid along the box's own axes and draws it with that texture.
 */
#include "render3d/Dev3DBoxAntialiaser.h"

namespace qel {

void TBoxAntiTexture::Paint(TSysBitmap* target) {
  if (Source) target->CopyRect({0, 0, Source->Width, Source->Height}, Source, {0, 0}, 0);
}

TBoxAntialiaser::TBoxAntialiaser(T3DScreen* screen) {
  Bitmap = CreateSysBitmap(kSize, kSize, pfA8R8G8B8);
  Bitmap->FillRect({0, 0, kSize, kSize}, 0xFFFFFFFF);
  Texture = MakeRef<TBoxAntiTexture>(screen);
  Texture->SetSize({kSize, kSize});
  Texture->Source = Bitmap.get();
  Texture->GetTexture();
}

void TBoxAntialiaser::Dispose() {
  // The texture goes first, since its Source points at the bitmap without owning it.
  Texture.reset();
  Bitmap.reset();
  inherited::Dispose();
}

void TBoxAntialiaser::DrawBox(const T3DPoint& origin, const T3DPoint& camera, const T3DPoint& xAxis,
                              const T3DPoint& yAxis, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3,
                              uint8_t edgeMask) {
  // One basis unit is one texel: an x axis of length 512 gives a u of length 2, so the 256-unit
  // rectangle passed to BuildQuadGrid spans the whole axis again.
  const double iw = 1.0 / Bitmap->Width, ih = 1.0 / Bitmap->Height;
  const T3DPoint u{float(xAxis.X * iw), float(xAxis.Y * iw), float(xAxis.Z * iw)};
  const T3DPoint v{float(yAxis.X * ih), float(yAxis.Y * ih), float(yAxis.Z * ih)};
  const T3DVector n = Vector3DCross({u.X, u.Y, u.Z}, {v.X, v.Y, v.Z});
  T3DBasis basis;
  basis.Init(origin, u, v, {n.X, n.Y, n.Z});
  TQuadGrid grid;
  T3DScreen* screen = Texture->Screen;
  if (!screen) return;
  screen->BuildQuadGrid(grid, basis, {0, 0}, camera, {0, 0, float(kSize), float(kSize)}, edgeMask);
  // Every ring quad is drawn; those of edges the mask left out have no area.
  TCustomTexture* textures[] = {Texture.get()};
  screen->DrawQuadGrid(textures, 1, grid, c0, c1, c2, c3, kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom);
}

}  // namespace qel
