/*
 * Carries finished pictures from a back buffer to the window. Refresh invalidates an area and
 * makes the window paint at once; the paint message comes back to PaintFormWindow, which copies
 * from the back buffer when a Refresh is under way and otherwise has the surface paint anew. The
 * two work together through RefreshDepth. CreateGdiDrawer joins a surface to a form's controller,
 * keeping a drawer the form already has.
 */
#include "app/winDrawers.h"

#include <algorithm>

#include "platform/win/win.h"

namespace qel {

namespace {

TDrawerFactory g_previousFactory = nullptr;

bool IsEmpty(const TRect& r) { return r.Left >= r.Right || r.Top >= r.Bottom; }

}  // namespace

// ---- the plain drawer -----------------------------------------------------------------------------

Ref<TSysBitmap> TWinDevDrawer::CreateBackBuffer(int32_t width, int32_t height) {
  Ref<TDibBitmap> dib = CreateDibBitmap(width, height, 24);
  Dib = dib.get();
  return dib;
}

void TWinDevDrawer::Dispose() {
  Dib = nullptr;
  inherited::Dispose();
}

bool TWinDevDrawer::Present(TRefreshParams& params) {
  // Dib is a bare pointer, so it is compared with BackBuffer: once the buffer is another bitmap,
  // the drawer refuses instead of copying from the old one.
  if (params.Owner != Owner || !Dib || BackBuffer.get() != Dib || !Owner) return false;
  // The rectangle in back-buffer coordinates, cut to the back buffer.
  const TRect r = IntersectRect(OffsetRect(params.Rect, -Origin.X, -Origin.Y), Dib->BoundsRect());
  if (IsEmpty(r)) return true;
  const uint8_t* first = Dib->Row8(r.Top) + size_t(r.Left) * 3;
  // The distance between two rows carries its sign, so rows stored bottom up work as well; a
  // single row has no second one to measure from.
  const int64_t pitch = Dib->Height > 1 ? int64_t(Dib->Row8(1) - Dib->Row8(0)) : 0;
  return plat::PresentBgr24(Owner, r.Left + Origin.X, r.Top + Origin.Y, r.Right - r.Left, r.Bottom - r.Top, first,
                            pitch);
}

// ---- the window surface ---------------------------------------------------------------------------

TWinDrawSurface::TWinDrawSurface(Ref<TDevDrawer> drawer, TWinFormController* controller)
    : TDevDrawSurface(std::move(drawer)), RefreshParams(MakeRef<TWinRefreshParams>()), Controller(controller) {}

void TWinDrawSurface::Dispose() {
  // Cleared only while it still points to this surface; a handler installed since by another must
  // stay.
  if (Controller && Controller->PaintHandler == TPaintHandler::Method<&TWinDrawSurface::PaintFormWindow>(this))
    Controller->PaintHandler = {};
  RefreshParams.reset();
  inherited::Dispose();
}

void TWinDrawSurface::Refresh(const TRect& rect) {
  if (IsEmpty(rect)) return;
  TRect r{rect.Left - kRefreshMargin, rect.Top - kRefreshMargin, rect.Right + kRefreshMargin,
          rect.Bottom + kRefreshMargin};
  TWindowHandle window = Drawer ? Drawer->Owner : 0;
  if (Drawer) r = OffsetRect(IntersectRect(r, {0, 0, Drawer->Size.X, Drawer->Size.Y}), Drawer->Origin.X, Drawer->Origin.Y);
  if (!window || IsEmpty(r)) return;
  plat::PaintRect pr{r.Left, r.Top, r.Right, r.Bottom};
  plat::InvalidateRect(window, &pr);
  // Nonzero while UpdateWindow runs, which tells PaintFormWindow that the back buffer may be
  // presented; the destructor below lowers it also on an exception.
  ++RefreshDepth;
  struct Leave {
    int32_t& depth;
    ~Leave() { --depth; }
  } leave{RefreshDepth};
  plat::UpdateWindow(window);
}

void TWinDrawSurface::PaintFormWindow(TWinFormController*, TWindowHandle window, TMessageRec& msg, bool& handled) {
  plat::PaintRect pr;
  plat::BeginPaint(window, pr);
  RefreshParams->InPaint = true;
  const TRect client = Drawer ? Drawer->GetBounds() : TRect{0, 0, 0, 0};
  TRect paint{pr.Left, pr.Top, pr.Right, pr.Bottom};
  if (IsEmpty(paint)) paint = client;
  const TRect area = IntersectRect(client, paint);
  try {
    if (!IsEmpty(area)) {
      RefreshParams->Rect = area;
      RefreshParams->Owner = window;
      // Drawer is not null here: without one the client rectangle, and so the area, would be
      // empty.
      const bool presented = RefreshDepth > 0 && Drawer->Present(*RefreshParams);
      // A paint arriving while Paint is still running is not nested; its message is merely
      // answered.
      if (!presented && PaintDepth == 0) {
        ++PaintDepth;
        struct Leave {
          int32_t& depth;
          ~Leave() { --depth; }
        } leave{PaintDepth};
        Paint(OffsetRect(area, -Drawer->Origin.X, -Drawer->Origin.Y));
      }
    }
  } catch (...) {
    RefreshParams->InPaint = false;
    throw;
  }
  RefreshParams->InPaint = false;
  msg.Result = 0;
  handled = true;
}

// ---- the factory ----------------------------------------------------------------------------------

bool CreateGdiDrawer(TDrawForm* form, bool accelerated) {
  bool previous = false;
  if (!form->Surface() && g_previousFactory) previous = g_previousFactory(form, accelerated);
  auto* controller = As<TWinFormController>(form->Controller());
  if (!controller || As<TWinDrawSurface>(form->Surface())) return previous;
  Ref<TDevDrawer> drawer;
  // The reference keeps the drawer alive when SetSurface(nullptr) lets the old surface go.
  if (TDevDrawSurface* old = form->Surface(); old && old->Drawer) drawer = old->Drawer;
  form->SetSurface(nullptr);
  if (!drawer) drawer = MakeRef<TWinDevDrawer>();
  auto surface = MakeRef<TWinDrawSurface>(std::move(drawer), controller);
  controller->PaintHandler = TPaintHandler::Method<&TWinDrawSurface::PaintFormWindow>(surface.get());
  form->SetSurface(std::move(surface));
  return true;
}

void WinDrawersInit() { g_previousFactory = std::exchange(DrawerFactoryHook, &CreateGdiDrawer); }

void WinDrawersDone() {
  // Another factory may have been hooked in since; then the hook is left alone.
  if (DrawerFactoryHook == &CreateGdiDrawer) DrawerFactoryHook = g_previousFactory;
  g_previousFactory = nullptr;
}

}  // namespace qel
