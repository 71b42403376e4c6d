/*
 * Reads glyph outlines and line metrics from GDI, and lays out text limited to faces that have
 * outlines. GetGlyphOutline selects the font into SharedDC, GlyphOutlineFromDC fetches the
 * records, ParseGlyphOutline turns them into points and FitGlyphOutline corrects their horizontal
 * extent. The lock is held for as long as a font is selected, because the selection is state
 * shared between threads. WinTextVectorizerInit obtains the context and publishes the factory;
 * WinTextVectorizerDone undoes both.
 */
#include "text/winTextVectorizer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/kvFloatTypes.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuThreads2.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"

namespace qel {

static constexpr const char* kUnitName = "winTextVectorizer";

namespace {

// The one screen context every vectorizer measures and outlines in, and the lock that guards it.
// The lock outlives the units, so that a vectorizer still at work when the unit ends finds no
// context (and answers no outlines) rather than a freed lock.
plat::HDC SharedDC = nullptr;

// Built on the first call, so it does not depend on the order in which units initialise. Being
// recursive, it lets a thread that already holds it enter another locking method.
std::recursive_mutex& VectorizerLock() {
  static std::recursive_mutex lock;
  return lock;
}

struct TVectorizerGuard {
  std::lock_guard<std::recursive_mutex> Held{VectorizerLock()};
};

Ref<TVectorizer> MakeWinVectorizer() { return MakeRef<TWinVectorizer>(); }

// Copies the bytes because a record in the buffer need not be aligned for T; T must be trivially
// copyable.
template <class T>
T ReadAt(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void ParseGlyphOutline(TPath& path, std::span<const uint8_t> buffer) {
  path.Count = 0;
  const size_t size = buffer.size();
  if (size < 1) return;
  const uint8_t* base = buffer.data();
  size_t offset = 0;
  while (offset + 16 <= size) {
    const uint8_t* poly = base + offset;
    const uint32_t cb = ReadAt<uint32_t>(poly);
    const uint32_t type = ReadAt<uint32_t>(poly + 4);
    if (type != plat::TT_POLYGON_TYPE) AssertFailed("'GetGlyphOutline: don't exist HeaderType", kUnitName, 117);
    path.AddPoint(FixedToFloat(ReadAt<int32_t>(poly + 8)), FixedToFloat(ReadAt<int32_t>(poly + 12)), kPathMove);
    // A record is read only as far as both its own size and the buffer reach.
    const size_t limit = std::min<size_t>(cb, size - offset);
    size_t p = 16;
    // Room for the 4-byte curve header and at least one 8-byte point; a shorter tail is ignored.
    while (limit >= p + 12) {
      const uint16_t wType = ReadAt<uint16_t>(poly + p);
      // The stored point count is cut to what fits: with limit 40 and p 16, at most (40 - 16 - 4)
      // / 8 = 2 points are read.
      const size_t cpfx = std::min<size_t>(ReadAt<uint16_t>(poly + p + 2), (limit - p - 4) / 8);
      const uint8_t* pts = poly + p + 4;
      auto x = [&](size_t k) { return FixedToFloat(ReadAt<int32_t>(pts + k * 8)); };
      auto y = [&](size_t k) { return FixedToFloat(ReadAt<int32_t>(pts + k * 8 + 4)); };
      switch (wType) {
        case plat::TT_PRIM_LINE:
          for (size_t k = 0; k < cpfx; ++k) path.AddPoint(x(k), y(k), kPathLine);
          break;
        case plat::TT_PRIM_QSPLINE:
          // Consecutive control points imply an on-curve point midway between them. Points A, B, C
          // give A, mid(A, B), B, C: two curves, the last ending on C itself.
          if (cpfx > 1)
            for (size_t k = 0; k + 1 < cpfx; ++k) {
              path.AddPoint(x(k), y(k), kPathQuad);
              if (k + 2 == cpfx)
                path.AddPoint(x(k + 1), y(k + 1), kPathQuad);
              else
                path.AddPoint((x(k) + x(k + 1)) * 0.5f, (y(k) + y(k + 1)) * 0.5f, kPathQuad);
            }
          break;
        case plat::TT_PRIM_CSPLINE:
          // Only whole groups of three are taken, so 7 points yield 6.
          for (size_t k = 0; k < cpfx / 3 * 3; ++k) path.AddPoint(x(k), y(k), kPathCubic);
          break;
        default:
          break;
      }
      p += cpfx * 8 + 4;
    }
    // A polygon record shorter than its header would never move on.
    offset += std::max<size_t>(cb, 16);
  }
}

// With a = 1, b = 10 and x from -1 to 12, the shift of 2 gives 1 to 14, then scaling by 10 / 13
// about x = 1 brings the right edge to 11. An outline without width is left alone, which also
// keeps the division from being by zero.
void FitGlyphOutline(TPath& path, int32_t a, int32_t b) {
  if (path.Count <= 0) return;
  TPathItem* items = path.Items.data();
  float minX = items[0].X, maxX = items[0].X;
  for (int32_t i = 1; i < path.Count; ++i) {
    minX = std::min(minX, items[i].X);
    maxX = std::max(maxX, items[i].X);
  }
  const float shift = float(a) - minX;
  if (shift > 0 && minX < maxX) {
    for (int32_t i = 0; i < path.Count; ++i) items[i].X += shift;
    minX += shift;
    maxX += shift;
  }
  if (maxX - float(a) - float(b) > 0 && maxX > minX) {
    const float span = float(a + b) - minX;
    for (int32_t i = 0; i < path.Count; ++i) items[i].X = (items[i].X - minX) * span / (maxX - minX) + minX;
  }
}

// Positions count upwards from the baseline: ascent 12 and descent 4 give an underline at -2, a
// strike-out at 4 and both 1 thick.
void EstimateOutlineFontMetrics(TOutlineFontMetrics& m, const TFontMetrics& fm) {
  m.Ascent = fm.Ascent;
  m.Descent = fm.Descent;
  m.UnderlinePosition = float(-fm.Descent) * 0.5f;
  m.UnderlineThickness = float(fm.Descent) * 0.25f;
  m.StrikeOutPosition = float(fm.Ascent - fm.Descent) * 0.5f;
  m.StrikeOutThickness = m.UnderlineThickness;
}

void GlyphOutlineFromDC(plat::HDC dc, uint16_t glyph, TPath& path) {
  path.Count = 0;
  plat::GlyphMetrics gm;
  // Each pair is fraction, then whole part, so this is the matrix 1, 0, 0, -1: y is negated and
  // grows downwards in the path.
  const plat::Mat2 flip{{0, 1}, {0, 0}, {0, 0}, {0, -1}};
  const uint32_t format = plat::GGO_BEZIER | plat::GGO_GLYPH_INDEX | plat::GGO_UNHINTED;
  const uint32_t size = plat::GetGlyphOutlineW(dc, glyph, format, gm, 0, nullptr, flip);
  // A glyph with nothing to draw, such as a space, reports size 0 and leaves the path empty.
  if (size == plat::GDI_ERROR || size == 0) return;
  std::vector<uint8_t> buffer(size);
  const uint32_t got = plat::GetGlyphOutlineW(dc, glyph, format, gm, size, buffer.data(), flip);
  if (got == plat::GDI_ERROR) return;
  ParseGlyphOutline(path, std::span<const uint8_t>(buffer.data(), std::min(got, size)));
  plat::Abc abc;
  if (path.Count > 0 && plat::GetCharABCWidthsI(dc, 0, 1, &glyph, &abc)) FitGlyphOutline(path, abc.A, int32_t(abc.B));
}

Ref<TTextElementEx> TWinVectorizer::CreateTextElement(const TFontParams& font, const UString& text) {
  auto element = MakeRef<TWinTextElement>(font, 0);
  // Layout measures in a screen context of its own, so it does not disturb the font selected in
  // SharedDC.
  element->DCSource = [] { return plat::GetDC(nullptr); };
  element->DCRelease = [](plat::HDC dc) { plat::ReleaseDC(nullptr, dc); };
  // Outline text never falls back to a bitmap face; a run no face covers is kept as it is.
  element->RunFilter = [this](const UString&, int32_t, int32_t, const TFontParams& runFont, bool found,
                              bool& accept) { accept = !found || IsOutlineFont(runFont); };
  element->InsertText(1, text, 1, int32_t(text.size()));
  // The filter captures this, so it is dropped before the element leaves and may outlive the
  // vectorizer.
  element->RunFilter = nullptr;
  return element;
}

bool TWinVectorizer::IsOutlineFont(const TFontParams& font) {
  // Declared before selected, so the lock is released only after selected has been destroyed.
  TVectorizerGuard guard;
  TSelectedFont selected(SharedDC, font);
  plat::TextMetricW tm{};
  if (!plat::GetTextMetricsW(SharedDC, tm)) return false;
  return (tm.PitchAndFamily & plat::TMPF_TRUETYPE) ||
         ((tm.PitchAndFamily & plat::TMPF_DEVICE) && (tm.PitchAndFamily & plat::TMPF_VECTOR));
}

void TWinVectorizer::GetOutlineFontMetrics(TOutlineFontMetrics& m, const TFontParams& font) {
  m = {};
  {
    TVectorizerGuard guard;
    TSelectedFont selected(SharedDC, font);
    plat::OutlineTextMetric otm{};
    if (plat::GetOutlineTextMetricsA(SharedDC, sizeof otm, &otm)) {
      m.Ascent = otm.Metrics.Ascent;
      m.Descent = otm.Metrics.Descent;
      m.UnderlinePosition = float(otm.UnderscorePosition);
      m.UnderlineThickness = float(otm.UnderscoreSize);
      m.StrikeOutPosition = float(otm.StrikeoutPosition);
      m.StrikeOutThickness = float(otm.StrikeoutSize);
      return;
    }
  }
  // Reached only when the face reports no outline metrics; the lock is already released here.
  TFontMetrics fm;
  ScreenFontMetrics(fm, font);
  EstimateOutlineFontMetrics(m, fm);
}

bool TWinVectorizer::GetGlyphOutline(const TGlyphID& glyph, TPath& path) {
  TFontParams font{};
  SplitGlyphKey(glyph.Key, font.Name, font.Style);
  font.Size = glyph.Size;
  TVectorizerGuard guard;
  TSelectedFont selected(SharedDC, font);
  GlyphOutlineFromDC(SharedDC, glyph.Glyph, path);
  // True even when no outline was found; path.Count of 0 tells that case.
  return true;
}

void WinTextVectorizerInit() {
  {
    TVectorizerGuard guard;
    // A repeated call keeps the context already held instead of taking a second one.
    if (!SharedDC) SharedDC = plat::GetDC(nullptr);
  }
  VectorizerFactory = &MakeWinVectorizer;
}

void WinTextVectorizerDone() {
  // The factory goes first, and TextVectorizerDone runs while SharedDC still exists.
  VectorizerFactory = nullptr;
  TextVectorizerDone();
  TVectorizerGuard guard;
  if (SharedDC) plat::ReleaseDC(nullptr, SharedDC);
  SharedDC = nullptr;
}

}  // namespace qel
