// The byte-stream abstraction every reader and writer of the system goes through: the abstract
// stream with its typed readers and writers, the memory and 8-bit-string streams, the stream
// errors, and the hooks through which loaders open files by name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/zuExceptions.h"

namespace qel {

QEL_EXCEPTION_CLASS(EStreamError, TCommonException);
QEL_EXCEPTION_CLASS(EStreamReadError, EStreamError);
QEL_EXCEPTION_CLASS(EStreamWriteError, EStreamError);
// Declared for streams that cannot reach a position; nothing in this unit raises it.
QEL_EXCEPTION_CLASS(EStreamSeekError, EStreamError);

using TByteDynArray = std::vector<uint8_t>;

// Positions and sizes are byte counts from the start of the stream, 64-bit everywhere.
// Not locked: one thread uses a stream at a time.
class TStream : public TRefObject {
  QEL_CLASS(TStream, TRefObject)

 public:
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t position) = 0;
  // -1 when the length is not known (a stream that only ends when it runs dry).
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t newSize) = 0;
  virtual int64_t Remaining();
  // The whole source from its start; the source keeps its position, this stream ends at 0.
  virtual void LoadFromStream(TStream& source);
  virtual void Clear();
  // Copies up to count bytes from the source's position; answers the bytes written.
  virtual int64_t CopyFrom(TStream& source, int64_t count);
  // Transfers between buffer[offset..] and the stream; answer the bytes moved, which may be
  // fewer than count. Bad offsets and counts give 0, never an exception.
  virtual int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t Write(std::span<const uint8_t> buffer, int32_t count);

  // May deliver fewer bytes than asked.
  int32_t Read(std::span<uint8_t> buffer, int32_t count);

  // Each typed reader takes exactly its width in one ReadBytes call, else EStreamReadError;
  // little-endian unless the name ends in BE.
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint16_t ReadWordBE();
  int16_t ReadSmallIntBE();
  uint32_t ReadUInt32();
  int32_t ReadInt32();
  uint32_t ReadUInt32BE();
  int64_t ReadInt64();
  float ReadSingle();

  // Each typed writer puts its width out in one WriteBytes call, else EStreamWriteError.
  void WriteByte(uint8_t v);
  void WriteWord(uint16_t v);
  void WriteUInt32(uint32_t v);
  void WriteInt32(int32_t v);
  void WriteSingle(float v);

  // Start counts from 1 (below 1 is 1) and count is cut to the end of s; blocks of 2,048 bytes
  // (1,024 characters as UTF-16LE), each written whole or EStreamWriteError.
  void WriteAnsiString(std::string_view s);
  void WriteAnsiChars(std::string_view s, int64_t start, int64_t count);
  void WriteUnicodeString(UStringView s);
  void WriteUnicodeChars(UStringView s, int64_t start, int64_t count);

  // Overwrite s from start (1-based) without changing its length; stop at the first short
  // block. Answer the bytes, respectively characters, stored.
  int64_t ReadAnsiChars(std::string& s, int64_t start, int64_t count);
  int64_t ReadUnicodeChars(UString& s, int64_t start, int64_t count);
};

// Above this a memory or string stream does not grow: writes answer 0.
constexpr int64_t kMaxMemoryStreamSize = 536'870'910;

// Invariant: 0 <= Position <= Size <= Data.size() (the capacity).
class TMemoryStream : public TStream {
  QEL_CLASS(TMemoryStream, TStream)

 public:
  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // Beyond kMaxMemoryStreamSize raises EStreamError.
  void SetSize(int64_t newSize) override;
  void Clear() override;
  // A source of known size is read straight into the buffer in one call; growth past the
  // limit raises EStreamWriteError, fewer bytes than promised raise EStreamReadError.
  int64_t CopyFrom(TStream& source, int64_t count) override;
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

  // The Size bytes of the stream, valid until the next change.
  std::span<const uint8_t> Memory() const { return {Data.data(), static_cast<size_t>(Size)}; }
  int64_t Capacity() const { return static_cast<int64_t>(Data.size()); }

 protected:
  void Dispose() override;
  // Makes room for newSize bytes (Size becomes at least newSize); false past the limit or
  // when memory runs out, with nothing changed.
  bool Grow(int64_t newSize);

  int64_t Size = 0;
  int64_t Position = 0;
  TByteDynArray Data;
};

// A stream over an 8-bit string; same rules as the memory stream.
class TStringStream : public TStream {
  QEL_CLASS(TStringStream, TStream)

 public:
  TStringStream() = default;
  explicit TStringStream(std::string s);

  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  void Clear() override;
  int64_t CopyFrom(TStream& source, int64_t count) override;
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  void Dispose() override;
  bool Grow(int64_t newSize);

  int64_t Size = 0;
  int64_t Position = 0;
  std::string Data;
};

// Stream factories: the file-stream unit installs the real routines at start-up; until then
// both fail with an assertion. Set only during start-up, read from any thread afterwards.
// ReadFile answers nil for a missing file; names beginning "RES:" open embedded resources.
using TReadFileFunc = Ref<TStream> (*)(const UString& fileName);
using TWriteFileFunc = Ref<TStream> (*)(const UString& fileName, bool createNew);
extern TReadFileFunc ReadFile;
extern TWriteFileFunc WriteFile;
// What the hooks hold until the real routines are installed: assertion failures.
[[noreturn]] Ref<TStream> UnassignedReadFile(const UString& fileName);
[[noreturn]] Ref<TStream> UnassignedWriteFile(const UString& fileName, bool createNew);

// The whole file through ReadFile; false when nothing opens or not every byte arrives.
bool ReadFileBytes(const UString& fileName, TByteDynArray& bytes);

}  // namespace qel
