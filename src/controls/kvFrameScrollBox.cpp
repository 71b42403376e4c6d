/*
 * Lays out a clipping viewport and up to two scroll bars around a content panel, keeping the bars
 * and the panel's position in step. UpdateLayout is where bars are made, dropped and placed;
 * resizing the box, moving or resizing the content and switching the bar mode all lead there. In
 * the other direction a bar's change event moves the content, whose own move event brings
 * UpdateLayout in again. The scroll offset is the negated position of the content panel.
 */
#include "controls/kvFrameScrollBox.h"

#include <algorithm>
#include <cmath>

namespace qel {

TFrameScrollBox::TFrameScrollBox(Ref<TDrawFrame> frame) : TFrameControl(std::move(frame)) {
  ScrollBarFactory = CreateScrollBarHook;
  Viewport = CreatePanel(TFrameControl::AddChildFrame(), u"");
  Viewport->SetClipChildren(true);
  Viewport->MouseMode = kPanelMouseTransparent;
  Content = CreatePanel(Viewport->AddChildFrame(), u"");
  Content->MouseMode = kPanelMouseTransparent;
  static constexpr int32_t kEvents[] = {kCtrlEvResized, kCtrlEvMoved};
  GetEvents(Content)->SubscribeMany(kEvents, this);
}

Ref<TDrawFrame> TFrameScrollBox::AddChildFrame() {
  // Until the content panel exists the box's own frame takes the panels.
  return Content ? Content->AddChildFrame() : TFrameControl::AddChildFrame();
}

void TFrameScrollBox::Resized() {
  UpdateLayout();
  // A bar keeps its minimum length of 48 even in a box 30 pixels high, so the clip cuts off what
  // would reach past the edge.
  if (Frame()) Frame()->SetClip({0, 0, Width, Height}, true);
  TFrameControl::Resized();
}

void TFrameScrollBox::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameControl::HandleEvent(sender, param, data);
  if (param == kCtrlEvChanged && sender && (sender == HorzScrollBar || sender == VertScrollBar)) {
    const bool vertical = sender == VertScrollBar;
    auto* bar = static_cast<TFrameScrollBar*>(sender);
    const float range = vertical ? float(Content->Height - Viewport->Height) : float(Content->Width - Viewport->Width);
    // Position is a fraction of the hidden length: content 500 high in a viewport of 200 has a
    // range of 300, so 0.5 puts the content at Y -150. The lower bound of 0 covers content smaller
    // than the viewport.
    const int32_t c = std::max(int32_t(std::nearbyint(range * bar->Position)), 0);
    const TPoint p = Content->GetPos();
    if (vertical && p.Y != -c) Content->SetPos(p.X, -c);
    if (!vertical && p.X != -c) Content->SetPos(-c, p.Y);
  } else if ((param == kCtrlEvResized || param == kCtrlEvMoved) && sender == Content) {
    UpdateLayout();
    Changed(nullptr);
  }
}

void TFrameScrollBox::SetAutoScrollBars(bool on) {
  if (on == AutoScrollBars) return;
  // Switching off keeps the bits of the last automatic layout, so the bars stay as they are until
  // SetScrollBars changes them.
  AutoScrollBars = on;
  UpdateLayout();
}

void TFrameScrollBox::SetScrollBars(int32_t bits) {
  if (AutoScrollBars || bits == ScrollBars) return;
  ScrollBars = bits;
  UpdateLayout();
  Changed(nullptr);
}

void TFrameScrollBox::SetVerticalSteps(int32_t line, int32_t page) {
  const TScrollSteps steps{line, page};
  if (steps == VertSteps) return;
  VertSteps = steps;
  // Without a bar this does nothing, but the stored steps are applied when a later layout has one.
  ApplyScrollSteps(VertScrollBar, Content->Height - Viewport->Height, VertSteps);
}

void TFrameScrollBox::ApplyScrollSteps(TFrameScrollBar* bar, int32_t range, const TScrollSteps& steps) {
  // Bars count steps as fractions of the range: a line of 8 pixels in a range of 400 is 0.02. The
  // test also keeps the division from a zero range.
  if (!bar || range <= 0) return;
  bar->SetLineStep(float(steps.Line) / float(range));
  bar->SetPageStep(float(steps.Page) / float(range));
}

TFrameScrollBar* TFrameScrollBox::MakeBar(int32_t kind) {
  if (!ScrollBarFactory) return nullptr;
  // The base class's AddChildFrame puts the bar beside the viewport; the box's own would put it
  // into the content, where it would scroll away.
  TFrameScrollBar* bar = ScrollBarFactory(TFrameControl::AddChildFrame(), kind, u"");
  if (!bar) return nullptr;
  GetEvents(bar)->Subscribe(kCtrlEvChanged, this);
  if (kind == 2) bar->SetSize(0, Height);
  else bar->SetSize(Width, 0);
  return bar;
}

void TFrameScrollBox::DropBar(TFrameScrollBar*& bar) {
  if (!bar) return;
  // The member is cleared before the removal, so code running during it no longer finds the bar.
  TFrameScrollBar* gone = std::exchange(bar, nullptr);
  if (TFrameControl* removed = RemoveChildAt(gone->Index)) TRefObject::Release(removed);
}

void TFrameScrollBox::UpdateLayout() {
  if (!Viewport || !Content) return;
  if (AutoScrollBars) {
    int32_t w = Width, h = Height;
    ScrollBars = 0;
    // One bar takes room from the other axis, so a second pass may be needed. Box 100 x 100,
    // content 95 x 150, bars 10 thick: the height needs the vertical bar, the width left is 90,
    // and the next pass adds the horizontal one. The vertical bit ends the loop by then. Bars are
    // made inside the loop because their thickness is needed.
    for (;;) {
      if (w < Content->Width && !(ScrollBars & kScrollBarHorz)) {
        ScrollBars |= kScrollBarHorz;
        if (!HorzScrollBar) HorzScrollBar = MakeBar(3);
        if (HorzScrollBar) h -= HorzScrollBar->Height;
      }
      if (h >= Content->Height || (ScrollBars & kScrollBarVert)) break;
      ScrollBars |= kScrollBarVert;
      if (!VertScrollBar) VertScrollBar = MakeBar(2);
      if (VertScrollBar) w -= VertScrollBar->Width;
    }
  }
  if (ScrollBars & kScrollBarHorz) {
    if (!HorzScrollBar) HorzScrollBar = MakeBar(3);
  } else {
    DropBar(HorzScrollBar);
  }
  if (ScrollBars & kScrollBarVert) {
    if (!VertScrollBar) VertScrollBar = MakeBar(2);
  } else {
    DropBar(VertScrollBar);
  }
  if (VertScrollBar && HorzScrollBar) {
    // With both bars shown, each is shortened by the other's thickness, which leaves the corner
    // free.
    VertScrollBar->SetSize(VertScrollBar->Width, std::max(kMinScrollBarLength, Height - HorzScrollBar->Height));
    HorzScrollBar->SetSize(std::max(kMinScrollBarLength, Width - VertScrollBar->Width), HorzScrollBar->Height);
  } else if (VertScrollBar) {
    VertScrollBar->SetSize(VertScrollBar->Width, std::max(kMinScrollBarLength, Height));
  } else if (HorzScrollBar) {
    HorzScrollBar->SetSize(std::max(kMinScrollBarLength, Width), HorzScrollBar->Height);
  }
  int32_t w = Width, h = Height;
  if (VertScrollBar) {
    VertScrollBar->SetPos(Width - VertScrollBar->Width, 0);
    w = Width - VertScrollBar->Width;
  }
  if (HorzScrollBar) {
    HorzScrollBar->SetPos(0, Height - HorzScrollBar->Height);
    h = Height - HorzScrollBar->Height;
  }
  // The viewport must have its new size before LayoutBar, which works out the scroll steps from
  // it.
  Viewport->SetSize(w, h);
  if (VertScrollBar) LayoutBar(VertScrollBar, true, h, VertSteps);
  if (HorzScrollBar) LayoutBar(HorzScrollBar, false, w, HorzSteps);
}

void TFrameScrollBox::LayoutBar(TFrameScrollBar* bar, bool vertical, int32_t visible, const TScrollSteps& steps) {
  const int32_t size = vertical ? Content->Height : Content->Width;
  int32_t range = size - visible;
  bar->SetEnabledState(range > 0 && size > 0 ? 0 : 2);
  range = std::max(range, 0);
  const TPoint p = Content->GetPos();
  int32_t offset = -(vertical ? p.Y : p.X);
  // Brings the content back when the range has shrunk: at Y -150 with only 100 left to scroll it
  // moves to -100. A position already in range is not set again, so the layout started by the move
  // event settles.
  offset = offset < 0 ? 0 : std::min(range, offset);
  if (vertical && p.Y != -offset) Content->SetPos(p.X, -offset);
  if (!vertical && p.X != -offset) Content->SetPos(-offset, p.Y);
  if (bar->EnabledState != 2 && bar)
    bar->SetPosition(range > 0 ? float(offset) / float(range) : 0.0f, float(visible) / float(size), true);
  ApplyScrollSteps(bar, size - (vertical ? Viewport->Height : Viewport->Width), steps);
}

}  // namespace qel
