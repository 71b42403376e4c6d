/*
 * Checks icon and cursor reading along two routes. A fixture icon is decoded and compared with
 * stored RGBA dumps, while small files built in memory probe the directory rules. The built ones
 * go from TEntrySpec through IcoBytes and StreamOf into TIcoFile, and the result is read back as
 * RGBA. Their pictures are one solid blue, so the blue byte tells which entry was picked, whatever
 * size the directory claims.
 */
#include "imaging/kvIcoFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/BmpTestBytes.h"
#include "imaging/kvImageLoaders.h"

namespace qel {
namespace {

using namespace bmptest;

std::string IcoPath(const std::string& name) { return std::string(QEL_TEST_DATA) + "/ico/" + name; }

Ref<TIcoFile> FixtureIcon() {
  return MakeRef<TIcoFile>(MakeRef<TStringStream>(FileBytes(IcoPath("icons.ico"))), u"icons.ico");
}

// A failed parse is recorded without stopping, since a fatal assertion cannot be used in a
// function that returns a value; the caller's comparison still runs.
std::vector<uint8_t> PamRgba(const std::string& name) {
  TPam pam;
  EXPECT_TRUE(ParsePam(FileBytes(IcoPath(name)), pam));
  return pam.Rgba;
}

// Width, Height and Bits go into the directory as given and need not agree with the picture in
// Data, which lets a test claim any size for a 1 x 1 picture.
struct TEntrySpec {
  uint8_t Width, Height;
  uint16_t Bits;
  std::string Data;
};

// Lays out a 6-byte header, 16 bytes per entry, then the pictures back to back in entry order.
std::string IcoBytes(const std::vector<TEntrySpec>& entries, uint16_t reserved = 0, uint16_t type = 1) {
  std::string out;
  Put16(out, reserved);
  Put16(out, type);
  Put16(out, uint32_t(entries.size()));
  // Pictures start right after the directory: at 22 with one entry, at 38 with two.
  uint32_t offset = uint32_t(6 + 16 * entries.size());
  std::string data;
  for (const TEntrySpec& e : entries) {
    out += {char(e.Width), char(e.Height), 0, 0};
    Put16(out, 1);
    Put16(out, e.Bits);
    Put32(out, uint32_t(e.Data.size()));
    // The offset must be written before this entry's data is appended, while data.size() still
    // marks where the picture begins.
    Put32(out, offset + uint32_t(data.size()));
    data += e.Data;
  }
  return out + data;
}

// A 32-bit DIB entry of one colour with alpha 255 throughout.
std::string SolidDib(int32_t side, uint8_t blue) {
  std::string pixels;
  for (int32_t i = 0; i < side * side; ++i) pixels += {char(blue), 0, 0, char(255)};
  return DibBytes({.Width = side, .Height = side, .Bits = 32, .Pixels = pixels}, "");
}

TEST(IcoFile, DibEntriesDecodeAsPillowSawThem) {
  Ref<TIcoFile> icon = FixtureIcon();
  ASSERT_EQ(icon->Count, 6);
  EXPECT_FALSE(icon->IsCursor);
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Ref<TImage> image = icon->LoadEntry(i);
    ASSERT_TRUE(image);
    EXPECT_EQ(RgbaOf(image->GetBitmap()), PamRgba("entry" + std::to_string(i) + ".pam"));
  }
  // The valid indexes are 0 to 5; one past the end and a negative one give null instead of
  // failing.
  EXPECT_FALSE(icon->LoadEntry(6));
  EXPECT_FALSE(icon->LoadEntry(-1));
}

// A PNG entry is handed to the loader registry as a ".png" picture.
TEST(IcoFile, PngEntryDecodesThroughThePngLoader) {
  Ref<TImage> image = FixtureIcon()->LoadEntry(5);
  ASSERT_TRUE(image);
  EXPECT_EQ(RgbaOf(image->GetBitmap()), PamRgba("entry5.pam"));
}

// An entry fits when both sides reach the request. For "mixed order" at 32, the 16 is too small
// and the 48 larger than needed, so the two 32s remain and depth 32 beats 8, giving index 2.
TEST(IcoFile, BestEntryIsChosenBySizeFirstThenDepth) {
  using C = TIconCandidate;
  struct Case {
    const char* Why;
    std::vector<C> Entries;
    int32_t Size, Chosen;
  } cases[] = {
      {"smallest that fits", {{16, 16, 32}, {32, 32, 32}, {48, 48, 32}}, 24, 1},
      {"largest when none fits", {{16, 16, 32}, {32, 32, 32}, {48, 48, 32}}, 64, 2},
      {"deeper of one size", {{32, 32, 8}, {32, 32, 32}}, 32, 1},
      {"size before depth", {{32, 32, 8}, {48, 48, 32}}, 32, 0},
      {"size before depth, none fits", {{24, 24, 8}, {16, 16, 32}}, 32, 0},
      {"the first of equals", {{32, 32, 32}, {32, 32, 32}}, 32, 0},
      {"mixed order", {{16, 16, 32}, {32, 32, 8}, {32, 32, 32}, {48, 48, 32}}, 32, 2},
      {"must fit both ways", {{64, 16, 32}, {48, 48, 8}}, 32, 1},
      {"first entry the only fit", {{32, 32, 4}, {16, 16, 32}, {24, 24, 32}}, 32, 0},
      {"no entries", {}, 32, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    EXPECT_EQ(ChooseIconEntry(c.Entries, c.Size, c.Size), c.Chosen);
  }
}

TEST(IcoFile, BestImageOfTheFixture) {
  Ref<TIcoFile> icon = FixtureIcon();
  struct Case {
    int32_t Size, Entry;
  } cases[] = {{16, 1}, {20, 2}, {32, 3}, {8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    Ref<TImage> image = TIcoFile::GetBestImage(icon.get(), c.Size, c.Size, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(RgbaOf(image->GetBitmap()), PamRgba("entry" + std::to_string(c.Entry) + ".pam"));
  }
  EXPECT_FALSE(TIcoFile::GetBestImage(nullptr, 16, 16, false));
}

// The directory's size bytes decide; the pictures here are 1 x 1 of different blues.
TEST(IcoFile, SizeByteZeroMeans256) {
  // Read as a plain 0, the second entry would lose to the 255 one, as neither would fit 256. Read
  // as 256 it is the sole fit and wins despite its lower depth, so blue is 2.
  auto stream = StreamOf(IcoBytes({{255, 255, 32, SolidDib(1, 1)}, {0, 0, 8, SolidDib(1, 2)}}));
  auto icon = MakeRef<TIcoFile>(stream.get(), u"");
  Ref<TImage> image = TIcoFile::GetBestImage(icon.get(), 256, 256, false);
  ASSERT_TRUE(image);
  EXPECT_EQ(RgbaOf(image->GetBitmap())[2], 2);
}

// The levels are 256, 128, 64 and so on. A request of 60 takes the first side below 120, which is
// 64; 128 passes over 256 because that is not below 256; a request of 0 leaves the full picture.
TEST(IcoFile, ReduceHandsOutTheFirstLevelBelowTwiceTheRequest) {
  auto stream = StreamOf(IcoBytes({{0, 0, 32, SolidDib(256, 9)}}));
  auto icon = MakeRef<TIcoFile>(stream.get(), u"");
  struct Case {
    int32_t Size, Side;
  } cases[] = {{60, 64}, {128, 128}, {100, 128}, {200, 256}, {0, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    Ref<TImage> image = TIcoFile::GetBestImage(icon.get(), c.Size, c.Size, true);
    ASSERT_TRUE(image);
    TBitmap* bitmap = image->GetBitmap();
    EXPECT_EQ(bitmap->Width, c.Side);
    EXPECT_EQ(RgbaOf(bitmap)[2], 9);
  }
}

// A refused directory leaves Count at 0, and choosing from it then gives null. The cut at 12 bytes
// keeps the header and 6 of the entry's 16 bytes.
TEST(IcoFile, DirectoriesThatFailTheChecksHaveNoEntries) {
  const std::vector<TEntrySpec> one{{1, 1, 32, SolidDib(1, 1)}};
  struct Case {
    const char* Why;
    std::string Bytes;
  } cases[] = {
      {"reserved word not 0", IcoBytes(one, 1)},
      {"no entries", IcoBytes({})},
      {"entries cut short", IcoBytes(one).substr(0, 12)},
      {"shorter than the directory", "\0\0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    auto icon = MakeRef<TIcoFile>(std::move(StreamOf(c.Bytes)), u"");
    EXPECT_EQ(icon->Count, 0);
    EXPECT_FALSE(TIcoFile::GetBestImage(icon.get(), 16, 16, false));
  }
}

// Cursor files share the layout; the hot spot sits where an icon keeps planes and depth.
TEST(IcoFile, CursorsAreReadLikeIcons) {
  // The two leading bytes show that picture offsets count from where the icon starts: the
  // directory says 22, but the data lies at 24 in the stream.
  auto stream = StreamOf("xy" + IcoBytes({{1, 1, 32, SolidDib(1, 5)}}, 0, 2));
  stream->SetPosition(2);
  auto cursor = MakeRef<TIcoFile>(stream.get(), u"");
  EXPECT_TRUE(cursor->IsCursor);
  Ref<TImage> image = TIcoFile::GetBestImage(cursor.get(), 1, 1, false);
  ASSERT_TRUE(image);
  EXPECT_EQ(RgbaOf(image->GetBitmap())[2], 5);
}

}  // namespace
}  // namespace qel
