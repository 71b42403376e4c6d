/*
 * Checks the 8-bit grey resampler against a second implementation written here in double
 * precision, and against results worked out by hand. A test builds small bitmaps with Gray, runs
 * ResampleGray8 directly or through the Resample wrapper, and flattens the target with Bytes.
 * ReferenceResample computes the expected picture from the same source bytes, through
 * ReferencePass, ReferenceFilter and ReferenceMirror. The two may differ by one grey level, since
 * their rounding need not agree. Later tests cover the output table, progress and stopping, and
 * refused arguments.
 */
#include "imaging/Resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <cstdlib>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "imaging/BitmapTestUtils.h"

namespace qel {
namespace {

// Takes pixels row by row from the top index, so (x, y) comes from y * w + x; the vector must hold
// at least w * h values.
Ref<TDirectBitmap> Gray(int w, int h, const std::vector<uint8_t>& pixels) {
  auto b = MakeRef<TDirectBitmap>(w, h, pfA8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->ByteRows[size_t(y)][size_t(x)] = pixels[size_t(y) * size_t(w) + size_t(x)];
  return b;
}

std::vector<uint8_t> Bytes(const TDirectBitmap* b) {
  std::vector<uint8_t> all;
  for (const auto& row : b->ByteRows) all.insert(all.end(), row.begin(), row.end());
  return all;
}

// The standard fixes the output of mt19937, so a seed gives the same picture on every platform and
// a failure can be repeated.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Takes the filter function and its support from one table entry, so they can't be mismatched, and
// passes 0 as the progress callback's user value.
void Resample(TDirectBitmap* source, TDirectBitmap* target, const TFilterEntry& f, float scale,
              std::span<const uint8_t> table = {}, TResampleProgress progress = {}) {
  ResampleGray8(source, target, f.Filter, f.Support, scale, 0, table, progress);
}

// Throws on an unknown name, so a mistyped filter fails the test instead of quietly running
// another one.
const TFilterEntry& Filter(const char16_t* name) {
  for (const TFilterEntry& e : FilterTable())
    if (e.Name == name) return e;
  throw std::runtime_error("no such filter");
}

// ---- the independent reference -----------------------------------------------------------------

// The seven filters again, straight from their definitions, in double precision.
double ReferenceFilter(size_t which, double x) {
  // The case numbers follow the order of FilterTable, because the tests use one index for both.
  // Reordering the table means reordering these cases.
  const double t = std::fabs(x);
  // The limit at 0 is given outright, since the formula would divide 0 by 0 there.
  auto sinc = [](double y) { return y == 0 ? 1.0 : std::sin(std::numbers::pi * y) / (std::numbers::pi * y); };
  switch (which) {
    case 0:
      // Open on the left and closed on the right, so a sample exactly halfway between two pixels
      // is counted once, not twice or never.
      return x > -0.5 && x <= 0.5 ? 1 : 0;
    case 1:
      return t < 1 ? 1 - t : 0;
    case 2:
      return t < 1 ? (2 * t - 3) * t * t + 1 : 0;
    case 3:
      return t < 0.5 ? 0.75 - t * t : t < 1.5 ? 0.5 * (t - 1.5) * (t - 1.5) : 0;
    case 4:
      return t < 1 ? t * t * t / 2 - t * t + 2.0 / 3 : t < 2 ? (2 - t) * (2 - t) * (2 - t) / 6 : 0;
    case 5:
      return t < 3 ? sinc(t) * sinc(t / 3) : 0;
    default:
      return t < 1   ? (7 * t * t * t - 12 * t * t + 16.0 / 3) / 6
             : t < 2 ? (-7.0 / 3 * t * t * t + 12 * t * t - 20 * t + 32.0 / 3) / 6
                     : 0;
  }
}

// Reflect at the edges until the index lands inside.
int ReferenceMirror(long j, int n) {
  while (j < 0 || j >= n) j = j < 0 ? -j : 2L * n - 1 - j;
  // The two edges reflect differently: with n = 9, index -1 becomes 1 (the edge pixel isn't
  // repeated), while 9 becomes 8 (it is). One reflection may overshoot the other side, hence the
  // loop: with n = 2, -3 becomes 3 and then 0.
  return int(j);
}

// out[i] = sum of in[j] * weight over the taps of output position i.
std::vector<double> ReferencePass(const std::vector<double>& in, int outCount, size_t which, double support,
                                  float scale) {
  const int n = int(in.size());
  const bool shrinking = scale < 1;
  // Shrinking stretches the filter over more source pixels: support 2 at scale 0.5 reaches 4
  // pixels each way.
  const double reach = shrinking ? support / scale : support;
  std::vector<double> out(size_t(outCount), 0);
  for (int i = 0; i < outCount; ++i) {
    const double center = float(i) / scale;  // positions in single precision, as everywhere
    for (long j = long(std::floor(center - reach)); j <= long(std::ceil(center + reach)); ++j) {
      // When shrinking, the distance is scaled back into the filter's own units, and the extra
      // factor of scale keeps the weights summing to about 1 although there are more taps. The sum
      // isn't normalized afterwards.
      const double w = shrinking ? ReferenceFilter(which, (center - j) * scale) * scale : ReferenceFilter(which, center - j);
      out[size_t(i)] += in[size_t(ReferenceMirror(j, n))] * w;
    }
  }
  return out;
}

// Works on rows before columns, and the order matters because the middle values are rounded and
// clamped between the passes.
std::vector<uint8_t> ReferenceResample(const std::vector<uint8_t>& src, int sw, int sh, int ow, int oh, size_t which,
                                       double support, float scale) {
  // Rows first into 16 bits (255 -> 65525), then columns back to bytes.
  std::vector<std::vector<double>> middle(static_cast<size_t>(sh));
  for (int y = 0; y < sh; ++y) {
    std::vector<double> row(src.begin() + y * sw, src.begin() + (y + 1) * sw);
    middle[size_t(y)] = ReferencePass(row, ow, which, support, scale);
    // The clamp cuts off the under- and overshoot that filters with negative lobes, such as
    // Lanczos3, produce at sharp edges.
    for (double& v : middle[size_t(y)]) v = std::nearbyint(std::clamp(v, 0.0, 255.0) * 65525.0 / 255.0);
  }
  // The way back divides by 65535, not 65525, yet white survives: 65525 * 255 / 65535 is 254.96,
  // which rounds to 255.
  std::vector<uint8_t> out(size_t(ow) * size_t(oh));
  for (int x = 0; x < ow; ++x) {
    std::vector<double> column;
    for (int y = 0; y < sh; ++y) column.push_back(middle[size_t(y)][size_t(x)]);
    const std::vector<double> v = ReferencePass(column, oh, which, support, scale);
    for (int y = 0; y < oh; ++y)
      out[size_t(y) * size_t(ow) + size_t(x)] = uint8_t(std::nearbyint(std::clamp(v[size_t(y)], 0.0, 65535.0) * 255.0 / 65535.0));
  }
  return out;
}

// ---- tests -------------------------------------------------------------------------------------

TEST(Resample, FilterTableNamesTheSevenFilters) {
  const std::span<const TFilterEntry> table = FilterTable();
  ASSERT_EQ(table.size(), 7u);
  const char16_t* names[] = {u"Box", u"Triangle", u"Hermite", u"Bell", u"B-Spline", u"Lanczos3", u"Mitchell"};
  const float supports[] = {0.5f, 1, 1, 1.5f, 2, 3, 2};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(table[i].Name, names[i]);
    EXPECT_EQ(table[i].Support, supports[i]);
    // The sample points fall in each piece of the piecewise filters, at the support itself, just
    // past it and well outside.
    for (float x : {0.0f, 0.3f, 0.75f, 1.2f, 1.9f, 2.6f, supports[i], supports[i] + 0.01f, 4.0f}) {
      EXPECT_NEAR(table[i].Filter(x), ReferenceFilter(i, x), 1e-6) << i << " at " << x;
      // Box is left out of the symmetry check because its two ends differ, as the last two checks
      // show.
      if (i > 0) {
        EXPECT_EQ(table[i].Filter(-x), table[i].Filter(x)) << i << " at " << x;
      }
    }
  }
  EXPECT_EQ(BoxFilter(0.5f), 1.0f);  // the one filter non-zero at its support
  EXPECT_EQ(BoxFilter(-0.5f), 0.0f);
}

// At scale 1 the B-spline weights are 1/6, 2/3, 1/6. The centre gets 255 * 2/3 * 2/3 = 113, a
// direct neighbour 255 * 2/3 * 1/6 = 28 and a diagonal one 255 / 36 = 7. Two pixels away the
// weight is 0.
TEST(Resample, BSplineAtScaleOneBlursAnIsolatedPixelAsWorkedOut) {
  std::vector<uint8_t> dot(49, 0);
  dot[24] = 255;
  auto source = Gray(7, 7, dot);
  // Filled with 99, a value not expected anywhere, so a pixel left unwritten shows up.
  auto target = Gray(7, 7, std::vector<uint8_t>(49, 99));
  Resample(source.get(), target.get(), Filter(u"B-Spline"), 1);
  const std::vector<uint8_t> out = Bytes(target.get());
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) {
      const int d = std::abs(x - 3) + std::abs(y - 3), far = std::max(std::abs(x - 3), std::abs(y - 3));
      const int want = d == 0 ? 113 : far > 1 ? 0 : d == 1 ? 28 : 7;
      EXPECT_EQ(out[size_t(y * 7 + x)], want) << x << "," << y;
    }

  auto uniform = Gray(5, 4, std::vector<uint8_t>(20, 255));
  auto same = Gray(5, 4, std::vector<uint8_t>(20, 0));
  Resample(uniform.get(), same.get(), Filter(u"B-Spline"), 1);
  for (uint8_t v : Bytes(same.get())) EXPECT_EQ(v, 255);  // the borders too, through the mirror
}

// Every filter against the reference, enlarging and shrinking; the strongest shrink reaches
// several source widths past each edge, so the mirror must reflect more than once.
TEST(Resample, EveryFilterMatchesTheReference) {
  const int sw = 9, sh = 7;
  const std::vector<uint8_t> src = Random(size_t(sw * sh), 7);
  auto source = Gray(sw, sh, src);
  for (float scale : {1.0f, 2.0f, 2.5f, 0.5f, 0.35f, 0.12f}) {
    // lround takes halves away from zero, so 9 * 2.5 = 22.5 gives 23 columns; the max keeps at
    // least one pixel.
    const int ow = std::max(1, int(std::lround(sw * scale))), oh = std::max(1, int(std::lround(sh * scale)));
    for (size_t which = 0; which < FilterTable().size(); ++which) {
      const TFilterEntry& f = FilterTable()[which];
      auto target = Gray(ow, oh, std::vector<uint8_t>(size_t(ow * oh), 0));
      Resample(source.get(), target.get(), f, scale);
      const std::vector<uint8_t> want = ReferenceResample(src, sw, sh, ow, oh, which, f.Support, scale);
      const std::vector<uint8_t> got = Bytes(target.get());
      for (size_t k = 0; k < got.size(); ++k)
        EXPECT_LE(std::abs(int(got[k]) - int(want[k])), 1)
            << UToUtf8(UString(f.Name)) << " x" << scale << " pixel " << k << ": " << int(got[k]) << " vs " << int(want[k]);
    }
  }
}

TEST(Resample, TinySourcesAndStrongShrinkStayInside) {
  // 2 pixels wide shrunk to one: the taps run from -20 to 20.
  const std::vector<uint8_t> src = {10, 200, 30, 90, 250, 0};
  auto source = Gray(2, 3, src);
  auto target = Gray(1, 1, {0});
  Resample(source.get(), target.get(), Filter(u"B-Spline"), 0.1f);
  EXPECT_LE(std::abs(int(Bytes(target.get())[0]) - int(ReferenceResample(src, 2, 3, 1, 1, 4, 2, 0.1f)[0])), 1);
}

TEST(Resample, IdentityOutputTableMatchesTheDirectResult) {
  std::vector<uint8_t> ramp(kResampleTableSize);
  // A straight ramp from 0 at index 0 to 255 at index 4095. Mapping through it should change a
  // result only by rounding.
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = uint8_t(k * 255 / 4095);
  auto source = Gray(11, 8, Random(88, 3));
  for (float scale : {0.4f, 1.0f, 3.0f}) {
    const int ow = int(std::lround(11 * scale)), oh = int(std::lround(8 * scale));
    auto direct = Gray(ow, oh, std::vector<uint8_t>(size_t(ow * oh), 0));
    auto mapped = Gray(ow, oh, std::vector<uint8_t>(size_t(ow * oh), 0));
    Resample(source.get(), direct.get(), Filter(u"B-Spline"), scale);
    Resample(source.get(), mapped.get(), Filter(u"B-Spline"), scale, ramp);
    const auto a = Bytes(direct.get()), b = Bytes(mapped.get());
    for (size_t k = 0; k < a.size(); ++k) EXPECT_LE(std::abs(int(a[k]) - int(b[k])), 1) << scale << " pixel " << k;
  }
}

TEST(Resample, ProgressFollowsEveryListAndLineAndStopEndsTheCall) {
  auto source = Gray(4, 3, Random(12, 9));
  struct Counter {
    int Calls = 0, StopAt = -1;
    intptr_t Seen = 0;
    void operator()(intptr_t user, bool& stop) {
      Seen = user;
      // Calls starts at 0 and only grows, so the default StopAt of -1 never matches and the run
      // goes to its end.
      stop = ++Calls == StopAt;
    }
  } counter;
  auto progress = TResampleProgress::Callable(&counter);
  auto target = Gray(8, 6, std::vector<uint8_t>(48, 77));
  ResampleGray8(source.get(), target.get(), BSplineFilter, 2, 2, 1234, {}, progress);
  EXPECT_EQ(counter.Calls, 8 + 3 + 6 + 8);  // column lists, source rows, row lists, output columns
  EXPECT_EQ(counter.Seen, 1234);

  // Stopped while the column lists are built, or in the horizontal pass: nothing is written.
  for (int stopAt : {1, 10}) {
    // Assigned in place, because progress was bound to this object's address; the count starts
    // again at 0.
    counter = {0, stopAt};
    auto untouched = Gray(8, 6, std::vector<uint8_t>(48, 77));
    // The target is 8 by 6, so call 1 falls in the 8 column lists and call 10 is the second of the
    // 3 source rows.
    ResampleGray8(source.get(), untouched.get(), BSplineFilter, 2, 2, 0, {}, progress);
    EXPECT_EQ(counter.Calls, stopAt);
    for (uint8_t v : Bytes(untouched.get())) EXPECT_EQ(v, 77) << stopAt;
  }
  // Stopped after the second output column: only the first two columns are written.
  counter = {0, 8 + 3 + 6 + 2};
  auto partial = Gray(8, 6, std::vector<uint8_t>(48, 77));
  ResampleGray8(source.get(), partial.get(), BSplineFilter, 2, 2, 0, {}, progress);
  // The full run from the start of the test supplies the expected values of the finished columns;
  // the others must still hold 77.
  const auto done = Bytes(target.get()), part = Bytes(partial.get());
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(part[size_t(y * 8 + x)], x < 2 ? done[size_t(y * 8 + x)] : 77);
}

// Two kinds of refusal: a source one pixel wide or high raises an exception with a fixed message,
// while the wrong arguments below must trip an assertion.
TEST(Resample, BadSourcesAndArgumentsAreRefused) {
  for (auto [w, h] : {std::pair{1, 5}, std::pair{5, 1}}) {
    auto thin = Gray(w, h, std::vector<uint8_t>(size_t(w * h), 0));
    auto target = Gray(4, 4, std::vector<uint8_t>(16, 0));
    try {
      Resample(thin.get(), target.get(), Filter(u"Box"), 1);
      // Reached only if the call returned normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << w << "x" << h << " accepted";
    } catch (const TCommonException& e) {
      EXPECT_EQ(UToUtf8(e.Message()), "Source bitmap too small");
    }
  }

  auto source = Gray(4, 4, std::vector<uint8_t>(16, 0));
  auto target = Gray(4, 4, std::vector<uint8_t>(16, 0));
  auto wide = MakeRef<TDirectBitmap>(4, 4, pfA8R8G8B8);
  const std::vector<uint8_t> shortTable(100, 0);
  const TFilterEntry& spline = Filter(u"B-Spline");
  struct Case {
    const char* Name;
    std::function<void()> Call;
  } cases[] = {
      {"32-bit source", [&] { Resample(wide.get(), target.get(), spline, 1); }},
      {"32-bit target", [&] { Resample(source.get(), wide.get(), spline, 1); }},
      {"zero scale", [&] { Resample(source.get(), target.get(), spline, 0); }},
      {"NaN scale", [&] { Resample(source.get(), target.get(), spline, std::nanf("")); }},
      {"negative support", [&] { ResampleGray8(source.get(), target.get(), BSplineFilter, -1, 1, 0, {}, {}); }},
      {"too many taps", [&] { Resample(source.get(), target.get(), spline, 1e-7f); }},
      {"short output table", [&] { Resample(source.get(), target.get(), spline, 1, shortTable); }},
  };
  // AssertionText runs the call, and only the fact of an assertion is checked, not its wording.
  // NaN has its own case because each ordered comparison with it is false, so a plain "scale <= 0"
  // test wouldn't catch it.
  for (const Case& c : cases) EXPECT_NE(AssertionText(c.Call), "no assertion") << c.Name;
}

}  // namespace
}  // namespace qel
