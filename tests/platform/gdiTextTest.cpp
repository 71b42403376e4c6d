#include "platform/gdi/gditext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace plat {
namespace {

TEST(GdiText, TextsThatMayReorder) {
  const struct {
    std::u16string Text;
    bool Reorders;
  } cases[] = {
      {u"", false},
      {u"Plain words, 123 and \u4E2D\u6587", false},
      {u"abc \u05E9\u05DC\u05D5\u05DD", true},      // Hebrew
      {u"x \u0627\u0644", true},                     // Arabic
      {u"\u0661\u0662", true},                       // Arabic-Indic digits
      {u"a\u202Ab", true},                           // an embedding
      {u"a\u2067b\u2069", true},                     // an isolate
      {u"\U00010800 Cypriot", true},                 // right to left beyond the first plane
      {u"\U0001F600 and \U00010300", false},         // left to right beyond it
      {std::u16string(1, u'\xD802'), false},         // half a pair
      // Long stretches before the Hebrew block, with the one that reorders at each place of a
      // stretch of eight and after it.
      {u"Twenty plain units.", false},
      {u"abcdefg\u05D0", true},
      {u"abcdefgh\u0661ijklmnop", true},
      {u"abcdefghijklmno\u202E", true},
      {u"abcdefghijklmnopq\U00010800", true},
      {u"abcdefghijklmnop\u4E2D\u6587\u05D0", true},
      // Units at the top of the range beside ones that do and do not reorder, in one stretch of
      // eight: the stretch is tested in wide words, and a large unit must not hide its neighbour.
      {u"\u8000\u9000\uFFFD\uAC00abcd", false},
      {u"\uFFFFabc\u05D0xyz", true},
      {u"abc\uFFFF\u05D0defghijk", true},
      {u"\uFB1Dabcdefg", true},                     // Hebrew presentation forms
      {u"abcdefg\u058F", false},                    // just below the Hebrew block
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextMayReorder(c.Text.data(), int(c.Text.size())), c.Reorders) << c.Text.size();
}

struct Order {
  std::vector<uint32_t> Visual;
  std::vector<char> Class;
  bool operator==(const Order&) const = default;
};

Order OrderOf(HDC dc, const std::u16string& text, uint32_t flags) {
  Order o{std::vector<uint32_t>(text.size()), std::vector<char>(text.size())};
  GcpResultsW r{};
  r.StructSize = sizeof r;
  r.Order = o.Visual.data();
  r.Class = o.Class.data();
  EXPECT_NE(GetCharacterPlacementW(dc, text.data(), int(text.size()), 0, r, flags), 0u);
  return o;
}

// Orders asked one after another, of equal and of different texts, with and without reordering,
// are each what the text alone gives.
TEST(GdiText, OrdersFollowEachTextAndFlag) {
  LogFontW lf{};
  lf.Height = -16;
  std::u16string(u"Arial").copy(lf.FaceName, 5);
  HDC dc = GetDC(nullptr);
  HFONT font = CreateFontIndirectW(lf);
  HGDIOBJ old = SelectObject(dc, font);
  const std::u16string mixed = u"ab \u05E9\u05DC\u05D5 cd", same = u"ab \u05E9\u05DC\u05D5 ef";
  const std::vector<std::pair<std::u16string, uint32_t>> asks = {
      {mixed, GCP_REORDER}, {mixed, GCP_REORDER}, {mixed, 0}, {same, GCP_REORDER}, {mixed, GCP_REORDER}, {mixed, 0}};
  std::vector<Order> answers;
  for (const auto& [text, flags] : asks) answers.push_back(OrderOf(dc, text, flags));
  // Reordered, the Hebrew word runs right to left; unordered, every character keeps its place.
  EXPECT_EQ(answers[0].Visual, (std::vector<uint32_t>{0, 1, 2, 5, 4, 3, 6, 7, 8}));
  EXPECT_EQ(answers[2].Visual, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[4], answers[0]);
  EXPECT_EQ(answers[5], answers[2]);
  EXPECT_EQ(answers[3].Visual, answers[0].Visual);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
}


HFONT ArialAt(int pixels) {
  LogFontW lf{};
  lf.Height = -pixels;
  std::u16string(u"Arial").copy(lf.FaceName, 5);
  return CreateFontIndirectW(lf);
}

// What laying a text out in the context's font answers.
struct Shaped {
  std::vector<char16_t> Glyphs;
  std::vector<int32_t> Dx;
  int32_t Width = 0, Height = 0, CellHeight = 0;
  bool operator==(const Shaped&) const = default;
};

Shaped ShapeOf(HDC dc, const std::u16string& text) {
  Shaped s{std::vector<char16_t>(text.size() * 2), std::vector<int32_t>(text.size() * 2)};
  GcpResultsW r{};
  r.StructSize = sizeof r;
  r.Glyphs = s.Glyphs.data();
  r.Dx = s.Dx.data();
  r.GlyphCount = uint32_t(s.Glyphs.size());
  EXPECT_NE(GetCharacterPlacementW(dc, text.data(), int(text.size()), 0, r, GCP_LIGATE | GCP_GLYPHSHAPE), 0u);
  s.Glyphs.resize(r.GlyphCount);
  s.Dx.resize(r.GlyphCount);
  TextSize extent{};
  EXPECT_TRUE(GetTextExtentPoint32W(dc, text.data(), int(text.size()), extent));
  s.Width = extent.Cx;
  s.Height = extent.Cy;
  TextMetricW tm{};
  EXPECT_TRUE(GetTextMetricsW(dc, tm));
  s.CellHeight = tm.Height;
  return s;
}

// Missing characters draw as a face's .notdef glyph, so the default character a font reports is
// one its face leaves unmapped, at every size of every face, and the same at each size.
TEST(GdiText, DefaultCharacterIsOneTheFaceLeavesUnmapped) {
  HDC dc = GetDC(nullptr);
  for (const char16_t* face : {u"Arial", u"Noto Sans", u"DejaVu Sans", u"Noto Sans CJK SC"}) {
    std::u16string first;
    for (int pixels : {9, 16, 37, 120}) {
      LogFontW lf{};
      lf.Height = -pixels;
      std::u16string(face).copy(lf.FaceName, 31);
      HFONT f = CreateFontIndirectW(lf);
      HGDIOBJ old = SelectObject(dc, f);
      TextMetricW tm{};
      ASSERT_TRUE(GetTextMetricsW(dc, tm));
      uint16_t glyph = 0;
      const char16_t c = tm.DefaultChar;
      EXPECT_EQ(GetGlyphIndicesW(dc, &c, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS), 1u);
      EXPECT_EQ(glyph, 0xFFFF) << std::string(face, face + std::char_traits<char16_t>::length(face)) << " " << pixels;
      if (first.empty()) first.assign(1, c);
      EXPECT_EQ(c, first[0]) << pixels;
      SelectObject(dc, old);
      DeleteObject(f);
    }
  }
  ReleaseDC(nullptr, dc);
}

// A show may ask one face for any number of pixel sizes: the face keeps shaping fonts for a few of
// them, a size asked for again after it was let go shapes as it did, and a font made before its
// size was let go goes on shaping with it.
TEST(GdiText, ShapingSizesStayFewAndShapeAlike) {
  const std::u16string text = u"Office affine 0123 \u00E9t\u00E9 \u4E2D";
  HDC dc = GetDC(nullptr);
  HFONT held = ArialAt(13);
  HGDIOBJ old = SelectObject(dc, held);
  const Shaped first = ShapeOf(dc, text);
  ASSERT_FALSE(first.Glyphs.empty());
  for (int pixels = 14; pixels < 400; ++pixels) {
    HFONT f = ArialAt(pixels);
    SelectObject(dc, f);
    ShapeOf(dc, u"Office");
    SelectObject(dc, held);
    DeleteObject(f);
  }
  EXPECT_LE(ShapingSizesKept(dc), 32u);
  EXPECT_EQ(ShapeOf(dc, text), first) << "the font kept through the sizes";
  HFONT again = ArialAt(13);
  SelectObject(dc, again);
  EXPECT_EQ(ShapeOf(dc, text), first) << "the size made again";
  SelectObject(dc, old);
  DeleteObject(again);
  DeleteObject(held);
  ReleaseDC(nullptr, dc);
}

// The fallback reads a face's metrics at many sizes without making a font of each: what it reads
// for a request is what a font made of the request reports, field by field, for faces of both
// pitches and other scripts, em and cell heights, synthetic styles and a name no face answers.
TEST(GdiText, RequestMetricsAreTheMadeFontsMetrics) {
  struct Case {
    const char16_t* Face;
    int32_t Height, Weight;
    uint8_t Italic, Underline;
  } cases[] = {
      {u"Arial", -12, 0, 0, 0},          {u"Arial", -1, 0, 0, 0},
      {u"Arial", -97, FW_BOLD, 1, 1},    {u"Arial", 0, 0, 0, 0},
      {u"Arial", 23, 0, 0, 0},           {u"Arial", 7, FW_BOLD, 0, 0},
      {u"DejaVu Sans", -17, 0, 1, 0},    {u"Liberation Mono", -13, 0, 0, 0},
      {u"WenQuanYi Micro Hei", -29, 0, 0, 0},
      {u"WenQuanYi Micro Hei", 41, FW_BOLD, 0, 0},
      {u"Noto Sans Thai", -15, 0, 0, 0}, {u"No Such Family 7", -14, 0, 0, 0},
      {u"Arial", -20000, 0, 0, 0},
  };
  HDC dc = GetDC(nullptr);
  for (const Case& c : cases) {
    LogFontW lf{};
    lf.Height = c.Height;
    lf.Weight = c.Weight;
    lf.Italic = c.Italic;
    lf.Underline = c.Underline;
    std::u16string(c.Face).copy(lf.FaceName, 31);
    TextMetricW asked{};
    ASSERT_TRUE(GetRequestTextMetricsW(lf, asked)) << c.Height;
    // Read before any font of the request is made, and again after.
    for (int round = 0; round < 2; ++round) {
      HFONT f = CreateFontIndirectW(lf);
      HGDIOBJ old = SelectObject(dc, f);
      TextMetricW made{};
      ASSERT_TRUE(GetTextMetricsW(dc, made));
      SelectObject(dc, old);
      DeleteObject(f);
      TextMetricW again{};
      ASSERT_TRUE(GetRequestTextMetricsW(lf, again));
      EXPECT_EQ(std::memcmp(&asked, &made, sizeof made), 0) << c.Height << " round " << round;
      EXPECT_EQ(std::memcmp(&again, &made, sizeof made), 0) << c.Height << " round " << round;
    }
  }
  ReleaseDC(nullptr, dc);
}

// Layout deletes the fonts of a line at its end and asks for the same ones for the next line: a
// thread takes a deleted font back for an equal request. What it answers is what a new font of the
// request would, a kept font never answers another request, kept fonts are no live objects, and
// one taken back is selected and deleted as any other.
TEST(GdiText, DeletedFontsTakenBackAnswerAsNew) {
  const size_t live = LiveGdiObjectCount();
  HDC dc = GetDC(nullptr);
  auto metrics = [dc](int pixels, bool bold) {
    LogFontW lf{};
    lf.Height = -pixels;
    lf.Weight = bold ? FW_BOLD : 0;
    std::u16string(u"Arial").copy(lf.FaceName, 5);
    HFONT f = CreateFontIndirectW(lf);
    HGDIOBJ old = SelectObject(dc, f);
    TextMetricW tm{};
    EXPECT_TRUE(GetTextMetricsW(dc, tm));
    EXPECT_FALSE(DeleteObject(f)) << "a selected font stays";
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(f));
    return std::pair{tm.Height, tm.Weight};
  };
  const auto small = metrics(12, false), large = metrics(48, false), bold = metrics(12, true);
  EXPECT_LT(small.first, large.first);
  EXPECT_EQ(small.second, FW_NORMAL);
  EXPECT_EQ(bold.second, FW_BOLD);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(metrics(48, false), large) << round;
    EXPECT_EQ(metrics(12, false), small) << round;
    EXPECT_EQ(metrics(12, true), bold) << round;
  }
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(LiveGdiObjectCount(), live);
}

// The widths of glyphs are remembered per face and size: asked for again with other faces and
// sizes asked in between, each answers what it answered first, and two faces or two sizes of the
// same glyphs answer apart.
TEST(GdiText, GlyphWidthsStayPerFaceAndSize) {
  HDC dc = GetDC(nullptr);
  auto widths = [dc](const char16_t* face, int pixels) {
    LogFontW lf{};
    lf.Height = -pixels;
    std::u16string(face).copy(lf.FaceName, 31);
    HFONT f = CreateFontIndirectW(lf);
    HGDIOBJ old = SelectObject(dc, f);
    std::vector<uint16_t> glyphs(40);
    for (size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = uint16_t(20 + i);
    std::vector<Abc> abc(glyphs.size());
    EXPECT_TRUE(GetCharABCWidthsI(dc, 0, uint32_t(glyphs.size()), glyphs.data(), abc.data()));
    SelectObject(dc, old);
    DeleteObject(f);
    std::vector<int> out;
    for (const Abc& a : abc) out.insert(out.end(), {a.A, int(a.B), a.C});
    return out;
  };
  const auto arial = widths(u"Arial", 20), dejavu = widths(u"DejaVu Sans", 20), large = widths(u"Arial", 31);
  EXPECT_NE(arial, dejavu);
  EXPECT_NE(arial, large);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(widths(u"DejaVu Sans", 20), dejavu) << round;
    EXPECT_EQ(widths(u"Arial", 20), arial) << round;
    EXPECT_EQ(widths(u"Arial", 31), large) << round;
  }
  // More sizes than a thread's own table holds: the face's table answers for those it let go.
  std::vector<std::vector<int>> sizes;
  for (int pixels = 8; pixels < 40; ++pixels) sizes.push_back(widths(u"Arial", pixels));
  for (int pixels = 8; pixels < 40; ++pixels) EXPECT_EQ(widths(u"Arial", pixels), sizes[size_t(pixels - 8)]) << pixels;
  EXPECT_EQ(sizes[20 - 8], arial);
  EXPECT_EQ(sizes[31 - 8], large);
  ReleaseDC(nullptr, dc);
}

// A run shaped for layout answers what the general placement and the glyph widths answer for the
// same text: glyphs, advances, the first glyph of each unit's cluster and which units lie right to
// left, for text that stays in its order and text that reorders, with ligatures, marks, pairs and
// ideographs, in a regular and a synthetic bold face.
TEST(GdiText, ShapedRunsAnswerAsThePlacement) {
  const std::u16string texts[] = {
      u"The quick brown fox",
      u"office affine",                            // ligatures: fewer glyphs than units
      u"e\u0301te\u0301 cafe\u0301",               // combining marks
      u"Price \u4E2D\u6587 list",                  // ideographs the face may lack
      u"\U0001F600 pair \U00010300",                // pairs beyond the first plane
      u"abc \u05E9\u05DC\u05D5\u05DD def",          // a word right to left
      u"\u05E9\u05DC 12 \u05D5\u05DD",              // numbers inside right to left
      u"x",
  };
  HDC dc = GetDC(nullptr);
  for (const bool bold : {false, true}) {
    LogFontW lf{};
    lf.Height = -19;
    lf.Weight = bold ? FW_BOLD : 0;
    std::u16string(u"Arial").copy(lf.FaceName, 5);
    HFONT font = CreateFontIndirectW(lf);
    HGDIOBJ old = SelectObject(dc, font);
    ShapedRunW run;
    // The glyphs of every text go after those of the texts before, as a line's runs do.
    ShapedRunW line;
    for (const std::u16string& text : texts) {
      SCOPED_TRACE(testing::Message() << "text of " << text.size() << " units, bold " << bold);
      const size_t n = text.size();
      std::vector<uint32_t> order(n);
      std::vector<char> cls(n);
      std::vector<char16_t> glyphs(2 * n);
      std::vector<int32_t> dx(2 * n);
      GcpResultsW r{};
      r.StructSize = sizeof r;
      r.Order = order.data();
      r.Class = cls.data();
      r.Glyphs = glyphs.data();
      r.Dx = dx.data();
      r.GlyphCount = uint32_t(glyphs.size());
      ASSERT_NE(GetCharacterPlacementW(dc, text.data(), int(n), 0, r,
                                       GCP_REORDER | GCP_GLYPHSHAPE | GCP_LIGATE | GCP_DIACRITIC | GCP_CLASSIN),
                0u);
      glyphs.resize(r.GlyphCount);
      dx.resize(r.GlyphCount);
      std::vector<Abc> widths(glyphs.size());
      ASSERT_TRUE(GetCharABCWidthsI(dc, 0, uint32_t(glyphs.size()), reinterpret_cast<const uint16_t*>(glyphs.data()),
                                    widths.data()));
      // A run's glyphs alone: the glyph arrays emptied first.
      run.Glyphs.clear();
      ASSERT_TRUE(ShapeRunW(dc, text.data(), int(n), run));
      EXPECT_EQ(run.Glyphs, std::vector<uint16_t>(glyphs.begin(), glyphs.end()));
      EXPECT_EQ(run.Dx, dx);
      EXPECT_EQ(run.Order, order);
      std::vector<uint8_t> rtl(n);
      for (size_t u = 0; u < n; ++u) rtl[u] = cls[u] == GCPCLASS_RTL;
      // The classes are filled for a run with a unit right to left only.
      EXPECT_EQ(run.AnyRtl, std::count(rtl.begin(), rtl.end(), 1) > 0);
      if (run.AnyRtl) EXPECT_EQ(run.Rtl, rtl);
      ASSERT_EQ(run.Widths.size(), widths.size());
      for (size_t g = 0; g < widths.size(); ++g) {
        EXPECT_EQ(run.Widths[g].A, widths[g].A) << g;
        EXPECT_EQ(run.Widths[g].B, widths[g].B) << g;
        EXPECT_EQ(run.Widths[g].C, widths[g].C) << g;
      }
      const size_t first = line.Glyphs.size();
      ASSERT_TRUE(ShapeRunW(dc, text.data(), int(n), line));
      ASSERT_EQ(line.Glyphs.size(), first + glyphs.size());
      ASSERT_EQ(line.Dx.size(), line.Glyphs.size());
      ASSERT_EQ(line.Widths.size(), line.Glyphs.size());
      EXPECT_TRUE(std::equal(run.Glyphs.begin(), run.Glyphs.end(), line.Glyphs.begin() + ptrdiff_t(first)));
      EXPECT_TRUE(std::equal(run.Dx.begin(), run.Dx.end(), line.Dx.begin() + ptrdiff_t(first)));
      for (size_t g = 0; g < widths.size(); ++g) EXPECT_EQ(line.Widths[first + g].B, widths[g].B) << g;
      EXPECT_EQ(line.Order, run.Order);
      EXPECT_EQ(line.AnyRtl, run.AnyRtl);
    }
    SelectObject(dc, old);
    DeleteObject(font);
  }
  ShapedRunW untouched;
  EXPECT_FALSE(ShapeRunW(dc, u"", 0, untouched));
  ReleaseDC(nullptr, dc);
}

}  // namespace
}  // namespace plat
