/*
 * Inflates deflate data through zlib, either pulled by a reader or pushed into a target. The pull
 * streams share one loop, InflateUntilFull, which refills the input from the source, runs zlib and
 * checks the size limit until the caller's buffer is full or the data ends. Each stream remembers
 * where its next input starts and puts the source back there before reading. TInflator instead
 * lets zlib call back for input and output, and holds any exception until zlib has returned.
 * zlib's failure codes become exceptions through ZCheck.
 */
#include "foundation/kvInflate.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

namespace qel {

static constexpr const char* kUnitName = "kvInflate";

namespace {

constexpr int32_t kSkipBlock = 8192;
// Stands for a window of 2^15 = 32768 bytes. The raw-deflate streams pass it negated, which is how
// zlib is told to expect no header or checksum.
constexpr int32_t kWindowBits = 15;
constexpr const char* kInvalidOperation = "Invalid ZStream operation!";

std::atomic<int64_t> g_inflateSizeLimit{kDefaultInflateSizeLimit};

// Must run before any zlib init call, since zlib allocates its state through these two fields
// during init.
void InitRecord(z_stream& z) {
  z = z_stream{};
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
}

[[noreturn]] void RaiseSizeLimit(int64_t limit) {
  throw EZDecompressionError("inflated data exceeds the size limit of " + std::to_string(limit) + " bytes");
}

// Runs after the bytes are produced, so the caller's buffer may already hold some beyond the
// limit. With a limit of 100 and reads of 64, the first read passes at 64 and the second throws at
// 128; exactly 100 is accepted. A restart resets total_out, and the count begins again.
void CheckSizeLimit(const z_stream& z, int64_t limit) {
  if (z.total_out > static_cast<uint64_t>(std::max<int64_t>(limit, 0))) RaiseSizeLimit(limit);
}

// One inflate call. A request for a preset dictionary is as final as bad data: nobody has one to
// give, and zlib would ask again on every call.
int32_t InflateStep(z_stream& z, int32_t flush) {
  int32_t r = ZCheck(ZInflate(&z, flush));
  // ZCheck lets this code through because it is positive, so it needs its own test.
  if (r == Z_NEED_DICT) throw EZDecompressionError(ZResultText(r));
  return r;
}

// Hands zlib the next bytes of the source, read where the last refill left off. Answers the
// count; 0 when the source is dry.
int32_t Refill(z_stream& z, TStream& source, int64_t& sourcePosition, std::span<uint8_t> buffer) {
  // The source may be shared, so another user may have moved it since the last refill.
  if (source.GetPosition() != sourcePosition) source.SetPosition(sourcePosition);
  auto want = static_cast<int32_t>(buffer.size());
  // The clamp keeps a count outside the buffer from reaching zlib as avail_in.
  int32_t got = std::clamp(source.ReadBytes(buffer, 0, want), 0, want);
  if (got > 0) {
    z.next_in = buffer.data();
    z.avail_in = static_cast<uInt>(got);
    sourcePosition = source.GetPosition();
  }
  return got;
}

// Inflates into the output set in z until it is full or the data ends; refill() is called
// whenever zlib has no input. A dry source still gets one inflate call, which either finishes
// from what zlib holds or reports "buffer error", so truncated data never passes for complete.
template <class RefillProc>
int32_t InflateUntilFull(z_stream& z, int32_t flush, int64_t limit, RefillProc refill) {
  int32_t r;
  // The caller must have set an output of at least one byte. The loop cannot spin without
  // progress: zlib then answers Z_BUF_ERROR, which InflateStep throws. If the output fills exactly
  // at the last data byte, the end may be seen only by the next read, which then produces 0 bytes.
  do {
    if (z.avail_in == 0) refill();
    r = InflateStep(z, flush);
    CheckSizeLimit(z, limit);
  } while (r != Z_STREAM_END && z.avail_out > 0);
  return r;
}

// Reads and drops distance bytes; a stream that ends first raises EStreamReadError.
void SkipForward(TStream& stream, int64_t distance, int32_t block) {
  // A short skip allocates no more than its own distance. Skipping 20000 in blocks of 8192 reads
  // 8192, 8192 and 3616 bytes.
  TByteDynArray scratch(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(distance, 0), block)));
  while (distance > 0) {
    auto n = static_cast<int32_t>(std::min<int64_t>(distance, block));
    // The inflate streams fill a request completely unless their data ends, so a short count here
    // means the end was reached.
    if (stream.ReadBytes(scratch, 0, n) != n) throw EStreamReadError();
    distance -= n;
  }
}

// Points zlib's output at the caller's range and answers the count that fits. At 0 or less the
// record keeps its old output pointer, so callers must return before inflating.
int32_t PrepareOutput(z_stream& z, std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  count = FitToBuffer(buffer.size(), offset, count);
  if (count > 0) {
    z.next_out = buffer.data() + offset;
    z.avail_out = static_cast<uInt>(count);
  }
  return count;
}

}  // namespace

// ---- zlib forwards ------------------------------------------------------------------------------

const char* ZResultText(int32_t code) {
  switch (code) {
    case Z_NEED_DICT: return "need dictionary";
    case Z_STREAM_END: return "stream end";
    case Z_OK: return "";
    case Z_ERRNO: return "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    default: return "unknown zlib error";
  }
}

int32_t ZCheck(int32_t code) {
  if (code < 0) throw EZDecompressionError(ZResultText(code));
  return code;
}

const std::string& ZlibVersionStr() {
  static const std::string version = [] {
    const char* v = zlibVersion();
    // Building a std::string from a null pointer is undefined, so null becomes empty text.
    return std::string(v ? v : "");
  }();
  return version;
}

void* ZAlloc(void*, uInt items, uInt size) {
  // Testing size first avoids a division by zero. With a 32-bit size_t, 65536 items of 65536 bytes
  // would wrap to 0; the null makes zlib report insufficient memory instead.
  if (size != 0 && items > std::numeric_limits<size_t>::max() / size) return nullptr;
  return std::malloc(static_cast<size_t>(items) * size);
}

void ZFree(void*, void* address) { std::free(address); }

int32_t ZInflateInit(z_stream* strm, const char* version, int32_t recordSize) {
  return inflateInit_(strm, version, recordSize);
}

int32_t ZInflateInit2(z_stream* strm, int32_t windowBits) { return inflateInit2(strm, windowBits); }

int32_t ZInflate(z_stream* strm, int32_t flush) { return inflate(strm, flush); }

int32_t ZInflateEnd(z_stream* strm) { return inflateEnd(strm); }

int32_t ZInflateReset(z_stream* strm) { return inflateReset(strm); }

int32_t ZInflateBackInit(z_stream* strm, int32_t windowBits, uint8_t* window) {
  return inflateBackInit(strm, windowBits, window);
}

int32_t ZInflateBack(z_stream* strm, in_func in, void* inDesc, out_func out, void* outDesc) {
  return inflateBack(strm, in, inDesc, out, outDesc);
}

int32_t ZInflateBackEnd(z_stream* strm) { return inflateBackEnd(strm); }

// Relaxed order is enough because the limit is a single number that guards no other data.
int64_t InflateSizeLimit() { return g_inflateSizeLimit.load(std::memory_order_relaxed); }

void SetInflateSizeLimit(int64_t bytes) { g_inflateSizeLimit.store(std::max<int64_t>(bytes, 0), std::memory_order_relaxed); }

// ---- TCustomZStream -------------------------------------------------------------------------------

TCustomZStream::TCustomZStream(TStream* source) : Source(source), SizeLimit(InflateSizeLimit()) {
  QEL_ASSERT(source != nullptr, "");
  // StartPosition stays fixed for restarts, while SourcePosition advances with each refill.
  SourcePosition = StartPosition = source->GetPosition();
  InitRecord(ZRec);
}

void TCustomZStream::Progress() {
  if (ProgressMethod) ProgressMethod(this);
}

// ---- TZDecompressionStream ------------------------------------------------------------------------

TZDecompressionStream::TZDecompressionStream(TStream* source) : TZDecompressionStream(source, kWindowBits) {}

TZDecompressionStream::TZDecompressionStream(TStream* source, int32_t windowBits) : TCustomZStream(source) {
  InitInflate(windowBits);
}

void TZDecompressionStream::InitInflate(int32_t windowBits) {
  ZCheck(ZInflateInit2(&ZRec, windowBits));
  // Set after ZCheck, so a failed init leaves the flag false and Dispose does not end a state that
  // was not set up.
  Initialized = true;
}

void TZDecompressionStream::Dispose() {
  if (Initialized) ZInflateEnd(&ZRec);
  Initialized = false;
  inherited::Dispose();
}

// Fills the requested range completely unless the data ends first. Asking for 100 bytes when 30
// are left leaves avail_out at 70 and answers 30. LastResult remembers the end, so later reads
// answer 0 without calling zlib.
int32_t TZDecompressionStream::ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  count = PrepareOutput(ZRec, buffer, offset, count);
  if (count <= 0 || LastResult == Z_STREAM_END) return 0;
  LastResult = InflateUntilFull(ZRec, Z_NO_FLUSH, SizeLimit, [this] {
    if (Refill(ZRec, *Source, SourcePosition, InputBuffer) > 0) Progress();
  });
  if (LastResult == Z_STREAM_END && ZRec.avail_in > 0) {
    SourcePosition = Source->GetPosition();
    ZRec.avail_in = 0;
  }
  return count - static_cast<int32_t>(ZRec.avail_out);
}

int32_t TZDecompressionStream::WriteBytes(std::span<const uint8_t>, int32_t, int32_t) {
  throw EZDecompressionError(kInvalidOperation);
}

// The position is zlib's total_out, and moving forward means inflating and dropping bytes. With
// 500 bytes produced, an offset of 700 from the beginning drops 200, while 300 raises the error
// because only a restart can go back. The test for 0 comes first so that it restarts instead of
// counting as a skip.
int64_t TZDecompressionStream::Seek(int64_t offset, int32_t origin) {
  auto produced = static_cast<int64_t>(ZRec.total_out);
  if (origin == soFromBeginning && offset == 0) {
    ZCheck(ZInflateReset(&ZRec));
    // Input still buffered belongs to the old place. With avail_in at 0 the next read refills, and
    // Refill moves the source to StartPosition.
    ZRec.next_in = nullptr;
    ZRec.avail_in = 0;
    LastResult = Z_OK;
    Source->SetPosition(0);
    SourcePosition = StartPosition;
  } else if (origin == soFromCurrent && offset >= 0) {
    SkipForward(*this, offset, kSkipBlock);
  } else if (origin == soFromBeginning && offset >= produced) {
    SkipForward(*this, offset - produced, kSkipBlock);
  } else if (origin == soFromEnd && offset == 0) {
    uint8_t scratch[kSkipBlock];
    // ReadBytes answers 0 here only when the data has ended, since the requested count is
    // positive.
    while (ReadBytes(scratch, 0, kSkipBlock) > 0) {
    }
  } else {
    throw EZDecompressionError(kInvalidOperation);
  }
  return static_cast<int64_t>(ZRec.total_out);
}

int64_t TZDecompressionStream::GetPosition() { return static_cast<int64_t>(ZRec.total_out); }

void TZDecompressionStream::SetPosition(int64_t position) { Seek(position, soFromBeginning); }

int64_t TZDecompressionStream::GetSize() { return -1; }

void TZDecompressionStream::SetSize(int64_t) {}

// ---- TInflateStream -------------------------------------------------------------------------------

TInflateStream::TInflateStream(TStream* source, int64_t declaredSize)
    : TZDecompressionStream(source, -kWindowBits), DeclaredSize(declaredSize) {}

int64_t TInflateStream::GetPosition() { return LastPositionSet; }

void TInflateStream::SetPosition(int64_t position) {
  if (position == LastPositionSet) return;
  Seek(position, soFromBeginning);
  // Stored after Seek, so a seek that throws leaves the last position unchanged and the same value
  // can be tried again.
  LastPositionSet = position;
}

int64_t TInflateStream::GetSize() { return DeclaredSize; }

void TInflateStream::SetSize(int64_t) { throw EZDecompressionError(kInvalidOperation); }

// ---- TInflator ------------------------------------------------------------------------------------

TInflator::TInflator() : SizeLimit(InflateSizeLimit()) {}

void TInflator::CallProgress() {
  if (ProgressMethod) ProgressMethod(this);
}

// zlib calls back through C frames: an exception must not cross them, so it is kept and the
// callback reports failure, which ends inflateBack.
unsigned TInflator::ReadInput(void* self, z_const unsigned char** buf) {
  auto* inflator = static_cast<TInflator*>(self);
  *buf = inflator->InputBuffer.data();
  try {
    int32_t got = std::clamp(inflator->Source->ReadBytes(inflator->InputBuffer, 0, kBufferSize), 0, kBufferSize);
    if (got > 0) inflator->CallProgress();
    return static_cast<unsigned>(got);
  } catch (...) {
    inflator->Pending = std::current_exception();
    return 0;
  }
}

int TInflator::WriteOutput(void* self, unsigned char* buf, unsigned len) {
  auto* inflator = static_cast<TInflator*>(self);
  try {
    // Tested before writing, so the target receives no bytes beyond the limit. The nonzero answer
    // makes inflateBack stop with a buffer error.
    if (inflator->Produced + static_cast<int64_t>(len) > inflator->SizeLimit) {
      inflator->LimitExceeded = true;
      return 1;
    }
    auto n = static_cast<int32_t>(len);
    int32_t written = inflator->Target->WriteBytes({buf, len}, 0, n);
    inflator->Produced += std::max(written, 0);
    inflator->CallProgress();
    // A target that takes less than offered has lost data, so this ends the run as well.
    return written < n ? 1 : 0;
  } catch (...) {
    inflator->Pending = std::current_exception();
    return 1;
  }
}

void TInflator::Inflate(TStream& source, TStream& target) {
  // zlib's state and both buffers live only for this call, whichever way it ends.
  struct Finish {
    TInflator& self;
    ~Finish() {
      ZInflateBackEnd(&self.ZRec);
      TByteDynArray().swap(self.InputBuffer);
      TByteDynArray().swap(self.Window);
      self.Source = self.Target = nullptr;
    }
  };
  Source = &source;
  Target = &target;
  Produced = 0;
  LimitExceeded = false;
  Pending = nullptr;
  InitRecord(ZRec);
  int32_t r;
  {
    // Built before the buffers are allocated and zlib is set up, so a throw from either still
    // releases everything.
    Finish finish{*this};
    InputBuffer.assign(kBufferSize, 0);
    // zlib needs a window of exactly 2^kWindowBits bytes, and kBufferSize is that 32768.
    Window.assign(kBufferSize, 0);
    ZCheck(ZInflateBackInit(&ZRec, kWindowBits, Window.data()));
    // With no input preset, zlib begins by calling ReadInput.
    ZRec.next_in = nullptr;
    ZRec.avail_in = 0;
    r = ZInflateBack(&ZRec, ReadInput, this, WriteOutput, this);
  }
  // The order matters: a kept exception and an exceeded limit both reach r as a buffer error, so
  // testing r first would hide the real cause. The exchange empties Pending, so the object does
  // not hold on to the exception.
  if (Pending) std::rethrow_exception(std::exchange(Pending, nullptr));
  if (LimitExceeded) RaiseSizeLimit(SizeLimit);
  if (r != Z_OK && r != Z_STREAM_END) ZCheck(r);
}

// ---- TPackInflateStream ---------------------------------------------------------------------------

TPackInflateStream::TPackInflateStream(TStream* source, int64_t size)
    : TUnpackStream(size), Source(source), SizeLimit(InflateSizeLimit()) {
  QEL_ASSERT(source != nullptr, "");
  StartPosition = SourcePosition = source->GetPosition();
  // Left unfilled, because each refill overwrites the bytes that zlib is then told to read.
  InputBuffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  InitRecord(ZRec);
  ZCheck(ZInflateInit2(&ZRec, -kWindowBits));
  Initialized = true;
}

void TPackInflateStream::Dispose() {
  if (Initialized) ZInflateEnd(&ZRec);
  Initialized = false;
  inherited::Dispose();
}

int64_t TPackInflateStream::GetPosition() { return Position; }

// Works like TZDecompressionStream::ReadBytes but keeps its own Position, and calls Progress once
// per read that reaches zlib rather than once per refill.
int32_t TPackInflateStream::ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  count = PrepareOutput(ZRec, buffer, offset, count);
  if (count <= 0 || Ended) return 0;
  int32_t r = InflateUntilFull(ZRec, Z_SYNC_FLUSH, SizeLimit,
                               [this] { Refill(ZRec, *Source, SourcePosition, {InputBuffer.get(), kBufferSize}); });
  Ended = r == Z_STREAM_END;
  int32_t produced = count - static_cast<int32_t>(ZRec.avail_out);
  Position += produced;
  Progress();
  return produced;
}

// Going back means inflating again from the start. From 5000 to 1200 resets Position to 0 and
// drops 1200 bytes; from 5000 to 7000 just drops 2000. Position must be 0 before the distance is
// computed, and SkipForward then advances it through ReadBytes.
void TPackInflateStream::SetPosition(int64_t position) {
  if (position == Position) return;
  if (position < Position) {
    ZCheck(ZInflateReset(&ZRec));
    ZRec.next_in = nullptr;
    ZRec.avail_in = 0;
    Position = 0;
    SourcePosition = StartPosition;
    Ended = false;
  }
  SkipForward(*this, position - Position, kBufferSize);
}

// ---- unit start --------------------------------------------------------------------------------------

void kvInflateInit() { RegisterUnpackMethod(u"Inflate", TUnpackStreamClass::Of<TPackInflateStream>()); }

}  // namespace qel
