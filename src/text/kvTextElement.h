// A text element: one measured line of text in one requested font. It knows how wide any range
// of its characters is, where the caret stands before and after each character, its font and
// underline metrics, and the rectangles it inks and lays out. Positions are 1-based UTF-16
// indices; widths and coordinates are whole pixels at the screen's dpi. An element belongs to
// one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvMonitors.h"
#include "foundation/kvStrings.h"
#include "imaging/kvFontParams.h"
#include "text/kvTextServices.h"

namespace qel {

struct TCaretPos {
  int32_t Before = 0, After = 0;
};

class TTextElement;
// Answers the next smaller count to try; the element never chooses the steps itself.
using TShrinkCallback = std::function<int32_t(TTextElement* element, int32_t count, int32_t reserved)>;

class TTextElement : public TRefObject {
  QEL_CLASS(TTextElement, TRefObject)
 public:
  TTextElement(const TFontParams& font, int32_t direction) : Direction(direction), Font(font) {}

  virtual void GetFontMetrics(TFontMetrics& metrics) = 0;
  // Index clamped to 0 .. Count.
  virtual TCaretPos GetCaretPos(int32_t index) = 0;
  virtual bool IsClusterTail(int32_t index) = 0;
  virtual int32_t GetUnderlineSize() = 0;
  virtual int32_t GetUnderlinePosition() = 0;
  virtual int32_t MeasureRange(int32_t start, int32_t count) = 0;
  virtual void GetExtent(TTextExtent& extent) = 0;
  // How many characters from start fit into maxWidth, asking shrink for each smaller count.
  virtual int32_t FitCount(int32_t start, int32_t maxWidth, const TShrinkCallback& shrink);
  virtual Ref<TTextElement> CopyRange(int32_t start, int32_t count) = 0;
  virtual void GetInkRect(TRect& rect, TPoint origin);
  virtual void GetLayoutRect(TRect& rect, TPoint origin);

  int32_t GetWidth();
  // MeasureRange, cached for ranges that start at the first or end at the last character.
  int32_t RangeWidth(int32_t start, int32_t count);

  // Entry k - 1: the width of characters 1..k, or of the last k; below 1 means unknown.
  std::vector<int32_t> PrefixWidths, SuffixWidths;
  // 0 none, 1 left-to-right embedding, 2 right-to-left embedding, 3 left-to-right override,
  // 4 right-to-left override.
  int32_t Direction = 0;
  int32_t Count = 0;
  TFontParams Font;

 protected:
  void Dispose() override;
};

// The glyph cache's key of a glyph.
struct TGlyphID {
  UString Key;  // face name, ":", StyleText of the style
  uint16_t Glyph = 0;
  float Size = 0;
};

struct TGlyphInfo {
  TGlyphID ID;
  int32_t A = 0, B = 0, C = 0, Advance = 0, Ascent = 0, Descent = 0, Height = 0;
  int32_t X = 0;  // pen position from the element's origin
};

// An element whose glyphs can be read one by one.
class TTextElementEx : public TTextElement {
  QEL_CLASS(TTextElementEx, TTextElement)
 public:
  using TTextElement::TTextElement;
  virtual int32_t GetGlyphCount() = 0;
  // index 0-based over all glyphs of the element.
  virtual void GetGlyphInfo(int32_t index, TGlyphInfo& info) = 0;
};

// ---- font enumeration thread ----

// An installed face as the font list reports it.
class TFontInfo : public TRefObject {
  QEL_CLASS(TFontInfo, TRefObject)
 public:
  UString Name;
  uint8_t Scalable = 0;    // outline face, or a device face of variable pitch
  uint8_t FixedPitch = 0;
};

// Lists the installed families in the background and warms the font fallback by laying a sample
// out in each. Nothing in the player starts one; the fallback works without it.
class TFontThread : public TActiveMonitor {
  QEL_CLASS(TFontThread, TActiveMonitor)
 public:
  TFontThread();
  // Under the monitor: Fonts takes a copy of the list and owns its objects from then on.
  void SetFonts(TStringList* list);
  // Asks the worker to stop (it stops after the face it is laying out) and waits for it.
  virtual void StopAndWait();

  // Face names, case-insensitive, with TFontInfo objects where the enumeration made them; made on
  // the first publication. Read under the monitor.
  Ref<TStringList> Fonts;

 protected:
  void Dispose() override;
};

// Stops every font thread still running and waits for each, whoever holds it: the text units' end
// step calls it before the font services those threads lay out with go.
void StopFontThreads();

using TFontThreadFactory = Ref<TFontThread> (*)();
// Set by the unit steps; answers a started thread, or nil before the text units start.
extern TFontThreadFactory FontThreadFactory;

// "Bold", "Italic", "Underline", "StrikeOut" for style bits 0 to 3, joined by commas.
UString StyleText(uint8_t style);

}  // namespace qel
