// Streams that wrap another stream: a window onto a byte range of its source, a block cache that
// mirrors its source in memory, and the positional cipher of enciphered show entries, with the
// setting that holds the show-data key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "foundation/kvStream.h"

namespace qel {

// Called after each chunk that passes through a stream; the file sources install the background
// load yield here.
using TStreamProgress = TEventMethod<void(TRefObject* sender)>;

// The part of count that fits in a caller's buffer of bufferLength bytes after offset; a negative
// offset counts as 0, as in every stream of the family. 0 or less when nothing fits.
int32_t FitToBuffer(size_t bufferLength, int32_t& offset, int32_t count);

// A window onto the bytes [offset, offset + size) of a source stream. It has no position of its
// own: its position is the source's minus the offset, so nothing else may move the source while
// the window is used. Not locked.
class TPartialStream : public TStream {
  QEL_CLASS(TPartialStream, TStream)

 public:
  static constexpr int32_t kDefaultChunkSize = 32768;
  static constexpr int32_t kMinChunkSize = 256;
  static constexpr int32_t kMaxChunkSize = 1048576;

  // Positioned at 0 (the source at offset). EStreamError "Insufficient Source Size" when the range
  // does not lie inside the source (negative offset or size included). A nil source is an assertion
  // failure. A pointer lends the source; a Ref hands it over, and it goes with a failed construction.
  TPartialStream(RefOrBorrow<TStream> source, int64_t offset, int64_t size);

  // With a method: that method and the chunk size clamped to 256..1,048,576. Without one: no
  // progress call and 32,768-byte chunks.
  void SetProgress(TStreamProgress method, int32_t chunkSize);
  TStreamProgress ProgressMethod() const { return Progress; }
  int32_t ChunkSize() const { return Chunk; }
  TStream* Source() const { return Src.get(); }

  int64_t GetPosition() override;
  // Below 0 or beyond the size: EStreamError "Incorrect Position"; the end itself is valid.
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // Always EStreamError "Stream Cannot be resized".
  void SetSize(int64_t newSize) override;
  // Copies into the source at the window's position in chunks; stops at the window's end so that
  // bytes beyond it are never touched. EStreamWriteError when the source takes less than a chunk.
  int64_t CopyFrom(TStream& source, int64_t count) override;
  // Straight between the caller's buffer and the source, one chunk per source call, never past the
  // window's end.
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  void Dispose() override;

 private:
  template <class Move>
  int32_t ByChunks(size_t bufferLength, int32_t offset, int32_t count, Move move);
  void CallProgress();

  RefOrBorrow<TStream> Src;
  int64_t Offset = 0;
  int64_t Size = 0;
  TStreamProgress Progress;
  int32_t Chunk = kDefaultChunkSize;
  TByteDynArray ChunkBuffer;
};

// A memory stream that mirrors its source at the same positions, loading each block when a read
// first touches it, so a reader that jumps about reads every source byte once. Size and SetSize
// are the source's; writes, CopyFrom and Clear touch only the memory. Not locked.
class TCachedReadStream : public TMemoryStream {
  QEL_CLASS(TCachedReadStream, TMemoryStream)

 public:
  static constexpr int32_t kMinBlockSize = 64;

  // A nil source or a block size below 1 is an assertion failure; 1..64 become 64.
  TCachedReadStream(RefOrBorrow<TStream> source, int32_t blockSize);

  // Beyond the source's end means the end.
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  void Clear() override;
  // Never beyond the source's end. Bytes that a source which ends before its size should have
  // given read as 0.
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;

  int32_t BlockSize() const { return Block; }
  int64_t CachedCapacity() const { return CacheCapacity; }
  // How many bytes of block i, from its start, have been loaded (0 for a block not yet covered).
  int32_t LoadedInBlock(int64_t i) const;

 protected:
  void Dispose() override;

 private:
  void EnsureCapacity(int64_t n);
  // Loads block b from its first unloaded byte until it covers `upTo` bytes or the source stops.
  void LoadBlock(int64_t b, int32_t upTo);

  RefOrBorrow<TStream> Src;
  int32_t Block = kMinBlockSize;
  int64_t CacheCapacity = 0;
  std::vector<int32_t> BlockTable;
};

// Enciphers writes and deciphers reads of its source by XOR with a repeating key: byte j of a
// transfer at source position P meets key byte (P + j) mod (key length). The transform is its own
// inverse and depends only on the source position, so reads may start anywhere. Position and size
// are the source's. Not locked.
class TCryptStream : public TStream {
  QEL_CLASS(TCryptStream, TStream)

 public:
  // A nil source or an empty key is an assertion failure.
  TCryptStream(RefOrBorrow<TStream> source, std::string key);

  TStream* Source() const { return Src.get(); }

  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  // An offset outside the buffer is an assertion failure. Writes leave the caller's bytes as they were.
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  void Dispose() override;

 private:
  void ApplyKey(std::span<uint8_t> bytes, int64_t sourcePosition) const;
  void CheckOffset(size_t bufferLength, int32_t offset) const;

  RefOrBorrow<TStream> Src;
  std::string Key;
};

// The environment variable that holds the show-data key: 32 upper-case hexadecimal characters,
// whose ASCII codes are the key of enciphered show entries. The key is never built in.
constexpr const char* kShowKeyVariable = "QEL_SHOW_KEY";
constexpr size_t kShowKeyLength = 32;

// The key from the setting. EStreamError naming the setting when it is missing or malformed.
std::string ShowDataKey();

}  // namespace qel
