/*
 * Turns mouse records into hot and pressed flags, and the flags into a named style state. SetFlags
 * and UpdateState only mark the view dirty; RefreshView fetches it when bounds or painting need
 * it. While dragging, MouseEvent proposes a position, lets OnDrag correct it and then moves the
 * thumb.
 */
#include "controls/kvStyledThumb.h"

#include "app/kvDrawers.h"

namespace qel {

// ---- thumb ------------------------------------------------------------------------------------

TStyledThumb::TStyledThumb(Ref<TDrawFrame> frame, TCustomStyle* style) : TFrameControl(std::move(frame)), Style(style) {}

void TStyledThumb::Dispose() {
  Icon.reset();
  HitView.reset();
  View.reset();
  State = nullptr;
  inherited::Dispose();
}

void TStyledThumb::UpdateState() {
  if (!Style) return;
  const bool hot = ThumbFlags & kThumbHot, pressed = ThumbFlags & kThumbPressed;
  // Hot and pressed gives "down"; pressed with the pointer off the thumb gives "press".
  UStringView name = !IsEnabled() ? u"disabled" : !hot ? (pressed ? u"press" : u"def") : (pressed ? u"down" : u"hot");
  TStyleState* state = Style->GetState(name);
  if (state == State) return;
  State = state;
  ViewDirty = true;
  Invalidate();
}

void TStyledThumb::SetIcon(TImage* image) {
  Icon = Ref<TImage>::Share(image);
  Invalidate();
}

void TStyledThumb::SetFlags(uint8_t flags) {
  if (flags == ThumbFlags) return;
  ThumbFlags = flags;
  UpdateState();
}

void TStyledThumb::RefreshView() {
  if (!ViewDirty) return;
  ViewDirty = false;
  TStyleState::UpdateView(State, View, Width, Height);
}

void TStyledThumb::GetPaintBounds(TRect& rect) {
  // The bounds come from the view, so a changed look is fetched before they are asked.
  RefreshView();
  if (View) rect = UnionRect(rect, View->Bounds);
  // The icon is drawn over the full box, which the view's bounds needn't cover.
  if (Icon) rect = UnionRect(rect, {0, 0, Width, Height});
}

void TStyledThumb::Paint(TDrawSurfaceEx* surface) {
  RefreshView();
  if (View) View->Draw(surface, 0, 0, View->Bounds);
  if (Icon) surface->DrawImageAt(Icon.get(), {0, 0, Width, Height}, 0, 0);
}

void TStyledThumb::MouseEvent(TMouseData& mouse) {
  uint8_t flags = ThumbFlags;
  const bool hot = TStageView::HitTest(HitView.get(), mouse.Pos.X, mouse.Pos.Y);
  flags = hot ? uint8_t(flags | kThumbHot) : uint8_t(flags & ~kThumbHot);
  bool click = false;
  // A pressed thumb goes on handling records off its shape, or a fast drag would lose it.
  if (hot || (flags & kThumbPressed)) {
    if (mouse.Kind == 1 && mouse.Button == 1 && !mouse.Captured) {
      flags |= kThumbPressed;
      // The pointer in the parent minus the thumb position is the pointer in the thumb.
      DragOffset = mouse.Pos;
      click = ClickMode == 2;
    } else if ((mouse.Kind == 0 || mouse.Kind == 2) && (flags & kThumbPressed)) {
      // A release or a lost capture ends the press; only a release point on the thumb clicks in
      // mode 1.
      const bool held = mouse.Captured && mouse.CaptureButton == 1 && mouse.Kind != 2;
      if (!held) {
        flags &= uint8_t(~kThumbPressed);
        click = ClickMode == 1 && hot;
      } else if (IsEnabled() && OnDrag) {
        const TPoint pos = GetPos();
        // A thumb at 91 grabbed at 20, with the pointer now at 25 inside it, is proposed at 96.
        // After that move the pointer is at 20 again, so DragOffset stays valid throughout the
        // drag.
        int32_t x = pos.X + mouse.Pos.X - DragOffset.X, y = pos.Y + mouse.Pos.Y - DragOffset.Y;
        OnDrag(x, y);
        SetPos(x, y);
      }
    }
  }
  SetFlags(flags);
  // Comes after SetFlags so that the click handler finds the flags up to date.
  if (click) Click();
  TFrameControl::MouseEvent(mouse);
}

void TStyledThumb::MouseLeave() {
  SetFlags(0);
  TFrameControl::MouseLeave();
}

void TStyledThumb::EnabledChanged() {
  UpdateState();
  TFrameControl::EnabledChanged();
}

void TStyledThumb::Resized() {
  ViewDirty = true;
  // The hit shape is rebuilt at once because mouse handling reads it without a refresh; the box
  // view can wait for painting.
  if (Style) Style->UpdateView(HitView, u"hittest", Width, Height);
  // The constructor picks no state, so the first resize does.
  if (!State) UpdateState();
  TFrameControl::Resized();
}

bool TStyledThumb::HitTest(int32_t x, int32_t y) { return TStageView::HitTest(HitView.get(), x, y); }

}  // namespace qel
