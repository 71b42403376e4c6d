/*
 * Plays MP3 through libmpg123 by routing the library's reads and seeks back into the program's
 * streams. Open builds a TMP3Source over the stream, hands it to a new handle, scans the file,
 * then fixes the output format and sizes the block buffer. After that Read fills the buffer block
 * by block, and the library pulls bytes through ReaderRead and ReaderSeek whenever it needs them.
 * Mpg123DecoderInit has to run before the first Open, because its outcome decides whether Open
 * goes on.
 */
#include "media/mpg123decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/kvTime.h"
#include "foundation/zuLog.h"
#include "platform/os/os.h"

// The reader callbacks must see whole 64-bit file offsets.
static_assert(sizeof(off_t) == 8, "64-bit file offsets expected");

namespace qel {

namespace {
// Set when mpg123_init() fails: Open then refuses at once, and Mpg123DecoderDone skips the exit
// call that would have no matching init.
bool g_initFailed = false;

// What one read may ask of the stream.
constexpr size_t kMaxReadCount = 134'217'727;

void LogCode(const char16_t* text, int64_t code) { GetLog()->WriteLine(UString(text) + Utf8ToU(std::to_string(code))); }

UString ThreadIdText() { return Utf8ToU(std::to_string(plat::CurrentThreadId())); }

// libmpg123 calls these from inside its own frames: nothing may be thrown through them.
ssize_t ReaderRead(void* handle, void* buffer, size_t count) {
  try {
    return static_cast<ssize_t>(static_cast<TMP3Source*>(handle)->ReadAt(buffer, count));
  } catch (...) {
    return -1;
  }
}

// As in lseek, the result is the new absolute offset and -1 is the failure signal, so an exception
// from the stream reaches the library as a failed seek.
off_t ReaderSeek(void* handle, off_t offset, int whence) {
  try {
    return static_cast<off_t>(static_cast<TMP3Source*>(handle)->Seek(offset, whence));
  } catch (...) {
    return -1;
  }
}
}  // namespace

void Mpg123DecoderInit() {
  if (mpg123_init() != MPG123_OK) {
    GetLog()->WriteLine(u"mpg123_init() failed");
    g_initFailed = true;
  }
}

void Mpg123DecoderDone() {
  if (!g_initFailed) mpg123_exit();
  g_initFailed = false;
}

// ---- TMP3Source ----

int64_t TMP3Source::ReadAt(void* buffer, size_t count) {
  // Position belongs to this object, not to the cache or the stream, so the cache can come and go
  // between two reads without losing the place.
  TStream& active = Cache ? static_cast<TStream&>(*Cache) : *Stream;
  // The source shares its stream, so the stream's own position may differ from Position; it is
  // moved only when the two disagree.
  if (active.GetPosition() != Position) active.SetPosition(Position);
  // Capping first keeps the narrowing to int32_t from overflowing; a larger request just gets a
  // short read.
  const int32_t want = static_cast<int32_t>(std::min(count, kMaxReadCount));
  const int32_t got = active.Read(std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(want)), want);
  if (got > 0) Position += got;
  return got;
}

int64_t TMP3Source::Seek(int64_t offset, int whence) {
  int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = Position + offset; break;
    case SEEK_END: target = Stream->GetSize() + offset; break;
    default: return -1;  // an origin we do not know must not read as a move to 0
  }
  // With a 1000-byte stream, SEEK_END with -128 gives 872, and SEEK_END with 20 gives 1020, cut to
  // 1000. The inner max keeps the upper bound from falling below the lower one if the size is
  // negative, which std::clamp does not allow.
  Position = std::clamp<int64_t>(target, 0, std::max<int64_t>(Stream->GetSize(), 0));
  return Position;
}

void TMP3Source::EnableCache() {
  // A second call keeps the existing cache and the blocks it holds.
  if (!Cache) {
    Cache = MakeRef<TCachedReadStream>(Ref<TStream>::Share(Stream.get()), kCacheBlockSize);
  }
}

void TMP3Source::DisableCache() { Cache.reset(); }

void TMP3Source::Dispose() {
  Cache.reset();
  Stream.reset();
  inherited::Dispose();
}

// ---- TMP3Decoder ----

bool TMP3Decoder::Open(TStream& stream, const UString& name) {
  (void)name;
  GetLog()->WriteLine(u"Open. Begin. ThreadID: " + ThreadIdText());
  InitFailed = g_initFailed;
  if (InitFailed) return false;
  const int64_t started = GetTickCount64Ms();
  // Reopening starts here: the previous handle and source go before new ones are made. A later
  // failure in Open leaves the new handle in place until the next Close, Open or Dispose.
  Close();
  Reader = MakeRef<TMP3Source>(Ref<TStream>::Share(&stream));
  int err = MPG123_OK;
  Handle = mpg123_new(nullptr, &err);
  if (!Handle) {
    GetLog()->WriteLine(u"mpg123_new() failed, result is nil");
    return false;
  }
  int rc = mpg123_replace_reader_handle(Handle, ReaderRead, ReaderSeek, nullptr);
  if (rc != MPG123_OK) {
    LogCode(u"mpg123_replace_reader_handle() failed: ", rc);
    return false;
  }
  // The library keeps this bare pointer and passes it to both callbacks, so Reader must outlive
  // Handle.
  rc = mpg123_open_handle(Handle, Reader.get());
  if (rc != MPG123_OK) {
    LogCode(u"mpg123_open_handle() failed: ", rc);
    return false;
  }
  // The cache serves the whole-file scan only; decoding reads the stream directly.
  Reader->EnableCache();
  const int64_t scanStart = GetTickCount64Ms();
  rc = mpg123_scan(Handle);
  LogCode(u"After mpg123_scan(). Time = ", GetTickCount64Ms() - scanStart);
  // A failed scan is only logged; Open still goes on, and SetupFormat decides whether the length
  // is usable.
  if (rc != MPG123_OK) LogCode(u"mpg123_scan() failed: ", rc);
  Reader->DisableCache();
  if (!SetupFormat() || !AllocOutBlock()) return false;
  GetLog()->WriteLine(u"Open. End (" + Utf8ToU(std::to_string(GetTickCount64Ms() - started)) +
                      u" ms). ThreadID: " + ThreadIdText());
  return true;
}

bool TMP3Decoder::SetupFormat() {
  long rate = 0;
  int channels = 0, encoding = 0;
  int rc = mpg123_getformat(Handle, &rate, &channels, &encoding);
  if (rc != MPG123_OK) {
    LogCode(u"mpg123_getformat() failed: ", rc);
    return false;
  }
  // Clearing the accepted formats leaves the one set below as the sole choice, so the library
  // cannot pick another encoding. The rate and channels had to be read before this.
  rc = mpg123_format_none(Handle);
  if (rc != MPG123_OK) {
    LogCode(u"mpg123_format_none() failed: ", rc);
    return false;
  }
  // The file's own rate and channels, always as 16-bit samples: that is what the source states.
  encoding = MPG123_ENC_SIGNED_16;
  rc = mpg123_format(Handle, rate, channels, encoding);
  if (rc != MPG123_OK) {
    LogCode(u"mpg123_format() failed: ", rc);
    return false;
  }
  mpg123_frameinfo info{};
  rc = mpg123_info(Handle, &info);
  if (rc != MPG123_OK) {
    LogCode(u"mpg123_info() failed: ", rc);
    return false;
  }
  Rate_ = static_cast<int32_t>(rate);
  Channels_ = channels;
  Encoding = encoding;
  Bitrate_ = info.bitrate;
  BytesPerSample_ = 2;
  Samples_ = mpg123_length(Handle);
  // Samples_ counts per channel, so channels do not enter: 441000 samples at 44100 Hz give 10000
  // ms.
  DurationMs_ = Rate_ > 0 ? std::nearbyint(static_cast<double>(Samples_) * 1000 / Rate_) : 0;
  if (Samples_ <= 0) {
    GetLog()->WriteLine(u"Cannot detect SamplesCount for MP3. mpg123_length() returns 0");
    return false;
  }
  return true;
}

bool TMP3Decoder::AllocOutBlock() {
  OutBlockSize = mpg123_outblock(Handle);
  if (OutBlockSize == 0) {
    GetLog()->WriteLine(u"mpg123_outblock() failed. Size of buffer is 0.");
    return false;
  }
  // The buffer is made of 32-bit words, so the byte size is rounded up: 4608 bytes take 1152
  // words, 4609 take 1153.
  Buffer_.assign(static_cast<size_t>((OutBlockSize + 3) >> 2), 0);
  return true;
}

bool TMP3Decoder::Read() {
  if (InitFailed || !Handle) return false;
  size_t done = 0;
  const int rc = mpg123_read(Handle, reinterpret_cast<unsigned char*>(Buffer_.data()), OutBlockSize, &done);
  Done_ = done;
  // The last call can still deliver bytes along with the end mark, so it counts as a success and
  // callers should look at Done() as well as AtEnd().
  if (rc == MPG123_DONE) AtEnd_ = true;
  if (rc == MPG123_OK || rc == MPG123_DONE) {
    // Bytes become samples per channel: 4608 bytes of stereo are 4608 / 2 / 2 = 1152. The channel
    // check avoids dividing by zero.
    if (Channels_ > 0) SamplePos_ += static_cast<int64_t>(done / static_cast<size_t>(Channels_) / BytesPerSample_);
    return true;
  }
  LogCode(u"mpg123_read() failed: ", rc);
  return false;
}

bool TMP3Decoder::Seek(int64_t sample) {
  if (!Handle) return false;
  const off_t rc = mpg123_seek(Handle, static_cast<off_t>(sample), SEEK_SET);
  if (rc < 0) {
    LogCode(u"mpg123_seek() failed: ", rc);
    return false;
  }
  SamplePos_ = sample;
  return true;
}

// At 44100 Hz, 1500 ms becomes sample 66150.
bool TMP3Decoder::SeekMs(double ms) { return Seek(static_cast<int64_t>(std::nearbyint(Rate_ * ms / 1000))); }

void TMP3Decoder::Close() {
  AtEnd_ = false;
  SamplePos_ = 0;
  // The handle goes before the reader because it still holds the reader's address. With no handle
  // this step is skipped, so Close can be called repeatedly.
  if (Handle) {
    const int rc = mpg123_close(Handle);
    if (rc != MPG123_OK) LogCode(u"mpg123_close() failed: ", rc);
    mpg123_delete(Handle);
    Handle = nullptr;
  }
  Reader.reset();
}

void TMP3Decoder::Dispose() {
  Close();
  inherited::Dispose();
}

}  // namespace qel
