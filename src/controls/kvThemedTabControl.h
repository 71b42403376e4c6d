// The themed tab control: a row of tabs (one per page) along the top or bottom edge, the page
// area framed below it, one visible page at a time, two scroll arrows when the tabs do not fit,
// Ctrl+Tab navigation and an optional size that follows the pages' content. Geometry and
// pictures come from the theme of the style item "tabctrl". UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "controls/kvFrameCaption.h"
#include "controls/kvSimpleTabControlTheme.h"
#include "controls/kvStdTabControl.h"

namespace qel {

class TThemedTabControl;
class TThemedPage;

// A control that shows one picture of its state and clicks on a release over itself.
class TPushControl : public TFrameControl {
  QEL_CLASS(TPushControl, TFrameControl)
  using TFrameControl::TFrameControl;

  // The picture of the current state and where it lies in the control.
  virtual void BuildImage(Ref<TImage>& image, TPoint& offset) = 0;
  virtual TRect GetImageRect();
  virtual void SetPressed(bool pressed);

  TImage* GetImage();
  void DropImage();

  void MouseEvent(TMouseData& mouse) override;
  void MouseLeave() override;
  bool HitTest(int32_t x, int32_t y) override { return Shown && TFrameControl::HitTest(x, y); }
  void Paint(TDrawSurfaceEx* surface) override;
  void GetPaintBounds(TRect& rect) override;

  Ref<TImage> Image;
  TPoint ImageOffset{0, 0};
  bool Shown = true;
  bool Hover = false;
  bool Pressed = false;

 protected:
  void Dispose() override;
};

class TThemedTabArrow : public TPushControl {
  QEL_CLASS(TThemedTabArrow, TPushControl)
  TThemedTabArrow(Ref<TDrawFrame> frame, TThemedTabControl* control, int32_t direction);

  void BuildImage(Ref<TImage>& image, TPoint& offset) override;
  void MouseEvent(TMouseData& mouse) override;
  void MouseLeave() override;
  void Update() override;
  void Click() override;

  TThemedTabControl* Control;
  int32_t Direction;  // 0 right, 1 left
  uint32_t LastRepeat = 0;
  bool Held = false;
};

class TThemedTabButton : public TPushControl {
  QEL_CLASS(TThemedTabButton, TPushControl)
  TThemedTabButton(Ref<TDrawFrame> frame, TThemedTabControl* control, TThemedPage* page);

  // The width the tab takes in the scroll layout.
  int32_t PreferredWidth();
  void LayoutCaption();
  void SetEdgeKind(uint8_t kind);
  void SetPartFlags(uint8_t flags);
  // The frame shows the tab whole, only the part the picture keeps, or nothing.
  void UpdateClip();

  void BuildImage(Ref<TImage>& image, TPoint& offset) override;
  void SetPressed(bool pressed) override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  int32_t GetWidth() override;
  void Resized() override;
  bool HitTest(int32_t x, int32_t y) override;
  // The control draws the tabs, in its own order.
  void Paint(TDrawSurfaceEx*) override {}

  TThemedTabControl* Control;
  TThemedPage* Page;
  TFrameCaption* Caption;
  uint8_t EdgeKind = kTabEdgeSingle;
  uint8_t PartFlags = 0;
  int32_t StretchWidth = 0;
};

class TThemedPage : public TFramePage {
  QEL_CLASS(TThemedPage, TFramePage)
  TThemedPage(Ref<TDrawFrame> frame, TThemedTabControl* control);

  void SetSelected(bool selected);

  TFrameControl* GetButton() override;
  TFrameCaption* GetCaption() override;
  bool GetVisibleTab() override { return VisibleTab; }
  void SetVisibleTab(bool visible) override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void Resized() override;
  void ChildAdded(TFrameControl* child) override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TThemedTabControl* Control;
  TThemedTabButton* Button = nullptr;
  bool VisibleTab = true;
  bool ScrolledOut = false;
  bool Selected = false;
  TRect ChildrenBounds{0, 0, 0, 0};
};

class TCommonThemedPage : public TFramePage {
  QEL_CLASS(TCommonThemedPage, TFramePage)
  TCommonThemedPage(Ref<TDrawFrame> frame, TThemedTabControl* control);

  TFrameControl* GetButton() override { return nullptr; }
  TFrameCaption* GetCaption() override { return nullptr; }
  bool GetVisibleTab() override { return true; }
  void SetVisibleTab(bool) override {}
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void ChildAdded(TFrameControl* child) override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TThemedTabControl* Control;
  TRect ChildrenBounds{0, 0, 0, 0};
};

class TThemedTabControl : public TFrameTabControl {
  QEL_CLASS(TThemedTabControl, TFrameTabControl)
  explicit TThemedTabControl(Ref<TDrawFrame> frame);

  TFramePage* GetPage(int32_t index) override;
  int32_t GetPageCount() override { return int32_t(Pages.size()); }
  void SetTabPosition(int32_t position) override;
  int32_t GetTabPosition() override { return TabPosition; }
  void SetTabAlign(int32_t align) override { TabAlign = align; }
  int32_t GetTabAlign() override { return TabAlign; }
  TFramePage* GetActivePage() override { return ActivePage; }
  void SetActivePage(TFramePage* page) override;
  int32_t GetLayoutMode() override { return LayoutMode; }
  void SetLayoutMode(int32_t mode) override;
  int32_t GetTabWidth() override { return FixedTabWidth; }
  void SetTabWidth(int32_t width) override;
  int32_t GetAutoSize() override { return AutoSizeFlags; }
  void SetAutoSize(int32_t flags) override;
  TFramePage* GetCommonPage() override { return CommonPage; }
  TFramePage* AddPage() override;
  // Ctrl+Tab (next) and Ctrl+Shift+Tab (previous).
  virtual bool IsTabNavigationKey(const TKeyboardData& key, bool& next);

  void Layout();
  void SelectPage(TThemedPage* page);
  void ScrollIntoView(TThemedPage* page);
  void ScrollLeft();
  void ScrollRight();
  // The next page with a tab from the page (the active one for nil), wrapping at both ends.
  TThemedPage* FindNextPage(bool next, TThemedPage* from = nullptr);
  void AutoSizeToContent();
  void DropImages();
  bool IsBottom() const { return TabPosition == 1; }
  TPoint Size() const { return {Width, Height}; }
  // The theme's row, never narrower than 0.
  TRect StripRect(bool arrows);
  bool ArrowsShown() const { return Arrows[0] && Arrows[0]->Shown; }

  void Resized() override;
  void Paint(TDrawSurfaceEx* surface) override;
  void GetPaintBounds(TRect& rect) override;
  void KeyDown(TKeyboardData& key) override;

  bool FocusPageOnSelect = false;
  int32_t LayoutMode = 0;
  TFrameTabControlTheme* Theme;  // the style item's
  std::vector<TThemedPage*> Pages;  // children, in tab order
  int32_t TabPosition = 0;
  Ref<TImage> Background;
  TPoint BackgroundOffset{0, 0};
  TThemedTabArrow* Arrows[2] = {nullptr, nullptr};
  bool LayoutBusy = false;
  int32_t TabAlign = 0;
  int32_t AutoSizeFlags = 0;
  int32_t FixedTabWidth = 0;
  int32_t ScrollOffset = 0;
  TThemedPage* ActivePage = nullptr;
  TCommonThemedPage* CommonPage = nullptr;
  bool ScrollLayoutActive = false;

 private:
  void LayoutScroll();
  void LayoutStretch();
  void SetEdgeKinds();
  void ScrollOneTab(bool left);
  void PlaceArrows(bool shown);
  void UpdatePageVisibility(TThemedPage* page);
};

// The clock of the arrows' repeat; tests drive it.
using TTabControlTickFunc = uint32_t (*)();
extern TTabControlTickFunc TabControlTick;

void ThemedTabControlInit();
void ThemedTabControlDone();

}  // namespace qel
