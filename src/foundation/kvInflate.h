// Decompression of deflate data through zlib: the thin forwards to zlib's inflate entry points,
// the exceptions its result codes become, the read-only inflate streams, the whole-stream inflater
// and the size limit that every inflation here keeps.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>

#include "foundation/kvStream.h"
#include "foundation/kvPackMethods.h"
#include "foundation/kvStreamUtils.h"

namespace qel {

// Derived from the run time's base, not TCommonException: zlib failures are not the system's own.
class EZLibError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EZLibError"; }
};

// Every zlib failure and every invalid operation on an inflate stream.
class EZDecompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
  const char* ClassName() const noexcept override { return "EZDecompressionError"; }
};

// ---- zlib forwards ------------------------------------------------------------------------------

// Code when it is 0 or more; otherwise EZDecompressionError with zlib's text for the code
// ("data error", "buffer error", ...).
int32_t ZCheck(int32_t code);
// zlib's text for a result code; "unknown zlib error" outside zlib's table.
const char* ZResultText(int32_t code);

// zlib's version text, fetched once; empty when zlib gives none. Thread-safe.
const std::string& ZlibVersionStr();

// Allocation routines over the program's heap for a stream record's allocation fields
// (items × size bytes, nil when that overflows).
void* ZAlloc(void* opaque, uInt items, uInt size);
void ZFree(void* opaque, void* address);

// inflateInit_: window bits 15. The version must begin as zlib's does and recordSize must be
// sizeof(z_stream), else zlib's version error. The caller sets the allocation fields first.
int32_t ZInflateInit(z_stream* strm, const char* version, int32_t recordSize);
// The rest pass this build's zlib version and record size.
int32_t ZInflateInit2(z_stream* strm, int32_t windowBits);
int32_t ZInflate(z_stream* strm, int32_t flush);
int32_t ZInflateEnd(z_stream* strm);
int32_t ZInflateReset(z_stream* strm);
int32_t ZInflateBackInit(z_stream* strm, int32_t windowBits, uint8_t* window);
int32_t ZInflateBack(z_stream* strm, in_func in, void* inDesc, out_func out, void* outDesc);
int32_t ZInflateBackEnd(z_stream* strm);

// ---- the size limit -------------------------------------------------------------------------------

// The most bytes one inflation may produce. A larger output is EZDecompressionError, so damaged
// or hostile data cannot exhaust memory. Each stream and inflater takes the setting when it is
// made; callers that know a tighter bound set their own.
constexpr int64_t kDefaultInflateSizeLimit = int64_t{1} << 30;
int64_t InflateSizeLimit();
// Thread-safe; values below 0 count as 0.
void SetInflateSizeLimit(int64_t bytes);

// ---- streams ----------------------------------------------------------------------------------------

// Seek origins of the inflate streams.
constexpr int32_t soFromBeginning = 0;
constexpr int32_t soFromCurrent = 1;
constexpr int32_t soFromEnd = 2;

// A stream bound to a source it does not own, with zlib's state and a 65,536-byte input buffer.
// It keeps its own idea of where the source stands, so others may move the source between reads.
// One reader at a time; streams on different threads are independent.
class TCustomZStream : public TStream {
  QEL_CLASS(TCustomZStream, TStream)

 public:
  static constexpr int32_t kInputBufferSize = 65536;

  void SetProgress(TStreamProgress method) { ProgressMethod = method; }
  // Called after each refill of the input buffer.
  virtual void Progress();
  void SetSizeLimit(int64_t bytes) { SizeLimit = bytes; }

 protected:
  // The source's current position becomes the start. A nil source is an assertion failure.
  explicit TCustomZStream(TStream* source);

  TStream* Source;
  int64_t SourcePosition;
  int64_t StartPosition;
  TStreamProgress ProgressMethod;
  int64_t SizeLimit;
  z_stream ZRec{};
  uint8_t InputBuffer[kInputBufferSize];
};

// Read-only, forward stream over zlib-wrapped data (RFC 1950). Its position is the count of bytes
// produced; it has no size (-1). Truncated or damaged data raises EZDecompressionError ("buffer
// error", "data error"), after which the stream is unusable.
class TZDecompressionStream : public TCustomZStream {
  QEL_CLASS(TZDecompressionStream, TCustomZStream)

 public:
  explicit TZDecompressionStream(TStream* source);

  // Answers the bytes produced. Only a restart (0 from the beginning), a forward skip, or a run to
  // the end (0 from the end) are possible; anything else raises "Invalid ZStream operation!". A
  // skip past the data's end raises EStreamReadError.
  int64_t Seek(int64_t offset, int32_t origin);

  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  // 0 once the data has ended.
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  // Always "Invalid ZStream operation!".
  int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  TZDecompressionStream(TStream* source, int32_t windowBits);
  void Dispose() override;

 private:
  void InitInflate(int32_t windowBits);

  bool Initialized = false;
  int32_t LastResult = Z_OK;
};

// The same over raw deflate data (RFC 1951) with a size its creator declares (-1 for none). Its
// position is the last one set, not the bytes read: the package reader positions it once and then
// reads it whole.
class TInflateStream : public TZDecompressionStream {
  QEL_CLASS(TInflateStream, TZDecompressionStream)

 public:
  TInflateStream(TStream* source, int64_t declaredSize);

  int64_t GetPosition() override;
  // Seeks only when the value differs from the last one set.
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // Always "Invalid ZStream operation!".
  void SetSize(int64_t newSize) override;

 private:
  int64_t DeclaredSize;
  int64_t LastPositionSet = 0;
};

// Inflates a whole raw-deflate source, from its current position, into a target in one call,
// through zlib's inflate-back interface with a 32 KB window. zlib state and buffers exist only
// during a call, so one object may be used again.
class TInflator : public TRefObject {
  QEL_CLASS(TInflator, TRefObject)

 public:
  static constexpr int32_t kBufferSize = 32768;

  TInflator();

  // Raises EZDecompressionError for bad data ("data error"), a source that ends early or a target
  // that takes less than offered ("buffer error"), or more output than SizeLimit; exceptions of
  // the source, the target or the progress method reach the caller as they were.
  void Inflate(TStream& source, TStream& target);

  // Called after each input refill and each output hand-over.
  TStreamProgress ProgressMethod;
  // Taken from the setting when the object is made.
  int64_t SizeLimit;

 private:
  static unsigned ReadInput(void* self, z_const unsigned char** buf);
  static int WriteOutput(void* self, unsigned char* buf, unsigned len);
  void CallProgress();

  z_stream ZRec{};
  TStream* Source = nullptr;
  TStream* Target = nullptr;
  TByteDynArray InputBuffer;
  TByteDynArray Window;
  int64_t Produced = 0;
  bool LimitExceeded = false;
  // An exception met inside a zlib callback waits here until zlib has returned.
  std::exception_ptr Pending;
};

// The unpack method "Inflate": a read-only raw-deflate stream of a declared size with a
// 1,048,576-byte input buffer. Positions count produced bytes; a position below the current one
// restarts the data. A skip past the data's end raises EStreamReadError.
class TPackInflateStream : public TUnpackStream {
  QEL_CLASS(TPackInflateStream, TUnpackStream)

 public:
  static constexpr int32_t kBufferSize = 1048576;

  // The source's current position becomes the start. A nil source is an assertion failure.
  TPackInflateStream(TStream* source, int64_t size);

  void SetSizeLimit(int64_t bytes) { SizeLimit = bytes; }

  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  // 0 once the data has ended; truncated or damaged data raises EZDecompressionError.
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  void Dispose() override;

 private:
  TStream* Source;
  int64_t Position = 0;
  int64_t StartPosition;
  // Where the source must stand for the next refill, so that others may move it between reads.
  int64_t SourcePosition;
  int64_t SizeLimit;
  std::unique_ptr<uint8_t[]> InputBuffer;
  z_stream ZRec{};
  bool Initialized = false;
  bool Ended = false;
};

// Start step: registers TPackInflateStream as the unpack method "Inflate" (after the registries
// of kvPackMethods exist).
void kvInflateInit();

}  // namespace qel
