/*
 * Tests the JPEG store: the pixels of its levels, the input it refuses, the state it leaves a
 * stream in, and the errors it passes on. Most tests turn a byte string into a store with StoreOf,
 * take a bitmap from it and compare that with reference checksums, known colours or another
 * store's level. Levels are decoded on request and then kept by the store, so tests that compare
 * two ways of decoding use a separate store for each. The band tests add a sink that checks rows
 * as they are reported, or stops the decode part way.
 */
#include "imaging/SysJpegLoader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/BitmapTestUtils.h"
#include "imaging/JpegEncode.h"
#include "imaging/JpegTestBytes.h"
#include "imaging/JpegTestFiles.h"
#include "imaging/kvImageLoaders.h"

namespace qel {
namespace {

using test::JpegFixture;
using test::StreamOf;

// Null means the loader refused the bytes, so callers assert on the result first. The stream is a
// temporary released at the end of the load statement, so later decoding relies on what the store
// itself holds. Detach and Adopt hand one reference across the unchecked cast without changing the
// count.
Ref<TJpegBitmapStore> StoreOf(const std::string& bytes, const TLevelHookFactory& hooks = {}) {
  Ref<TBitmapStore> store = LoadJpegStore(StreamOf(bytes).get(), u"photo.jpg", hooks);
  if (!store) return nullptr;
  return Ref<TJpegBitmapStore>::Adopt(static_cast<TJpegBitmapStore*>(store.Detach()));
}

// The bitmap is borrowed from the store, so the store must outlive its use. A failed cast is
// recorded but null is still returned, because a fatal assertion cannot be used in a function that
// returns a value.
TSysBitmap* Level(TBitmapStore* store, int32_t level) {
  auto* b = As<TSysBitmap>(store->GetBitmap(level, pfR8G8B8, nullptr));
  EXPECT_TRUE(b);
  return b;
}

// The level as the reference writes it: red, green, blue, or one grey byte when all three agree
// everywhere (channels 1).
std::vector<uint8_t> ReferenceBytes(const TSysBitmap* b, int32_t channels) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b->Height; ++y) {
    // The row is fetched anew for each y, so padding between rows never enters the result.
    const uint8_t* p = b->Row8(y);
    for (int32_t x = 0; x < b->Width; ++x, p += 3) {
      if (channels == 1) {
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
        out.push_back(p[0]);
      } else {
        // Pixels lie in memory as blue, green, red, hence the reversed indices.
        out.insert(out.end(), {p[2], p[1], p[0]});
      }
    }
  }
  return out;
}

TEST(JpegStore, LevelsZeroToThreeEqualTheReferenceDecoder) {
  // Baseline and progressive, 4:4:4, 4:2:2, 4:2:0, restarts, grey, RGB, CMYK, YCCK, truncated.
  const std::vector<test::JpegReference> refs = test::JpegReferences();
  // Fourteen files at four scales each, 56 entries. Without this check a shortened or empty list
  // would let the loop pass with little or nothing compared.
  ASSERT_EQ(refs.size(), 14u * 4u);
  for (const test::JpegReference& r : refs) {
    Ref<TJpegBitmapStore> store = StoreOf(JpegFixture(r.File));
    ASSERT_TRUE(store) << r.File;
    // Turns the scale's denominator into a level: 1 gives 0, 2 gives 1, 4 gives 2 and 8 gives 3.
    int32_t level = 0;
    while ((1 << level) < r.Scale) ++level;
    TSysBitmap* b = Level(store.get(), level);
    ASSERT_EQ(b->Width, r.Width) << r.File << " 1/" << r.Scale;
    ASSERT_EQ(b->Height, r.Height) << r.File << " 1/" << r.Scale;
    EXPECT_EQ(b->PixelFormat, pfR8G8B8);
    const std::vector<uint8_t> bytes = ReferenceBytes(b, r.Channels);
    EXPECT_EQ(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())), r.Crc) << r.File << " 1/" << r.Scale;
  }
}

TEST(JpegStore, CmykFollowsTheAdobeMarker) {
  // No ink is white. Adobe's files store inks inverted, so the same samples read without the
  // marker are full ink: black.
  struct Case {
    J_COLOR_SPACE stored;
    bool adobe;
    std::vector<uint8_t> samples;
    uint8_t expected;
  } cases[] = {{JCS_CMYK, true, {255, 255, 255, 255}, 255},
               {JCS_YCCK, true, {255, 255, 255, 255}, 255},
               {JCS_CMYK, false, {255, 255, 255, 255}, 0},
               {JCS_CMYK, false, {0, 0, 0, 0}, 255}};
  for (const Case& c : cases) {
    test::JpegEncoding e;
    e.Width = e.Height = 16;
    e.Components = 4;
    // The samples are handed over as CMYK in each case; only the stored colour space and the
    // marker vary.
    e.Input = JCS_CMYK;
    e.Stored = c.stored;
    e.Adobe = c.adobe;
    e.Samples = test::SolidSamples(16, 16, c.samples);
    Ref<TJpegBitmapStore> store = StoreOf(test::EncodeJpeg(e));
    ASSERT_TRUE(store);
    const uint8_t* p = Level(store.get(), 0)->Row8(8);
    // Checks the three colour bytes of one pixel. The tolerance of 2 allows for rounding in the
    // lossy coding and the colour conversion.
    for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(p[i], c.expected, 2) << c.stored << " adobe " << c.adobe;
  }
}

TEST(JpegStore, UnknownColourSpaceGivesBlackAtTheLevelsSize) {
  test::JpegEncoding e;
  e.Width = 40;
  e.Height = 20;
  e.Components = 2;
  e.Input = e.Stored = JCS_UNKNOWN;
  e.Samples = test::SolidSamples(40, 20, {200, 100});
  Ref<TJpegBitmapStore> store = StoreOf(test::EncodeJpeg(e));
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->Loader->JpegData->UnsupportedColorSpace);
  // Each level divides by a power of two and rounds up: at level 3, 40 / 8 is 5 and 20 / 8 = 2.5
  // becomes 3.
  const TPoint sizes[] = {{40, 20}, {20, 10}, {10, 5}, {5, 3}};
  for (int32_t level = 0; level <= 3; ++level) {
    TSysBitmap* b = Level(store.get(), level);
    EXPECT_EQ((TPoint{b->Width, b->Height}), sizes[level]);
    for (int32_t y = 0; y < b->Height; ++y)
      for (int32_t x = 0; x < b->Width * 3; ++x) ASSERT_EQ(b->Row8(y)[x], 0);
  }
}

TEST(JpegStore, DeeperLevelsComeFromTheBaseClassAndOrientationTurnsThem) {
  Ref<TJpegBitmapStore> store = StoreOf(JpegFixture("b420.jpg"));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size, (TPoint{61, 45}));
  EXPECT_EQ(store->Params.PixelFormat, pfR8G8B8);
  TMipLevelResult direct;
  store->GetSourceBitmap(direct, 4);
  // The JPEG source offers nothing at level 4, yet the store still delivers that level below:
  // 61x45 over 16, rounded up, is 4x3.
  EXPECT_FALSE(direct.Bitmap);
  TSysBitmap* level4 = Level(store.get(), 4);
  EXPECT_EQ((TPoint{level4->Width, level4->Height}), (TPoint{4, 3}));

  // The file access's hook factory: orientation 6 turns each level a quarter clockwise.
  auto factory = [](TImageParams& params) -> TLevelHook {
    // The size must be swapped along with installing the hook, so that Params announces 45x61, the
    // shape the turned bitmaps really have.
    std::swap(params.Size.X, params.Size.Y);
    return Rotate90CWHook;
  };
  // Callable receives the lambda's address, so the lambda has to stay alive for as long as the
  // factory may be called.
  Ref<TJpegBitmapStore> turned = StoreOf(JpegFixture("b420.jpg"), TLevelHookFactory::Callable(&factory));
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->Params.Size, (TPoint{45, 61}));
  TSysBitmap* upright = Level(store.get(), 0);
  TSysBitmap* quarter = Level(turned.get(), 0);
  // The width must hold before the comparison below, which reads the last pixel of the row: x =
  // 44, at byte 132.
  ASSERT_EQ((TPoint{quarter->Width, quarter->Height}), (TPoint{45, 61}));
  // The top-left pixel of the picture ends at the top right.
  EXPECT_EQ(std::memcmp(upright->Row8(0), quarter->Row8(0) + 44 * 3, 3), 0);
}

TEST(JpegStore, GreyProgressRunsThroughDecodeAndConversion) {
  Ref<TJpegBitmapStore> store = StoreOf(JpegFixture("grey.jpg"));
  ASSERT_TRUE(store);
  TProgressRecorder progress(false);  // the answer cannot stop a decode
  // Set before the level is requested, since that request is what runs the decode.
  store->Progress = progress.Method();
  Level(store.get(), 0);
  const std::vector<float>& seen = progress.Seen;
  // Two opening reports, 45 rising ones and a closing 1. The sequence as a whole is not monotonic:
  // it reaches 1, falls back to at least 0.5, then climbs again.
  ASSERT_EQ(seen.size(), 2u + 45u + 1u);
  EXPECT_EQ(seen[0], 0.0f);
  EXPECT_EQ(seen[1], 1.0f);
  for (size_t i = 2; i < 2 + 45; ++i) {
    EXPECT_GE(seen[i], 0.5f);
    EXPECT_LT(seen[i], 1.0f);
    // The first value of the run is left out because its predecessor is the 1.0 that ended the
    // opening reports.
    if (i > 2) {
      EXPECT_GT(seen[i], seen[i - 1]);
    }
  }
  EXPECT_EQ(seen.back(), 1.0f);
}

// A greyscale frame header of that size and a scan header, without any data.
std::string FrameOnly(uint16_t width, uint16_t height) {
  // The frame header stores height before width, the reverse of the parameters. The explicit
  // string lengths keep the embedded zero bytes, at which a plain literal would be cut short.
  return test::kSOI +
         test::Segment(0xC0, std::string("\x08", 1) + test::BE16(height) + test::BE16(width) + std::string("\x01\x01\x11\x00", 4)) +
         test::Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + test::kEOI;
}

TEST(JpegStore, RefusalsLeaveTheStreamAndOwnershipAlone) {
  const std::string file = JpegFixture("b420.jpg");
  // The oversized header itself is sound: only the pixel limit refuses it.
  Ref<TJpegLoader> loader = MakeRef<TJpegLoader>();
  ReadJpegHeader(loader.get(), *StreamOf(FrameOnly(60000, 60000)), INT_MAX);
  // The product is 3,600,000,000 pixels, more than a signed 32-bit integer holds, so a limit check
  // has to multiply in a wider type.
  EXPECT_EQ(loader->GetSize(), (TPoint{60000, 60000}));

  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"png named jpg", std::string("\x89PNG\r\n\x1a\n", 8) + file},
               {"start of image only", test::kSOI},
               {"damaged header", file.substr(0, 120)},
               {"empty", ""},
               {"zero height", FrameOnly(16, 0)},
               {"over the pixel limit", FrameOnly(60000, 60000)}};
  for (const Case& c : cases) {
    // Two leading bytes make the load start at position 2, so a refusal that rewound to 0 instead
    // of to where it began would be noticed.
    Ref<TMemoryStream> stream = StreamOf("ab" + c.bytes);
    stream->SetPosition(2);
    // Taken before the call; an equal count afterwards shows that a refused load keeps no
    // reference to the stream.
    const int32_t refs = stream->RefCount();
    EXPECT_FALSE(LoadJpegStore(stream.get(), u"photo.jpg", {})) << c.what;
    EXPECT_EQ(stream->GetPosition(), 2) << c.what;
    EXPECT_EQ(stream->RefCount(), refs) << c.what;
  }
}

TEST(JpegStore, LoadsThroughTheRegistryWithItsProfileAndReleasesAnOwnedStream) {
  const std::string file = JpegFixture("icc.jpg");
  Ref<TMemoryStream> stream = StreamOf("ab" + file);
  stream->SetPosition(2);
  // This is the reference that the adopting temporary below gives up at the end of its statement.
  // The count taken next includes it, so refs - 1 afterwards also means the store holds no
  // reference to the stream.
  TRefObject::AddRef(stream.get());
  const int32_t refs = stream->RefCount();
  // The extra reference goes when the call ends, as a caller that lets go right after the load.
  Ref<TBitmapStore> store = LoadBitmapStore(Ref<TStream>::Adopt(stream.get()).get(), u"dir\\Photo.JPEG", {});
  ASSERT_TRUE(store && store->Is<TJpegBitmapStore>());
  EXPECT_EQ(stream->RefCount(), refs - 1);
  // A successful load leaves the stream just past the file: the two leading bytes plus its full
  // length.
  EXPECT_EQ(stream->GetPosition(), int64_t(2 + file.size()));
  ASSERT_TRUE(store->ColorProfile);
  const std::string icc = JpegFixture("srgb.icc");
  // The built-in sRGB profile stands in for a profile that says it is sRGB.
  if (store->ColorProfile.get() != DefaultSRGBProfile()) {
    // A profile read from the file carries the name given to the load, and its data must match the
    // embedded profile byte for byte.
    EXPECT_EQ(store->ColorProfile->Name, u"dir\\Photo.JPEG");
    EXPECT_EQ(store->ColorProfile->Data.View(), icc);
  }
  EXPECT_FALSE(StoreOf(JpegFixture("b420.jpg"))->ColorProfile);

  for (const char16_t* name : {u"a.jpg", u"a.jpe", u"a.jfif", u"a.JPEG"})
    EXPECT_TRUE(LoadImageFromString(JpegFixture("b444.jpg"), name)) << UToUtf8(name);
  // Stays false if ReadJpegColorProfile is not in the list, so one check covers both its
  // registration and its four extensions.
  bool profileLoader = false;
  const TProfileLoadersList& loaders = ProfileLoaders();
  for (int32_t i = 0; i < loaders.Count; ++i)
    if (loaders.Items[size_t(i)].Loader == ReadJpegColorProfile) profileLoader = loaders.Items[size_t(i)].Extensions.size() == 4;
  EXPECT_TRUE(profileLoader);
}

// As the inflating stream of a deflated package entry: no size until it runs dry.
class TUnsizedStream : public TMemoryStream {
  QEL_CLASS(TUnsizedStream, TMemoryStream)
  int64_t GetSize() override { return -1; }
};

TEST(JpegStore, LoadsFromAStreamOfUnknownLength) {
  const std::string file = JpegFixture("icc.jpg");
  Ref<TMemoryStream> stream = MakeRef<TUnsizedStream>();
  stream->Write(AsBytes(file), int32_t(file.size()));
  // Writing leaves the position at the end, so it must go back to the start before the load.
  stream->SetPosition(0);
  Ref<TBitmapStore> store = LoadJpegStore(stream.get(), u"photo.jpg", {});
  ASSERT_TRUE(store);
  // Even without a known size, the loader has to end exactly at the last byte of the file.
  EXPECT_EQ(stream->GetPosition(), int64_t(file.size()));
  EXPECT_EQ(store->Params.Size, (TPoint{61, 45}));
  EXPECT_TRUE(store->ColorProfile);
  EXPECT_EQ(Level(store.get(), 0)->Width, 61);
}

TEST(JpegStore, DecodeFailuresReachTheCallerOfTheLevel) {
  const std::string bad = test::WithBrokenSecondScan(JpegFixture("p420.jpg"));
  Ref<TJpegBitmapStore> store = StoreOf(bad);
  // The store is made despite the broken scan; the error appears only when a level is decoded. The
  // second attempt shows that a failure is raised again rather than remembered as a finished
  // level.
  ASSERT_TRUE(store);
  for (int32_t attempt = 0; attempt < 2; ++attempt)
    EXPECT_THAT(AssertionText([&] { store->GetBitmap(1, nullptr, nullptr); }), testing::StartsWith("JPEG error #"));
}

// ---- levels decoded band by band -----------------------------------------------------------------

using test::NoiseJpeg;

// Checks, at every report, that the rows told of are final: equal to the level decoded whole.
class RowsAgainstTheWhole final : public TLevelRowsSink {
 public:
  // Only a bare pointer is kept, so the store that owns the whole level must outlive the sink.
  explicit RowsAgainstTheWhole(const TSysBitmap* whole) : whole_(whole) {}
  void Begin(TBitmap* level) override {
    EXPECT_FALSE(began_);
    began_ = true;
    level_ = As<TSysBitmap>(level);
    // A failure here returns from Begin with level_ null, which Rows then has to tolerate.
    ASSERT_TRUE(level_);
    EXPECT_EQ(level_->Width, whole_->Width);
    EXPECT_EQ(level_->Height, whole_->Height);
    EXPECT_EQ(level_->PixelFormat, pfR8G8B8);
  }
  // The argument is the total of finished rows from the top, not the number of new ones, and must
  // grow with each call. Only rows from told_ up to done are compared: reports of 200 and then 300
  // check rows 0 to 199, then 200 to 299.
  bool Rows(int32_t done) override {
    EXPECT_TRUE(began_);
    EXPECT_GT(done, told_);
    EXPECT_LE(done, whole_->Height);
    // The checks above do not stop the function, so this keeps the loop from reading through null
    // or past the last row. Returning true lets the decode go on.
    if (!level_ || done > whole_->Height) return true;
    for (int32_t y = told_; y < done; ++y)
      if (std::memcmp(level_->Row8(y), whole_->Row8(y), size_t(whole_->Width) * 3) != 0 && ++wrongRows_ <= 3)
        ADD_FAILURE() << "row " << y << " told of before it was final (" << done << " told)";
    told_ = done;
    ++reports_;
    return true;
  }
  // The tests read these after the decode: told_ equals the height once all rows were reported,
  // and wrongRows_ caps the messages at three while still counting further mismatches.
  bool began_ = false;
  int32_t told_ = 0, reports_ = 0, wrongRows_ = 0;

 private:
  const TSysBitmap* whole_;
  TSysBitmap* level_ = nullptr;
};

TEST(JpegStoreThreaded, LevelsDecodedInBandsEqualTheLevelsDecodedWhole) {
  auto turn = [](TImageParams& params) -> TLevelHook {
    std::swap(params.Size.X, params.Size.Y);
    return Rotate90CWHook;
  };
  struct Case {
    std::string name, bytes;
    int32_t level;
    TLevelHookFactory hooks;
    bool inBands;  // whether the sink hears the rows, or the level is made as before
  };
  std::vector<Case> cases = {
      {"plain, 4:2:0, half size", JpegFixture("b420.jpg"), 1, {}, true},
      {"progressive", JpegFixture("p420.jpg"), 0, {}, true},
      {"restart markers", JpegFixture("r420.jpg"), 2, {}, true},
      {"greyscale", JpegFixture("grey.jpg"), 0, {}, true},
      {"progressive greyscale", JpegFixture("pgrey.jpg"), 1, {}, true},
      {"CMYK", JpegFixture("cmyk.jpg"), 0, {}, true},
      {"YCCK", JpegFixture("ycck.jpg"), 3, {}, true},
      {"truncated file", JpegFixture("trunc.jpg"), 0, {}, true},
      {"smaller than a tile", NoiseJpeg(37, 21), 0, {}, true},
      {"sides not multiples of 512 or of a block", NoiseJpeg(1100, 701), 1, {}, true},
      {"RGB stored, full size over several bands", NoiseJpeg(300, 530, 3, JCS_RGB), 0, {}, true},
      {"turned by its orientation", JpegFixture("b420.jpg"), 0, TLevelHookFactory::Callable(&turn), false},
      {"a level below the decoder's scales", NoiseJpeg(100, 80), 4, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two stores over the same bytes, so the banded decode cannot be answered from the level
    // already made whole.
    Ref<TJpegBitmapStore> whole = StoreOf(c.bytes, c.hooks), banded = StoreOf(c.bytes, c.hooks);
    ASSERT_TRUE(whole && banded);
    TSysBitmap* expected = As<TSysBitmap>(whole->GetBitmap(c.level, nullptr, nullptr));
    ASSERT_TRUE(expected);
    RowsAgainstTheWhole sink(expected);
    auto* got = As<TSysBitmap>(banded->GetBitmapInBands(c.level, nullptr, nullptr, sink));
    ASSERT_TRUE(got);
    // A silent sink is expected where rows cannot be told of early. A row of the quarter-turned
    // level, for instance, is a column of the picture, complete only once the last source row is
    // decoded. The level is still returned.
    EXPECT_EQ(sink.began_, c.inBands);
    EXPECT_EQ(sink.told_, c.inBands ? expected->Height : 0);
    ASSERT_EQ((TPoint{got->Width, got->Height}), (TPoint{expected->Width, expected->Height}));
    ASSERT_EQ(got->PixelFormat, expected->PixelFormat);
    int32_t differing = 0;
    for (int32_t y = 0; y < got->Height; ++y)
      differing += std::memcmp(got->Row8(y), expected->Row8(y), size_t(got->Width) * got->BytesPerPixel()) != 0;
    EXPECT_EQ(differing, 0);
    // The level is the store's like any other: asked again, it is the same bitmap.
    EXPECT_EQ(banded->GetBitmap(c.level, nullptr, nullptr), got);
    // The level now exists, so a new sink hears nothing and the same bitmap comes back.
    RowsAgainstTheWhole again(expected);
    EXPECT_EQ(banded->GetBitmapInBands(c.level, nullptr, nullptr, again), got);
    EXPECT_FALSE(again.began_);
  }
}

TEST(JpegStoreThreaded, ADecodeFailingInBandsReachesTheCallerAndLeavesNoLevel) {
  Ref<TJpegBitmapStore> store = StoreOf(test::WithBrokenSecondScan(JpegFixture("p420.jpg")));
  ASSERT_TRUE(store);
  Ref<TJpegBitmapStore> reference = StoreOf(JpegFixture("p420.jpg"));
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    // The expected rows come from the undamaged file, whose store outlives both sinks.
    RowsAgainstTheWhole sink(As<TSysBitmap>(reference->GetBitmap(1, nullptr, nullptr)));
    EXPECT_THAT(AssertionText([&] { store->GetBitmapInBands(1, nullptr, nullptr, sink); }),
                testing::StartsWith("JPEG error #"));
    // Scans of a progressive file refine the same picture, so no row may be called final when the
    // second scan fails.
    EXPECT_EQ(sink.reports_, 0);
  }
  // Nothing half decoded may stay in the store, where a later request would take it for a finished
  // level.
  EXPECT_EQ(store->LevelBitmapCount(1), 0);
}

// The decode runs on a thread of its own: a sink that stops ends it, and the store goes on.
TEST(JpegStoreThreaded, ASinkStoppingTheDecodeEndsItAndTheLevelIsMadeWholeLater) {
  const std::string bytes = NoiseJpeg(1024, 1536);
  Ref<TJpegBitmapStore> reference = StoreOf(bytes);
  const TSysBitmap* whole = As<TSysBitmap>(reference->GetBitmap(0, nullptr, nullptr));
  // The number of reports answered with true before the first false. With 0 the first report stops
  // the decode; with 3 the fourth does, so the picture must be tall enough to give at least four.
  for (const int32_t stopAfter : {0, 1, 3}) {
    SCOPED_TRACE(stopAfter);
    Ref<TJpegBitmapStore> store = StoreOf(bytes);
    struct Stopping final : TLevelRowsSink {
      int32_t reportsLeft = 0;
      void Begin(TBitmap*) override {}
      // The comparison uses the value before the decrement: starting from 1, the first call
      // returns true and the second false.
      bool Rows(int32_t) override { return reportsLeft-- > 0; }
    } sink;
    sink.reportsLeft = stopAfter;
    bool stopped = false;
    try {
      // Stopping reaches the caller as ELevelStopped; any other exception passes the handler and
      // fails the test.
      store->GetBitmapInBands(0, nullptr, nullptr, sink);
    } catch (const ELevelStopped&) {
      stopped = true;
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(store->LevelBitmapCount(0), 0);
    // The same store is asked again, without a sink, to show that the stopped decode left it able
    // to start over and give the full picture.
    auto* later = As<TSysBitmap>(store->GetBitmap(0, nullptr, nullptr));
    ASSERT_TRUE(later);
    int32_t differing = 0;
    for (int32_t y = 0; y < whole->Height; ++y)
      differing += std::memcmp(later->Row8(y), whole->Row8(y), size_t(whole->Width) * 3) != 0;
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace
}  // namespace qel
