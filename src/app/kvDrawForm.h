// The drawn form: a form whose client area the program paints itself through a draw surface and
// its drawer, got from DrawerFactoryHook, kept sized to the client area, and switchable between
// accelerated and plain drawing. TDevDrawSurface is the surface over a drawer: it runs one paint
// (begin, dirty area, the form's paint, end, present) and clips every call to its clip and the
// drawer's dirty rectangle. UI thread only.
#pragma once

#include <cstdint>

#include "app/kvDrawers.h"
#include "app/kvForms.h"
#include "imaging/kvFontParams.h"
#include "text/kvImageTextElement.h"

namespace qel {

class TDevDrawSurface;

using TSurfacePaintMethod = TEventMethod<void(TDevDrawSurface* surface)>;

class TDevDrawSurface : public TDrawSurfaceEx {
  QEL_CLASS(TDevDrawSurface, TDrawSurfaceEx)
  // Takes over the caller's reference to the drawer (nil: a surface that draws nothing).
  explicit TDevDrawSurface(Ref<TDevDrawer> drawer);

  bool IsRectVisible(const TRect& rect) override;
  void FillRect(const TRect& rect, uint32_t color) override;
  void DrawTextElement(TTextElement* element, TPoint point, const TRect& clip) override;
  void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) override;
  void DrawImage(TImage* image, const TRect& clip, TDrawParams& params) override;

  // Presents the rectangle (drawer coordinates) at once.
  virtual void Refresh(const TRect& rect);
  virtual void SetBounds(TWindowHandle owner, const TRect& rect);
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font);
  virtual Ref<TImageTextElement> CreateTextElement(const UString& text, int32_t start, int32_t count,
                                                   const TFontParams& font, uint8_t flags);
  // One paint of rect (drawer coordinates, may be empty): the form paints, and what came out
  // dirty is presented.
  virtual void Paint(const TRect& rect);

  // Clip ∩ the drawer's dirty rectangle; false (and kInvertedEmptyRect) when empty.
  bool VisibleArea(TRect& out);
  // VisibleArea ∩ rect moved by Origin.
  bool VisiblePart(TRect& out, const TRect& rect);
  void DrawImageWith(TImage* image, const TRect& clip, TDrawParams& params);
  // Adds the rectangle, cut to the drawer, to the drawer's dirty area.
  void AddDirty(const TRect& rect);

  Ref<TDevDrawer> Drawer;
  TDrawParams Params;
  TFontParams Font{};
  TSurfacePaintMethod PaintCallback;

 protected:
  void Dispose() override;
};

class TDrawForm : public TKvForm {
  QEL_CLASS(TDrawForm, TKvForm)
  // A form without owner whose surface comes from DrawerFactoryHook.
  explicit TDrawForm(bool accelerated);

  // Detaches the old surface and installs the new one, its paints going to Paint.
  void SetSurface(Ref<TDevDrawSurface> surface);
  TDevDrawSurface* Surface() const { return surface_.get(); }
  bool IsAccelerated();
  void SetAccelerated(bool on);

  virtual void Moved() {}
  virtual void ClientResized(bool repaint);
  virtual void Paint(TDevDrawSurface* surface) = 0;

  void RepaintAll(const TRect* update) override;
  void StateChanged(uint8_t kind) override;
  void CloseQuery(int32_t& action) override;

 protected:
  void Dispose() override;

 private:
  void SurfacePaint(TDevDrawSurface* surface) { Paint(surface); }
  Ref<TDevDrawSurface> surface_;
};

}  // namespace qel
