/*
 * Splits a JPEG stream into its marker segments and an Adobe APP13 segment into resource blocks.
 * JPEGHeader makes a parser whose MoveNext resumes at SavedPos, skips unwanted segments and copies
 * a wanted one into its own memory stream. GetEnumerator of that segment then walks the blocks
 * inside the copy, starting after the Adobe header. Both walks need MoveNext before Current holds
 * anything, and both keep their own position, so other reads of the same stream between two calls
 * don't disturb them.
 */
#include "imaging/TrvExifJpegUtils.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qel {

static constexpr const char* kUnitName = "TrvExifJpegUtils";

namespace {

constexpr char kPhotoshop3[] = "Photoshop 3.0";  // followed by a zero byte
constexpr char kPhotoshop25[] = "Adobe_Photoshop2.5:";
constexpr int32_t kNoBlocks = 2147483647;
constexpr int32_t kScanChunk = 65536;

bool StartsWith(std::span<const uint8_t> data, const void* prefix, size_t n) {
  return data.size() >= n && std::memcmp(data.data(), prefix, n) == 0;
}

// Fills data with exactly count bytes from the stream's position; a shortfall is the stream's
// read error.
void ReadInto(TMemoryStream2& data, TStream& stream, int64_t count) {
  // Leaves data untouched for a count of 0, so a caller that reuses data has to clear it first.
  if (count <= 0) return;
  data.SetSize(count);
  data.SetPosition(0);
  if (data.CopyFrom(stream, count) != count) throw EStreamReadError();
  data.SetPosition(0);
}

}  // namespace

// ---- TAdobeBlock --------------------------------------------------------------------------------

TAdobeBlock::TAdobeBlock() : Data(MakeRef<TMemoryStream2>()) {}

void TAdobeBlock::SetSignature(std::string_view text) { Signature = text.substr(0, 4); }

void TAdobeBlock::LoadFromStream(TStream& stream) {
  char sig[4];
  for (char& c : sig) c = static_cast<char>(stream.ReadByte());
  Signature.assign(sig, 4);
  TypeID = stream.ReadWordBE();
  // The name field, its length byte included, has an even size.
  uint8_t nameLen = stream.ReadByte();
  Name.assign(nameLen, '\0');
  if (stream.ReadBytes({reinterpret_cast<uint8_t*>(Name.data()), nameLen}, 0, nameLen) != nameLen)
    throw EStreamReadError();
  // An even name length makes the field odd once its length byte is added: length 0 gives 1 byte
  // and one pad byte is skipped, length 3 gives 4 bytes and none is.
  if (nameLen % 2 == 0) stream.SetPosition(stream.GetPosition() + 1);
  // Sizes from 0x80000000 up turn negative here and are clamped to 0. The inner max keeps the
  // upper bound at 0 or more even if the position is already past the end, since std::clamp needs
  // ordered bounds.
  int64_t size = static_cast<int32_t>(stream.ReadUInt32BE());
  // A size that claims more than the segment holds is cut to what is there.
  size = std::clamp<int64_t>(size, 0, std::max<int64_t>(stream.GetSize() - stream.GetPosition(), 0));
  Data->Clear();
  ReadInto(*Data, stream, size);
  if (size % 2 != 0) stream.SetPosition(stream.GetPosition() + 1);
}

void TAdobeBlock::SaveToStream(TStream&) { AssertFailed(std::string_view(), kUnitName, __LINE__); }

bool TAdobeBlock::HasIPTCData() const {
  std::span<const uint8_t> bytes = Data->Memory();
  return TypeID == kIPTCResource && bytes.size() > 4 && bytes[0] == 0x1C;
}

// ---- TAdobeApp13Enumerator ----------------------------------------------------------------------

TAdobeApp13Enumerator::TAdobeApp13Enumerator(TMemoryStream2* data, int64_t startPos)
    : NextPos(startPos), Source(Ref<TMemoryStream2>::Share(data)) {}

void TAdobeApp13Enumerator::Dispose() {
  Current.reset();
  Source.reset();
  inherited::Dispose();
}

bool TAdobeApp13Enumerator::MoveNext() {
  Current.reset();
  // A block takes 12 bytes before its data when the name is empty: 4 signature, 2 type, 2 name
  // field, 4 size. With 40 bytes in the source, a block at 27 is read and one at 28 is not.
  if (NextPos >= Source->GetSize() - 12) return false;
  Source->SetPosition(NextPos);
  Ref<TAdobeBlock> block = MakeRef<TAdobeBlock>();
  // If this throws, Current stays empty and NextPos still points at the same block.
  block->LoadFromStream(*Source);
  Current = std::move(block);
  NextPos = Source->GetPosition();
  return true;
}

// ---- segments -----------------------------------------------------------------------------------

TUserJPEGSegment::TUserJPEGSegment(uint8_t marker) : Data(MakeRef<TMemoryStream2>()), MarkerNum(marker) {}

bool TUserJPEGSegment::IsAdobeApp13(int32_t& headerLen) const {
  headerLen = 0;
  std::span<const uint8_t> bytes = Data->Memory();
  if (MarkerNum != kMarkerAPP13 || bytes.size() <= 19) return false;
  if (StartsWith(bytes, kPhotoshop3, sizeof kPhotoshop3))  // the zero byte is part of the array
    headerLen = 14;
  else if (StartsWith(bytes, kPhotoshop25, sizeof kPhotoshop25 - 1))
    headerLen = 19;
  return headerLen != 0;
}

Ref<TAdobeApp13Enumerator> TUserJPEGSegment::GetEnumerator() const {
  int32_t headerLen;
  if (!IsAdobeApp13(headerLen)) headerLen = kNoBlocks;
  return MakeRef<TAdobeApp13Enumerator>(Data.get(), headerLen);
}

TFoundJPEGSegment::TFoundJPEGSegment(uint8_t marker, TStream& stream, int32_t dataLength)
    : TUserJPEGSegment(marker) {
  int64_t pos = stream.GetPosition();
  if (!HasLength(marker)) {
    Offset = pos - 2;
    return;
  }
  // Back over FF, the marker and the 2 length bytes: data at position 6 gives offset 2. With fill
  // bytes before the marker, this is the FF right in front of it.
  Offset = pos - 4;
  ReadInto(*Data, stream, dataLength);
}

int64_t TFoundJPEGSegment::GetTotalSize() const { return Data->GetSize() + (HasLength(MarkerNum) ? 4 : 2); }

// ---- TJPEGHeaderParser --------------------------------------------------------------------------

TJPEGHeaderParser::TJPEGHeaderParser(RefOrBorrow<TStream> stream, const TJPEGMarkers& wanted)
    : Wanted(wanted), Stream(std::move(stream)) {
  QEL_ASSERT(Stream.get() != nullptr, "");
  StartPos = Stream->GetPosition();
  uint8_t soi[2];
  if (Stream->ReadBytes(soi, 0, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) throw EInvalidJPEGHeader();
  SavedPos = StartPos + 2;
}

void TJPEGHeaderParser::Dispose() {
  Current.reset();
  EndWalk();
  inherited::Dispose();
}

void TJPEGHeaderParser::EndWalk() {
  Stream.reset();
}

bool TJPEGHeaderParser::MoveNext() {
  Current.reset();
  if (!Stream || CurrentMarker == kMarkerEOI) return false;
  // EndWalk may free the stream behind s, so s isn't used after that call.
  TStream& s = *Stream;
  s.SetPosition(SavedPos);
  uint8_t marker = 0;
  while (s.ReadByte() == 0xFF) {
    do marker = s.ReadByte();
    while (marker == 0xFF);
    int32_t length = 0;
    if (TFoundJPEGSegment::HasLength(marker)) {
      length = s.ReadWordBE();
      if (length < 2) throw EInvalidJPEGHeader();
      // The length field counts its own 2 bytes: 18 means 16 bytes of data.
      length -= 2;
    }
    if (Wanted.test(marker)) {
      Current = MakeRef<TFoundJPEGSegment>(marker, s, length);
      CurrentMarker = marker;
      SavedPos = s.GetPosition();
      return true;
    }
    if (marker == kMarkerEOI) break;
    s.SetPosition(s.GetPosition() + length);
    // Compressed data follows; an FF in it is not a marker prefix.
    if (marker == kMarkerSOS) break;
  }
  // The marker is SOS here when the scan header was skipped as unwanted; the position is then at
  // the first compressed byte.
  if (marker == kMarkerSOS && Wanted.test(kMarkerEOI)) {
    if (FindEndOfImage()) {
      Current = MakeRef<TFoundJPEGSegment>(kMarkerEOI, s, 0);
      CurrentMarker = kMarkerEOI;
      return true;
    }
    s.SetPosition(s.GetSize());
  }
  // Nothing wanted is left; later calls answer false at once.
  EndWalk();
  return false;
}

bool TJPEGHeaderParser::FindEndOfImage() {
  TStream& s = *Stream;
  int64_t start = s.GetPosition();
  // Gives the offset just after D9, counted from where the search began: for 12 FF D9 it is 3.
  // prevFF survives between calls, so a pair split across two chunks is found.
  auto scan = [](std::span<const uint8_t> bytes, int64_t base, bool& prevFF) -> int64_t {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (prevFF && bytes[i] == kMarkerEOI) return base + static_cast<int64_t>(i) + 1;
      prevFF = bytes[i] == 0xFF;
    }
    return -1;
  };
  bool prevFF = false;
  int64_t end = -1;
  if (auto* mem = As<TMemoryStream2>(&s)) {
    end = scan(mem->Memory().subspan(static_cast<size_t>(start)), 0, prevFF);
  } else {
    std::vector<uint8_t> chunk(kScanChunk);
    for (int64_t base = 0; end < 0;) {
      int32_t got = s.ReadBytes(chunk, 0, kScanChunk);
      if (got <= 0) break;
      end = scan(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(got)), base, prevFF);
      base += got;
    }
  }
  if (end < 0) return false;
  s.SetPosition(start + end);
  return true;
}

Ref<TJPEGHeaderParser> JPEGHeader(RefOrBorrow<TStream> stream, const TJPEGMarkers& wanted) {
  return MakeRef<TJPEGHeaderParser>(std::move(stream), wanted);
}

}  // namespace qel
