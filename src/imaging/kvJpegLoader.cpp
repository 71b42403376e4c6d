#include "imaging/kvJpegLoader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include "foundation/SysLock.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "imaging/TrvExifJpegUtils.h"
#include "imaging/kvImage.h"

namespace qel {

static constexpr const char* kUnitName = "kvJpegLoader";

namespace {

constexpr uint32_t kProgressIntervalMs = 500;
// Streams of unknown length are read in blocks of this size.
constexpr int32_t kUnknownSizeBlock = 65536;
constexpr uint8_t kMarkerAPP2 = 0xE2;
// "ICC_PROFILE", its zero byte, the chunk's sequence number (from 1) and the number of chunks.
constexpr char kIccSignature[] = "ICC_PROFILE";
constexpr size_t kIccHeaderSize = sizeof kIccSignature + 2;

// Everything one header read or decode works in. libjpeg reaches it through client_data.
struct JpegContext {
  jpeg_error_mgr err{};
  jpeg_progress_mgr progress{};
  jpeg_source_mgr source{};
  jpeg_decompress_struct cinfo{};
  TJpegLoader* owner = nullptr;  // nil: no progress reports
  const std::atomic<bool>* stop = nullptr;  // set: the decode ends at its next progress call
  TJStream* stream = nullptr;
  int32_t lastPercent = 0;
  uint32_t lastTick = 0;
  int32_t lastScanLine = 0;
  bool created = false;
  bool deliveredData = false;
  int messageCode = 0;
  // An exception raised by our own code under a libjpeg frame, carried past it.
  std::exception_ptr pending;
  std::jmp_buf jump{};
};

JpegContext& ContextOf(j_common_ptr cinfo) { return *static_cast<JpegContext*>(cinfo->client_data); }
JpegContext& ContextOf(j_decompress_ptr cinfo) { return *static_cast<JpegContext*>(cinfo->client_data); }

// ---- routines handed to libjpeg ------------------------------------------------------------------
// None of them lets a C++ exception into libjpeg's frames: failures leave through longjmp to the
// guarded call below, which has no objects to destroy between it and libjpeg.

extern "C" [[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  JpegContext& ctx = ContextOf(cinfo);
  ctx.messageCode = cinfo->err->msg_code;
  std::longjmp(ctx.jump, 1);
}

extern "C" void JpegSilentMessage(j_common_ptr, int) {}
extern "C" void JpegSilentOutput(j_common_ptr) {}
extern "C" void JpegSilentFormat(j_common_ptr, char*) {}
extern "C" void JpegResetErrors(j_common_ptr cinfo) {
  cinfo->err->msg_code = 0;
  cinfo->err->num_warnings = 0;
}

extern "C" void SourceInit(j_decompress_ptr) {}
extern "C" void SourceTerm(j_decompress_ptr) {}

// Hands libjpeg the rest of the data at once; past the end a fake end-of-image marker, so that a
// truncated file still decodes (libjpeg warns, and warnings are not reported).
extern "C" boolean SourceFill(j_decompress_ptr cinfo) {
  static const JOCTET kFakeEOI[2] = {0xFF, JPEG_EOI};
  JpegContext& ctx = ContextOf(cinfo);
  TJStream& s = *ctx.stream;
  const int32_t left = s.Size - s.Position;
  if (left > 0) {
    ctx.source.next_input_byte = s.Data.data() + s.Position;
    ctx.source.bytes_in_buffer = static_cast<size_t>(left);
    s.Position = s.Size;
    ctx.deliveredData = true;
    return TRUE;
  }
  if (!ctx.deliveredData) ERREXIT(cinfo, JERR_INPUT_EMPTY);
  WARNMS(cinfo, JWRN_JPEG_EOF);
  ctx.source.next_input_byte = kFakeEOI;
  ctx.source.bytes_in_buffer = 2;
  return TRUE;
}

extern "C" void SourceSkip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr& src = ContextOf(cinfo).source;
  while (static_cast<size_t>(count) > src.bytes_in_buffer) {
    count -= static_cast<long>(src.bytes_in_buffer);
    SourceFill(cinfo);
  }
  src.next_input_byte += count;
  src.bytes_in_buffer -= static_cast<size_t>(count);
}

void CallJpegProgress(TJpegLoader* loader, uint8_t stage, uint8_t percent, bool redraw, const TRect& rect) {
  if (loader && loader->OnProgress) loader->OnProgress(loader, stage, percent, redraw, rect, UString());
}

void ReportProgress(JpegContext& ctx) {
  j_decompress_ptr cinfo = &ctx.cinfo;
  if (cinfo->input_scan_number > kJpegMaxScans)
    AssertFailed("JPEG data has too many scans", kUnitName, __LINE__);
  if (ctx.stop && ctx.stop->load(std::memory_order_relaxed)) throw ELevelStopped();
  if (!ctx.owner) return;
  const uint32_t t = ElapsedMs();
  if (t - ctx.lastTick < kProgressIntervalMs) return;
  const uint32_t previous = std::exchange(ctx.lastTick, t);
  if (previous == 0) return;
  const auto scanLine = static_cast<int32_t>(cinfo->output_scanline);
  TRect rect{0, ctx.lastScanLine, static_cast<int32_t>(cinfo->output_width), scanLine};
  if (scanLine < ctx.lastScanLine) rect.Bottom = static_cast<int32_t>(cinfo->output_height);
  const jpeg_progress_mgr& p = ctx.progress;
  if (p.pass_limit <= 0 || p.total_passes <= 0) return;
  const auto percent = static_cast<int32_t>(
      100.0 * (p.completed_passes + static_cast<double>(p.pass_counter) / static_cast<double>(p.pass_limit)) /
      p.total_passes);
  if (percent == ctx.lastPercent) return;
  ctx.lastPercent = percent;
  ctx.lastScanLine = scanLine;
  CallJpegProgress(ctx.owner, 1, static_cast<uint8_t>(percent), rect.Bottom - rect.Top >= 4, rect);
}

extern "C" void JpegProgress(j_common_ptr cinfo) {
  JpegContext& ctx = ContextOf(cinfo);
  bool failed = false;
  try {
    ReportProgress(ctx);
  } catch (...) {
    ctx.pending = std::current_exception();
    failed = true;
  }
  // Outside the handler: nothing of ours is alive in this frame when it is left.
  if (failed) std::longjmp(ctx.jump, 2);
}

// ---- guarded calls -------------------------------------------------------------------------------

// Runs a step of libjpeg calls; false when libjpeg's error exit (or a callback's exception) ended
// it. The step must hold no objects with destructors: a longjmp passes over its frame.
template <class Step>
bool JpegGuarded(JpegContext& ctx, Step&& step) {
  if (setjmp(ctx.jump) != 0) return false;
  step();
  return true;
}

[[noreturn]] void RaiseJpegFailure(JpegContext& ctx) {
  if (ctx.pending) std::rethrow_exception(std::exchange(ctx.pending, nullptr));
  std::string text = "JPEG error #%d";
  const std::string code = std::to_string(ctx.messageCode);
  if (size_t at = text.find("%d"); at != std::string::npos)
    text.replace(at, 2, code);
  else
    text += " " + code;
  AssertFailed(text, kUnitName, __LINE__);
}

template <class Step>
void RunJpeg(JpegContext& ctx, Step&& step) {
  if (!JpegGuarded(ctx, step)) RaiseJpegFailure(ctx);
}

// One decompressor over the loader's data, destroyed once whatever happens.
class JpegSession {
 public:
  // With reportTo set, libjpeg's progress monitor reports to that loader.
  JpegSession(TJStream& stream, TJpegLoader* reportTo) {
    ctx_.stream = &stream;
    ctx_.owner = reportTo;
    jpeg_std_error(&ctx_.err);
    ctx_.err.error_exit = JpegErrorExit;
    ctx_.err.emit_message = JpegSilentMessage;
    ctx_.err.output_message = JpegSilentOutput;
    ctx_.err.format_message = JpegSilentFormat;
    ctx_.err.reset_error_mgr = JpegResetErrors;
    ctx_.err.trace_level = 0;
    ctx_.cinfo.err = &ctx_.err;
    // Kept by jpeg_create_decompress, so that even its own failure finds the context.
    ctx_.cinfo.client_data = &ctx_;
    ctx_.source.init_source = SourceInit;
    ctx_.source.fill_input_buffer = SourceFill;
    ctx_.source.skip_input_data = SourceSkip;
    ctx_.source.resync_to_restart = jpeg_resync_to_restart;
    ctx_.source.term_source = SourceTerm;
    ctx_.progress.progress_monitor = JpegProgress;
    JpegContext& ctx = ctx_;
    const bool started = JpegGuarded(ctx, [&ctx] {
      jpeg_create_decompress(&ctx.cinfo);
      ctx.created = true;
      ctx.cinfo.progress = &ctx.progress;
      ctx.stream->Seek(0);
      ctx.cinfo.src = &ctx.source;
      jpeg_read_header(&ctx.cinfo, TRUE);
    });
    if (!started) {
      // The destructor does not run for a constructor that raises.
      Destroy();
      RaiseJpegFailure(ctx);
    }
  }
  ~JpegSession() { Destroy(); }
  JpegSession(const JpegSession&) = delete;
  JpegSession& operator=(const JpegSession&) = delete;

  JpegContext& Context() { return ctx_; }
  jpeg_decompress_struct& Info() { return ctx_.cinfo; }

 private:
  void Destroy() {
    if (std::exchange(ctx_.created, false)) jpeg_destroy_decompress(&ctx_.cinfo);
  }

  JpegContext ctx_;
};

bool IsDecodableColorSpace(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
    case JCS_CMYK:
    case JCS_YCCK:
      return true;
    default:
      return false;
  }
}

// Adobe's CMYK files store each ink inverted (255 is none); without Adobe's marker the samples
// are plain ink amounts. Either way a channel is (paper left by the ink) x (left by black).
void CmykRowToBGR(const uint8_t* cmyk, uint8_t* bgr, uint32_t width, bool inverted) {
  const uint32_t flip = inverted ? 0 : 255;
  for (uint32_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    const uint32_t k = cmyk[3] ^ flip;
    bgr[0] = static_cast<uint8_t>(((cmyk[2] ^ flip) * k + 127) / 255);
    bgr[1] = static_cast<uint8_t>(((cmyk[1] ^ flip) * k + 127) / 255);
    bgr[2] = static_cast<uint8_t>(((cmyk[0] ^ flip) * k + 127) / 255);
  }
}

#ifndef JCS_EXTENSIONS
void SwapRedBlue(uint8_t* row, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, row += 3) std::swap(row[0], row[2]);
}
#endif

// The loader's Scale for one call.
class ScaleOverride {
 public:
  ScaleOverride(TJpegLoader* loader, int32_t scale) : loader_(loader), saved_(loader->Scale) {
    loader->Scale = static_cast<uint8_t>(scale);
  }
  ~ScaleOverride() { loader_->Scale = saved_; }
  ScaleOverride(const ScaleOverride&) = delete;
  ScaleOverride& operator=(const ScaleOverride&) = delete;

 private:
  TJpegLoader* loader_;
  uint8_t saved_;
};

}  // namespace

// ---- TJStream ------------------------------------------------------------------------------------

void TJStream::SetSize(int32_t n) {
  if (n <= 0) {
    Data.clear();
    Size = 0;
    Position = 0;
    return;
  }
  if (n == Size) return;
  Size = n;
  if (Data.size() < static_cast<size_t>(n)) Data.resize(static_cast<size_t>(n));
  Position = std::min(Position, Size);
}

void TJStream::Seek(int32_t pos) { Position = pos <= 0 ? 0 : std::min(Size, pos); }

int32_t TJStream::Read(void* buffer, int32_t count) {
  const int32_t n = std::min(count, Size - Position);
  if (n <= 0) return 0;
  std::memcpy(buffer, Data.data() + Position, static_cast<size_t>(n));
  Position += n;
  return n;
}

// ---- TJpegLoader ---------------------------------------------------------------------------------

TJpegLoader::TJpegLoader() : JpegData(MakeRef<TJPEGData>()) {}

void TJpegLoader::NewJpegData() { JpegData = MakeRef<TJPEGData>(); }

TPoint TJpegLoader::GetSize() const {
  if (!JpegData) return {0, 0};
  return {JpegData->Width, JpegData->Height};
}

Ref<TDibBitmap> TJPEGData::NewLevelBitmap(int32_t scale) const {
  const int32_t divisor = 1 << scale;
  return CreateDibBitmap((Width + divisor - 1) / divisor, (Height + divisor - 1) / divisor, 24);
}

void ReadJpegHeader(TJpegLoader* loader, TStream& stream, int32_t maxCount) {
  QEL_ASSERT(loader != nullptr, "");
  loader->NewJpegData();
  TJPEGData& data = *loader->JpegData;
  TJStream& bytes = data.Stream;
  const int64_t size = stream.GetSize();
  int32_t count = 0;
  if (size >= 0) {
    const int64_t left = size - stream.GetPosition();
    const auto want = static_cast<int32_t>(std::clamp<int64_t>(left, 0, std::max(maxCount, 0)));
    bytes.SetSize(want);
    if (want > 0) count = std::max(stream.ReadBytes(bytes.Data, 0, want), 0);
  } else {
    // A stream that only ends when it runs dry.
    while (count < maxCount) {
      const int32_t block = std::min(kUnknownSizeBlock, maxCount - count);
      bytes.SetSize(count + block);
      const int32_t got = stream.ReadBytes(bytes.Data, count, block);
      if (got <= 0) break;
      count += got;
    }
  }
  bytes.SetSize(count);
  if (count < 1) return;

  JpegSession session(bytes, nullptr);
  const jpeg_decompress_struct& info = session.Info();
  data.Width = static_cast<int32_t>(info.image_width);
  data.Height = static_cast<int32_t>(info.image_height);
  data.Grayscale = info.jpeg_color_space == JCS_GRAYSCALE;
  data.UnsupportedColorSpace = !IsDecodableColorSpace(info.jpeg_color_space);
  loader->Progressive = jpeg_has_multiple_scans(&session.Info());
}

namespace {

// What a decode of one level turns the samples into.
struct DecodeLayout {
  bool cmyk = false;
  bool grey = false;  // left as one 8-bit level a pixel
  bool inverted = false;
};

// Sets the decode up as the loader asks, at 1/2^scale; a picture over kJpegMaxPixels or of an
// unsupported colour space is an assertion failure. With greyAsColour a greyscale picture comes
// out as colour, each level v as (v, v, v).
DecodeLayout ConfigureDecode(jpeg_decompress_struct& info, const TJpegLoader& loader, int32_t scale,
                             bool greyAsColour) {
  if (int64_t{info.image_width} * info.image_height > kJpegMaxPixels)
    AssertFailed("JPEG picture too large", kUnitName, __LINE__);
  if (!IsDecodableColorSpace(info.jpeg_color_space))
    AssertFailed("JPEG colour space not supported", kUnitName, __LINE__);
  info.scale_num = 1;
  info.scale_denom = 1u << scale;
  info.do_block_smoothing = loader.Smoothing ? TRUE : FALSE;
  if (!loader.BestQuality) info.dct_method = JDCT_IFAST;
  // Greyscale stays 8 bits of full levels, never a quantised palette. libjpeg has no CMYK to RGB
  // conversion: ink values come out and are turned into colours here.
  DecodeLayout layout;
  layout.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  layout.grey = info.jpeg_color_space == JCS_GRAYSCALE && !greyAsColour;
#ifdef JCS_EXTENSIONS
  info.out_color_space = layout.grey ? JCS_GRAYSCALE : layout.cmyk ? JCS_CMYK : JCS_EXT_BGR;
#else
  info.out_color_space = layout.grey ? JCS_GRAYSCALE : layout.cmyk ? JCS_CMYK : JCS_RGB;
#endif
  layout.inverted = layout.cmyk && info.saw_Adobe_marker;
  return layout;
}

// Reads the rest of the rows into the table and finishes the decode; after every read, rowsRead
// hears how many rows from the top are in. Runs inside RunJpeg: holds nothing with a destructor.
template <class RowsRead>
void ReadRows(jpeg_decompress_struct& info, JSAMPROW* rows, uint8_t* inkRow, const DecodeLayout& layout,
              RowsRead& rowsRead) {
  while (info.output_scanline < info.output_height) {
    const JDIMENSION y = info.output_scanline;
    if (layout.cmyk) {
      JSAMPROW ink = inkRow;
      if (jpeg_read_scanlines(&info, &ink, 1) != 1) break;
      CmykRowToBGR(ink, rows[y], info.output_width, layout.inverted);
    } else {
      // The rows need not be contiguous: libjpeg takes a table of row pointers.
      if (jpeg_read_scanlines(&info, rows + y, info.output_height - y) == 0) break;
#ifndef JCS_EXTENSIONS
      for (JDIMENSION r = y; r < info.output_scanline; ++r)
        if (info.out_color_space == JCS_RGB) SwapRedBlue(rows[r], info.output_width);
#endif
    }
    rowsRead(static_cast<int32_t>(info.output_scanline));
  }
  jpeg_finish_decompress(&info);
}

// The rows a decode on another thread has made, told to the thread that waits for them.
class RowsMade {
 public:
  // Rows told at least this far apart wake the waiter, and so does the end.
  static constexpr int32_t kBand = 64;

  void operator()(int32_t done) {
    rows_.store(done, std::memory_order_release);
    if (done - told_ < kBand) return;
    told_ = done;
    Wake();
  }
  void End(std::exception_ptr failure) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      failure_ = std::move(failure);
      ended_ = true;
    }
    changed_.notify_one();
  }
  // Waits until more rows than `seen` are in or the decode has ended; answers the rows in.
  int32_t WaitBeyond(int32_t seen) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return ended_ || rows_.load(std::memory_order_acquire) > seen; });
    return rows_.load(std::memory_order_acquire);
  }
  bool Ended() {
    std::lock_guard<std::mutex> guard(lock_);
    return ended_;
  }
  // Once Ended has answered true.
  std::exception_ptr Failure() const { return failure_; }

 private:
  void Wake() {
    { std::lock_guard<std::mutex> guard(lock_); }
    changed_.notify_one();
  }

  std::atomic<int32_t> rows_{0};
  int32_t told_ = 0;  // the decode's thread's own
  std::mutex lock_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::exception_ptr failure_;
};

// A decode's thread, stopped and joined however the caller leaves.
class DecodeThread {
 public:
  template <class Work>
  explicit DecodeThread(Work&& work) : thread_(std::forward<Work>(work)) {}
  ~DecodeThread() { Join(); }
  DecodeThread(const DecodeThread&) = delete;
  DecodeThread& operator=(const DecodeThread&) = delete;

  void Stop() { stop_.store(true, std::memory_order_relaxed); }
  void Join() {
    Stop();
    if (thread_.joinable()) thread_.join();
  }
  const std::atomic<bool>& StopFlag() const { return stop_; }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

Ref<TDibBitmap> DecodeJpeg(TJpegLoader* loader, int32_t scale) {
  QEL_ASSERT(loader != nullptr && loader->JpegData, "");
  QEL_ASSERT(scale >= 0 && scale <= 3, "");
  loader->PaletteCount = 0;
  ScaleOverride scaleForThisCall(loader, scale);

  JpegSession session(loader->JpegData->Stream, loader);
  JpegContext& ctx = session.Context();
  jpeg_decompress_struct& info = session.Info();
  const DecodeLayout layout = ConfigureDecode(info, *loader, loader->Scale, false);

  CallJpegProgress(loader, 0, 0, false, {0, 0, 0, 0});
  Ref<TDibBitmap> bitmap;
  try {
    RunJpeg(ctx, [&info] { jpeg_start_decompress(&info); });
    bitmap = CreateDibBitmap(static_cast<int32_t>(info.output_width), static_cast<int32_t>(info.output_height),
                             layout.grey ? 8 : 24);
    JSAMPROW* rows = bitmap->ScanLines.data();
    std::vector<uint8_t> inkRow(layout.cmyk ? size_t{info.output_width} * 4 : 0);
    auto ignore = [](int32_t) {};
    RunJpeg(ctx, [&info, rows, &inkRow, &layout, &ignore] { ReadRows(info, rows, inkRow.data(), layout, ignore); });
  } catch (...) {
    CallJpegProgress(loader, 2, 100, false, {0, 0, 0, 0});
    throw;
  }
  CallJpegProgress(loader, 2, 100, false, {0, 0, 0, 0});
  return bitmap;
}

Ref<TDibBitmap> DecodeJpegInBands(TJpegLoader* loader, int32_t scale, TLevelRowsSink& sink) {
  QEL_ASSERT(loader != nullptr && loader->JpegData, "");
  QEL_ASSERT(scale >= 0 && scale <= 3, "");
#ifndef JCS_EXTENSIONS
  return nullptr;  // greyscale could not come out as colour
#else
  const TJPEGData& data = *loader->JpegData;
  // Anything today's decode refuses is left to it, so that it fails as it always did.
  if (data.UnsupportedColorSpace || data.Width <= 0 || data.Height <= 0 ||
      int64_t{data.Width} * data.Height > kJpegMaxPixels)
    return nullptr;
  loader->PaletteCount = 0;
  Ref<TDibBitmap> bitmap = data.NewLevelBitmap(scale);
  const int32_t height = bitmap->Height;
  JSAMPROW* rows = bitmap->ScanLines.data();
  const TJpegLoader& settings = *loader;
  TJStream& stream = loader->JpegData->Stream;

  RowsMade made;
  CallJpegProgress(loader, 0, 0, false, {0, 0, 0, 0});
  try {
    // The decode reads the loader's bytes and settings, which this thread leaves alone until it
    // has joined it, and writes rows below the ones it has told of, which are all this thread
    // reads.
    DecodeThread decode([&made, &settings, &stream, scale, rows, width = bitmap->Width, height, &decode] {
      std::exception_ptr failure;
      try {
        JpegSession session(stream, nullptr);
        JpegContext& ctx = session.Context();
        jpeg_decompress_struct& info = session.Info();
        ctx.stop = &decode.StopFlag();
        const DecodeLayout layout = ConfigureDecode(info, settings, scale, true);
        RunJpeg(ctx, [&info] { jpeg_start_decompress(&info); });
        if (static_cast<int32_t>(info.output_width) != width || static_cast<int32_t>(info.output_height) != height)
          AssertFailed("JPEG scaled size unexpected", kUnitName, __LINE__);
        std::vector<uint8_t> inkRow(layout.cmyk ? size_t{info.output_width} * 4 : 0);
        RunJpeg(ctx, [&info, rows, &inkRow, &layout, &made] { ReadRows(info, rows, inkRow.data(), layout, made); });
      } catch (...) {
        failure = std::current_exception();
      }
      made.End(std::move(failure));
    });
    sink.Begin(bitmap.get());
    for (int32_t told = 0;;) {
      const int32_t done = made.WaitBeyond(told);
      const bool ended = made.Ended();
      if (ended && made.Failure()) break;
      // Rows the decode never reached stay as the bitmap was made, as they do in DecodeJpeg.
      const int32_t now = ended ? height : done;
      if (now > told && !sink.Rows(told = now)) throw ELevelStopped();
      if (ended) break;
    }
    decode.Join();
    if (std::exception_ptr failure = made.Failure()) std::rethrow_exception(failure);
  } catch (...) {
    CallJpegProgress(loader, 2, 100, false, {0, 0, 0, 0});
    throw;
  }
  CallJpegProgress(loader, 2, 100, false, {0, 0, 0, 0});
  return bitmap;
#endif
}

// ---- embedded colour profile ---------------------------------------------------------------------

std::vector<uint8_t> ExtractJpegIccProfile(TStream& stream) {
  if (stream.GetSize() > kJpegMaxProfileStreamSize) return {};
  TJPEGMarkers wanted;
  wanted.set(kMarkerAPP2);
  // Other APP2 segments (FlashPix, multi-picture indexes) are passed by; a profile over 64 KB is
  // split over several ICC chunks, which may come in any order.
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<bool> seen;
  try {
    Ref<TJPEGHeaderParser> parser;
    try {
      parser = JPEGHeader(&stream, wanted);
    } catch (const EInvalidJPEGHeader&) {
      return {};  // not a JPEG at all
    }
    while (parser->MoveNext()) {
      std::span<const uint8_t> data = parser->GetCurrent()->GetData()->Memory();
      if (data.size() < kIccHeaderSize || std::memcmp(data.data(), kIccSignature, sizeof kIccSignature) != 0)
        continue;
      const uint8_t sequence = data[sizeof kIccSignature];
      const uint8_t count = data[sizeof kIccSignature + 1];
      if (chunks.empty()) {
        chunks.resize(count);
        seen.resize(count);
      }
      if (count == 0 || count != chunks.size() || sequence < 1 || sequence > count || seen[sequence - 1u]) {
        GetLog()->WriteLine(u"Error: inconsistent ICC profile chunks");
        return {};
      }
      seen[sequence - 1u] = true;
      chunks[sequence - 1u].assign(data.begin() + kIccHeaderSize, data.end());
    }
  } catch (const EStreamError&) {
    GetLog()->WriteLine(u"Jpeg Marker expected");
    return {};
  } catch (const Exception& e) {
    GetLog()->WriteLine(u"Error: " + e.Message());
    return {};
  }
  std::vector<uint8_t> profile;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (!seen[i]) {
      GetLog()->WriteLine(u"Error: ICC profile chunk missing");
      return {};
    }
    profile.insert(profile.end(), chunks[i].begin(), chunks[i].end());
  }
  return profile;
}

}  // namespace qel
