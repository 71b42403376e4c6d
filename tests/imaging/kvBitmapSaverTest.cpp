/*
 * Saves small bitmaps as BMP and checks the result byte by byte. The usual path is RandomBitmap,
 * then Saved, which writes to a memory stream and hands back the bytes, then header fields read
 * with U16 and U32 at fixed offsets and pixel rows compared with the bitmap's own memory. Other
 * tests cover refused bitmaps, streams that stop taking data and files that cannot be created. The
 * last test writes real files to the temp folder and has a Python script decode them, so the
 * layout is also judged by code that shares nothing with the saver.
 */
#include "imaging/kvBitmapSaver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imaging/BitmapTestUtils.h"
#include "imaging/FastDIB.h"
#include "imaging/TileBitmap.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// The stream is rewound before Read so that the copy starts at the first byte of the file. A
// failed save is recorded by EXPECT_TRUE but does not stop here, so a caller can still get an
// empty or short vector and should assert the size before reading fixed offsets.
std::vector<uint8_t> Saved(const TBitmap* b) {
  auto stream = MakeRef<TMemoryStream>();
  EXPECT_TRUE(SaveBitmapToBmpStream(b, stream.get()));
  std::vector<uint8_t> bytes(size_t(stream->GetSize()));
  stream->SetPosition(0);
  stream->Read(bytes, int32_t(bytes.size()));
  return bytes;
}

// Reads four bytes, low byte first. The casts come before the shifts because a byte of 0x80 or
// more, promoted to int and shifted by 24, would reach the sign bit. The index is not checked: at
// + 3 must lie inside f.
uint32_t U32(const std::vector<uint8_t>& f, size_t at) {
  return f[at] | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }

TEST(BitmapSaver, TwentyFourBitRowsArePaddedAndBottomUp) {
  Ref<TSysBitmap> b = RandomBitmap(3, 2, pfR8G8B8, 11);
  const std::vector<uint8_t> f = Saved(b.get());
  // A row of 3 pixels takes 9 bytes and is padded to 12, so two rows take 24; with 14 bytes of
  // file header and 40 of info header that makes 78.
  ASSERT_EQ(f.size(), 78u);
  // 19778 is 0x4D42, the letters B and M read low byte first.
  EXPECT_EQ(U16(f, 0), 19778);
  EXPECT_EQ(U32(f, 2), 78u);
  EXPECT_EQ(U32(f, 6), 0u);
  EXPECT_EQ(U32(f, 10), 54u);
  EXPECT_EQ(U32(f, 14), 40u);
  EXPECT_EQ(U32(f, 18), 3u);
  EXPECT_EQ(U32(f, 22), 2u);
  EXPECT_EQ(U16(f, 26), 1);
  EXPECT_EQ(U16(f, 28), 24);
  EXPECT_EQ(U32(f, 30), 0u);
  EXPECT_EQ(U32(f, 34), 24u);
  for (size_t at = 38; at < 54; ++at) EXPECT_EQ(f[at], 0) << at;
  // Row 1, the bottom one, is stored first: 9 pixel bytes from 54, three zero bytes from 63, then
  // row 0 from 66.
  EXPECT_TRUE(std::equal(f.begin() + 54, f.begin() + 63, b->Row8(1)));
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 63, f.begin() + 66), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_TRUE(std::equal(f.begin() + 66, f.begin() + 75, b->Row8(0)));
}

TEST(BitmapSaver, ThirtyTwoBitPixelsKeepTheirAlpha) {
  Ref<TSysBitmap> b = RandomBitmap(2, 2, pfA8R8G8B8, 12);
  const std::vector<uint8_t> f = Saved(b.get());
  // Two 4-byte pixels make an 8-byte row, already a multiple of 4, so the two rows follow each
  // other without padding.
  ASSERT_EQ(f.size(), 54u + 16u);
  EXPECT_TRUE(std::equal(f.begin() + 54, f.begin() + 62, b->Row8(1)));
  EXPECT_TRUE(std::equal(f.begin() + 62, f.end(), b->Row8(0)));
}

TEST(BitmapSaver, FiveSixFivePixelsCarryTheirMasks) {
  Ref<TSysBitmap> b = RandomBitmap(3, 1, pfR5G6B5, 13);
  const std::vector<uint8_t> f = Saved(b.get());
  // The three 4-byte masks move the pixels from offset 54 to 66. The single row has 6 bytes of
  // pixels and 2 of padding, 74 in all.
  ASSERT_EQ(f.size(), 66u + 8u);
  EXPECT_EQ(U32(f, 2), 74u);
  EXPECT_EQ(U32(f, 10), 66u);
  EXPECT_EQ(U16(f, 28), 16);
  // Compression 3 is BI_BITFIELDS, which tells a reader that red, green and blue masks follow the
  // 40-byte header.
  EXPECT_EQ(U32(f, 30), 3u);
  EXPECT_EQ(U32(f, 54), 0xF800u);
  EXPECT_EQ(U32(f, 58), 0x07E0u);
  EXPECT_EQ(U32(f, 62), 0x001Fu);
  EXPECT_TRUE(std::equal(f.begin() + 66, f.begin() + 72, b->Row8(0)));

  // The plain 16-bit layout is 5-5-5 and needs no masks.
  const std::vector<uint8_t> plain = Saved(RandomBitmap(3, 1, pfX1R5G5B5, 13).get());
  EXPECT_EQ(U32(plain, 10), 54u);
  EXPECT_EQ(U32(plain, 30), 0u);
}

TEST(BitmapSaver, OtherLayoutsAreConvertedToTheFileLayout) {
  // Both members hold the address of a format variable, so a case is read as *c.Format when the
  // loop runs.
  struct Case {
    TPixelFormat** Format;
    TPixelFormat** FileFormat;
  };
  for (const Case& c : {Case{&pfB8G8R8, &pfR8G8B8}, Case{&pfB5G6R5, &pfR8G8B8}, Case{&pfA8B8G8R8, &pfA8R8G8B8},
                        Case{&pfA8r8g8b8, &pfA8R8G8B8}}) {
    SCOPED_TRACE((*c.Format)->Name.View());
    Ref<TSysBitmap> b = RandomBitmap(2, 1, *c.Format, 14);
    // The expected pixels come from Assign into the file's format, so this test ties the saver's
    // conversion to Assign instead of to fixed bytes.
    Ref<TSysBitmap> expected = CreateSysBitmap(2, 1, *c.FileFormat);
    expected->Assign(b.get());
    const std::vector<uint8_t> f = Saved(b.get());
    EXPECT_EQ(U16(f, 28), (*c.FileFormat)->BitsPerPixel);
    // With a height of 1 there is no row order to consider. Just the pixel bytes are compared: at
    // 24 bits that is 6 bytes, and the 2 padding bytes after them are left out.
    EXPECT_TRUE(std::equal(f.begin() + 54, f.begin() + 54 + 2 * (*c.FileFormat)->BytesPerPixel, expected->Row8(0)));
  }
}

TEST(BitmapSaver, BitmapsWithoutRowMemoryGoThroughTheirPixelOperations) {
  Ref<TSysBitmap> source = RandomBitmap(4, 2, pfA8R8G8B8, 15);
  auto tiles = MakeRef<TTileBitmap>(source.get(), 2, 1);
  // The copy takes its size from the tile bitmap, not from source, and is filled one row at a time
  // through GetPixels32. Both must then save to identical files, headers included.
  Ref<TSysBitmap> copy = CreateSysBitmap(tiles->Width, tiles->Height, pfA8R8G8B8);
  for (int32_t y = 0; y < copy->Height; ++y)
    tiles->GetPixels32({copy->Row32(y), size_t(copy->Width)}, 0, 0, y, copy->Width);
  EXPECT_EQ(Saved(tiles.get()), Saved(copy.get()));
}

TEST(BitmapSaver, RefusedBitmapsWriteNothing) {
  auto stream = MakeRef<TMemoryStream>();
  // An unsupported format, a null bitmap and a null stream are answered with false, not with an
  // exception. The first two calls share one stream, whose size must still be 0 afterwards.
  EXPECT_FALSE(SaveBitmapToBmpStream(RandomBitmap(2, 2, pfY8, 1).get(), stream.get()));
  EXPECT_FALSE(SaveBitmapToBmpStream(nullptr, stream.get()));
  EXPECT_FALSE(SaveBitmapToBmpStream(RandomBitmap(2, 2, pfR8G8B8, 1).get(), nullptr));
  EXPECT_EQ(stream->GetSize(), 0);

  const fs::path file = fs::temp_directory_path() / ("qel-saver-" + std::to_string(std::random_device()()) + ".bmp");
  // The temporary ofstream closes at the end of this statement, so the 4 bytes are on disk before
  // the save. They survive only if the format is refused before the file is opened for writing.
  std::ofstream(file) << "keep";
  EXPECT_FALSE(SaveBitmapToBmpFile(RandomBitmap(2, 2, pfY8, 1).get(), Utf8ToU(file.string())));
  EXPECT_EQ(fs::file_size(file), 4u);
  fs::remove(file);
}

// Takes a fixed number of bytes, then refuses.
class TShortStream : public TMemoryStream {
  QEL_CLASS(TShortStream, TMemoryStream)
 public:
  // A write that would take the size past 60 stores nothing and returns 0; it is not cut to the
  // part that fits.
  int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    return GetSize() + count > 60 ? 0 : TMemoryStream::WriteBytes(buffer, offset, count);
  }
};

TEST(BitmapSaver, WriteErrorsPropagate) {
  auto stream = MakeRef<TShortStream>();
  // A 3 x 2 picture at 24 bits needs 78 bytes, so some write must hit the 60-byte limit. That has
  // to surface as an exception, unlike a refused bitmap, which gives false.
  EXPECT_THROW(SaveBitmapToBmpStream(RandomBitmap(3, 2, pfR8G8B8, 2).get(), stream.get()), EStreamWriteError);
}

TEST(BitmapSaver, FileCannotBeCreated) {
  const UString name = Utf8ToU((fs::temp_directory_path() / "qel-no-such-folder" / "x" / "a.bmp").string());
  EXPECT_ANY_THROW(SaveBitmapToBmpFile(RandomBitmap(2, 2, pfR8G8B8, 3).get(), name));
}

// ---- read back by an independent reader ----------------------------------------------------

// A python3 that has Pillow, or empty.
std::string PythonWithPillow() {
  // Exit status 0 of the import decides. The bare name follows PATH; the fixed path is tried next,
  // in case the first Python found there lacks Pillow.
  for (const char* python : {"python3", "/usr/bin/python3"})
    if (std::system((std::string(python) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0) return python;
  return {};
}

struct TRgbPicture {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;  // rows top to bottom
};

// The raw file holds width and height as 4-byte integers in the machine's byte order, then 3 bytes
// per pixel. A false result can leave p partly filled, because the size check comes after the
// fields are set.
bool ReadRaw(const fs::path& file, TRgbPicture& p) {
  std::ifstream in(file, std::ios::binary);
  const std::string s((std::istreambuf_iterator<char>(in)), {});
  if (s.size() < 8) return false;
  std::memcpy(&p.Width, s.data(), 4);
  std::memcpy(&p.Height, s.data() + 4, 4);
  p.Rgb.assign(s.begin() + 8, s.end());
  return p.Rgb.size() == size_t(p.Width) * size_t(p.Height) * 3;
}

TEST(BitmapSaver, PillowReadsTheSamePixels) {
  const std::string python = PythonWithPillow();
  // setup.sh installs it: a machine without it fails here instead of passing unseen.
  ASSERT_FALSE(python.empty()) << "python3 with Pillow (PIL) is not installed; run tools/setup.sh";
  const fs::path folder = fs::temp_directory_path() / ("qel-saver-" + std::to_string(std::random_device()()));
  fs::create_directories(folder);
  const std::string script = std::string(QEL_TEST_DATA) + "/bmp/read_with_pillow.py";

  // Each channel is compared at the width the pixel format keeps: readers may widen 5- and
  // 6-bit channels in their own way, but their high bits are those stored.
  struct Case {
    TPixelFormat** Format;
    int RedBits, GreenBits, BlueBits;
  };
  for (const Case& c : {Case{&pfR5G6B5, 5, 6, 5}, Case{&pfX1R5G5B5, 5, 5, 5}, Case{&pfR8G8B8, 8, 8, 8},
                        Case{&pfA8R8G8B8, 8, 8, 8}}) {
    TPixelFormat* format = *c.Format;
    SCOPED_TRACE(format->Name.View());
    Ref<TSysBitmap> b = RandomBitmap(5, 3, format, 21);
    const fs::path bmp = folder / (std::string(format->Name.View()) + ".bmp");
    const fs::path raw = folder / (std::string(format->Name.View()) + ".raw");
    ASSERT_TRUE(SaveBitmapToBmpFile(b.get(), Utf8ToU(bmp.string())));
    // The single quotes keep a path with spaces together as one shell argument.
    const std::string command = python + " '" + script + "' '" + bmp.string() + "' '" + raw.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    TRgbPicture seen;
    ASSERT_TRUE(ReadRaw(raw, seen));
    ASSERT_EQ(seen.Width, 5);
    ASSERT_EQ(seen.Height, 3);

    // What the bitmap holds, as 8-bit red, green, blue with the high bits the format keeps.
    Ref<TSysBitmap> held = CreateSysBitmap(5, 3, pfR8G8B8);
    held->Assign(b.get());
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x) {
        const TFColor want = held->Row24(y)[x];
        // Rows are 5 pixels wide without padding: pixel (2, 1) starts at (1 * 5 + 2) * 3 = 21.
        const uint8_t* got = &seen.Rgb[(size_t(y) * 5 + size_t(x)) * 3];
        // For a 5-bit channel the shift is 3, so 0xFF and 0xF8 both become 31 and either way of
        // widening passes.
        EXPECT_EQ(got[0] >> (8 - c.RedBits), want.R >> (8 - c.RedBits)) << x << "," << y;
        EXPECT_EQ(got[1] >> (8 - c.GreenBits), want.G >> (8 - c.GreenBits)) << x << "," << y;
        EXPECT_EQ(got[2] >> (8 - c.BlueBits), want.B >> (8 - c.BlueBits)) << x << "," << y;
      }
  }
  // The error_code overload keeps a failed clean-up from throwing. A failed ASSERT above returns
  // before this point and leaves the folder behind.
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace qel
