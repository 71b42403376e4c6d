/*
 * Builds typed values, text and bulk copies on top of the two virtual transfers ReadBytes and
 * WriteBytes, so a subclass supplies those together with its position and size. The memory and
 * string streams share one set of templates that work on references to their Data, Size and
 * Position. A write grows the buffer first and then stores; a copy from a source of known size
 * reserves the whole amount and reads straight into it. Block transfers report a shortfall through
 * their count, typed ones by throwing. The file hooks hold failing routines until others are
 * assigned.
 */
#include "foundation/kvStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/kvBaseUtils.h"

namespace qel {

static constexpr const char* kUnitName = "kvStream";

namespace {

constexpr int32_t kCopyBlock = 32768;
// Must stay a multiple of 4: WriteUnicodeChars puts two bytes per character in a block of this
// size, and ReadUnicodeChars uses half of it, which must be even too or a character would be split
// between two reads.
constexpr int32_t kTextBlock = 2048;

void ReadExactly(TStream& s, uint8_t* buf, int32_t n) {
  // A short read is not retried, and the bytes it did take are not put back, so after the
  // exception the stream may stand in the middle of a value.
  if (s.ReadBytes({buf, static_cast<size_t>(n)}, 0, n) != n) throw EStreamReadError();
}

void WriteExactly(TStream& s, const uint8_t* buf, int32_t n) {
  if (s.WriteBytes({buf, static_cast<size_t>(n)}, 0, n) != n) throw EStreamWriteError();
}

// Start (1-based, below 1 is 1) and count cut to the text's length: the 0-based first index and
// the count, or a count of 0 or less when nothing is left.
std::pair<int64_t, int64_t> ClampRange(size_t length, int64_t start, int64_t count) {
  if (start < 1) start = 1;
  // With length 10, start 8 and count 5 the room is 10 - 7 = 3 and the result is {7, 3}. Start 12
  // leaves a room of -1, which the callers' loops treat as nothing to do.
  int64_t room = static_cast<int64_t>(length) - (start - 1);
  return {start - 1, std::min(count, room)};
}

// ---- the storage shared by the memory and string streams ------------------------------------
// Buf is the byte array or the 8-bit string; its length is the capacity.

template <class Buf>
uint8_t* BytesOf(Buf& data) {
  return reinterpret_cast<uint8_t*>(data.data());
}

// Geometric growth keeps repeated small writes cheap: 16, 32, 48, 112, ... 304, 608, 1216 ...
int64_t GrownCapacity(int64_t capacity, int64_t wanted) {
  while (capacity < wanted) capacity += capacity > 256 ? capacity : capacity > 32 ? 64 : 16;
  return capacity;
}

// On success size is already raised to newSize although the new bytes are not written yet, so the
// caller has to fill them or set size back. On failure data and size are as before.
template <class Buf>
bool GrowBuffer(Buf& data, int64_t& size, int64_t newSize) {
  // The limit applies to the size asked for, not to the capacity, which the doubling may carry
  // beyond it.
  if (newSize > kMaxMemoryStreamSize) return false;
  int64_t capacity = static_cast<int64_t>(data.size());
  int64_t grown = GrownCapacity(capacity, newSize);
  if (grown > capacity) {
    try {
      data.resize(static_cast<size_t>(grown));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  size = std::max(size, newSize);
  return true;
}

// A positive size; the buffer becomes exactly that long when resize is asked for.
template <class Buf>
void SetBufferSize(Buf& data, int64_t& size, int64_t& position, int64_t newSize, bool resize) {
  if (newSize > kMaxMemoryStreamSize) throw EStreamError();
  if (resize) {
    try {
      data.resize(static_cast<size_t>(newSize));
    } catch (const std::bad_alloc&) {
      throw EStreamError();
    }
  }
  size = newSize;
  // A cut below the current position pulls the position back to the new end, which keeps Position
  // <= Size.
  position = std::min(position, size);
}

// With size 10, position -3 becomes 0 and 25 becomes 10, so a seek past the end cannot leave a gap
// before the next write.
int64_t ClampPosition(int64_t p, int64_t size) { return std::clamp<int64_t>(p, 0, size); }

template <class Buf>
void ClearBuffer(Buf& data, int64_t& size, int64_t& position) {
  // Swapping with an empty buffer gives the storage back; clear() alone would keep the capacity.
  Buf().swap(data);
  size = 0;
  position = 0;
}

// Room in the caller's buffer after offset (a negative offset counts as 0); 0 past its end.
int64_t RoomAfter(size_t length, int32_t& offset) {
  // The corrected offset goes back through the reference, because the caller adds it to the buffer
  // pointer afterwards.
  if (offset < 0) offset = 0;
  return static_cast<size_t>(offset) >= length ? 0 : static_cast<int64_t>(length) - offset;
}

template <class Buf>
int32_t ReadFromBuffer(Buf& data, int64_t size, int64_t& position, std::span<uint8_t> buffer,
                       int32_t offset, int32_t count) {
  // The smallest of the three limits wins: with count 100, 40 bytes of room in the caller's buffer
  // and 25 bytes left in the stream, 25 are moved. A negative count falls out in the next test.
  int64_t n = std::min({static_cast<int64_t>(count), RoomAfter(buffer.size(), offset), size - position});
  if (n <= 0) return 0;
  std::memmove(buffer.data() + offset, BytesOf(data) + position, static_cast<size_t>(n));
  position += n;
  return static_cast<int32_t>(n);
}

template <class Buf>
int32_t WriteToBuffer(Buf& data, int64_t& size, int64_t& position, std::span<const uint8_t> buffer,
                      int32_t offset, int32_t count) {
  // A count beyond the caller's buffer is cut, so a wrong count can never read past it.
  int64_t n = std::min(static_cast<int64_t>(count), RoomAfter(buffer.size(), offset));
  if (n <= 0) return 0;
  // Growth is needed only past the end: at position 10 of 12, writing 2 bytes overwrites in place,
  // while writing 5 raises the size to 15. When growth fails nothing is stored and the position
  // stays.
  if (position + n > size && !GrowBuffer(data, size, position + n)) return 0;
  std::memmove(BytesOf(data) + position, buffer.data() + offset, static_cast<size_t>(n));
  position += n;
  size = std::max(size, position);
  return static_cast<int32_t>(n);
}

// Copy from a source of known size straight into the buffer: readInto(count) delivers up to
// count bytes at data[position] and answers how many arrived.
template <class Buf, class ReadInto>
int64_t CopyIntoBuffer(Buf& data, int64_t& size, int64_t& position, TStream& source, int64_t count,
                       ReadInto readInto) {
  count = std::min(count, source.GetSize() - source.GetPosition());
  if (count <= 0) return 0;
  int64_t oldSize = size;
  // Comparing with the distance to the limit avoids adding a huge count to position. The growth
  // must come before readInto, which fetches the buffer's address itself and so sees the moved
  // storage.
  if (count > kMaxMemoryStreamSize - position || !GrowBuffer(data, size, position + count))
    throw EStreamWriteError();
  int64_t got = std::clamp<int64_t>(readInto(count), 0, count);
  if (got < count) {
    // Only bytes that really arrived become part of the stream.
    size = std::max(oldSize, position + got);
    // Position 100, size 100 and count 50 with 30 bytes arriving: size was raised to 150 by the
    // growth, is set back to 130, and position becomes 130 before the exception leaves.
    position += got;
    throw EStreamReadError();
  }
  position += got;
  return got;
}

}  // namespace

// ---- TStream ----------------------------------------------------------------------------------

int64_t TStream::Remaining() { return GetSize() - GetPosition(); }

void TStream::LoadFromStream(TStream& source) {
  Clear();
  int64_t remembered = source.GetPosition();
  try {
    // Loading starts at the source's beginning wherever it stood; both exits below put its
    // position back.
    source.SetPosition(0);
    int64_t n = source.GetSize();
    if (n == -1) {
      CopyFrom(source, std::numeric_limits<int64_t>::max());
    } else {
      // Setting the size in advance lets a memory or string stream allocate once instead of
      // growing block by block.
      SetSize(n);
      if (CopyFrom(source, n) != n) throw EStreamError();
    }
  } catch (...) {
    source.SetPosition(remembered);
    SetPosition(0);
    throw;
  }
  source.SetPosition(remembered);
  SetPosition(0);
}

// TMemoryStream and TStringStream must override this: their SetSize calls Clear for a size of 0,
// so with this version the two would call each other without end.
void TStream::Clear() {
  SetPosition(0);
  SetSize(0);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  uint8_t buf[kCopyBlock];
  int64_t total = 0;
  while (count > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(count, kCopyBlock));
    int32_t got = source.ReadBytes(buf, 0, want);
    // A short read does not end the copy, only one that delivers nothing, so a source that hands
    // out its data in pieces is still copied up to count.
    if (got <= 0) break;
    int32_t written = WriteBytes(buf, 0, got);
    total += std::max(written, 0);
    count -= got;
    // The bytes of earlier blocks and the written part of this one stay in the stream when this
    // throws.
    if (written != got) throw EStreamWriteError();
  }
  return total;
}

int32_t TStream::Write(std::span<const uint8_t> buffer, int32_t count) { return WriteBytes(buffer, 0, count); }

int32_t TStream::Read(std::span<uint8_t> buffer, int32_t count) { return ReadBytes(buffer, 0, count); }

uint8_t TStream::ReadByte() {
  uint8_t b;
  ReadExactly(*this, &b, 1);
  return b;
}

uint16_t TStream::ReadWord() {
  uint8_t b[2];
  ReadExactly(*this, b, 2);
  // Bytes 34 12 (hex) give 0x1234 here; ReadWordBE gives 0x3412 for them.
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint16_t TStream::ReadWordBE() {
  uint8_t b[2];
  ReadExactly(*this, b, 2);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

// The cast reinterprets the 16 bits as signed: bytes FF FE give -2.
int16_t TStream::ReadSmallIntBE() { return static_cast<int16_t>(ReadWordBE()); }

uint32_t TStream::ReadUInt32() {
  uint8_t b[4];
  ReadExactly(*this, b, 4);
  return ReadUInt32LE(b, 0);
}

int32_t TStream::ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }

uint32_t TStream::ReadUInt32BE() {
  uint8_t b[4];
  ReadExactly(*this, b, 4);
  // The qualifier is needed, since inside the class the plain name finds this member instead of
  // the free function.
  return qel::ReadUInt32BE(b, 0);
}

int64_t TStream::ReadInt64() {
  uint8_t b[8];
  ReadExactly(*this, b, 8);
  return static_cast<int64_t>(ReadUInt64LE(b, 0));
}

float TStream::ReadSingle() {
  uint8_t b[4];
  ReadExactly(*this, b, 4);
  return ReadSingleLE(b, 0);
}

void TStream::WriteByte(uint8_t v) { WriteExactly(*this, &v, 1); }

void TStream::WriteWord(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  WriteExactly(*this, b, 2);
}

void TStream::WriteUInt32(uint32_t v) { WriteInt32(static_cast<int32_t>(v)); }

void TStream::WriteInt32(int32_t v) {
  uint8_t b[4];
  WriteInt32LE(b, 0, v);
  WriteExactly(*this, b, 4);
}

void TStream::WriteSingle(float v) {
  uint8_t b[4];
  WriteSingleLE(b, 0, v);
  WriteExactly(*this, b, 4);
}

void TStream::WriteAnsiString(std::string_view s) { WriteAnsiChars(s, 1, static_cast<int64_t>(s.size())); }

void TStream::WriteAnsiChars(std::string_view s, int64_t start, int64_t count) {
  auto [first, left] = ClampRange(s.size(), start, count);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + first;
  while (left > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kTextBlock));
    WriteExactly(*this, p, n);
    p += n;
    left -= n;
  }
}

void TStream::WriteUnicodeString(UStringView s) { WriteUnicodeChars(s, 1, static_cast<int64_t>(s.size())); }

void TStream::WriteUnicodeChars(UStringView s, int64_t start, int64_t count) {
  auto [first, left] = ClampRange(s.size(), start, count);
  uint8_t buf[kTextBlock];
  const char16_t* p = s.data() + first;
  while (left > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kTextBlock / 2));
    for (int32_t i = 0; i < n; ++i) {
      // Splitting each character by shifts gives low byte first whatever the byte order of the
      // machine.
      buf[2 * i] = static_cast<uint8_t>(p[i]);
      buf[2 * i + 1] = static_cast<uint8_t>(p[i] >> 8);
    }
    WriteExactly(*this, buf, 2 * n);
    p += n;
    left -= n;
  }
}

int64_t TStream::ReadAnsiChars(std::string& s, int64_t start, int64_t count) {
  auto [first, left] = ClampRange(s.size(), start, count);
  int64_t stored = 0;
  while (left > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(left, kTextBlock));
    int32_t got = Read({BytesOf(s) + first + stored, static_cast<size_t>(want)}, want);
    if (got <= 0) break;
    stored += got;
    left -= got;
    // A short block is taken as the end of the data, unlike in CopyFrom, which goes on until
    // nothing arrives.
    if (got < want) break;
  }
  return stored;
}

int64_t TStream::ReadUnicodeChars(UString& s, int64_t start, int64_t count) {
  auto [first, left] = ClampRange(s.size(), start, count);
  // From here on left counts bytes, while stored and the result count characters.
  left = std::max<int64_t>(left, 0) * 2;
  uint8_t buf[kTextBlock / 2];
  int64_t stored = 0;
  while (left > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(left, sizeof buf));
    int32_t got = Read(buf, want);
    if (got <= 0) break;
    // An odd last byte is consumed but not stored: 5 bytes give 2 characters. Since want is even,
    // an odd count is always a short one, so the loop ends below and later characters cannot be
    // shifted by a byte.
    for (int32_t i = 0; i + 1 < got; i += 2)
      s[static_cast<size_t>(first + stored + i / 2)] = static_cast<char16_t>(buf[i] | buf[i + 1] << 8);
    stored += got / 2;
    left -= got;
    if (got < want) break;
  }
  return stored;
}

// ---- TMemoryStream ----------------------------------------------------------------------------

void TMemoryStream::Dispose() {
  Clear();
  inherited::Dispose();
}

bool TMemoryStream::Grow(int64_t newSize) { return GrowBuffer(Data, Size, newSize); }

int64_t TMemoryStream::GetPosition() { return Position; }

void TMemoryStream::SetPosition(int64_t position) { Position = ClampPosition(position, Size); }

int64_t TMemoryStream::GetSize() { return Size; }

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize <= 0) return Clear();
  // Shrinking, or growing within the capacity, leaves the storage alone; otherwise the buffer
  // becomes exactly newSize long.
  SetBufferSize(Data, Size, Position, newSize, Capacity() < newSize);
}

void TMemoryStream::Clear() { ClearBuffer(Data, Size, Position); }

int64_t TMemoryStream::CopyFrom(TStream& source, int64_t count) {
  // Without a known size nothing can be reserved in advance, so the block copy runs and each write
  // grows the buffer as needed.
  if (source.GetSize() < 0) return inherited::CopyFrom(source, count);
  return CopyIntoBuffer(Data, Size, Position, source, count, [&](int64_t n) -> int64_t {
    return source.ReadBytes({Data.data() + Position, static_cast<size_t>(n)}, 0, static_cast<int32_t>(n));
  });
}

int32_t TMemoryStream::ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  return ReadFromBuffer(Data, Size, Position, buffer, offset, count);
}

int32_t TMemoryStream::WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  return WriteToBuffer(Data, Size, Position, buffer, offset, count);
}

// ---- TStringStream ----------------------------------------------------------------------------

TStringStream::TStringStream(std::string s) : Size(static_cast<int64_t>(s.size())), Data(std::move(s)) {}

void TStringStream::Dispose() {
  Clear();
  inherited::Dispose();
}

bool TStringStream::Grow(int64_t newSize) { return GrowBuffer(Data, Size, newSize); }

int64_t TStringStream::GetPosition() { return Position; }

void TStringStream::SetPosition(int64_t position) { Position = ClampPosition(position, Size); }

int64_t TStringStream::GetSize() { return Size; }

void TStringStream::SetSize(int64_t newSize) {
  if (newSize <= 0) return Clear();
  // Unlike the memory stream this compares with Size, so any growth sets the string to exactly
  // newSize: at size 10 with capacity 16, asking for 12 cuts the capacity to 12.
  SetBufferSize(Data, Size, Position, newSize, Size < newSize);
}

void TStringStream::Clear() { ClearBuffer(Data, Size, Position); }

int64_t TStringStream::CopyFrom(TStream& source, int64_t count) {
  if (source.GetSize() < 0) return inherited::CopyFrom(source, count);
  // ReadAnsiChars counts from 1, hence Position + 1. It never lengthens the string, so it depends
  // on the growth done before the call.
  return CopyIntoBuffer(Data, Size, Position, source, count,
                        [&](int64_t n) { return source.ReadAnsiChars(Data, Position + 1, n); });
}

int32_t TStringStream::ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  return ReadFromBuffer(Data, Size, Position, buffer, offset, count);
}

int32_t TStringStream::WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  return WriteToBuffer(Data, Size, Position, buffer, offset, count);
}

// ---- file hooks -------------------------------------------------------------------------------

Ref<TStream> UnassignedReadFile(const UString&) {
  AssertFailed("ReadFile hook not assigned: the program must include zuFileStream", kUnitName, 181);
}

Ref<TStream> UnassignedWriteFile(const UString&, bool) {
  AssertFailed("WriteFile hook not assigned: the program must include zuFileStream", kUnitName, 187);
}

// Both pointers start with constant values, so they are set before any dynamic initialiser runs
// and a start-up assignment elsewhere is not overwritten.
TReadFileFunc ReadFile = UnassignedReadFile;
TWriteFileFunc WriteFile = UnassignedWriteFile;

bool ReadFileBytes(const UString& fileName, TByteDynArray& bytes) {
  Ref<TStream> stream = ReadFile(fileName);
  if (!stream) return false;
  int64_t size = stream->GetSize();
  // One read carries at most a 32-bit count; a size that is not known cannot be read this way.
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) return false;
  bytes.resize(static_cast<size_t>(size));
  // After a short read the result is false, but bytes keeps its full new length; when nothing
  // opens or the size is refused, bytes is left untouched.
  return stream->Read(bytes, static_cast<int32_t>(size)) == size;
}

}  // namespace qel
