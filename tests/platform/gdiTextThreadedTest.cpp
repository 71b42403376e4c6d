#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gditext.h"

namespace plat {
namespace {

using namespace std::chrono_literals;

// A 32-bit bitmap selected into a context of its own, for one thread, with the fonts it is given.
struct Surface {
  Surface(int w, int h) : Width(w), Height(h) {
    BitmapInfo info{};
    info.Header = {40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    Bitmap = CreateDIBSection(info, Bits);
    Dc = CreateCompatibleDC(nullptr);
    SelectObject(Dc, Bitmap);
    SetBkMode(Dc, TRANSPARENT);
    SetTextColor(Dc, 0xFFFFFF);
  }
  ~Surface() {
    DeleteDC(Dc);
    DeleteObject(Bitmap);
    for (HFONT f : Fonts) DeleteObject(f);
  }
  void Use(HFONT font) {
    Fonts.push_back(font);
    SelectObject(Dc, font);
  }
  std::vector<uint8_t> Pixels() const { return {Bits, Bits + size_t(Width) * size_t(Height) * 4}; }
  int Width, Height;
  HBITMAP Bitmap;
  HDC Dc;
  uint8_t* Bits = nullptr;
  std::vector<HFONT> Fonts;
};

HFONT MakeFont(const char16_t* face, int pixels) {
  LogFontW lf{};
  lf.Height = -pixels;
  std::memcpy(lf.FaceName, face, std::char_traits<char16_t>::length(face) * 2);
  return CreateFontIndirectW(lf);
}

constexpr Mat2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Everything a layout reads of one text in one font, and the pixels drawing it makes.
struct Measured {
  TextSize Extent{};
  TextMetricW Metrics{};
  std::vector<char16_t> Glyphs;
  std::vector<int32_t> Dx, Caret;
  std::vector<Abc> Widths;
  std::vector<uint8_t> Outline;
  uint32_t Ranges = 0;
  std::vector<uint8_t> Pixels;
};

bool SameWidths(const std::vector<Abc>& a, const std::vector<Abc>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Abc& x, const Abc& y) { return x.A == y.A && x.B == y.B && x.C == y.C; });
}

bool Same(const Measured& a, const Measured& b) {
  return a.Extent.Cx == b.Extent.Cx && a.Extent.Cy == b.Extent.Cy && a.Metrics.Height == b.Metrics.Height &&
         a.Metrics.Ascent == b.Metrics.Ascent && a.Glyphs == b.Glyphs && a.Dx == b.Dx && a.Caret == b.Caret &&
         SameWidths(a.Widths, b.Widths) && a.Outline == b.Outline && a.Ranges == b.Ranges && a.Pixels == b.Pixels;
}

Measured Measure(const char16_t* face, int pixels, const std::u16string& text) {
  Surface s(160, 48);
  s.Use(MakeFont(face, pixels));
  Measured m;
  const int n = int(text.size());
  GetTextExtentPoint32W(s.Dc, text.data(), n, m.Extent);
  GetTextMetricsW(s.Dc, m.Metrics);
  m.Glyphs.resize(text.size() * 3);
  m.Dx.resize(m.Glyphs.size());
  m.Caret.resize(text.size());
  GcpResultsW r{};
  r.Glyphs = m.Glyphs.data();
  r.Dx = m.Dx.data();
  r.CaretPos = m.Caret.data();
  r.GlyphCount = uint32_t(m.Glyphs.size());
  GetCharacterPlacementW(s.Dc, text.data(), n, 0, r, GCP_REORDER | GCP_GLYPHSHAPE | GCP_LIGATE | GCP_DIACRITIC);
  m.Glyphs.resize(r.GlyphCount);
  m.Dx.resize(r.GlyphCount);
  m.Widths.resize(m.Glyphs.size());
  std::vector<uint16_t> ids(m.Glyphs.begin(), m.Glyphs.end());
  GetCharABCWidthsI(s.Dc, 0, uint32_t(ids.size()), ids.data(), m.Widths.data());
  if (!ids.empty()) {
    GlyphMetrics gm;
    const uint32_t need = GetGlyphOutlineW(s.Dc, ids[0], GGO_GLYPH_INDEX | GGO_NATIVE, gm, 0, nullptr, kIdentity);
    if (need != GDI_ERROR && need > 0) {
      m.Outline.resize(need);
      GetGlyphOutlineW(s.Dc, ids[0], GGO_GLYPH_INDEX | GGO_NATIVE, gm, need, m.Outline.data(), kIdentity);
    }
  }
  GetFontUnicodeRanges(s.Dc, 0, nullptr, m.Ranges);
  ExtTextOutW(s.Dc, 2, 2, 0, nullptr, text.data(), n, nullptr);
  m.Pixels = s.Pixels();
  return m;
}

struct Case {
  const char16_t* Face;
  std::u16string Text;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {u"DejaVu Sans", u"Office affine 0123"},
      {u"DejaVu Sans", u"abc \u0645\u0631\u062D\u0628\u0627 123 \u05E9\u05DC\u05D5\u05DD"},
      {u"Liberation Serif", u"Wavy text, fi fl"},
      {u"Noto Sans Devanagari", u"\u0928\u092E\u0938\u094D\u0924\u0947 \u0915\u094D\u0937"},
  };
  return cases;
}

// Two threads measure, shape, outline and draw the same texts in the same faces at once, each at
// sizes the other has not asked for yet, so that both fill the faces' caches side by side; between
// them they ask each face for more sizes than it keeps, so that one thread's sizes are let go while
// the other shapes. Every answer equals the one a single thread gets afterwards; ThreadSanitizer
// watches the shared state.
TEST(GdiTextThreaded, TwoThreadsMeasureShapeAndDrawAtOnce) {
  constexpr int kSizes = 12;
  std::vector<std::vector<Measured>> got(2);
  auto work = [&](int thread) {
    for (int size = 0; size < kSizes; ++size)
      for (const Case& c : Cases()) got[size_t(thread)].push_back(Measure(c.Face, 11 + 2 * size + thread, c.Text));
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  for (int thread = 0; thread < 2; ++thread) {
    size_t i = 0;
    for (int size = 0; size < kSizes; ++size)
      for (const Case& c : Cases()) {
        const Measured alone = Measure(c.Face, 11 + 2 * size + thread, c.Text);
        EXPECT_GT(alone.Extent.Cx, 0);
        EXPECT_TRUE(Same(got[size_t(thread)][i++], alone))
            << "thread " << thread << ", " << 11 + 2 * size + thread << " px, case " << (i - 1) % Cases().size();
      }
  }
}

// Holds the first glyph a render loads until the rest of the test says it is done, or gives up
// after a bound that only a serialised layer ever reaches.
struct RenderGate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Entered = false, OthersDone = false, SawOthersDone = false;
};
RenderGate g_gate;

void HoldFirstGlyph() {
  std::unique_lock lock(g_gate.Lock);
  if (g_gate.Entered) return;
  g_gate.Entered = true;
  g_gate.Changed.notify_all();
  g_gate.SawOthersDone = g_gate.Changed.wait_for(lock, 20s, [] { return g_gate.OthersDone; });
}

// While one thread is in the middle of rendering a huge glyph, another makes fonts, measures and
// shapes in the same face, and outlines and draws in another: none of it waits for the render.
TEST(GdiTextThreaded, OneThreadIsNotHeldBehindAnothersRender) {
  SetGlyphRenderProbe(&HoldFirstGlyph);
  std::thread render([] {
    Surface s(64, 64);
    s.Use(MakeFont(u"DejaVu Sans", 4000));
    ExtTextOutW(s.Dc, 0, 0, 0, nullptr, u"W", 1, nullptr);
  });
  {
    std::unique_lock lock(g_gate.Lock);
    ASSERT_TRUE(g_gate.Changed.wait_for(lock, 20s, [] { return g_gate.Entered; }));
  }
  const std::u16string text = u"Layout \u0645\u0631\u062D\u0628\u0627 flows";
  Surface s(200, 40);
  s.Use(MakeFont(u"DejaVu Sans", 17));
  TextSize extent{};
  EXPECT_TRUE(GetTextExtentPoint32W(s.Dc, text.data(), int(text.size()), extent));
  EXPECT_GT(extent.Cx, 0);
  std::vector<char16_t> glyphs(text.size() * 2);
  GcpResultsW r{};
  r.Glyphs = glyphs.data();
  r.GlyphCount = uint32_t(glyphs.size());
  EXPECT_NE(GetCharacterPlacementW(s.Dc, text.data(), int(text.size()), 0, r, GCP_REORDER | GCP_GLYPHSHAPE), 0u);
  Abc abc[3];
  EXPECT_TRUE(GetCharABCWidthsW(s.Dc, 'a', 'c', abc));
  s.Use(MakeFont(u"Liberation Serif", 23));
  GlyphMetrics gm;
  uint16_t g = 0;
  GetGlyphIndicesW(s.Dc, u"R", 1, &g, 0);
  EXPECT_NE(GetGlyphOutlineW(s.Dc, g, GGO_GLYPH_INDEX | GGO_BEZIER, gm, 0, nullptr, kIdentity), GDI_ERROR);
  EXPECT_TRUE(ExtTextOutW(s.Dc, 2, 2, 0, nullptr, text.data(), int(text.size()), nullptr));
  const std::vector<uint8_t> pixels = s.Pixels();
  EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0), std::ptrdiff_t(pixels.size()));
  {
    std::lock_guard lock(g_gate.Lock);
    g_gate.OthersDone = true;
  }
  g_gate.Changed.notify_all();
  render.join();
  SetGlyphRenderProbe(nullptr);
  EXPECT_TRUE(g_gate.SawOthersDone) << "the render was let go before the other thread got through";
}

}  // namespace
}  // namespace plat
