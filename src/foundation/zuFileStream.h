// File-backed streams, the resource stream, and the openers behind the ReadFile and WriteFile
// hooks of the stream unit.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/kvStream.h"
#include "foundation/zuFileUtils.h"

namespace qel {

// A stream over an open file; positions and sizes are 64-bit. Failures of an open file raise the
// EFileError family with the system's code; the position, size and transfer operations do not test
// for a closed stream and fail with the error of the underlying call.
// Used by one thread at a time.
class TFileStream : public TStream {
  QEL_CLASS(TFileStream, TStream)

 public:
  // Closed.
  TFileStream() = default;
  // Opened at once; EFileOpenError when it does not open.
  TFileStream(const UString& name, uint32_t access, uint32_t shareMode, uint32_t disposition);

  // Closes what was open first; on failure the stream stays closed and the error propagates.
  void Open(const UString& name, uint32_t access, uint32_t shareMode, uint32_t disposition);
  void Close();
  bool IsOpen() const { return Handle != INVALID_HANDLE_VALUE; }

  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // Keeps the position, even one now beyond the end.
  void SetSize(int64_t newSize) override;
  // Nothing on a closed stream.
  void Clear() override;
  // 0 on a closed stream. Copies through one heap buffer of up to 8 MiB when more than 1 MiB is
  // to come (a source of unknown size counts as 1 MiB + 1 byte), else through 32 KiB on the
  // stack. Answers the bytes read from the source.
  int64_t CopyFrom(TStream& source, int64_t count) override;
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

  THandle Handle = INVALID_HANDLE_VALUE;
  uint32_t Access = 0;
  uint8_t ShareMode = 0;
  UString FileName;  // empty while closed

 protected:
  void Dispose() override;
};

// A private copy of a resource embedded in the program.
class TResourceStream : public TMemoryStream {
  QEL_CLASS(TResourceStream, TMemoryStream)

 public:
  explicit TResourceStream(std::span<const uint8_t> bytes);
};

// Resource types by their Windows numbers.
constexpr uint32_t RT_RCDATA = 10;

// Where the bytes of the program's embedded resources are found: the resource unit installs its
// routine at start-up. Answers false for a resource it does not hold; the bytes stay valid for the
// life of the process. Until one is installed every resource is missing.
using TEmbeddedResourceFinder = bool (*)(UStringView name, uint32_t type, std::span<const uint8_t>& bytes);
void SetEmbeddedResourceFinder(TEmbeddedResourceFinder finder);

// Nil when the file does not exist; else opened for reading, sharing reads only.
Ref<TStream> OpenFileStreamRead(const UString& name);
// Read and write access, sharing reads only; replaced when createNew is set, else opened or made.
Ref<TStream> OpenFileStreamWrite(const UString& name, bool createNew);
// A copy of an embedded resource at position 0; nil when it is missing or empty.
Ref<TStream> LoadResourceStream(UStringView name, uint32_t type);
// The ReadFile hook: "RES:name.ext" (prefix in any case) opens the RT_RCDATA resource "name"; any
// other name a file. Nil for a missing file or resource.
Ref<TStream> OpenReadFile(const UString& name);
// The WriteFile hook.
Ref<TStream> OpenWriteFile(const UString& name, bool createNew);
// Writes the whole stream (from position 0; its position is kept) into a new file. True, or an
// exception of the file or stream families.
bool SaveStreamToFile(TStream& stream, const UString& name);
// Releases the stream held, if any, and says whether there was one.
bool ReleaseStream(Ref<TStream>& stream);

// Start step: installs the hooks. End step: puts the unassigned ones back.
void FileStreamInit();
void FileStreamDone();

}  // namespace qel
