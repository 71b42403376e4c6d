/*
 * Checks what ReadExif fills into a TExif, first against exiftool's readings of fixture JPEGs,
 * then against small JPEGs made in memory. For the latter, TiffBuilder lays out a TIFF structure
 * from lists of entries, ExifJpeg wraps it in a JPEG segment, and Read passes the bytes to
 * ReadExif and returns the filled object. Several malformed cases cut or overwrite the built bytes
 * at fixed offsets, so they depend on the exact layout that Build produces. The tests share no
 * state: each makes its own TExif objects.
 */
#include "imaging/JpegExif.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "imaging/JpegTestBytes.h"
#include "imaging/MetadataFixtures.h"

using namespace qel;
using namespace qel::test;

namespace {

// ---- a TIFF structure built by hand -------------------------------------------------------------

struct IfdEntry {
  uint16_t Tag, Type;
  // Counted in units of Type, not in bytes: a rational has Count 1 and 8 bytes of Data. Nothing
  // checks it against Data, which lets a test make the two disagree.
  uint32_t Count;
  std::string Data;  // the value's bytes in the file's byte order
};

// Writes TIFF structures in either byte order. Entries keep the order they are given in and are
// not sorted by tag.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian) : be_(bigEndian) {}

  std::string U16(uint32_t v) const { return be_ ? BE16(v) : LE16(v); }
  std::string U32(uint32_t v) const { return be_ ? BE32(v) : LE32(v); }

  // Type 3 is a 16-bit value. It sits at the front of the 4-byte field in both byte orders, so 6
  // is written 00 06 00 00 in big-endian and 06 00 00 00 in little-endian.
  IfdEntry Short(uint16_t tag, uint16_t v) const { return {tag, 3, 1, U16(v) + std::string(2, '\0')}; }
  IfdEntry Long(uint16_t tag, uint32_t v) const { return {tag, 4, 1, U32(v)}; }
  // Type 5 is a numerator and a denominator of 32 bits each. Those 8 bytes never fit the value
  // field, so Directory stores them apart and writes an offset.
  IfdEntry Rational(uint16_t tag, uint32_t n, uint32_t d) const { return {tag, 5, 1, U32(n) + U32(d)}; }
  // Type 2 counts its terminating zero: "abc" has count 4 and stays inside the entry, while
  // "Maker" has count 6 and moves to the data area.
  static IfdEntry Ascii(uint16_t tag, std::string_view text) {
    return {tag, 2, static_cast<uint32_t>(text.size() + 1), std::string(text) + '\0'};
  }
  // Type 7 is raw bytes, so no zero is added and the count is exactly the length given.
  static IfdEntry Undefined(uint16_t tag, std::string_view bytes) {
    return {tag, 7, static_cast<uint32_t>(bytes.size()), std::string(bytes)};
  }

  // The header, IFD0 (with a pointer to the EXIF directory when there is one), the EXIF
  // directory, then the values longer than 4 bytes.
  std::string Build(std::vector<IfdEntry> ifd0, const std::vector<IfdEntry>& exif) const {
    // Offsets count from the start of the TIFF header, which is 8 bytes long. The pointer entry
    // must be included in IFD0's size before it is added: with an empty ifd0 and one EXIF entry,
    // IFD0 takes 18 bytes, the EXIF directory starts at 26 and the values start at 44.
    size_t exifAt = 8 + DirSize(ifd0.size() + (exif.empty() ? 0 : 1));
    if (!exif.empty()) ifd0.push_back(Long(34665, static_cast<uint32_t>(exifAt)));
    size_t dataAt = exifAt + (exif.empty() ? 0 : DirSize(exif.size()));
    // Both Directory calls append to this one string, so the second call's offsets continue after
    // the first call's values.
    std::string data;
    std::string tiff = (be_ ? "MM" : "II") + U16(42) + U32(8);
    tiff += Directory(ifd0, dataAt, data);
    if (!exif.empty()) tiff += Directory(exif, dataAt, data);
    return tiff + data;
  }

 private:
  // A 16-bit entry count, 12 bytes for each entry and the 32-bit offset of the next directory.
  static size_t DirSize(size_t n) { return 2 + 12 * n + 4; }

  // Returns the directory's own bytes and appends values that do not fit to data. dataAt is where
  // data will begin in the finished structure, so it must be the same for every directory that
  // shares data.
  std::string Directory(const std::vector<IfdEntry>& entries, size_t dataAt, std::string& data) const {
    std::string dir = U16(static_cast<uint32_t>(entries.size()));
    for (const IfdEntry& e : entries) {
      dir += U16(e.Tag) + U16(e.Type) + U32(e.Count);
      // Up to 4 bytes are stored in the entry itself, padded with zeros at the end. A test can
      // therefore pass a ready-made offset as 4 bytes of Data.
      if (e.Data.size() <= 4) {
        dir += e.Data + std::string(4 - e.Data.size(), '\0');
      } else {
        dir += U32(static_cast<uint32_t>(dataAt + data.size()));
        data += e.Data;
      }
    }
    // A next-directory offset of 0 ends the chain.
    return dir + U32(0);
  }

  bool be_;
};

// The identifier contains two zero bytes, so its length has to be given; a plain literal would
// stop after "Exif".
std::string ExifSegment(const std::string& tiff) { return Segment(0xE1, std::string("Exif\0\0", 6) + tiff); }

std::string ExifJpeg(const std::string& tiff) { return kSOI + ExifSegment(tiff) + kEOI; }

Ref<TExif> Read(const std::string& bytes) {
  Ref<TExif> exif = MakeRef<TExif>();
  ReadExif(*exif, *StreamOf(bytes));
  return exif;
}

// "n/d" followed by a unit, as a number.
double FractionValue(const UString& text) {
  std::string s = UToUtf8(text);
  size_t slash = s.find('/');
  // strtod stops at the first character that is not part of the number, so the unit needs no
  // removal: "2 seconds" gives 2, and "1/125 seconds" gives 0.008 below.
  if (slash == std::string::npos) return std::strtod(s.c_str(), nullptr);
  return std::strtod(s.substr(0, slash).c_str(), nullptr) / std::strtod(s.c_str() + slash + 1, nullptr);
}

// An empty text gives 0.
double Decimal(const UString& text) { return std::strtod(UToUtf8(text).c_str(), nullptr); }

}  // namespace

TEST(Exif, FieldsEqualExiftoolsReadings) {
  // Pointers to members let one loop compare all the text fields.
  struct Text {
    const char* tag;
    UString TExif::*field;
  } texts[] = {
      {"IFD0:ImageDescription", &TExif::ImageDescription},
      {"IFD0:Make", &TExif::Make},
      {"IFD0:Model", &TExif::Model},
      {"IFD0:Copyright", &TExif::RightsNotice},
      {"IFD0:ModifyDate", &TExif::DateTime},
      {"IFD0:Software", &TExif::Software},
      {"IFD0:Artist", &TExif::Artist},
      {"ExifIFD:DateTimeOriginal", &TExif::DateTimeOriginal},
      {"ExifIFD:CreateDate", &TExif::DateTimeDigitized},
      {"ExifIFD:UserComment", &TExif::UserComment},
  };
  // The fields differ in type, so each is read through a function that converts it to double.
  struct Number {
    const char* tag;
    double (*get)(const TExif&);
  } numbers[] = {
      {"IFD0:Orientation", [](const TExif& e) { return double(e.Orientation); }},
      {"IFD0:XResolution", [](const TExif& e) { return double(e.XResolution); }},
      {"IFD0:YResolution", [](const TExif& e) { return double(e.YResolution); }},
      {"ExifIFD:ExposureProgram", [](const TExif& e) { return double(e.ExposureProgram); }},
      {"ExifIFD:MeteringMode", [](const TExif& e) { return double(e.MeteringMode); }},
      {"ExifIFD:LightSource", [](const TExif& e) { return double(e.LightSource); }},
      {"ExifIFD:Flash", [](const TExif& e) { return double(e.Flash); }},
      {"ExifIFD:ISO", [](const TExif& e) { return double(e.ISOSpeed); }},
      {"ExifIFD:ExifImageWidth", [](const TExif& e) { return double(e.ExifImageWidth); }},
      {"ExifIFD:ExifImageHeight", [](const TExif& e) { return double(e.ExifImageHeight); }},
  };
  // exiftool gives the rationals as numbers; the APEX values as an f-number and a time.
  struct Rational {
    const char* tag;
    double (*get)(const TExif&);
    double tolerance;  // relative: two decimals, or a denominator rounded to a whole number
  } rationals[] = {
      {"ExifIFD:ExposureTime", [](const TExif& e) { return FractionValue(e.ExposureTime); }, 1e-12},
      {"ExifIFD:FocalLength", [](const TExif& e) { return FractionValue(e.FocalLength); }, 1e-12},
      {"ExifIFD:FNumber", [](const TExif& e) { return Decimal(e.FNumber); }, 0.002},
      {"ExifIFD:CompressedBitsPerPixel", [](const TExif& e) { return Decimal(e.CompressedBitsPerPixel); }, 0.002},
      {"ExifIFD:ApertureValue", [](const TExif& e) { return std::pow(2.0, Decimal(e.Aperture) / 2); }, 0.005},
      {"ExifIFD:MaxApertureValue", [](const TExif& e) { return std::pow(2.0, Decimal(e.MaxAperture) / 2); }, 0.005},
      {"ExifIFD:ShutterSpeedValue", [](const TExif& e) { return FractionValue(e.ShutterSpeed); }, 0.005},
  };
  const char* files[] = {"exif_ii.jpg",    "exif_mm.jpg",    "iptc_utf8.jpg",  "orient_1.jpg",
                         "orient_2.jpg",   "orient_3.jpg",   "orient_4.jpg",   "orient_5.jpg",
                         "orient_6.jpg",   "orient_7.jpg",   "orient_8.jpg",   "iptc_latin.jpg",
                         "xmp_only.jpg"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    ExiftoolReading expected(file);
    Ref<TExif> exif = MakeRef<TExif>();
    ReadExif(*exif, *FixtureStream(file));
    // Fixtures without EXIF data belong in the list too: for them exiftool reports no byte order,
    // and Valid must be false.
    EXPECT_EQ(exif->Valid, expected.Has("File:ExifByteOrder"));
    EXPECT_EQ(exif->BigEndian, expected.Text("File:ExifByteOrder") == u"MM");
    for (const Text& t : texts) EXPECT_EQ(UToUtf8(exif.get()->*t.field), UToUtf8(expected.Text(t.tag))) << t.tag;
    // A tag that exiftool does not report must have left its field at 0.
    for (const Number& n : numbers)
      EXPECT_EQ(n.get(*exif), expected.Has(n.tag) ? expected.Number(n.tag) : 0) << n.tag;
    for (const Rational& r : rationals) {
      // There is no number to compare with when the tag is absent, so these fields are checked
      // only where exiftool has a reading.
      if (!expected.Has(r.tag)) continue;
      double want = expected.Number(r.tag);
      // The tolerance scales with the value: 0.002 allows an f-number of 2.8 to be off by 0.0056.
      // Aperture values are logarithmic, the f-number being 2^(value/2), so 4 stands for f/4.
      EXPECT_NEAR(r.get(*exif), want, want * r.tolerance) << r.tag;
    }
    // Without an orientation the text stays empty, although OrientationToText(0) itself returns
    // "Unknown".
    EXPECT_EQ(exif->OrientationText, exif->Orientation ? OrientationToText(exif->Orientation) : u"");
  }
  // The byte orders and orientations the fixtures must cover.
  ASSERT_EQ(ExiftoolReading("exif_mm.jpg").Text("File:ExifByteOrder"), u"MM");
  ASSERT_EQ(ExiftoolReading("exif_ii.jpg").Text("File:ExifByteOrder"), u"II");
}

TEST(Exif, DerivedTexts) {
  Ref<TExif> exif = MakeRef<TExif>();
  ReadExif(*exif, *FixtureStream("exif_ii.jpg"));
  EXPECT_EQ(exif->OrientationText, u"Rotated 90 right");
  EXPECT_EQ(exif->ExposureTime, u"1/125 seconds");
  // The focal length keeps its denominator even when that is 1.
  EXPECT_EQ(exif->FocalLength, u"35/1 mm");
  EXPECT_EQ(exif->FNumber, u"2.8");
  EXPECT_EQ(exif->ShutterSpeed, u"1/125 seconds");
  EXPECT_EQ(exif->CompressedBitsPerPixel, u"4.0");
  EXPECT_EQ(exif->ExposureProgramText, u"Aperture Priority");
  EXPECT_EQ(exif->MeteringModeText, u"Pattern");
  EXPECT_EQ(exif->LightSourceText, u"D65");
  EXPECT_EQ(exif->FlashText, u"Flash (Auto)");
  ReadExif(*exif, *FixtureStream("exif_mm.jpg"));
  EXPECT_EQ(exif->OrientationText, u"Rotated 90 left");
  EXPECT_EQ(exif->ExposureTime, u"3/10 seconds");
  EXPECT_EQ(exif->ShutterSpeed, u"1/4 seconds");

  // Calls the conversions directly, with values the fixtures need not contain, such as orientation
  // 0 and 9 on either side of the valid range 1 to 8.
  struct Coded {
    UString (*text)(uint8_t);
    uint8_t value;
    const char16_t* expected;
  } coded[] = {
      {OrientationToText, 0, u"Unknown"},          {OrientationToText, 5, u"Rotated 90 left, mirrored"},
      {OrientationToText, 9, u"Unknown"},          {ExposureProgramToText, 0, u"Unknown"},
      {ExposureProgramToText, 8, u"Landscape Mode"}, {ExposureProgramToText, 9, u"Unknown"},
      {MeteringModeToText, 7, u"Other"},           {MeteringModeToText, 255, u"Unknown"},
      {LightSourceToText, 2, u"Flourescent"},      {LightSourceToText, 255, u"Other"},
      {LightSourceToText, 4, u"Unknown"},          {FlashToText, 7, u"Flash Strobe"},
      {FlashToText, 0, u"No Flash"},               {FlashToText, 16, u"No Flash"},
  };
  // Without the cast to int, the uint8_t would be printed as a character.
  for (const Coded& c : coded) EXPECT_EQ(c.text(c.value), c.expected) << int(c.value);
}

TEST(Exif, RationalTexts) {
  // Each fraction is read both as an exposure time and as an f-number. The time becomes 1/x when
  // the denominator is a multiple of the numerator, as 10/1250 gives 1/125, and otherwise stays
  // unreduced, as 28/10 does. The f-number is rounded to two decimals but keeps at least one:
  // 0.008 gives 0.01 and 4 gives 4.0.
  struct Case {
    uint32_t n, d;
    const char16_t *exposure, *fNumber;
  } cases[] = {
      {10, 1250, u"1/125 seconds", u"0.01"}, {1, 1000000, u"0 seconds", u"0.0"},
      {3, 10, u"3/10 seconds", u"0.3"},      {28, 10, u"28/10 seconds", u"2.8"},
      {4, 1, u"4/1 seconds", u"4.0"},        {0, 5, u"0/5 seconds", u"0.0"},
      {7, 0, u"1/0 seconds", u""},  // 0 is a multiple of 7
  };
  for (bool be : {false, true}) {
    TiffBuilder t(be);
    for (const Case& c : cases) {
      auto exif = Read(ExifJpeg(t.Build({}, {t.Rational(33434, c.n, c.d), t.Rational(33437, c.n, c.d)})));
      EXPECT_EQ(exif->ExposureTime, c.exposure) << c.n << "/" << c.d;
      EXPECT_EQ(exif->FNumber, c.fNumber) << c.n << "/" << c.d;
    }
    // The shutter value is logarithmic: the time is 2^(-n/d) seconds, so 7/1 gives 1/128 and -5/1
    // gives 32. Zero denominators and the values of 16001 in either direction must give an empty
    // text. INT32_MIN is included because its negation does not fit in 32 bits.
    struct Shutter {
      int32_t n, d;
      const char16_t* text;
    } shutters[] = {{7, 1, u"1/128 seconds"},   {0, 1, u"1/1 seconds"},    {16001, 1, u""},
                    {65535, 1, u"1 seconds"},   {-1, 0, u""},              {1, 0, u""},
                    // Negative values are exposures longer than a second, never "1/0".
                    {-1, 1, u"2 seconds"},      {-5, 1, u"32 seconds"},    {-1, 2, u"1/1 seconds"},
                    {-16001, 1, u""},           {INT32_MIN, 1, u""}};
    for (const Shutter& s : shutters) {
      // Rational takes unsigned parts, so -5 is written as 0xFFFFFFFB under type 5. The expected
      // texts hold only if the reader takes both parts as signed for this tag.
      auto exif = Read(ExifJpeg(t.Build({}, {t.Rational(37377, uint32_t(s.n), uint32_t(s.d))})));
      EXPECT_EQ(exif->ShutterSpeed, s.text) << s.n << "/" << s.d;
    }
  }
}

TEST(Exif, UserCommentCharacterCodes) {
  // The comment normally starts with an 8-byte character code. Cases with embedded zeros give
  // their length explicitly, since a literal would otherwise end at the first zero. The UNICODE
  // cases hold UTF-16 in the byte order of the TIFF structure, so be must match the bytes.
  struct Case {
    const char* name;
    std::string bytes;
    bool be;
    const char16_t* expected;
  } cases[] = {
      {"ASCII code", std::string("ASCII\0\0\0word", 12), false, u"word"},
      {"ASCII code, padded with spaces", "ASCII     word  ", false, u"word"},
      {"undefined code", std::string(8, '\0') + " word ", false, u"word"},
      {"text stops at a zero", std::string("ASCII\0\0\0one\0two", 15), false, u"one"},
      {"UNICODE little-endian", std::string("UNICODE\0w\0\xF6\0r\0d\0", 16), false, u"w\u00F6rd"},
      {"UNICODE big-endian", std::string("UNICODE\0\0w\0\xF6\0r\0d", 16), true, u"w\u00F6rd"},
      {"no code", "  plain text  ", false, u"plain text"},
      {"ASCII without padding", "ASCIIword", false, u"word"},
  };
  for (const Case& c : cases) {
    TiffBuilder t(c.be);
    auto exif = Read(ExifJpeg(t.Build({}, {TiffBuilder::Undefined(37510, c.bytes)})));
    EXPECT_EQ(exif->UserComment, c.expected) << c.name;
  }
  // IFD0's comment stands only until the EXIF directory brings one.
  TiffBuilder t(false);
  auto exif = Read(ExifJpeg(t.Build({TiffBuilder::Ascii(37510, "first")}, {})));
  EXPECT_EQ(exif->UserComment, u"first");
  exif = Read(ExifJpeg(t.Build({TiffBuilder::Ascii(37510, "first")}, {TiffBuilder::Ascii(37510, "second")})));
  EXPECT_EQ(exif->UserComment, u"second");
}

TEST(Exif, TextValues) {
  // Big-endian makes the BYTE entry below telling: its field 06 00 00 00 gives 6 only when read as
  // one byte, whereas a 16-bit read would give 0x0600.
  TiffBuilder t(true);
  auto exif = Read(ExifJpeg(t.Build(
      {
          TiffBuilder::Ascii(271, "abc"),                 // fits in the value field
          TiffBuilder::Ascii(272, "Model \t\r\n"),        // trailing blanks go
          {270, 2, 10001, std::string(10001, 'x')},       // too long
          TiffBuilder::Ascii(305, "caf\xE9"),             // not UTF-8: the ANSI code page
          TiffBuilder::Ascii(315, "\xE6\x9D\xB1\xE4\xBA\xAC"),  // UTF-8
          {274, 1, 1, std::string("\x06\x00\x00\x00", 4)},      // a BYTE entry
      },
      {})));
  EXPECT_EQ(exif->Make, u"abc");
  EXPECT_EQ(exif->Model, u"Model");
  // The 10001-character value is dropped as a whole, not shortened.
  EXPECT_EQ(exif->ImageDescription, u"");
  EXPECT_EQ(exif->Software, u"caf\u00E9");
  EXPECT_EQ(exif->Artist, u"\u6771\u4EAC");
  EXPECT_EQ(exif->Orientation, 6);
}

TEST(Exif, TheExifSegmentIsFound) {
  TiffBuilder t(false);
  std::string exif = ExifSegment(t.Build({t.Short(274, 3)}, {}));
  // XMP also travels in an APP1 segment, marker 0xE1, so the reader must look at the identifier
  // and not just at the marker.
  std::string xmp = Segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>");
  // A comment segment (0xFE) pushes the EXIF segment back by its payload plus 4 bytes, after the 2
  // bytes of the start marker: 101 bytes put it at the odd offset 107, 1900 at 1906 and 2100 at
  // 2106. The cut case keeps the marker, the length and "Exif", but not the two zeros that
  // complete the identifier.
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"right after the start", kSOI + exif, true},
      {"behind JFIF", kSOI + Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) + exif, true},
      {"behind an XMP segment", kSOI + xmp + exif, true},
      {"at an odd offset", kSOI + Segment(0xFE, std::string(101, 'c')) + exif, true},
      {"within 2,000 bytes after the word scan", kSOI + Segment(0xFE, std::string(1900, 'c')) + exif, true},
      {"too far", kSOI + Segment(0xFE, std::string(2100, 'c')) + exif, false},
      {"XMP only", kSOI + xmp + kEOI, false},
      {"no start of image", exif, false},
      {"empty", "", false},
      {"APP1 cut before its identifier", kSOI + exif.substr(0, 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = Read(c.bytes);
    EXPECT_EQ(result->Valid, c.valid);
    EXPECT_EQ(result->Orientation, c.valid ? 3 : 0);
  }
}

TEST(Exif, MalformedDataLeavesFieldsEmpty) {
  TiffBuilder t(false);
  // IFD0 has three entries, the EXIF pointer included, and takes bytes 8 to 49; the EXIF directory
  // follows at 50 and "Maker" at 68. The cases below replace the IFD0 offset at byte 4 or the
  // entry count at byte 8.
  std::string good = t.Build({TiffBuilder::Ascii(271, "Maker"), t.Short(274, 8)}, {t.Short(34855, 200)});
  // In "text outside", the 4 bytes of Data land in the value field and, as the count is 20, are
  // read as the offset 5000. In "directory cut short", 28 bytes keep the first entry whole and
  // half of the second, but not the text at 68, so both fields stay empty.
  struct Case {
    const char* name;
    std::string tiff;
    const char16_t* make;
    uint8_t orientation;
    int16_t iso;
  } cases[] = {
      {"whole", good, u"Maker", 8, 200},
      // IFD0 count 0: no entries at all, so no EXIF directory either.
      {"empty IFD0", good.substr(0, 8) + std::string(2, '\0') + good.substr(10), u"", 0, 0},
      {"IFD0 outside", good.substr(0, 4) + LE32(0x7FFFFFF0) + good.substr(8), u"", 0, 0},
      {"EXIF directory outside", t.Build({TiffBuilder::Ascii(271, "Maker"), t.Long(34665, 0xFFFFFFF0)}, {}),
       u"Maker", 0, 0},
      {"text outside", t.Build({{271, 2, 20, LE32(5000)}, t.Short(274, 8)}, {}), u"", 8, 0},
      {"directory cut short", good.substr(0, 8 + 2 + 12 + 6), u"", 0, 0},
      {"count larger than the entries", good.substr(0, 8) + LE16(5000) + good.substr(10), u"Maker", 8, 200},
      {"header only", good.substr(0, 7), u"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exif = Read(ExifJpeg(c.tiff));
    // Valid says only that an EXIF segment was found; it stays true even when the TIFF header
    // inside is cut to 7 bytes.
    EXPECT_TRUE(exif->Valid);
    EXPECT_EQ(exif->Make, c.make);
    EXPECT_EQ(exif->Orientation, c.orientation);
    EXPECT_EQ(exif->ISOSpeed, c.iso);
  }
}

TEST(Exif, EachReadStartsEmpty) {
  Ref<TExif> exif = MakeRef<TExif>();
  ReadExif(*exif, *FixtureStream("exif_mm.jpg"));
  ASSERT_TRUE(exif->Valid);
  // Stops here if the first read left no value behind, as the zero expected after the second read
  // would then prove nothing.
  ASSERT_EQ(exif->ISOSpeed, 1600);
  ReadExif(*exif, *FixtureStream("xmp_only.jpg"));
  EXPECT_FALSE(exif->Valid);
  EXPECT_EQ(exif->Make, u"");
  EXPECT_EQ(exif->ISOSpeed, 0);
  EXPECT_EQ(exif->ExifIfdOffset, 0);
  EXPECT_FALSE(exif->BigEndian);
  // The object must not hold on to the stream once the read is over, even when no EXIF data was
  // found.
  EXPECT_EQ(exif->ReadStream, nullptr);
}
