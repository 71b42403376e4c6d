/*
 * Reads the EXIF metadata of a JPEG stream into a TExif and words its coded values in English. The
 * reader checks the start-of-image marker, searches for the EXIF segment and copies the TIFF data
 * in it to memory. It then walks the main directory (IFD0), whose entries give the offset of the
 * Exif directory, and walks that one second. Every read of the copied data is checked against its
 * end, so damaged offsets leave fields unset. Data that is missing or broken raises no error: the
 * fields found up to then remain.
 */
#include "imaging/JpegExif.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/kvStringUtils.h"
#include "foundation/kvUTF8.h"
#include "foundation/zuStringUtils.h"
#include "foundation/kvStreamUtils.h"

namespace qel {

namespace {

// The segment search makes many small reads that overlap, hence a cached stream with blocks of
// this size.
constexpr int32_t kCacheBlock = 1024;
// Where the APP1 marker is looked for: 33 words after the start-of-image marker, then the next
// 2,000 bytes one by one.
constexpr int kWordScan = 33;
constexpr int32_t kByteScan = 2000;
// Applies to an entry's count: 10,000 still passes, and anything above gives an empty text, so a
// damaged count cannot ask for a huge one.
constexpr uint32_t kMaxTextBytes = 10000;
constexpr uint8_t kExifIdentifier[6] = {'E', 'x', 'i', 'f', 0, 0};
// FF E1, the length, then the identifier: the TIFF header follows.
constexpr int64_t kTiffStart = 10;

// Only these two types need telling apart. Their values stand at the start of the 4-byte value
// field, so reading all 4 bytes would go wrong: a big-endian SHORT 6 is 00 06 00 00, which would
// read as 393,216.
constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeShort = 3;

// Chooses which of the two Store functions receives the entries of a directory.
enum class Directory { IFD0, Exif };

// Tag numbers of both directories. tagExifIfd differs from the others: its value is the offset of
// the second directory, not metadata.
enum Tag : uint16_t {
  tagImageDescription = 270,
  tagMake = 271,
  tagModel = 272,
  tagOrientation = 274,
  tagXResolution = 282,
  tagYResolution = 283,
  tagSoftware = 305,
  tagDateTime = 306,
  tagArtist = 315,
  tagCopyright = 33432,
  tagExposureTime = 33434,
  tagFNumber = 33437,
  tagExifIfd = 34665,
  tagExposureProgram = 34850,
  tagISOSpeed = 34855,
  tagDateTimeOriginal = 36867,
  tagDateTimeDigitized = 36868,
  tagCompressedBitsPerPixel = 37122,
  tagShutterSpeed = 37377,
  tagAperture = 37378,
  tagMaxAperture = 37381,
  tagMeteringMode = 37383,
  tagLightSource = 37384,
  tagFlash = 37385,
  tagFocalLength = 37386,
  tagUserComment = 37510,
  tagExifImageWidth = 40962,
  tagExifImageHeight = 40963,
};

// Returns how many bytes arrived, which may be fewer than count near the end of the stream, so
// callers compare. The buffer must have room for count bytes.
int32_t ReadAt(TStream& s, int64_t pos, uint8_t* buf, int32_t count) {
  s.SetPosition(pos);
  return s.ReadBytes({buf, static_cast<size_t>(count)}, 0, count);
}

// Other APP1 segments (XMP above all) share the marker; only the EXIF identifier counts.
bool IsExifSegmentAt(TStream& s, int64_t pos) {
  // Ten bytes: the marker (2), the length (2) and the identifier (6). The length is not looked at
  // here, and a segment cut off before its tenth byte does not count.
  uint8_t head[kTiffStart];
  return ReadAt(s, pos, head, kTiffStart) == kTiffStart && head[0] == 0xFF && head[1] == 0xE1 &&
         std::memcmp(head + 4, kExifIdentifier, sizeof kExifIdentifier) == 0;
}

// The position of the segment's FF byte, or -1.
int64_t FindExifSegment(TStream& s) {
  int64_t size = s.GetSize();
  // Position 0 holds the start-of-image marker. The steps of two visit 2, 4 and so on up to 66; a
  // usual 18-byte JFIF segment in front puts EXIF at 20, found on the tenth step.
  int64_t pos = 2;
  for (int i = 0; i < kWordScan && pos + 2 <= size; ++i, pos += 2)
    if (IsExifSegmentAt(s, pos)) return pos;
  std::vector<uint8_t> block(kByteScan);
  // Goes on where the word scan stopped, at 68 in a file long enough. Fewer than 3 bytes read
  // means the loop does not run. The block only finds candidates; the full test reads the stream
  // again, so a segment may begin near the block's end and run past it.
  int32_t count = ReadAt(s, pos, block.data(), kByteScan);
  for (int32_t i = 0; i <= count - 3; ++i)
    if (block[i] == 0xFF && block[i + 1] == 0xE1 && IsExifSegmentAt(s, pos + i)) return pos + i;
  return -1;
}

UString DecimalText(uint32_t value) { return AsciiToU(std::to_string(value)); }

// The TIFF structure of the segment, every read checked against its end.
class TiffData {
 public:
  // Keeps a view, not a copy: the bytes must stay in place and unchanged as long as this object is
  // used.
  TiffData(std::span<const uint8_t> bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

  // Compares with what remains after offset instead of adding the two, so huge values cannot wrap
  // round. With 100 bytes, offset 96 allows a count of 4 but not 5.
  bool Has(uint64_t offset, uint64_t count) const { return offset <= bytes_.size() && count <= bytes_.size() - offset; }
  // On failure v keeps what it had, so callers set it to 0 first. The same holds for U32.
  bool U16(uint64_t offset, uint32_t& v) const {
    if (!Has(offset, 2)) return false;
    const uint8_t* p = &bytes_[offset];
    v = bigEndian_ ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    return true;
  }
  bool U32(uint64_t offset, uint32_t& v) const {
    if (!Has(offset, 4)) return false;
    const uint8_t* p = &bytes_[offset];
    v = bigEndian_ ? (uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                   : (uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
    return true;
  }
  // An empty result may mean a count of 0 or a range outside the data; callers cannot tell which.
  std::span<const uint8_t> Bytes(uint64_t offset, uint64_t count) const {
    return Has(offset, count) ? bytes_.subspan(offset, count) : std::span<const uint8_t>();
  }
  bool BigEndian() const { return bigEndian_; }

 private:
  std::span<const uint8_t> bytes_;
  bool bigEndian_;
};

// One 12-byte directory entry.
struct Entry {
  // Held in 32 bits, though tag and type are 16-bit in the data, because U16 and U32 both write to
  // a 32-bit variable.
  uint32_t Tag = 0, Type = 0, Count = 0;
  uint64_t At = 0;     // of the entry in the TIFF data
  uint32_t Value = 0;  // BYTE and SHORT entries as such, anything else as a 32-bit value

  // Reads the value field as 32 bits whatever the entry's type; the result counts from the start
  // of the TIFF data.
  uint32_t Offset(const TiffData& t) const {
    uint32_t v = 0;
    t.U32(At + 8, v);
    return v;
  }
  // The entry's bytes: in the value field when they fit in 4, else at its offset; empty when
  // they lie outside the data or the count is above the text limit.
  std::span<const uint8_t> Data(const TiffData& t) const {
    // Count is taken as a number of bytes, which fits the one-byte types that texts are stored in.
    if (Count > kMaxTextBytes) return {};
    return Count <= 4 ? t.Bytes(At + 8, Count) : t.Bytes(Offset(t), Count);
  }
  // The rational at the entry's offset; false outside the data.
  bool Rational(const TiffData& t, uint32_t& n, uint32_t& d) const {
    // The denominator follows the numerator by 4 bytes. The sum is made in 64 bits, since an
    // offset close to 2^32 would otherwise wrap to the start of the data. When only the
    // denominator is outside, n has already been changed.
    uint32_t at = Offset(t);
    return t.U32(at, n) && t.U32(uint64_t(at) + 4, d);
  }
};

UString DecodeText(std::span<const uint8_t> bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
  // UTF-8 goes first because it can be recognised: bytes in a code page seldom form valid UTF-8 by
  // chance, while a code page accepts nearly anything. The ANSI code page of the system is thus
  // the fallback.
  UString text;
  if (!TryUtf8BufToUnicode(bytes, 0, static_cast<int64_t>(bytes.size()), text))
    text = MultiByteToUnicode(bytes, 0, static_cast<int64_t>(bytes.size()), CP_ACP);
  return TrimRightBlanks(text);
}

// True for an empty span as well.
bool IsCodePadding(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0 || b == ' '; });
}

// The comment's first 8 bytes name its character code: "ASCII" or nothing, padded with zeros
// (spaces from some cameras), or "UNICODE" and a zero for UTF-16 in the file's byte order.
UString UserCommentText(std::span<const uint8_t> bytes, bool bigEndian) {
  if (bytes.size() >= 8) {
    std::span<const uint8_t> code = bytes.first(8), rest = bytes.subspan(8);
    // After "ASCII" the 3 bytes left must be padding; without it all 8 must be. The span therefore
    // has 3 or 8 bytes, and pad[0] exists. A zero as its first byte is enough, whatever comes
    // after it.
    std::span<const uint8_t> pad = std::memcmp(code.data(), "ASCII", 5) == 0 ? code.subspan(5) : code;
    if (pad[0] == 0 || IsCodePadding(pad)) {
      // Cuts at the first zero, since DecodeText removes zeros only from the end and would keep
      // leftovers behind an earlier one.
      rest = rest.first(std::find(rest.begin(), rest.end(), 0) - rest.begin());
      return TrimRightBlanks(TrimSpaces(DecodeText(rest)));
    }
    if (std::memcmp(code.data(), "UNICODE\0", 8) == 0) {
      UString text;
      // An odd last byte is ignored. Units are copied one by one, so surrogate pairs come through
      // unchanged.
      for (size_t i = 0; i + 1 < rest.size(); i += 2) {
        char16_t c = bigEndian ? char16_t(rest[i] << 8 | rest[i + 1]) : char16_t(rest[i + 1] << 8 | rest[i]);
        if (c == 0) break;
        text += c;
      }
      return TrimRightBlanks(TrimSpaces(text));
    }
  }
  // Reached by fields under 8 bytes and by codes not recognised above; the whole field is then
  // text. "ASCIIHello there" comes here, as "Hel" is no padding, and loses its first five letters
  // to give "Hello there". A text of just "ASCII" stays.
  UString text = DecodeText(bytes);
  if (text.size() > 5 && text.starts_with(u"ASCII")) text.erase(0, 5);
  return TrimRightBlanks(TrimSpaces(text));
}

UString FractionText(uint32_t n, uint32_t d) {
  if (d == 1000000) return u"0";
  // Reduces only when the numerator divides the denominator: 10/1250 becomes 1/125, while 6/4 and
  // 50/1 stay as they are. The test for 0 also prevents a remainder by zero.
  if (n != 0 && d % n == 0) {
    d /= n;
    n = 1;
  }
  return DecimalText(n) + u"/" + DecimalText(d);
}

// Two decimals, and one trailing zero dropped: 2.80 gives 2.8, 4.00 gives 4.0.
UString TwoDecimalsText(uint32_t n, uint32_t d) {
  if (d == 0) return {};
  // Ample room: the largest quotient, 4294967295 over 1, takes 13 characters.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(n) / d);
  std::string s = buf;
  if (s.back() == '0') s.pop_back();
  return AsciiToU(s);
}

// The APEX shutter-speed value x: an exposure time of 1 / 2^x seconds.
UString ShutterSpeedText(int32_t n, int32_t d) {
  if (d == 0) return {};
  float x = static_cast<float>(static_cast<double>(n) / d);
  if (x >= 65535) return u"1 seconds";
  if (!(x <= 16000) || !(x >= -16000)) return {};
  // Up to 2^16000 needs the extended exponent range of long double.
  auto whole = [](long double value) -> std::string {
    // Where long double is no wider than double, large powers become infinite; the empty string
    // returned then makes the whole text empty.
    if (!std::isfinite(value)) return {};
    // The first call only measures, as 2^16000 has over 4,800 digits and no small fixed buffer
    // would do. The string gets one more character for the terminating zero, which is cut off
    // afterwards.
    int len = std::snprintf(nullptr, 0, "%.0Lf", value);
    if (len <= 0) return {};
    std::string digits(static_cast<size_t>(len) + 1, '\0');
    std::snprintf(digits.data(), digits.size(), "%.0Lf", value);
    digits.resize(static_cast<size_t>(len));
    return digits;
  };
  // Rounded to a whole number: x = 7 gives "1/128 seconds", and x = 6.906 gives 119.9 and so
  // "1/120 seconds".
  std::string denominator = whole(std::pow(2.0L, static_cast<long double>(x)));
  if (denominator.empty()) return {};
  // A negative value is an exposure of more than a second: "1/0" would be no time at all.
  if (denominator == "0") {
    // For x = -2 the power 0.25 prints as "0", so 2^2 is used and the text is "4 seconds". Between
    // -1 and 0 the power rounds to 1, and the text is "1/1 seconds".
    std::string seconds = whole(std::pow(2.0L, static_cast<long double>(-x)));
    return seconds.empty() ? UString() : AsciiToU(seconds) + u" seconds";
  }
  return u"1/" + AsciiToU(denominator) + u" seconds";
}

// Tags not listed are passed over. When a tag occurs twice the later entry wins, except for the
// user comment.
void StoreIfd0Entry(TExif& exif, const TiffData& t, const Entry& e) {
  switch (e.Tag) {
    case tagImageDescription: exif.ImageDescription = DecodeText(e.Data(t)); break;
    case tagMake: exif.Make = DecodeText(e.Data(t)); break;
    case tagModel: exif.Model = DecodeText(e.Data(t)); break;
    case tagOrientation:
      exif.Orientation = static_cast<uint8_t>(e.Value);
      exif.OrientationText = OrientationToText(exif.Orientation);
      break;
    case tagCopyright: exif.RightsNotice = DecodeText(e.Data(t)); break;
    case tagDateTime: exif.DateTime = DecodeText(e.Data(t)); break;
    case tagUserComment:
      // Only fills an empty field, so the first comment with any text wins here. One in the Exif
      // directory, read later, replaces it regardless.
      if (exif.UserComment.empty()) exif.UserComment = UserCommentText(e.Data(t), t.BigEndian());
      break;
    case tagXResolution:
    case tagYResolution: {
      // Only the first half of the rational, its numerator, is kept: 72/1 gives 72. An offset
      // outside the data leaves the field alone.
      uint32_t v = 0;
      if (t.U32(e.Offset(t), v))
        (e.Tag == tagXResolution ? exif.XResolution : exif.YResolution) = static_cast<int32_t>(v);
      break;
    }
    case tagSoftware: exif.Software = DecodeText(e.Data(t)); break;
    case tagArtist: exif.Artist = DecodeText(e.Data(t)); break;
    // Only noted here; ReadExifFrom follows it once IFD0 is finished. The cast to signed is undone
    // there, so large offsets survive.
    case tagExifIfd: exif.ExifIfdOffset = static_cast<int32_t>(e.Value); break;
    default: break;
  }
}

void StoreExifEntry(TExif& exif, const TiffData& t, const Entry& e) {
  // Shared by the rational cases below. Each uses them only when Rational succeeds, so a field
  // whose data lies outside the segment is not touched.
  uint32_t n = 0, d = 0;
  switch (e.Tag) {
    case tagDateTimeOriginal: exif.DateTimeOriginal = DecodeText(e.Data(t)); break;
    case tagDateTimeDigitized: exif.DateTimeDigitized = DecodeText(e.Data(t)); break;
    case tagUserComment: exif.UserComment = UserCommentText(e.Data(t), t.BigEndian()); break;
    case tagExposureTime:
      if (e.Rational(t, n, d)) exif.ExposureTime = FractionText(n, d) + u" seconds";
      break;
    case tagFocalLength:
      if (e.Rational(t, n, d)) exif.FocalLength = FractionText(n, d) + u" mm";
      break;
    case tagFNumber:
      if (e.Rational(t, n, d)) exif.FNumber = TwoDecimalsText(n, d);
      break;
    case tagShutterSpeed:
      // This rational is signed: the casts turn the 32 bits read back into negative numbers,
      // FFFFFFFF into -1, as long exposures need.
      if (e.Rational(t, n, d)) exif.ShutterSpeed = ShutterSpeedText(static_cast<int32_t>(n), static_cast<int32_t>(d));
      break;
    case tagAperture:
      if (e.Rational(t, n, d)) exif.Aperture = TwoDecimalsText(n, d);
      break;
    case tagMaxAperture:
      if (e.Rational(t, n, d)) exif.MaxAperture = TwoDecimalsText(n, d);
      break;
    case tagCompressedBitsPerPixel:
      if (e.Rational(t, n, d)) exif.CompressedBitsPerPixel = TwoDecimalsText(n, d);
      break;
    case tagExposureProgram:
      // Coded values are stored twice, as the number and as its text; the two must be set
      // together.
      exif.ExposureProgram = static_cast<uint8_t>(e.Value);
      exif.ExposureProgramText = ExposureProgramToText(exif.ExposureProgram);
      break;
    case tagExifImageWidth: exif.ExifImageWidth = static_cast<int32_t>(e.Value); break;
    case tagExifImageHeight: exif.ExifImageHeight = static_cast<int32_t>(e.Value); break;
    case tagMeteringMode:
      exif.MeteringMode = static_cast<uint8_t>(e.Value);
      exif.MeteringModeText = MeteringModeToText(exif.MeteringMode);
      break;
    case tagLightSource:
      exif.LightSource = static_cast<uint8_t>(e.Value);
      exif.LightSourceText = LightSourceToText(exif.LightSource);
      break;
    case tagFlash:
      exif.Flash = static_cast<uint8_t>(e.Value);
      exif.FlashText = FlashToText(exif.Flash);
      break;
    case tagISOSpeed: exif.ISOSpeed = static_cast<int16_t>(e.Value); break;
    default: break;
  }
}

// Up to the directory's entry count (0 is none); an entry with tag 0, or one that does not fit
// in the data, ends the directory.
void ReadDirectory(TExif& exif, const TiffData& t, uint32_t offset, Directory which) {
  uint32_t count = 0;
  // An offset outside the data ends here, with no entry stored.
  if (!t.U16(offset, count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    Entry e;
    // Two bytes of entry count come first, then 12 bytes per entry: in a directory at 8 the second
    // entry is at 22. The 64-bit sum cannot wrap for any 32-bit offset.
    e.At = uint64_t(offset) + 2 + uint64_t(i) * 12;
    // This one check covers all reads of the entry's own fields below; without it, taking element
    // [0] of the BYTE value could hit an empty span.
    if (!t.Has(e.At, 12)) break;
    t.U16(e.At, e.Tag);
    if (e.Tag == 0) break;
    t.U16(e.At + 2, e.Type);
    t.U32(e.At + 4, e.Count);
    if (e.Type == kTypeByte)
      e.Value = t.Bytes(e.At + 8, 1)[0];
    else if (e.Type == kTypeShort)
      t.U16(e.At + 8, e.Value);
    else
      t.U32(e.At + 8, e.Value);
    if (which == Directory::IFD0)
      StoreIfd0Entry(exif, t, e);
    else
      StoreExifEntry(exif, t, e);
  }
}

void ReadExifFrom(TExif& exif, TStream& s) {
  uint8_t soi[2];
  // FF D8 is the start-of-image marker; without it the stream is not taken for a JPEG and Valid is
  // not set.
  if (ReadAt(s, 0, soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return;
  int64_t at = FindExifSegment(s);
  if (at < 0) return;
  // Set as soon as the segment is found, so Valid may be true although no field could be read from
  // it.
  exif.Valid = true;
  // The segment length is big-endian in any JPEG, whatever byte order the TIFF data uses. It
  // counts its own two bytes but not the marker: a segment at 20 with length 4096 ends at 4118,
  // and its TIFF data, from 30, is 4,088 bytes.
  uint8_t length[2];
  ReadAt(s, at + 2, length, 2);
  // Offsets are followed only inside the segment.
  int64_t end = std::min(at + 2 + (length[0] << 8 | length[1]), s.GetSize());
  int64_t base = at + kTiffStart;
  // The TIFF header alone takes 8 bytes: the byte-order mark, a 16-bit number and the offset of
  // IFD0.
  if (end - base < 8) return;
  std::vector<uint8_t> tiff(static_cast<size_t>(end - base));
  // Shrinks the buffer to what was really read, a negative result counting as none, so that the
  // bounds checks never take unfilled bytes for data. The size must be tested again after it.
  tiff.resize(static_cast<size_t>(std::max(ReadAt(s, base, tiff.data(), static_cast<int32_t>(tiff.size())), 0)));
  if (tiff.size() < 8) return;
  // Any mark other than "MM" is read as little-endian.
  exif.BigEndian = tiff[0] == 'M' && tiff[1] == 'M';
  TiffData t(tiff, exif.BigEndian);
  uint32_t ifd0 = 0;
  t.U32(4, ifd0);
  ReadDirectory(exif, t, ifd0, Directory::IFD0);
  // An offset of 0 means there is no such directory. No other links are followed, so at most two
  // directories are read and offsets that point back cannot cause an endless loop.
  if (exif.ExifIfdOffset != 0) ReadDirectory(exif, t, static_cast<uint32_t>(exif.ExifIfdOffset), Directory::Exif);
}

}  // namespace

void ReadExif(TExif& exif, TStream& stream) {
  // Clears first, so that a TExif used before keeps nothing of the earlier picture.
  exif.Clear();
  Ref<TCachedReadStream> cache = MakeRef<TCachedReadStream>(&stream, kCacheBlock);
  // A plain pointer to a stream that ends with this function, which is why it is set back to null
  // below.
  exif.ReadStream = cache.get();
  try {
    ReadExifFrom(exif, *cache);
  } catch (const TCommonException&) {
    // A source that fails to read simply has no more metadata; what was read stays.
  }
  exif.ReadStream = nullptr;
}

// ---- coded values -------------------------------------------------------------------------------

UString OrientationToText(uint8_t value) {
  static const char16_t* const kTexts[] = {u"Normal",
                                           u"Mirrored",
                                           u"Rotated 180",
                                           u"Rotated 180, mirrored",
                                           u"Rotated 90 left, mirrored",
                                           u"Rotated 90 right",
                                           u"Rotated 90 right, mirrored",
                                           u"Rotated 90 left"};
  // Codes start at 1, so the index is one less: 6 gives "Rotated 90 right". 0 and anything above 8
  // are unknown.
  return value >= 1 && value <= 8 ? kTexts[value - 1] : u"Unknown";
}

UString ExposureProgramToText(uint8_t value) {
  static const char16_t* const kTexts[] = {u"Unknown",          u"Manual Control",   u"Normal Program",
                                           u"Aperture Priority", u"Shutter Priority", u"Creative Program",
                                           u"Action Program",    u"Portrait Mode",    u"Landscape Mode"};
  // Here codes start at 0 and are the index itself. The bound is written out, so it must change
  // together with the table.
  return value <= 8 ? kTexts[value] : u"Unknown";
}

UString MeteringModeToText(uint8_t value) {
  static const char16_t* const kTexts[] = {u"Unknown",    u"Average", u"Center Weighted Average", u"Spot",
                                           u"Multi Spot", u"Pattern", u"Partial",                 u"Other"};
  return value <= 7 ? kTexts[value] : u"Unknown";
}

UString LightSourceToText(uint8_t value) {
  // The codes have wide gaps, hence a switch in place of a table.
  switch (value) {
    case 1: return u"Daylight";
    case 2: return u"Flourescent";
    case 3: return u"Tungsten";
    case 10: return u"Flash";
    case 17: return u"Standard Light A";
    case 18: return u"Standard Light B";
    case 19: return u"Standard Light C";
    case 20: return u"D55";
    case 21: return u"D65";
    case 22: return u"D75";
    case 255: return u"Other";
    default: return u"Unknown";
  }
}

UString FlashToText(uint8_t value) {
  // Compares the whole byte, not its bits: 25 is 1 + 8 + 16, and every further combination to be
  // named needs a case of its own.
  switch (value) {
    case 1: return u"Flash";
    case 5: return u"Flash No Strobe";
    case 7: return u"Flash Strobe";
    case 25: return u"Flash (Auto)";
    default: return u"No Flash";
  }
}

}  // namespace qel
