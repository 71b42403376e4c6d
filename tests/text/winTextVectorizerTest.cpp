#include "text/winTextVectorizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TextTestSupport.h"
#include "foundation/zuExceptions.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"

namespace qel {
namespace {

// Outline records built by hand: polygons of curve records with 16.16 points.
struct OutlineBuffer {
  std::vector<uint8_t> Bytes;
  size_t Polygon = 0;
  void Put32(int32_t v) {
    for (int i = 0; i < 4; ++i) Bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
  }
  void Put16(uint16_t v) {
    Bytes.push_back(uint8_t(v));
    Bytes.push_back(uint8_t(v >> 8));
  }
  void Point(float x, float y) {
    Put32(int32_t(std::lround(x * 65536))), Put32(int32_t(std::lround(y * 65536)));
  }
  void Start(float x, float y, uint32_t type = plat::TT_POLYGON_TYPE) {
    Polygon = Bytes.size();
    Put32(0), Put32(int32_t(type));
    Point(x, y);
  }
  void Curve(uint16_t type, std::vector<std::pair<float, float>> points) {
    Put16(type), Put16(uint16_t(points.size()));
    for (auto [x, y] : points) Point(x, y);
  }
  void End() {
    const uint32_t cb = uint32_t(Bytes.size() - Polygon);
    for (int i = 0; i < 4; ++i) Bytes[Polygon + size_t(i)] = uint8_t(cb >> (8 * i));
  }
};

std::vector<TPathItem> Items(const TPath& p) { return {p.Items.begin(), p.Items.begin() + p.Count}; }

TEST(GlyphOutline, RecordsBecomePathPoints) {
  OutlineBuffer b;
  b.Start(0, 0);
  b.Curve(plat::TT_PRIM_LINE, {{4, 0}});
  b.Curve(plat::TT_PRIM_QSPLINE, {{4, 2}, {6, 4}, {8, 4}, {8, 8}});
  b.Curve(plat::TT_PRIM_CSPLINE, {{7, 9}, {5, 9}, {4, 8}, {3, 3}});  // one whole group; the 4th point dropped
  b.Curve(7, {{1, 1}});                                             // an unknown record adds nothing
  b.End();
  b.Start(20, 20);
  b.Curve(plat::TT_PRIM_LINE, {{21, 20}, {21, 21}});
  b.End();
  TPath path;
  ParseGlyphOutline(path, b.Bytes);
  const std::vector<TPathItem> expected = {
      {0, 0, kPathMove},  {4, 0, kPathLine},                                                      //
      {4, 2, kPathQuad},  {5, 3, kPathQuad}, {6, 4, kPathQuad}, {7, 4, kPathQuad},                // controls and midpoints
      {8, 4, kPathQuad},  {8, 8, kPathQuad},                                                      // last control, end point
      {7, 9, kPathCubic}, {5, 9, kPathCubic}, {4, 8, kPathCubic},                                 //
      {20, 20, kPathMove}, {21, 20, kPathLine}, {21, 21, kPathLine}};
  const auto got = Items(path);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_FLOAT_EQ(got[i].X, expected[i].X) << i;
    EXPECT_FLOAT_EQ(got[i].Y, expected[i].Y) << i;
    EXPECT_EQ(got[i].Command, expected[i].Command) << i;
  }
}

TEST(GlyphOutline, UnknownHeaderTypeIsRefusedAndShortRecordsEnd) {
  OutlineBuffer b;
  b.Start(0, 0, 25);
  b.End();
  try {
    TPath path;
    ParseGlyphOutline(path, b.Bytes);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"'GetGlyphOutline: don't exist HeaderType (winTextVectorizer, line 117)");
  }
  // A record whose counts reach past the buffer is read only as far as the buffer goes.
  OutlineBuffer c;
  c.Start(0, 0);
  c.Curve(plat::TT_PRIM_LINE, {{1, 0}, {1, 1}});
  c.End();
  c.Bytes[16 + 2] = 200;  // cpfx
  TPath path;
  ParseGlyphOutline(path, c.Bytes);
  EXPECT_EQ(path.Count, 3);
  ParseGlyphOutline(path, {});
  EXPECT_EQ(path.Count, 0);
}

TEST(GlyphOutline, HorizontalFitKeepsInkBetweenAAndAPlusB) {
  TPath path;
  path.AddPoint(-2, 0, kPathMove);
  path.AddPoint(8, 0, kPathLine);
  path.AddPoint(3, -5, kPathLine);
  FitGlyphOutline(path, 0, 10);  // starts 2 left of A: moved right by 2
  EXPECT_FLOAT_EQ(path.Items[0].X, 0);
  EXPECT_FLOAT_EQ(path.Items[1].X, 10);
  EXPECT_FLOAT_EQ(path.Items[2].X, 5);
  FitGlyphOutline(path, 0, 5);  // ends beyond A + B: compressed into it
  EXPECT_FLOAT_EQ(path.Items[0].X, 0);
  EXPECT_FLOAT_EQ(path.Items[1].X, 5);
  EXPECT_FLOAT_EQ(path.Items[2].X, 2.5f);
}

TEST(GlyphOutline, GlyphKeysAndStyleWords) {
  struct Case {
    const char16_t* Key;
    const char16_t* Face;
    uint8_t Style;
  } cases[] = {{u"DejaVu Sans", u"DejaVu Sans", 0},
               {u"DejaVu Sans:Bold, Italic", u"DejaVu Sans", 3},
               {u"Arial:bold", u"Arial", 0},
               {u"Arial:Underline,\tStrikeOut", u"Arial", 12},
               {u"Arial:", u"Arial", 0}};
  for (const Case& c : cases) {
    UString face;
    uint8_t style = 99;
    SplitGlyphKey(c.Key, face, style);
    EXPECT_EQ(face, c.Face);
    EXPECT_EQ(style, c.Style);
  }
}

TEST(GlyphOutline, StandInEmitsCubicOutlinesOfTheFont) {
  Ref<TVectorizer> v = NewVectorizer();
  ASSERT_NE(v, nullptr);
  const TFontParams font = texttest::Font(u"DejaVu Sans", 72);  // 96 pixels per em
  EXPECT_TRUE(v->IsOutlineFont(font));
  Ref<TTextElementEx> e = v->CreateTextElement(font, u"O ");
  ASSERT_EQ(e->GetGlyphCount(), 2);
  TGlyphInfo o, space;
  e->GetGlyphInfo(0, o);
  e->GetGlyphInfo(1, space);
  EXPECT_EQ(o.ID.Key, u"DejaVu Sans:");
  TPath path;
  EXPECT_TRUE(v->GetGlyphOutline(o.ID, path));
  // "O": two contours of curves, no quadratic points; y grows downward, so the letter lies above
  // the baseline at negative y, and its ink stays inside its ABC box.
  int moves = 0, cubics = 0, quads = 0;
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (const TPathItem& it : Items(path)) {
    moves += it.Command == kPathMove, cubics += it.Command == kPathCubic, quads += it.Command == kPathQuad;
    minX = std::min(minX, it.X), maxX = std::max(maxX, it.X), minY = std::min(minY, it.Y), maxY = std::max(maxY, it.Y);
  }
  EXPECT_EQ(moves, 2);
  EXPECT_GT(cubics, 8);
  EXPECT_EQ(cubics % 3, 0);
  EXPECT_EQ(quads, 0);
  EXPECT_LT(minY, -60);
  EXPECT_GT(maxY, -2);
  EXPECT_LT(maxY, 3);
  EXPECT_GE(minX, float(o.A) - 0.01f);
  EXPECT_LE(maxX, float(o.A + o.B) + 0.01f);
  EXPECT_TRUE(v->GetGlyphOutline(space.ID, path));
  EXPECT_EQ(path.Count, 0);

  TOutlineFontMetrics m;
  v->GetOutlineFontMetrics(m, font);
  TFontMetrics screen;
  ScreenFontMetrics(screen, font);
  EXPECT_EQ(m.Ascent, screen.Ascent);
  EXPECT_EQ(m.Descent, screen.Descent);
  EXPECT_LT(m.UnderlinePosition, 0);
  EXPECT_GT(m.StrikeOutPosition, 0);
  EXPECT_GE(m.UnderlineThickness, 1);
}

// The font configuration here turns bitmap-only faces away, so this vectorizer stands in for a
// machine that has one: it counts the named installed face as having no outlines.
class TBitmapFaceVectorizer : public TWinVectorizer {
 public:
  explicit TBitmapFaceVectorizer(UString face) : face_(std::move(face)) {}
  bool IsOutlineFont(const TFontParams& font) override {
    return font.Name != face_ && TWinVectorizer::IsOutlineFont(font);
  }

 private:
  UString face_;
};

UString GlyphFace(TTextElementEx& e, int32_t index) {
  TGlyphInfo g;
  e.GetGlyphInfo(index, g);
  return g.ID.Key.substr(0, g.ID.Key.find(u':'));
}

TEST(GlyphOutline, OutlineTextPassesBitmapOnlyFacesOn) {
  const TFontParams font = texttest::Font(u"Liberation Sans", 20);
  Ref<TTextElementEx> plain = MakeRef<TWinVectorizer>()->CreateTextElement(font, u"Ab");
  ASSERT_EQ(plain->GetGlyphCount(), 2);
  EXPECT_EQ(GlyphFace(*plain, 0), u"Liberation Sans");

  // The face covers the text, yet outline text goes to the next fallback face, whole.
  Ref<TTextElementEx> e = MakeRef<TBitmapFaceVectorizer>(u"Liberation Sans")->CreateTextElement(font, u"Ab");
  ASSERT_EQ(e->GetGlyphCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_NE(GlyphFace(*e, i), u"Liberation Sans") << i;
    EXPECT_FALSE(GlyphFace(*e, i).empty()) << i;
  }
  // The refusal belongs to the laying out for outlines: the element, once handed back, lays out
  // as any other text does.
  auto* element = As<TWinTextElement>(e.get());
  ASSERT_NE(element, nullptr);
  element->InsertText(3, u"c", 1, 1);
  ASSERT_EQ(e->GetGlyphCount(), 3);
  EXPECT_EQ(GlyphFace(*e, 0), u"Liberation Sans");
}

// A face without outline metrics gets its lines from its cell alone.
TEST(GlyphOutline, EstimatedMetricsComeFromTheCell) {
  struct Case {
    int32_t Ascent, Descent;
    float Underline, UnderlineThickness, StrikeOut;
  } cases[] = {{30, 10, -5, 2.5f, 10},  //
               {19, 5, -2.5f, 1.25f, 7},
               {12, 0, 0, 0, 6}};
  for (const Case& c : cases) {
    TFontMetrics cell;
    cell.Ascent = c.Ascent, cell.Descent = c.Descent, cell.Height = c.Ascent + c.Descent;
    TOutlineFontMetrics m;
    m.UnderlinePosition = m.StrikeOutThickness = 99;
    EstimateOutlineFontMetrics(m, cell);
    EXPECT_EQ(m.Ascent, c.Ascent) << c.Ascent;
    EXPECT_EQ(m.Descent, c.Descent) << c.Ascent;
    EXPECT_FLOAT_EQ(m.UnderlinePosition, c.Underline) << c.Ascent;
    EXPECT_FLOAT_EQ(m.UnderlineThickness, c.UnderlineThickness) << c.Ascent;
    EXPECT_FLOAT_EQ(m.StrikeOutPosition, c.StrikeOut) << c.Ascent;
    EXPECT_FLOAT_EQ(m.StrikeOutThickness, c.UnderlineThickness) << c.Ascent;
  }
}

}  // namespace
}  // namespace qel
