// Walks the marker segments of a JPEG stream and hands out the ones a caller asks for, each with
// its own copy of the data; enumerates the Photoshop image-resource blocks of Adobe APP13
// segments. Segments and blocks outlive the parser and the stream they came from.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/SysObj.h"
#include "foundation/kvStream.h"
#include "foundation/zuExceptions.h"

namespace qel {

// The program's memory stream under the name the segment and block data go by.
class TMemoryStream2 : public TMemoryStream {
  QEL_CLASS(TMemoryStream2, TMemoryStream)
};

class EInvalidJPEGHeader : public TCommonException {
 public:
  EInvalidJPEGHeader() : TCommonException(UString(u"JPEG header is not valid")) {}
  const char* ClassName() const noexcept override { return "EInvalidJPEGHeader"; }
};

constexpr uint8_t kMarkerSOS = 0xDA;
constexpr uint8_t kMarkerEOI = 0xD9;
constexpr uint8_t kMarkerAPP1 = 0xE1;
constexpr uint8_t kMarkerAPP13 = 0xED;

// One bit per marker byte value.
using TJPEGMarkers = std::bitset<256>;

// A Photoshop image-resource block of an APP13 segment.
class TAdobeBlock : public TRefObject {
  QEL_CLASS(TAdobeBlock, TRefObject)

  static constexpr uint16_t kIPTCResource = 1028;

  TAdobeBlock();

  // Reads one block from the stream's position and leaves the position after its padding.
  // A data size larger than what the stream has left is cut to what it has.
  void LoadFromStream(TStream& stream);
  // Blocks are never written back: always an assertion failure.
  void SaveToStream(TStream& stream);

  std::string GetSignature() const { return Signature; }
  // The first 4 characters of the text.
  void SetSignature(std::string_view text);
  uint16_t GetTypeID() const { return TypeID; }
  void SetTypeID(uint16_t id) { TypeID = id; }
  std::string GetName() const { return Name; }
  void SetName(std::string_view name) { Name = name; }
  // Positioned at 0 after loading.
  TMemoryStream2* GetData() const { return Data.get(); }
  // Resource 1028 holding more than 4 bytes that begin with the IIM tag marker 0x1C.
  bool HasIPTCData() const;

  std::string Signature;  // 4 bytes, not examined
  uint16_t TypeID = 0;
  std::string Name;
  Ref<TMemoryStream2> Data;
};

// The blocks of one segment's data, from a start offset on. Reads through the data stream, so
// one enumeration at a time per segment.
class TAdobeApp13Enumerator : public TRefObject {
  QEL_CLASS(TAdobeApp13Enumerator, TRefObject)

  TAdobeApp13Enumerator(TMemoryStream2* data, int64_t startPos);

  // Drops the current block and reads the next one; false when fewer than 13 bytes are left.
  bool MoveNext();

  Ref<TAdobeBlock> Current;
  int64_t NextPos;
  Ref<TMemoryStream2> Source;

 protected:
  void Dispose() override;
};

// A segment as a caller may build one: its marker and its data without marker and length.
class TUserJPEGSegment : public TRefObject {
  QEL_CLASS(TUserJPEGSegment, TRefObject)

  explicit TUserJPEGSegment(uint8_t marker);

  TMemoryStream2* GetData() const { return Data.get(); }
  // The resource blocks after the Adobe header; none when the segment is not Adobe APP13.
  Ref<TAdobeApp13Enumerator> GetEnumerator() const;
  uint8_t GetMarkerNum() const { return MarkerNum; }
  // APP13 with more than 19 data bytes that begin "Photoshop 3.0" and a zero byte (header of 14
  // bytes) or "Adobe_Photoshop2.5:" (19 bytes).
  bool IsAdobeApp13(int32_t& headerLen) const;

  Ref<TMemoryStream2> Data;
  uint8_t MarkerNum;
};

// A segment found in a stream, with where it was.
class TFoundJPEGSegment : public TUserJPEGSegment {
  QEL_CLASS(TFoundJPEGSegment, TUserJPEGSegment)

  // The stream stands after the length field (after the marker for markers without one); the
  // data is copied from there.
  TFoundJPEGSegment(uint8_t marker, TStream& stream, int32_t dataLength);

  // Markers 00, 01 and D0..D9 have no length field.
  static bool HasLength(uint8_t marker) { return !(marker <= 0x01 || (marker >= 0xD0 && marker <= 0xD9)); }

  int64_t GetOffset() const { return Offset; }
  int64_t GetOffsetOfData() const { return Offset + 4; }
  int64_t GetTotalSize() const;

  int64_t Offset = 0;  // of the segment's FF marker byte
};

// Forward-only walk over the segments whose markers are wanted.
class TJPEGHeaderParser : public TRefObject {
  QEL_CLASS(TJPEGHeaderParser, TRefObject)

  // Starts at the stream's position, which must hold FF D8, else EInvalidJPEGHeader.
  // A stream handed over as a Ref is the parser's (and goes when it fails); a pointer is lent.
  TJPEGHeaderParser(RefOrBorrow<TStream> stream, const TJPEGMarkers& wanted);

  TFoundJPEGSegment* GetCurrent() const { return Current.get(); }
  TJPEGHeaderParser* GetEnumerator() { return this; }
  // The next wanted segment. The walk ends at the start of scan: behind it only the
  // end-of-image marker can be found, by searching the compressed data for FF D9. A stream that ends inside a segment
  // raises the stream's read error; a length field below 2 raises EInvalidJPEGHeader.
  bool MoveNext();

  Ref<TFoundJPEGSegment> Current;
  uint8_t CurrentMarker = 0;
  TJPEGMarkers Wanted;
  int64_t SavedPos = 0;
  int64_t StartPos = 0;
  RefOrBorrow<TStream> Stream;

 protected:
  void Dispose() override;

 private:
  // Looks for FF D9 from the position on; true with the position after it.
  bool FindEndOfImage();
  void EndWalk();
};

// The parser for the wanted markers, from the stream's position.
Ref<TJPEGHeaderParser> JPEGHeader(RefOrBorrow<TStream> stream, const TJPEGMarkers& wanted);

}  // namespace qel
