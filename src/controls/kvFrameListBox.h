// The scrollable list: a scroll box whose content panel holds one list control. It sizes the
// content to the list, scrolls with the wheel, pages with Page Up and Page Down, selects all with
// Ctrl+A and keeps the focused item in view. UI thread only.
#pragma once

#include <cstdint>

#include "controls/kvFrameList.h"
#include "controls/kvFrameScrollBox.h"

namespace qel {

// ListBoxFlags bits.
constexpr int32_t kListBoxAverageSteps = 1;  // vertical steps follow the average item height
constexpr int32_t kListBoxWheelLines = 2;    // the wheel scrolls by the vertical line step

class TFrameListBox : public TFrameScrollBox {
  QEL_CLASS(TFrameListBox, TFrameScrollBox)
  explicit TFrameListBox(Ref<TDrawFrame> frame);

  virtual TFrameList* CreateList(Ref<TDrawFrame> frame);
  void UpdateListLayout();
  void ScrollIntoView(const TRect& rect);
  void ScrollIntoView(TFrameListItem* item);
  // From the focused item, the last enabled selectable item whose bottom (top) edge lies within
  // [top, top + height]; nil when the focused item's own does not.
  TFrameListItem* PageDownTarget(int32_t top, int32_t height);
  TFrameListItem* PageUpTarget(int32_t top, int32_t height);

  void Resized() override;
  int32_t GetWidth() override;
  bool HitTest(int32_t x, int32_t y) override;
  void MouseEvent(TMouseData& mouse) override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFrameList* List = nullptr;  // in the content panel
  int32_t ListBoxFlags = 0;
  bool AcceptMouse = false;
  bool ListFillsContent = false;
  bool ShrinkToViewport = false;
  bool ClipToViewport = false;

 private:
  void Wheel(TMouseData& mouse);
  void PageKey(TKeyboardData& key, bool down);
};

}  // namespace qel
