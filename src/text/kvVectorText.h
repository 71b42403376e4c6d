// A vector text: lines in one font held as glyph outlines (paths in font units, pixels of the
// font at its size and the screen's dpi, y downward) with per-glyph metrics, laid out at a scale
// and a line spacing. TSimpleVectorText reads its glyphs from live text elements and the
// vectorizer; the cached vector text of the glyph cache reads them from there.
//
// A vector text caches its glyph records as they are asked for: one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvStrings.h"
#include "imaging/kvFontParams.h"
#include "imaging/kvRasterizerTypes.h"
#include "text/kvTextElement.h"
#include "text/kvTextVectorizer.h"

namespace qel {

// Font units.
struct TVectorGlyphMetrics {
  int32_t A = 0, B = 0, C = 0, Advance = 0, Ascent = 0, Descent = 0, Height = 0;
  int32_t X = 0;  // pen position in the line
};

// A glyph's metrics in font units with the ink box of its outline folded in (A, B, C, Ascent,
// Descent and Height come from the box when there is one): what measuring needs, without the
// outline.
struct TGlyphExtent {
  int32_t A = 0, B = 0, C = 0, Advance = 0, Ascent = 0, Descent = 0, Height = 0, X = 0;
};

// The bounds of an outline's points as measuring reads them: from the first point on, a lesser or
// greater value moves a bound, so a point that is not a number counts only when it comes first.
struct TInkBox {
  float MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
};
// False for a path without points.
bool PathInkBox(const TPath& path, TInkBox& box);
// The box, in the units of the extent, folded into its A, B, C, Ascent, Descent and Height.
void FoldInkBox(const TInkBox& box, TGlyphExtent& extent);

// One glyph with its outline; A, B, C, Ascent, Descent and Height come from the outline's ink
// box when it has one.
class TGlyphInfoEx : public TRefObject {
  QEL_CLASS(TGlyphInfoEx, TRefObject)
 public:
  int32_t A = 0, B = 0, C = 0, Advance = 0, Ascent = 0, Descent = 0, Height = 0, X = 0;
  TPath Path;
};

// Font units. The overhangs are 0 or negative: ink that starts left of the first pen position,
// or passes the last pen end.
struct TLineMetrics {
  int32_t LeftOverhang = 0, InkWidth = 0, RightOverhang = 0, Width = 0, Ascent = 0, Descent = 0, Height = 0;
};

class TVectorText : public TRefObject {
  QEL_CLASS(TVectorText, TRefObject)
 public:
  virtual void GetGlyphMetrics(int32_t line, int32_t index, TVectorGlyphMetrics& metrics) = 0;
  virtual void GetGlyphPath(int32_t line, int32_t index, TPath& path) = 0;
  virtual int32_t GetGlyphCount(int32_t line) = 0;

  // Nil outside the text; the text keeps the record until it is disposed.
  TGlyphInfoEx* GetGlyph(int32_t line, int32_t index);
  TLineMetrics GetLineMetrics(int32_t line);

  int32_t LineCount = 0;
  TOutlineFontMetrics Metrics;

 protected:
  void Dispose() override;
  // The extents of the line's glyphs (a line within the text), as GetGlyph gives them. By default
  // read through GetGlyph, outlines and all; a text that knows its ink boxes answers without them.
  virtual void GetLineExtents(int32_t line, std::vector<TGlyphExtent>& extents);

 private:
  std::vector<std::vector<Ref<TGlyphInfoEx>>> glyphs_;
};

class TSimpleVectorText : public TVectorText {
  QEL_CLASS(TSimpleVectorText, TVectorText)
 public:
  void GetGlyphMetrics(int32_t line, int32_t index, TVectorGlyphMetrics& metrics) override;
  void GetGlyphPath(int32_t line, int32_t index, TPath& path) override;
  int32_t GetGlyphCount(int32_t line) override;

  Ref<TVectorizer> Vectorizer;
  std::vector<Ref<TTextElementEx>> Elements;  // one per line

 protected:
  void Dispose() override;

 private:
  TTextElementEx* Element(int32_t line) const;
};

// A text of the list's lines in the font; a nil list gives a text of no lines. Without a
// vectorizer the lines have no glyphs.
Ref<TVectorText> CreateVectorText(const TFontParams& font, TStringList* lines);

// The lines laid out at a scale (pixels per font unit) and a line spacing (percent of half a
// line): every line is one font height high, its baseline MaxAscent below its origin, its box
// relative to the baseline.
struct TTextLayout {
  float MaxAscent = 0, MaxDescent = 0, LeftOverhang = 0, RightOverhang = 0;
  std::vector<TRect> LineBoxes;
  std::vector<TFloatPoint> LineOrigins;
  TFloatPoint Size;
};
void LayoutTextLines(TVectorText& text, double scale, float lineSpacing, TTextLayout& layout);
// The lines' rectangle inside the text bitmap, before its one-pixel margin; at least 1 x 1.
void MeasureTextRect(TVectorText& text, TFloatRect& rect, double scale, float lineSpacing);
double LineHeight(const TVectorText& text, double scale);

// A whole value held to the int32 range; NaN is 0. Glyph values read from a show may be anything.
int32_t SaturatedInt(double v);

}  // namespace qel
