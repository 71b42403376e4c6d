/*
 * Checks the YUV and gamma converters against values worked out independently of the code.
 * Converters come from shared getters by index and rewrite rows of pixel bytes in place, so the
 * small helpers wrap a single pixel as a row and read the result from the same buffer. The
 * converters are cached between calls, which the threaded test resets and then rebuilds from
 * several threads. Invalid indexes and coefficients must end in an assertion.
 */
#include "imaging/kvFloatColorUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "foundation/UString.h"
#include "foundation/zuExceptions.h"

namespace qel {
namespace {

using Bytes3 = std::array<uint8_t, 3>;

// The row is converted in place: Y, Cb, Cr go in and the same three bytes come back as blue,
// green, red.
Bytes3 DecodeOne(int standard, Bytes3 yuv) {
  std::vector<uint8_t> row(yuv.begin(), yuv.end());
  GetYuvConverter(standard)->DecodeRow24(row.data(), 0, 1);
  return {row[0], row[1], row[2]};
}

Bytes3 EncodeOne(int standard, Bytes3 bgr) {
  // The fourth byte is a marker that the conversion has to leave alone.
  std::vector<uint8_t> row{bgr[0], bgr[1], bgr[2], 0x5A};
  GetYuvConverter(standard)->EncodeRow32(row.data(), 0, 1);
  EXPECT_EQ(row[3], 0x5A);
  return {row[0], row[1], row[2]};
}

// Just EAssertionFailed is caught; another exception escapes and fails the test. Taking a plain
// function pointer means that the lambdas passed in cannot capture.
std::string AssertionText(void (*f)()) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return UToUtf8(e.Message());
  }
  return "no assertion";
}

// Expected bytes worked out by hand in double precision from the standards' Kb and Kr; none of
// them lies near a rounding boundary.
struct YuvCase {
  int Standard;
  Bytes3 Yuv;  // studio-range Y, Cb, Cr
  Bytes3 Bgr;  // full-range blue, green, red
};

// For standard 1 and {180, 60, 200}: luma is (180 - 16) / 219 = 0.749 and Cb is (60 - 128) / 224 =
// -0.304, so blue is 0.749 - 1.8556 * 0.304 = 0.186, or 47. Red comes to 1.255 and is limited to
// 255.
TEST(FloatColorUtils, StudioYuvDecodesToHandComputedRgbForEachStandard) {
  const YuvCase cases[] = {
      {0, {235, 128, 128}, {255, 255, 255}}, {0, {16, 128, 128}, {0, 0, 0}},
      {0, {81, 90, 240}, {0, 0, 254}},       {0, {180, 60, 200}, {54, 159, 255}},
      {0, {100, 200, 90}, {243, 100, 37}},   {0, {126, 100, 160}, {72, 113, 179}},
      {0, {60, 150, 110}, {96, 57, 23}},     {1, {235, 128, 128}, {255, 255, 255}},
      {1, {180, 60, 200}, {47, 167, 255}},   {1, {100, 200, 90}, {250, 103, 30}},
      {1, {126, 100, 160}, {69, 117, 185}},  {1, {60, 150, 110}, {98, 56, 19}},
      {2, {16, 128, 128}, {0, 0, 0}},        {2, {180, 60, 200}, {45, 157, 255}},
      {2, {100, 200, 90}, {252, 109, 34}},   {2, {126, 100, 160}, {68, 113, 182}},
      {2, {60, 150, 110}, {98, 59, 21}},
  };
  for (const YuvCase& c : cases)
    EXPECT_EQ(DecodeOne(c.Standard, c.Yuv), c.Bgr)
        << "standard " << c.Standard << " yuv " << int(c.Yuv[0]) << "," << int(c.Yuv[1]) << ","
        << int(c.Yuv[2]);
}

// Pure red in standard 1 gives Y = 16 + 219 * 0.2126 = 62.6, stored as 63, and Cr = 128 + 224 *
// 0.5 = 240, the top of the studio range for chroma.
TEST(FloatColorUtils, FullRangeRgbEncodesToHandComputedStudioYuv) {
  const YuvCase cases[] = {
      {0, {41, 240, 110}, {255, 0, 0}},  {0, {145, 54, 34}, {0, 255, 0}},
      {0, {81, 90, 240}, {0, 0, 255}},   {0, {132, 81, 169}, {40, 120, 200}},
      {0, {235, 128, 128}, {255, 255, 255}},
      {1, {32, 240, 118}, {255, 0, 0}},  {1, {173, 42, 26}, {0, 255, 0}},
      {1, {63, 102, 240}, {0, 0, 255}},  {1, {129, 85, 166}, {40, 120, 200}},
      {2, {29, 240, 119}, {255, 0, 0}},  {2, {164, 47, 25}, {0, 255, 0}},
      {2, {74, 97, 240}, {0, 0, 255}},   {2, {133, 83, 166}, {40, 120, 200}},
      {2, {16, 128, 128}, {0, 0, 0}},
  };
  for (const YuvCase& c : cases)
    EXPECT_EQ(EncodeOne(c.Standard, c.Bgr), c.Yuv)
        << "standard " << c.Standard << " bgr " << int(c.Bgr[0]) << "," << int(c.Bgr[1]) << ","
        << int(c.Bgr[2]);
}

TEST(FloatColorUtils, ConverterFieldsDeriveFromKbAndKr) {
  const TYUVPixelConverter* c = GetYuvConverter(1);
  EXPECT_FLOAT_EQ(c->Kb, 0.0722f);
  EXPECT_FLOAT_EQ(c->Kr, 0.2126f);
  EXPECT_FLOAT_EQ(c->Kg, 0.7152f);
  EXPECT_FLOAT_EQ(c->CbScale, 1.8556f);
  EXPECT_FLOAT_EQ(c->CrScale, 1.5748f);
  EXPECT_NEAR(c->GreenFromCr, 0.2126 * 1.5748 / 0.7152, 1e-6);
  EXPECT_NEAR(c->GreenFromCb, 0.0722 * 1.8556 / 0.7152, 1e-6);
  EXPECT_FLOAT_EQ(c->CbInverse * c->CbScale, 1.0f);
  // Asking again returns the same object, not an equal one.
  EXPECT_EQ(GetYuvConverter(1), c);
}

TEST(FloatColorUtils, RowsTouchOnlyTheirRangeAndKeepTheFourthByte) {
  // Three pixels of studio white, each with a distinct fourth byte; only the middle one converts.
  std::vector<uint8_t> row{235, 128, 128, 11, 81, 90, 240, 22, 235, 128, 128, 33};
  // The range is a start and a count in pixels, not bytes: (1, 1) covers bytes 4 to 7 of a
  // four-byte row.
  GetYuvConverter(0)->DecodeRow32(row.data(), 1, 1);
  EXPECT_EQ(row, (std::vector<uint8_t>{235, 128, 128, 11, 0, 0, 254, 22, 235, 128, 128, 33}));

  std::vector<uint8_t> row24{16, 128, 128, 235, 128, 128};
  GetYuvConverter(0)->DecodeRow24(row24.data(), 0, 2);
  EXPECT_EQ(row24, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));

  std::vector<uint8_t> untouched = row24;
  GetYuvConverter(0)->DecodeRow24(row24.data(), 0, 0);
  // A negative start is ignored as a whole, as is a count of zero; the range is not shortened to
  // the part inside the row.
  GetYuvConverter(0)->DecodeRow24(row24.data(), -1, 1);
  EXPECT_EQ(row24, untouched);
}

TEST(FloatColorUtils, FloatToByteRoundsTiesToEvenAndLimits) {
  EXPECT_EQ(FloatToByte(0.0f), 0);
  EXPECT_EQ(FloatToByte(1.0f), 255);
  EXPECT_EQ(FloatToByte(-0.5f), 0);
  EXPECT_EQ(FloatToByte(7.0f), 255);
  EXPECT_EQ(FloatToByte(0.5f), 128);  // 127.5 goes to the even neighbour
  EXPECT_EQ(FloatToByte(2.5f / 255.0f), 2);
  EXPECT_EQ(FloatToByte(std::nanf("")), 0);
}

TEST(FloatColorUtils, GammaCurvesGiveTheirKnownValues) {
  TFloatTriple out;
  // The first value sits where the linear part of the sRGB curve ends: 0.0031308 * 12.92 =
  // 0.04045. The negative value checks that the curve is mirrored around zero, so it must equal
  // minus the result for 0.5.
  GetGammaConverter(1)->Encode(out, {0.0031308f, 1.0f, -0.5f});
  EXPECT_NEAR(out[0], 0.04045f, 1e-6);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  TFloatTriple half;
  GetGammaConverter(1)->Encode(half, {0.5f, 0.5f, 0.5f});
  // Compares with the first Encode, so out may not be reused before this line.
  EXPECT_FLOAT_EQ(out[2], -half[0]);
  EXPECT_NEAR(half[0], 0.735357, 1e-5);

  TFloatTriple lin;
  GetGammaConverter(1)->Decode(lin, {0.04045f, 0.5f, 1.0f});
  EXPECT_NEAR(lin[0], 0.04045 / 12.92, 1e-7);
  EXPECT_NEAR(lin[1], 0.214041, 1e-5);
  EXPECT_NEAR(lin[2], 1.0, 1e-6);

  // Converter 0 is a pure power curve: 0.5 to the power 2.2 is 0.2176, and 0 and 1 stay fixed.
  GetGammaConverter(0)->Decode(out, {0.5f, 0.0f, 1.0f});
  EXPECT_NEAR(out[0], 0.2176, 1e-4);
  EXPECT_FLOAT_EQ(out[1], 0.0f);
  EXPECT_FLOAT_EQ(out[2], 1.0f);
  GetGammaConverter(0)->Encode(out, {0.2176376f, 0.0f, 1.0f});
  EXPECT_NEAR(out[0], 0.5, 1e-5);
}

TEST(FloatColorUtils, GammaRowUsesFullRangeBytesBothWays) {
  std::vector<uint8_t> row{0, 128, 255, 77};
  GetGammaConverter(0)->DecodeRow32(row.data(), 0, 1);
  // (128/255)^2.2 = 0.21952 -> 55.98
  EXPECT_EQ(row, (std::vector<uint8_t>{0, 56, 255, 77}));
  // Works on the decoded row, so the two calls form a round trip. Here the rounding to 56 is small
  // enough for 128 to come back.
  GetGammaConverter(0)->EncodeRow32(row.data(), 0, 1);
  // (56/255)^(1/2.2) = 0.50248 -> 128.13
  EXPECT_EQ(row, (std::vector<uint8_t>{0, 128, 255, 77}));
}

TEST(FloatColorUtilsThreaded, FirstUseFromSeveralThreadsSharesOneConverter) {
  // Clears the converters that earlier tests may have created, so that the threads meet at a real
  // first use. It has to run before they start.
  FloatColorUtilsDone();
  TYUVPixelConverter* seen[8] = {};
  {
    std::vector<std::thread> threads;
    // Each thread writes its own slot, and the slots are read after the joins, so the array needs
    // no lock.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = GetYuvConverter(2); });
    for (auto& t : threads) t.join();
  }
  for (auto* c : seen) EXPECT_EQ(c, seen[0]);
  EXPECT_EQ(GetYuvConverter(2), seen[0]);
  // Initialising again must keep an existing converter, because callers hold plain pointers to it.
  FloatColorUtilsInit();
  EXPECT_EQ(GetYuvConverter(2), seen[0]);
}

TEST(FloatColorUtils, BadArgumentsFailWithTheirAssertions) {
  EXPECT_EQ(AssertionText([] { GetYuvConverter(3); }),
            "Assertion failed (kvFloatColorUtils, line 133)");
  EXPECT_EQ(AssertionText([] { GetYuvConverter(-1); }),
            "Assertion failed (kvFloatColorUtils, line 133)");
  // Kb and Kr that add up to 1 leave no green, and the green factors would divide by zero. A zero
  // coefficient and a NaN are refused by the same check; a NaN fails every ordered comparison, so
  // a check written as "reject if too small" would let it pass.
  EXPECT_EQ(AssertionText([] { MakeRef<TYUVPixelConverter>(0.5f, 0.5f); }),
            "Assertion failed (kvFloatColorUtils, line 260)");
  EXPECT_EQ(AssertionText([] { MakeRef<TYUVPixelConverter>(0.0f, 0.3f); }),
            "Assertion failed (kvFloatColorUtils, line 260)");
  EXPECT_EQ(AssertionText([] { MakeRef<TYUVPixelConverter>(std::nanf(""), 0.3f); }),
            "Assertion failed (kvFloatColorUtils, line 260)");
  EXPECT_EQ(AssertionText([] { MakeRef<TGammaConverter>(0.0f); }),
            "Assertion failed (kvFloatColorUtils, line 365)");
  // Just the fact of an assertion matters here, not its text.
  EXPECT_NE(AssertionText([] { GetGammaConverter(2); }), "no assertion");
}

}  // namespace
}  // namespace qel
