/*
 * Measures text from glyph outlines and lays its lines out. GetGlyph builds each glyph once from
 * the metrics and path its subclass supplies, fits the metrics to the outline's ink box, and keeps
 * the result until Dispose. Line extents, line metrics, the layout and the text rectangle each
 * build on the step before. The concrete text holds one element per line and asks the vectorizer
 * for outlines. Conversions to integer go through SaturatedInt, so extreme sizes stop at the
 * limits instead of overflowing.
 */
#include "text/kvVectorText.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qel {

// NaN has no integer value and gives 0. The lower limit is one above the smallest int, so a result
// can be negated without overflow.
int32_t SaturatedInt(double v) {
  if (!(v == v)) return 0;
  return int32_t(std::clamp(v, -2147483647.0, 2147483647.0));
}

// ---- ink boxes ---------------------------------------------------------------------------------

bool PathInkBox(const TPath& path, TInkBox& box) {
  if (path.Count <= 0) return false;
  const TPathItem* items = path.Items.data();
  float minX = items[0].X, maxX = minX, minY = items[0].Y, maxY = minY;
  for (int32_t i = 1; i < path.Count; ++i) {
    if (items[i].X < minX) minX = items[i].X;
    if (items[i].X > maxX) maxX = items[i].X;
    if (items[i].Y < minY) minY = items[i].Y;
    if (items[i].Y > maxY) maxY = items[i].Y;
  }
  box = {minX, maxX, minY, maxY};
  return true;
}

// Advance stays as it is, and A, B and C are made to add up to it: ink from -2.5 to 7.2 with an
// advance of 10 gives A = -2, B = 10, C = 2. Y runs downward, so ink from y = -9.3 needs an ascent
// of 10; ascent and descent only grow here.
void FoldInkBox(const TInkBox& box, TGlyphExtent& e) {
  // Truncation toward zero, not floor: an outline from x = -2.5 has A = -2.
  e.A = SaturatedInt(std::trunc(box.MinX));
  const int32_t right = SaturatedInt(std::ceil(box.MaxX));
  e.B = SaturatedInt(double(right) - e.A);
  e.C = SaturatedInt(double(e.Advance) - right);
  e.Ascent = std::max(e.Ascent, SaturatedInt(std::ceil(-box.MinY)));
  e.Descent = std::max(e.Descent, SaturatedInt(std::ceil(box.MaxY)));
  e.Height = SaturatedInt(double(e.Ascent) + e.Descent);
}

// ---- TVectorText -------------------------------------------------------------------------------

void TVectorText::Dispose() {
  glyphs_.clear();
  inherited::Dispose();
}

// The cache owns the returned glyph, and growing its rows moves references, not glyphs, so the
// pointer outlasts later calls. A line or index out of range gives null.
TGlyphInfoEx* TVectorText::GetGlyph(int32_t line, int32_t index) {
  if (line < 0 || index < 0 || line >= LineCount) return nullptr;
  const int32_t count = GetGlyphCount(line);
  if (index >= count) return nullptr;
  if (glyphs_.size() < size_t(LineCount)) glyphs_.resize(size_t(LineCount));
  auto& row = glyphs_[size_t(line)];
  if (row.size() < size_t(count)) row.resize(size_t(count));
  Ref<TGlyphInfoEx>& entry = row[size_t(index)];
  if (entry) return entry.get();
  auto g = MakeRef<TGlyphInfoEx>();
  TVectorGlyphMetrics m;
  GetGlyphMetrics(line, index, m);
  TGlyphExtent e{m.A, m.B, m.C, m.Advance, m.Ascent, m.Descent, m.Height, m.X};
  GetGlyphPath(line, index, g->Path);
  // A glyph without path points, such as a blank, keeps the metrics it was given.
  if (TInkBox box; PathInkBox(g->Path, box)) FoldInkBox(box, e);
  g->A = e.A, g->B = e.B, g->C = e.C, g->Advance = e.Advance;
  g->Ascent = e.Ascent, g->Descent = e.Descent, g->Height = e.Height, g->X = e.X;
  entry = std::move(g);
  return entry.get();
}

void TVectorText::GetLineExtents(int32_t line, std::vector<TGlyphExtent>& extents) {
  const int32_t count = GetGlyphCount(line);
  extents.clear();
  for (int32_t j = 0; j < count; ++j)
    if (const TGlyphInfoEx* g = GetGlyph(line, j))
      extents.push_back({g->A, g->B, g->C, g->Advance, g->Ascent, g->Descent, g->Height, g->X});
}

TLineMetrics TVectorText::GetLineMetrics(int32_t line) {
  TLineMetrics m;
  int64_t minLeft = INT32_MAX, minPen = INT32_MAX, maxRight = -INT32_MAX, maxPen = -INT32_MAX;
  // Kept by each thread: texts are measured one after another, each line once or twice.
  thread_local std::vector<TGlyphExtent> extents;
  // Cleared here as well, since a line out of range skips GetLineExtents and would otherwise see
  // the extents of the line measured before.
  extents.clear();
  if (line >= 0 && line < LineCount) GetLineExtents(line, extents);
  for (const TGlyphExtent& g : extents) {
    const int64_t penStart = g.X, inkLeft = penStart + g.A, inkRight = inkLeft + g.B, penEnd = inkRight + g.C;
    minLeft = std::min({minLeft, penStart, inkLeft, inkRight, penEnd});
    maxRight = std::max({maxRight, penStart, inkLeft, inkRight, penEnd});
    minPen = std::min(minPen, penStart);
    maxPen = std::max(maxPen, penEnd);
    m.Ascent = std::max(m.Ascent, g.Ascent);
    m.Descent = std::max(m.Descent, g.Descent);
  }
  if (!extents.empty() && minPen < INT32_MAX) {
    // The extremes include the pen positions, so both overhangs are 0 or negative. One glyph at X
    // = 0 with A = -2, B = 10, C = 2 gives width 10, left overhang -2, right overhang 0 and ink
    // width 12.
    m.Width = SaturatedInt(double(maxPen - minPen));
    m.LeftOverhang = SaturatedInt(double(minLeft - minPen));
    m.RightOverhang = SaturatedInt(double(maxPen - maxRight));
    m.InkWidth = SaturatedInt(double(m.Width) - m.LeftOverhang - m.RightOverhang);
  } else {
    // A line without glyphs takes the font's ascent and descent, so it keeps its height.
    m.Ascent = Metrics.Ascent;
    m.Descent = Metrics.Descent;
  }
  m.Height = SaturatedInt(double(m.Ascent) + m.Descent);
  return m;
}

// ---- TSimpleVectorText -------------------------------------------------------------------------

void TSimpleVectorText::Dispose() {
  Elements.clear();
  Vectorizer.reset();
  inherited::Dispose();
}

TTextElementEx* TSimpleVectorText::Element(int32_t line) const {
  return line >= 0 && size_t(line) < Elements.size() ? Elements[size_t(line)].get() : nullptr;
}

void TSimpleVectorText::GetGlyphMetrics(int32_t line, int32_t index, TVectorGlyphMetrics& m) {
  m = {};
  TTextElementEx* e = Element(line);
  if (!e) return;
  TGlyphInfo info;
  e->GetGlyphInfo(index, info);
  m = {info.A, info.B, info.C, info.Advance, info.Ascent, info.Descent, info.Height, info.X};
}

void TSimpleVectorText::GetGlyphPath(int32_t line, int32_t index, TPath& path) {
  // Emptied first, so a missing element or vectorizer leaves no old points to be measured.
  path.Count = 0;
  TTextElementEx* e = Element(line);
  if (!e || !Vectorizer) return;
  TGlyphInfo info;
  e->GetGlyphInfo(index, info);
  Vectorizer->GetGlyphOutline(info.ID, path);
}

int32_t TSimpleVectorText::GetGlyphCount(int32_t line) {
  TTextElementEx* e = Element(line);
  return e ? e->GetGlyphCount() : 0;
}

// Without a vectorizer LineCount is still set but Elements stays empty; Element then returns null
// and each line counts as having no glyphs.
Ref<TVectorText> CreateVectorText(const TFontParams& font, TStringList* lines) {
  auto text = MakeRef<TSimpleVectorText>();
  text->LineCount = lines ? lines->GetCount() : 0;
  text->Vectorizer = NewVectorizer();
  if (text->Vectorizer) {
    text->Vectorizer->GetOutlineFontMetrics(text->Metrics, font);
    for (int32_t i = 0; i < text->LineCount; ++i)
      text->Elements.push_back(text->Vectorizer->CreateTextElement(font, lines->GetString(i)));
  }
  return text;
}

// ---- layout ------------------------------------------------------------------------------------

void LayoutTextLines(TVectorText& text, double scale, float lineSpacing, TTextLayout& layout) {
  const double s = scale;
  const double h = (double(text.Metrics.Ascent) + text.Metrics.Descent) * s;
  const int32_t n = std::max(text.LineCount, 0);
  layout.LineBoxes.assign(size_t(n), TRect{});
  layout.LineOrigins.assign(size_t(n), TFloatPoint{});
  // Kept in single precision between lines, compared in double.
  float sizeX = 0, sizeY = 0;
  float left = 0, right = 0, maxAscent = float(text.Metrics.Ascent * s), maxDescent = float(text.Metrics.Descent * s);
  for (int32_t i = 0; i < n; ++i) {
    const TLineMetrics m = text.GetLineMetrics(i);
    TRect& box = layout.LineBoxes[size_t(i)];
    box = {0, SaturatedInt(std::floor(-double(text.Metrics.Ascent) * s)), SaturatedInt(std::ceil(m.Width * s)),
           SaturatedInt(std::ceil(text.Metrics.Descent * s))};
    sizeX = std::max(sizeX, float(double(box.Right) - box.Left));
    // The gap before every line but the first is lineSpacing / 200 of the line height: spacing 100
    // with h = 20 adds 10, so the second origin is at 30 and two lines take 50.
    if (i > 0) sizeY = float(sizeY + double(lineSpacing) * h / 200.0);
    layout.LineOrigins[size_t(i)] = {0.0f, sizeY};
    sizeY = float(sizeY + h);
    // The line metrics hold overhangs as 0 or less; the sign is turned to get the reach.
    left = float(std::max<double>(left, -m.LeftOverhang * s));
    right = float(std::max<double>(right, -m.RightOverhang * s));
    maxAscent = float(std::max<double>(maxAscent, m.Ascent * s));
    maxDescent = float(std::max<double>(maxDescent, m.Descent * s));
  }
  layout.Size = {sizeX, sizeY};
  layout.LeftOverhang = left;
  layout.RightOverhang = right;
  layout.MaxAscent = maxAscent;
  layout.MaxDescent = maxDescent;
}

void MeasureTextRect(TVectorText& text, TFloatRect& rect, double scale, float lineSpacing) {
  TTextLayout layout;
  LayoutTextLines(text, scale, lineSpacing, layout);
  const float w = std::max(layout.Size.X, 1.0f), h = std::max(layout.Size.Y, 1.0f);
  // Glyphs taller than the font's ascent push the rectangle down by the excess: 23 against 20
  // gives a top of 3. Width and height are at least 1, even for a text without lines.
  const float top = float(std::ceil(double(layout.MaxAscent) - text.Metrics.Ascent * scale));
  rect = {layout.LeftOverhang, top, layout.LeftOverhang + w, top + h};
}

double LineHeight(const TVectorText& text, double scale) {
  return (double(text.Metrics.Ascent) + text.Metrics.Descent) * scale;
}

}  // namespace qel
