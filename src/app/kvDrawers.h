// Drawers and draw surfaces. A drawer owns a form's pixels: the client area's origin and size,
// the dirty rectangle collected between BeginDraw and EndDraw, fills, images placed by draw
// parameters, and presenting a finished area to the window. A draw surface is the painter frame
// handlers see: origin, clip, visibility questions, and the generic tiling and fractional-edge
// fills. Which drawer a form gets is decided by the chain behind DrawerFactoryHook, where a GPU
// factory goes ahead of the plain one. UI thread only.
#pragma once

#include <cstdint>

#include "app/winHooks.h"
#include "foundation/SysObj.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"

namespace qel {

class TDrawForm;
class TTextElement;

// Unites with any rectangle to that rectangle; what an intersection gives when it comes out empty.
constexpr TRect kInvertedEmptyRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

// Either side empty gives the other.
TRect UnionRect(const TRect& a, const TRect& b);
// The overlap, or kInvertedEmptyRect when the two do not meet.
TRect IntersectRect(const TRect& a, const TRect& b);
inline TRect OffsetRect(const TRect& r, int32_t dx, int32_t dy) {
  return {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
}

// Placement of an image: origin and two axis vectors; Kind 0 translation only, 1 axis-aligned
// scale, 2 a general transform.
struct TDrawParams {
  TFloatPoint Origin{};
  TFloatPoint AxisX{1.0f, 0.0f};
  TFloatPoint AxisY{0.0f, 1.0f};
  uint8_t Kind = 0;
  // A scaled copy the drawer keeps for the next draw with the same image and size.
  Ref<TRefObject> Cache;
  float Opacity = 1.0f;
  // The GPU drawer's edge-feathering switch.
  uint8_t Flags = 0;
};

void InitDrawParams(TDrawParams& params);
void FreeDrawParamsCache(TDrawParams& params);
void SetDrawMatrix(TDrawParams& params, TFloatPoint axisX, TFloatPoint axisY);
void ResetDrawMatrix(TDrawParams& params);
void OffsetDrawParams(TDrawParams& params, float dx, float dy);
// The integer rectangle that covers a w x h image so placed.
TRect TransformSizeBounds(const TDrawParams& params, int32_t w, int32_t h);

// A present request: the window and a rectangle in window coordinates.
class TRefreshParams : public TRefObject {
  QEL_CLASS(TRefreshParams, TRefObject)
  TWindowHandle Owner = 0;
  TRect Rect{0, 0, 0, 0};
};

class TDevDrawer : public TRefObject {
  QEL_CLASS(TDevDrawer, TRefObject)
  virtual bool IsAccelerated() { return false; }
  virtual void Init(TWindowHandle owner, const TRect& bounds);
  virtual void AddDirtyRect(const TRect& rect) { Dirty = UnionRect(Dirty, rect); }
  virtual void BeginDraw(const TRect&) {}
  // Colours are ARGB; the rectangle is in drawer coordinates.
  virtual void FillRect(const TRect& rect, uint32_t color) = 0;
  virtual void DrawImage(TImage* image, const TRect& visible, TDrawParams& params) = 0;
  // The dirty rectangle collected since the last EndDraw, which empties it.
  virtual void EndDraw(TRect& rect);
  virtual bool Present(TRefreshParams& params) { (void)params; return false; }

  TRect GetBounds() const { return {Origin.X, Origin.Y, Origin.X + Size.X, Origin.Y + Size.Y}; }

  TPoint Origin{0, 0};
  TPoint Size{0, 0};
  TWindowHandle Owner = 0;
  TRect Dirty{0, 0, 0, 0};
};

// The scaled copy of an image that the plain drawer keeps in draw parameters.
class TSysImageTag : public TRefObject {
  QEL_CLASS(TSysImageTag, TRefObject)
  Ref<TImage> Image;
  Ref<TSysBitmap> Bitmap;
};

// A drawer over a 24-bit back buffer ("R8G8B8" or "B8G8R8").
class TSysDevDrawer : public TDevDrawer {
  QEL_CLASS(TSysDevDrawer, TDevDrawer)
  // Remakes the back buffer when the origin or size changes; below 1 x 1 there is none.
  void Init(TWindowHandle owner, const TRect& bounds) override;
  void FillRect(const TRect& rect, uint32_t color) override;
  void DrawImage(TImage* image, const TRect& visible, TDrawParams& params) override;
  virtual Ref<TSysBitmap> CreateBackBuffer(int32_t width, int32_t height) = 0;

  // 32-bit source onto the 24-bit back buffer at opacity a (0..256).
  void BlendAlpha(const TRect& dest, const TSysBitmap* source, TPoint sourcePos, int32_t a);
  // 24-bit source onto the back buffer at opacity a (0..255).
  void BlendOpacity(const TRect& dest, const TSysBitmap* source, TPoint sourcePos, int32_t a);

  Ref<TSysBitmap> BackBuffer;

 protected:
  void Dispose() override;
};

// The alpha format that goes with a 24-bit back buffer's format.
TPixelFormat* AlphaFormatOf(TPixelFormat* format);

class TDrawSurface : public TRefObject {
  QEL_CLASS(TDrawSurface, TRefObject)
  virtual bool IsRectVisible(const TRect&) { return true; }
  virtual void FillRect(const TRect& rect, uint32_t color) = 0;
  // Copies of the image on the grid through anchor, covering rect and clipped to it.
  virtual void TileImage(TImage* image, const TRect& rect, TPoint anchor);
  // A fill whose fractional edges cover their pixels in part, by alpha.
  virtual void FillRectF(float left, float top, float right, float bottom, uint32_t color);
  virtual void DrawTextElement(TTextElement* element, TPoint point, const TRect& clip) = 0;
  virtual void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) = 0;
  virtual void DrawImage(TImage* image, const TRect& clip, TDrawParams& params) = 0;
};

class TDrawSurfaceEx : public TDrawSurface {
  QEL_CLASS(TDrawSurfaceEx, TDrawSurface)
  // Where surface coordinate (0, 0) lies in the drawer, and the clip in drawer coordinates.
  TPoint Origin{0, 0};
  TRect Clip{0, 0, 0, 0};
};

// The colour with its alpha scaled by n / 256 (n below 256), else unchanged.
uint32_t ScaleAlpha(uint32_t color, int32_t n);

// Gives the form its surface and drawer; true on success. Each installer keeps the previous
// value and calls it from its own factory.
using TDrawerFactory = bool (*)(TDrawForm* form, bool accelerated);
extern TDrawerFactory DrawerFactoryHook;

}  // namespace qel
