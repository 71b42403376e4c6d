// The windowless control that shows one line of text: it lays the text out in a row with its own
// child controls, aligns the row, cuts an overlong text with an ellipsis, reports a baseline so
// that a parent can line captions up, and follows its parent's font unless told otherwise. Also
// the table of bidirectional classes that decides whether a text reads right to left.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "app/kvFrameControls.h"
#include "foundation/UString.h"

namespace qel {

class TTextElement;

// Classes of the bidirectional algorithm as the table numbers them.
enum : uint8_t {
  kBidiON = 0, kBidiL = 1, kBidiR = 2, kBidiAN = 3, kBidiEN = 4, kBidiAL = 5, kBidiNSM = 6, kBidiCS = 7,
  kBidiES = 8, kBidiET = 9, kBidiBN = 10, kBidiS = 11, kBidiWS = 12, kBidiB = 13, kBidiRLO = 14,
  kBidiRLE = 15, kBidiLRO = 16, kBidiLRE = 17, kBidiPDF = 18,
};
// One class per UTF-16 code unit; filled by InitBidiClassTable.
extern uint8_t BidiClassTable[65536];
void InitBidiClassTable();
// 1 when the first strong character of count code units from start (1-based) reads right to
// left (R or AL), 0 for L or no strong character at all.
int32_t FirstStrongIsRightToLeft(UStringView text, int32_t start, int32_t count);
inline bool IsRightToLeftDirection(int32_t direction) { return direction & 1; }

using TCaptionTextFilter = UString (*)(UStringView text);

class TFrameCaption : public TFrameControl {
  QEL_CLASS(TFrameCaption, TFrameControl)
  explicit TFrameCaption(Ref<TDrawFrame> frame);

  void SetText(UStringView text);
  // parts: the font parts (kFontParam*) that keep following the parent.
  void SetFont(const TFontParams& font, uint8_t parts);
  void SetAlignment(uint8_t value);

  void StyleChanged() override;
  void ParentFontChanged(bool& descend) override;
  void GetFontParams(TFontParams& font) override { font = Font; }
  int32_t GetWidth() override;
  int32_t GetHeightFor(int32_t width) override;
  void Resizing() override { TFrameControl::Resizing(); }
  void Resized() override;
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  void MouseEvent(TMouseData& mouse) override;
  bool HitTest(int32_t x, int32_t y) override;
  void GetPaintBounds(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;

  void UpdateLayout();

  bool Disposing = false;
  TFontParams Font{};
  uint8_t ParentFontParts = 15;
  UString Text;
  bool RightToLeft = false;
  Ref<TTextElement> TextElement;
  Ref<TTextElement> TruncatedElement;
  Ref<TTextElement> EllipsisElement;
  int32_t TextX = 0, TextY = 0;
  // 0 nothing drawn, 1 the whole text, 2 the truncated text and the ellipsis.
  int32_t TextMode = 0;
  // 0 automatic (right for right-to-left text), 1 centre, 2 left, 3 right.
  uint8_t Alignment = 0;
  // 0 children on the reading-start side, 1 at the left edge, 2 at the right edge, other values
  // on the reading-end side.
  uint8_t ChildPlacement = 0;
  int32_t ChildGap = 0;
  bool EllipsisEnabled = true;
  bool MouseTransparent = true;
  TCaptionTextFilter TextFilter = nullptr;

 protected:
  void Dispose() override;

 private:
  struct TChildMeasure {
    int32_t Width = 0, Height = 0, MaxAscent = -1, MaxDescent = 0;
  };
  TChildMeasure MeasureChildren();
  void Rebuild(bool notify, bool fontChanged);
  int32_t AlignOffset(int32_t left, int32_t right, int32_t width);
  void PlaceChildren(int32_t x, int32_t childTop, int32_t childrenHeight);
  void CopyParentFont();
};

// A caption on the frame, named when a name is given.
TFrameCaption* CreateCaption(Ref<TDrawFrame> frame, UStringView name);

}  // namespace qel
