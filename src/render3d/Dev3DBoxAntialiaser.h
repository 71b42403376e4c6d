// Boxes with feathered edges: a quad grid textured with plain opaque white, so that the vertex
// colours give the box its colours and the ring's alpha its soft edges.
//
// UI thread only.
#pragma once

#include "render3d/Dev3DApp2.h"

namespace qel {

class TBoxAntiTexture : public TCustomTexture {
  QEL_CLASS(TBoxAntiTexture, TCustomTexture)
  using TCustomTexture::TCustomTexture;
  TSysBitmap* Source = nullptr;  // not owned
  void Paint(TSysBitmap* target) override;
};

class TBoxAntialiaser : public TRefObject {
  QEL_CLASS(TBoxAntialiaser, TRefObject)
  static constexpr int32_t kSize = 256;

  // Paints the texture at once.
  explicit TBoxAntialiaser(T3DScreen* screen);

  Ref<TSysBitmap> Bitmap;
  Ref<TBoxAntiTexture> Texture;

  // Colours of the corners origin, origin + x axis, origin + y axis, origin + both; the mask
  // (left, top, right, bottom bits) picks the feathered edges.
  void DrawBox(const T3DPoint& origin, const T3DPoint& camera, const T3DPoint& xAxis, const T3DPoint& yAxis,
               uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint8_t edgeMask);

 protected:
  void Dispose() override;
};

}  // namespace qel
