// A windowless control that shows part of a larger content panel through a clipping viewport and
// scrolls it with styled scroll bars made only while they are needed. Controls created on the
// box land in the content panel; the box itself paints nothing and never takes the mouse.
// UI thread only.
#pragma once

#include <cstdint>

#include "controls/kvCommFrameControls.h"
#include "controls/kvStdFrameControls.h"

namespace qel {

// ScrollBars bits.
constexpr int32_t kScrollBarHorz = 1;
constexpr int32_t kScrollBarVert = 2;
// A bar is never shorter, also when the box is.
constexpr int32_t kMinScrollBarLength = 48;

struct TScrollSteps {
  int32_t Line = 8, Page = 64;  // pixels
  bool operator==(const TScrollSteps&) const = default;
};

class TFrameScrollBox : public TFrameControl {
  QEL_CLASS(TFrameScrollBox, TFrameControl)
  explicit TFrameScrollBox(Ref<TDrawFrame> frame);

  virtual void UpdateLayout();

  void SetAutoScrollBars(bool on);
  // Ignored while the bars are automatic.
  void SetScrollBars(int32_t bits);
  void SetVerticalSteps(int32_t line, int32_t page);

  Ref<TDrawFrame> AddChildFrame() override;
  bool HitTest(int32_t, int32_t) override { return false; }
  void Resized() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  int32_t ScrollBars = 0;
  TFrameScrollBar* HorzScrollBar = nullptr;  // children while shown
  TFrameScrollBar* VertScrollBar = nullptr;
  bool AutoScrollBars = true;
  TFramePanel* Viewport = nullptr;
  TFramePanel* Content = nullptr;
  TScrollSteps HorzSteps, VertSteps;
  // Copied at construction: a box keeps the factory it was made with.
  TCreateScrollBarProc ScrollBarFactory = nullptr;

 private:
  TFrameScrollBar* MakeBar(int32_t kind);
  void DropBar(TFrameScrollBar*& bar);
  void LayoutBar(TFrameScrollBar* bar, bool vertical, int32_t visible, const TScrollSteps& steps);
  static void ApplyScrollSteps(TFrameScrollBar* bar, int32_t range, const TScrollSteps& steps);
};

}  // namespace qel
