/*
 * Wraps one stream in another: a bounded window, an in-memory mirror filled on demand, and a keyed
 * XOR layer; it also fetches a key from the environment. Each wrapper holds its source in Src and
 * clips buffer requests with FitToBuffer before touching it. The window and the XOR layer keep no
 * position of their own, so moving the source moves them too, while the mirror has its own
 * position and seeks the source before each load. Dispose lets go of Src before the base class is
 * disposed.
 */
#include "foundation/kvStreamUtils.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/os/environment.h"

namespace qel {

static constexpr const char* kUnitName = "kvStreamUtils";

// Corrects offset in place, so the caller must go on with the adjusted value. In a 10-byte buffer,
// offset 8 with count 5 gives 2, and offset -3 becomes 0 with count 5 kept. A negative count comes
// back negative unless the offset is past the end, which is why callers test for count <= 0.
int32_t FitToBuffer(size_t bufferLength, int32_t& offset, int32_t count) {
  if (offset < 0) offset = 0;
  if (static_cast<size_t>(offset) >= bufferLength) return 0;
  return static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(bufferLength - offset)));
}

// ---- TPartialStream ---------------------------------------------------------------------------

TPartialStream::TPartialStream(RefOrBorrow<TStream> source, int64_t offset, int64_t size) {
  QEL_ASSERT(source.get() != nullptr, "");
  int64_t available = source->GetSize();
  // Written so that no sum can overflow: a huge offset or size from a damaged directory is refused.
  if (offset < 0 || size < 0 || available < 0 || offset > available - size)
    throw EStreamError("Insufficient Source Size");
  // The source is taken over only once the range is accepted. SetPosition below works through Src,
  // Offset and Size, so all three must be set before it.
  Src = std::move(source);
  Offset = offset;
  Size = size;
  SetProgress({}, 0);
  SetPosition(0);
}

void TPartialStream::Dispose() {
  Src.reset();
  inherited::Dispose();
}

// Also allocates ChunkBuffer, which CopyFrom reads into, so the constructor calls this even though
// it has no method to install. With a method, a chunk size of 100 becomes 256; without one the
// argument is ignored.
void TPartialStream::SetProgress(TStreamProgress method, int32_t chunkSize) {
  Progress = method;
  Chunk = method ? std::clamp(chunkSize, kMinChunkSize, kMaxChunkSize) : kDefaultChunkSize;
  ChunkBuffer.assign(static_cast<size_t>(Chunk), 0);
}

void TPartialStream::CallProgress() {
  if (Progress) Progress(this);
}

int64_t TPartialStream::GetPosition() { return Src->GetPosition() - Offset; }

void TPartialStream::SetPosition(int64_t position) {
  if (position < 0 || position > Size) throw EStreamError("Incorrect Position");
  Src->SetPosition(Offset + position);
}

int64_t TPartialStream::GetSize() { return Size; }

void TPartialStream::SetSize(int64_t) { throw EStreamError("Stream Cannot be resized"); }

// The loop shared by ReadBytes and WriteBytes; `move` transfers up to n bytes at the given buffer
// index and returns how many went through. At position 900 of a 1000-byte window, a request for
// 300 bytes becomes a single move of 100 with the default chunk, and 100 is returned.
template <class Move>
int32_t TPartialStream::ByChunks(size_t bufferLength, int32_t offset, int32_t count, Move move) {
  count = FitToBuffer(bufferLength, offset, count);
  int64_t pos = GetPosition();
  // A source moved outside the window by someone else gives nothing rather than foreign bytes.
  if (count <= 0 || pos < 0) return 0;
  int32_t left = count;
  while (left > 0 && pos < Size) {
    auto n = static_cast<int32_t>(std::min<int64_t>({left, Size - pos, Chunk}));
    // A negative result counts as nothing moved and one above n as n, so offset, pos and left stay
    // within the request. A short move does not end the loop; only an empty one does.
    int32_t got = std::clamp(move(offset, n), 0, n);
    CallProgress();
    if (got == 0) break;
    offset += got;
    pos += got;
    left -= got;
  }
  return count - left;
}

int32_t TPartialStream::ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  return ByChunks(buffer.size(), offset, count, [&](int32_t at, int32_t n) { return Src->ReadBytes(buffer, at, n); });
}

int32_t TPartialStream::WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  return ByChunks(buffer.size(), offset, count, [&](int32_t at, int32_t n) { return Src->WriteBytes(buffer, at, n); });
}

// Writes at the source's current position without seeking, so the stream passed in must not share
// Src: reading it would shift where the next chunk lands. A negative count, or a window already at
// its end, copies nothing and returns 0.
int64_t TPartialStream::CopyFrom(TStream& source, int64_t count) {
  int64_t pos = GetPosition();
  if (pos < 0 || pos > Size) return 0;
  count = std::min(count, Size - pos);
  int64_t total = 0;
  while (count > 0) {
    auto want = static_cast<int32_t>(std::min<int64_t>(count, Chunk));
    int32_t got = source.ReadBytes(ChunkBuffer, 0, want);
    if (got <= 0) break;
    CallProgress();
    int32_t written = Src->WriteBytes(ChunkBuffer, 0, got);
    // Bytes already read from the other stream cannot be handed back, so a partial write raises an
    // error instead of returning a smaller total.
    if (written < got) throw EStreamWriteError();
    CallProgress();
    total += written;
    count -= got;
  }
  return total;
}

// ---- TCachedReadStream ------------------------------------------------------------------------

TCachedReadStream::TCachedReadStream(RefOrBorrow<TStream> source, int32_t blockSize) {
  QEL_ASSERT(source.get() != nullptr, "");
  QEL_ASSERT(blockSize >= 1, "");
  Src = std::move(source);
  Block = std::max(blockSize, kMinBlockSize);
}

void TCachedReadStream::Dispose() {
  Src.reset();
  inherited::Dispose();
}

int32_t TCachedReadStream::LoadedInBlock(int64_t i) const {
  return i >= 0 && i < static_cast<int64_t>(BlockTable.size()) ? BlockTable[static_cast<size_t>(i)] : 0;
}

// Capacity is kept a multiple of Block, with one BlockTable entry per block. With 64-byte blocks
// and a 300-byte source, n = 200 doubles 64 to 256 and gives 4 entries; n = 300 would reach 512
// but is held to 320, which gives 5.
void TCachedReadStream::EnsureCapacity(int64_t n) {
  if (CacheCapacity >= n) return;
  int64_t capacity = CacheCapacity == 0 ? Block : CacheCapacity;
  while (capacity < n) capacity *= 2;
  // Doubling past the source's last block would only hold zeros; stopping there lets a source
  // of up to the memory stream's limit be mirrored whole.
  auto wholeBlocks = [this](int64_t bytes) { return (bytes + Block - 1) / Block * Block; };
  capacity = std::min(capacity, std::max(wholeBlocks(Src->GetSize()), wholeBlocks(n)));
  // The inherited call resizes the memory; this class's own SetSize would resize the source
  // instead.
  inherited::SetSize(capacity);
  CacheCapacity = capacity;
  BlockTable.resize(static_cast<size_t>((capacity - 1) / Block + 1), 0);
}

// Grows the memory first so that the new position lies inside it. Nothing is loaded here; that
// waits for ReadBytes.
void TCachedReadStream::SetPosition(int64_t position) {
  position = std::min(position, Src->GetSize());
  EnsureCapacity(position);
  inherited::SetPosition(position);
}

int64_t TCachedReadStream::GetSize() { return Src->GetSize(); }

void TCachedReadStream::SetSize(int64_t newSize) { Src->SetSize(newSize); }

// The table must be emptied along with the memory, or blocks would still count as loaded and reads
// would skip fetching them again.
void TCachedReadStream::Clear() {
  inherited::Clear();
  CacheCapacity = 0;
  BlockTable.clear();
}

void TCachedReadStream::LoadBlock(int64_t b, int32_t upTo) {
  // A reference into BlockTable, so the table must not be resized while this loop runs.
  int32_t& loaded = BlockTable[static_cast<size_t>(b)];
  // A source may give fewer bytes per call than asked; a block is complete only when the source
  // stops giving.
  while (loaded < upTo) {
    int64_t at = b * Block + loaded;
    Src->SetPosition(at);
    // Asks for the whole rest of the block, not just up to `upTo`, so later reads nearby find it
    // loaded. The span fits even for the source's last block because capacity is in whole blocks.
    int32_t want = Block - loaded;
    int32_t got = Src->ReadBytes(std::span<uint8_t>(Data).subspan(static_cast<size_t>(at), static_cast<size_t>(want)), 0, want);
    if (got <= 0) break;
    loaded += std::min(got, want);
  }
}

int32_t TCachedReadStream::ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  count = FitToBuffer(buffer.size(), offset, count);
  if (count <= 0) return 0;
  int64_t end = Position + count;
  int64_t sourceSize = Src->GetSize();
  if (sourceSize < end) {
    end = sourceSize;
    count = static_cast<int32_t>(end - Position);
    if (count <= 0) return 0;
  }
  // Must come before the loop, which indexes BlockTable, and before the final copy, which reads
  // from the memory.
  EnsureCapacity(end);
  // With 64-byte blocks, position 100 lies in block 1 at byte 36, so a 60-byte read needs 28 bytes
  // there and then 32 from block 2.
  int64_t b = Position / Block;
  auto within = static_cast<int32_t>(Position % Block);
  int64_t left = count;
  while (left > 0) {
    auto need = static_cast<int32_t>(std::min<int64_t>(left, Block - within));
    if (BlockTable[static_cast<size_t>(b)] < within + need) LoadBlock(b, within + need);
    int32_t avail = BlockTable[static_cast<size_t>(b)] - within;
    if (avail <= 0) break;
    left -= avail;
    ++b;
    within = 0;
  }
  return inherited::ReadBytes(buffer, offset, count);
}

// ---- TCryptStream -----------------------------------------------------------------------------

TCryptStream::TCryptStream(RefOrBorrow<TStream> source, std::string key) {
  QEL_ASSERT(source.get() != nullptr, "");
  QEL_ASSERT(!key.empty(), "");
  Src = std::move(source);
  Key = std::move(key);
}

void TCryptStream::Dispose() {
  Src.reset();
  inherited::Dispose();
}

int64_t TCryptStream::GetPosition() { return Src->GetPosition(); }

void TCryptStream::SetPosition(int64_t position) { Src->SetPosition(position); }

int64_t TCryptStream::GetSize() { return Src->GetSize(); }

void TCryptStream::SetSize(int64_t newSize) { Src->SetSize(newSize); }

// The double modulo keeps the index in range even for a negative position: with a 32-byte key,
// position 70 starts at key byte 6 and position -1 at key byte 31.
void TCryptStream::ApplyKey(std::span<uint8_t> bytes, int64_t sourcePosition) const {
  auto k = static_cast<int64_t>(Key.size());
  size_t i = static_cast<size_t>((sourcePosition % k + k) % k);
  for (uint8_t& b : bytes) {
    b ^= static_cast<uint8_t>(Key[i]);
    if (++i == Key.size()) i = 0;
  }
}

void TCryptStream::CheckOffset(size_t bufferLength, int32_t offset) const {
  QEL_ASSERT(offset >= 0 && static_cast<size_t>(offset) <= bufferLength, "");
}

int32_t TCryptStream::ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  // Has to precede FitToBuffer, which would quietly turn a negative offset into 0.
  CheckOffset(buffer.size(), offset);
  count = FitToBuffer(buffer.size(), offset, count);
  if (count <= 0) return 0;
  // Taken before the read, because reading advances the source and the key must line up with where
  // the bytes began.
  int64_t p = Src->GetPosition();
  int32_t n = std::clamp(Src->ReadBytes(buffer, offset, count), 0, count);
  ApplyKey(buffer.subspan(static_cast<size_t>(offset), static_cast<size_t>(n)), p);
  return n;
}

int32_t TCryptStream::WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  CheckOffset(buffer.size(), offset);
  count = FitToBuffer(buffer.size(), offset, count);
  if (count <= 0) return 0;
  int64_t p = Src->GetPosition();
  // The caller's buffer is const, so the key is applied to a copy. The copy starts at the first
  // byte to send, hence offset 0 in the write below.
  TByteDynArray copy(buffer.begin() + offset, buffer.begin() + offset + count);
  ApplyKey(copy, p);
  return Src->WriteBytes(copy, 0, count);
}

// ---- the show-data key ------------------------------------------------------------------------

std::string ShowDataKey() {
  std::string value;
  if (!plat::GetEnv(kShowKeyVariable, value) || value.empty())
    throw EStreamError(std::string("Enciphered show data cannot be read: the show-data key is not set (") +
                       kShowKeyVariable + ")");
  std::string_view key(value);
  // Lower-case digits are refused because the characters themselves serve as key bytes: 'a' and
  // 'A' have different codes and would yield different keys. The error texts name the variable but
  // do not show its value.
  bool wellFormed = key.size() == kShowKeyLength &&
                    std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
  if (!wellFormed)
    throw EStreamError(std::string("Enciphered show data cannot be read: ") + kShowKeyVariable +
                       " must hold 32 upper-case hexadecimal characters");
  return std::string(key);
}

}  // namespace qel
