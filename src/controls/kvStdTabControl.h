// The tab control and its pages as the rest of the controls see them; the themed tab control
// gives them their behaviour and look. UI thread only.
#pragma once

#include <cstdint>

#include "app/kvFrameControls.h"

namespace qel {

class TFrameCaption;
class TFramePage;

class TFrameTabControl : public TFrameControl {
  QEL_CLASS(TFrameTabControl, TFrameControl)
  using TFrameControl::TFrameControl;

  virtual TFramePage* GetPage(int32_t index) = 0;
  virtual int32_t GetPageCount() = 0;
  // 0 tabs at the top, 1 at the bottom.
  virtual void SetTabPosition(int32_t position) = 0;
  virtual int32_t GetTabPosition() = 0;
  // 1 centres the row of tabs when it fits.
  virtual void SetTabAlign(int32_t align) = 0;
  virtual int32_t GetTabAlign() = 0;
  virtual TFramePage* GetActivePage() = 0;
  virtual void SetActivePage(TFramePage* page) = 0;
  // 0 the row scrolls, 1 the tabs stretch to share the row.
  virtual int32_t GetLayoutMode() = 0;
  virtual void SetLayoutMode(int32_t mode) = 0;
  // The width of every tab in the scroll layout; 0 lets each take its caption's width.
  virtual int32_t GetTabWidth() = 0;
  virtual void SetTabWidth(int32_t width) = 0;
  // Bit 0 the width, bit 1 the height follow the pages' content.
  virtual int32_t GetAutoSize() = 0;
  virtual void SetAutoSize(int32_t flags) = 0;
  // The area under the tabs that every page shares.
  virtual TFramePage* GetCommonPage() = 0;
  virtual TFramePage* AddPage() = 0;
};

class TFramePage : public TFrameControl {
  QEL_CLASS(TFramePage, TFrameControl)
  using TFrameControl::TFrameControl;

  virtual TFrameControl* GetButton() = 0;
  virtual TFrameCaption* GetCaption() = 0;
  virtual bool GetVisibleTab() = 0;
  virtual void SetVisibleTab(bool visible) = 0;

  // A page never takes the mouse itself; its children do.
  bool HitTest(int32_t, int32_t) override { return false; }
};

// The tab control factory; nil until the themed unit starts.
using TCreateTabControlProc = TFrameTabControl* (*)(Ref<TDrawFrame> frame, UStringView name);
extern TCreateTabControlProc CreateTabControlHook;

}  // namespace qel
