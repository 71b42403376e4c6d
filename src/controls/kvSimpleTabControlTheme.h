// Where the tab control takes its geometry and pictures from: the theme of the style item
// "tabctrl". The simple theme draws classic 3D tabs in the colours of the control styles.
// UI thread only.
#pragma once

#include <cstdint>

#include "controls/kvThemedControlsTheme.h"
#include "imaging/kvImage.h"

namespace qel {

class TDrawFrame;

// Tab states as the control names them.
constexpr int32_t kTabStateHot = 2;
constexpr int32_t kTabStateSelected = 4;

// Edge kinds of a tab in its row.
enum : uint8_t {
  kTabEdgeFirst = 0, kTabEdgeMiddle = 1, kTabEdgeLast = 2, kTabEdgeSingle = 3,
  kTabEdgeFirstAtRowStart = 4, kTabEdgeLastAtRowEnd = 5,
};
// Part flags: the tab is cut by the left or the right end of the visible row.
constexpr uint8_t kTabCutLeft = 1;
constexpr uint8_t kTabCutRight = 2;

class TFrameTabControlTheme : public TFrameControlTheme {
  QEL_CLASS(TFrameTabControlTheme, TFrameControlTheme)

  virtual int32_t InitialTabAlign() = 0;
  virtual void GetFont(TFontParams& font) = 0;
  // Milliseconds between the clicks of a held arrow.
  virtual uint32_t RepeatInterval() = 0;
  virtual bool SameEdge(const TRect& a, const TRect& b) = 0;
  virtual int32_t GetTabHeight(TDrawFrame* frame) = 0;
  // Where a tab's caption goes inside a tab of that size.
  virtual TRect GetContentRect(TPoint size) = 0;
  virtual TPoint GetCaptionOffset(int32_t state) = 0;
  virtual TRect GetPageRect(TPoint size, bool bottom) = 0;
  // Index 0 scrolls right, 1 left.
  virtual TRect GetArrowRect(TDrawFrame* frame, TPoint size, int32_t index, bool bottom) = 0;
  virtual TRect GetStripRect(TDrawFrame* frame, TPoint size, bool arrows, bool bottom) = 0;
  virtual int32_t GetTabWidthFor(int32_t textWidth) = 0;
  // Left and right insets of the row.
  virtual TPoint GetRowInsets() = 0;
  virtual UString GetStateName(int32_t state, bool bottom) = 0;
  virtual Ref<TImage> DrawPageFrame(UStringView name, int32_t rowHeight, TPoint size) = 0;
  // direction 0 right, 1 left.
  virtual Ref<TImage> DrawArrow(UStringView name, int32_t direction, TPoint size) = 0;
  // The picture of a tab of that size, which may reach beyond it by offset.
  virtual Ref<TImage> DrawTab(UStringView name, uint8_t edgeKind, uint8_t partFlags, TPoint size,
                              TPoint& offset) = 0;
  virtual uint8_t SingleEdgeKind(int32_t align) = 0;
};

class TSimpleTabControlTheme : public TFrameTabControlTheme {
  QEL_CLASS(TSimpleTabControlTheme, TFrameTabControlTheme)

  int32_t InitialTabAlign() override { return 0; }
  void GetFont(TFontParams& font) override;
  uint32_t RepeatInterval() override { return 120; }
  bool SameEdge(const TRect& a, const TRect& b) override { return a.Left == b.Left || a.Right == b.Right; }
  int32_t GetTabHeight(TDrawFrame* frame) override;
  TRect GetContentRect(TPoint size) override { return {7, 2, size.X - 7, size.Y}; }
  TPoint GetCaptionOffset(int32_t state) override { return {0, state == kTabStateSelected ? -2 : 0}; }
  TRect GetPageRect(TPoint size, bool bottom) override;
  TRect GetArrowRect(TDrawFrame* frame, TPoint size, int32_t index, bool bottom) override;
  TRect GetStripRect(TDrawFrame* frame, TPoint size, bool arrows, bool bottom) override;
  int32_t GetTabWidthFor(int32_t textWidth) override { return textWidth + 14; }
  TPoint GetRowInsets() override { return {0, 0}; }
  UString GetStateName(int32_t state, bool bottom) override;
  Ref<TImage> DrawPageFrame(UStringView name, int32_t rowHeight, TPoint size) override;
  Ref<TImage> DrawArrow(UStringView name, int32_t direction, TPoint size) override;
  Ref<TImage> DrawTab(UStringView name, uint8_t edgeKind, uint8_t partFlags, TPoint size, TPoint& offset) override;
  uint8_t SingleEdgeKind(int32_t) override { return kTabEdgeSingle; }
};

}  // namespace qel
