/*
 * Reads and writes files through a handle, copies between streams, and opens files or embedded
 * resources by name. TFileStream passes positions, sizes and transfers straight to the file
 * routines and keeps no position of its own. OpenReadFile chooses between resource and file by the
 * name's prefix. FileStreamInit puts OpenReadFile and OpenWriteFile behind the ReadFile and
 * WriteFile hooks until FileStreamDone; resources also need a finder set through
 * SetEmbeddedResourceFinder.
 */
#include "foundation/zuFileStream.h"

#include <algorithm>
#include <memory>

#include "foundation/kvCaseFolding.h"

namespace qel {

namespace {

constexpr int32_t kStackCopyBuffer = 32768;
constexpr int64_t kLargeCopy = 1048576;
constexpr int64_t kMaxCopyBuffer = 8388608;
// What a source of unknown size is taken to hold: just enough for the heap buffer.
constexpr int64_t kUnknownSourceAmount = kLargeCopy + 1;

TEmbeddedResourceFinder g_resourceFinder = nullptr;

}  // namespace

// ---- TFileStream ----------------------------------------------------------------------------------

TFileStream::TFileStream(const UString& name, uint32_t access, uint32_t shareMode, uint32_t disposition) {
  Open(name, access, shareMode, disposition);
}

void TFileStream::Dispose() {
  // Releasing cannot report a failed close; the descriptor is gone either way.
  try {
    Close();
  } catch (const EFileError&) {
  }
  inherited::Dispose();
}

void TFileStream::Open(const UString& name, uint32_t access, uint32_t shareMode, uint32_t disposition) {
  Close();
  try {
    Handle = OpenFileHandle(name, access, shareMode, disposition);
  } catch (...) {
    Handle = INVALID_HANDLE_VALUE;
    throw;
  }
  // Recorded only once the open has succeeded; after a failure FileName stays empty, as Close left
  // it.
  FileName = name;
  Access = access;
  ShareMode = static_cast<uint8_t>(shareMode);
}

void TFileStream::Close() {
  if (!IsOpen()) return;
  // Marked closed first: a close that reports an error has released the handle all the same.
  THandle handle = std::exchange(Handle, INVALID_HANDLE_VALUE);
  // Cleared before the handle is released, because FileCloseHandle may raise and the stream must
  // already look closed by then.
  FileName.clear();
  FileCloseHandle(handle);
}

int64_t TFileStream::GetPosition() { return FileSeek(Handle, 0, FILE_CURRENT); }

void TFileStream::SetPosition(int64_t position) { FileSeek(Handle, position, FILE_BEGIN); }

int64_t TFileStream::GetSize() { return FileSizeOf(Handle); }

void TFileStream::SetSize(int64_t newSize) { FileSetSize(Handle, newSize); }

void TFileStream::Clear() {
  if (IsOpen()) FileTruncate(Handle, 0, 0);
}

int64_t TFileStream::CopyFrom(TStream& source, int64_t count) {
  if (!IsOpen()) return 0;
  int64_t sourceSize = source.GetSize();
  int64_t amount = sourceSize < 0 ? kUnknownSourceAmount : std::min(count, sourceSize - source.GetPosition());
  uint8_t stackBuffer[kStackCopyBuffer];
  std::unique_ptr<uint8_t[]> heapBuffer;
  std::span<uint8_t> buffer(stackBuffer);
  if (amount > kLargeCopy) {
    // With 20,000,000 bytes to come the buffer is capped at 8,388,608, and full reads then take
    // 8,388,608, 8,388,608 and 3,222,784 bytes. With 3,000,000 to come the buffer is exactly that
    // size.
    size_t size = static_cast<size_t>(std::min(amount, kMaxCopyBuffer));
    heapBuffer = std::make_unique_for_overwrite<uint8_t[]>(size);
    buffer = {heapBuffer.get(), size};
  }
  int64_t total = 0;
  while (count > 0) {
    // The cast cannot overflow, since the buffer never exceeds 8 MiB.
    int32_t want = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), count));
    int32_t got = source.ReadBytes(buffer, 0, want);
    // The source may end before count is reached; the total is then smaller than asked for,
    // without an error.
    if (got <= 0) break;
    // A short write raises instead of returning a partial total; what was written before it stays
    // in the file.
    if (WriteBytes(buffer, 0, got) != got) throw EFileWriteError(static_cast<uint32_t>(plat::kErrorWriteFault));
    total += got;
    count -= got;
  }
  return total;
}

int32_t TFileStream::ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  return FileReadBytes(Handle, buffer, offset, count);
}

int32_t TFileStream::WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  return FileWriteBytes(Handle, buffer, offset, count);
}

// ---- TResourceStream ------------------------------------------------------------------------------

TResourceStream::TResourceStream(std::span<const uint8_t> bytes) {
  Write(bytes, static_cast<int32_t>(bytes.size()));
  // Writing leaves the position at the end, so without this the first read would find nothing.
  SetPosition(0);
}

void SetEmbeddedResourceFinder(TEmbeddedResourceFinder finder) { g_resourceFinder = finder; }

// ---- openers --------------------------------------------------------------------------------------

Ref<TStream> OpenFileStreamRead(const UString& name) {
  // Only a missing file gives nil; one that exists but does not open raises EFileOpenError.
  if (!FileExists(name)) return nullptr;
  return MakeRef<TFileStream>(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

Ref<TStream> OpenFileStreamWrite(const UString& name, bool createNew) {
  return MakeRef<TFileStream>(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              createNew ? CREATE_ALWAYS : OPEN_ALWAYS);
}

Ref<TStream> LoadResourceStream(UStringView name, uint32_t type) {
  std::span<const uint8_t> bytes;
  if (!g_resourceFinder || !g_resourceFinder(name, type, bytes) || bytes.empty()) return nullptr;
  // Tested before the TResourceStream constructor narrows the size to int32_t.
  if (static_cast<int64_t>(bytes.size()) > kMaxMemoryStreamSize) return nullptr;
  return MakeRef<TResourceStream>(bytes);
}

Ref<TStream> OpenReadFile(const UString& name) {
  UStringView text = name;
  if (text.size() >= 4 && SameTextFolded(text.substr(0, 4), u"RES:")) {
    size_t dot = text.find(u'.');
    // The name ends at the first dot: "RES:icons.bin" has it at index 9, so 9 - 4 = 5 characters
    // from index 4 give "icons". Without a dot everything after the prefix is the name.
    return LoadResourceStream(dot == UStringView::npos ? text.substr(4) : text.substr(4, dot - 4), RT_RCDATA);
  }
  return OpenFileStreamRead(name);
}

Ref<TStream> OpenWriteFile(const UString& name, bool createNew) { return OpenFileStreamWrite(name, createNew); }

bool SaveStreamToFile(TStream& stream, const UString& name) {
  auto file = MakeRef<TFileStream>(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  file->LoadFromStream(stream);
  return true;
}

bool ReleaseStream(Ref<TStream>& stream) {
  // Noted before the reset, which empties the caller's reference.
  bool had = static_cast<bool>(stream);
  stream.reset();
  return had;
}

void FileStreamInit() {
  ReadFile = OpenReadFile;
  WriteFile = OpenWriteFile;
}

void FileStreamDone() {
  ReadFile = UnassignedReadFile;
  WriteFile = UnassignedWriteFile;
}

}  // namespace qel
