// MP3 decoding through libmpg123, reading from the program's own streams so that an MP3 inside a
// show package plays without being unpacked. One thread at a time uses a decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStream.h"
#include "foundation/kvStreamUtils.h"

struct mpg123_handle_struct;

namespace qel {

// The stream as libmpg123's reader: its own byte position, and during the whole-file scan a
// block cache in front of the stream.
class TMP3Source : public TRefObject {
  QEL_CLASS(TMP3Source, TRefObject)

 public:
  static constexpr int32_t kCacheBlockSize = 32768;

  explicit TMP3Source(Ref<TStream> stream) : Stream(std::move(stream)) {}

  // Up to count bytes from Position; -1 when the stream fails.
  int64_t ReadAt(void* buffer, size_t count);
  // SEEK_SET, SEEK_CUR or SEEK_END (as <cstdio> numbers them), limited to [0, stream size]; the
  // new position, or -1 (nothing moved) for any other origin.
  int64_t Seek(int64_t offset, int whence);
  void EnableCache();
  void DisableCache();

  int64_t GetPosition() const { return Position; }

 protected:
  void Dispose() override;

 private:
  Ref<TStream> Stream;
  Ref<TCachedReadStream> Cache;
  int64_t Position = 0;
};

class TMP3Decoder : public TRefObject {
  QEL_CLASS(TMP3Decoder, TRefObject)

 public:
  // Opens, scans the whole file for its exact length and fixes the output to the file's own
  // rate and channels as 16-bit samples. Failures are logged with libmpg123's code.
  bool Open(TStream& stream, const UString& name);
  // Decodes the next block into Buffer(); Done() bytes came. False on a decoding error.
  bool Read();
  bool Seek(int64_t sample);
  bool SeekMs(double ms);
  void Close();

  double DurationMs() const { return DurationMs_; }
  int64_t Samples() const { return Samples_; }
  int32_t Channels() const { return Channels_; }
  int32_t Rate() const { return Rate_; }
  int32_t Bitrate() const { return Bitrate_; }
  int32_t BytesPerSample() const { return BytesPerSample_; }
  const uint8_t* Buffer() const { return reinterpret_cast<const uint8_t*>(Buffer_.data()); }
  uint64_t Done() const { return Done_; }
  bool AtEnd() const { return AtEnd_; }
  int64_t SamplePos() const { return SamplePos_; }

 protected:
  void Dispose() override;

 private:
  bool SetupFormat();
  bool AllocOutBlock();

  Ref<TMP3Source> Reader;
  mpg123_handle_struct* Handle = nullptr;
  bool InitFailed = false;
  double DurationMs_ = 0;
  int64_t Samples_ = 0;
  int32_t Channels_ = 0;
  int32_t Rate_ = 0;
  int32_t Bitrate_ = 0;
  int32_t BytesPerSample_ = 2;
  int32_t Encoding = 0;
  uint64_t OutBlockSize = 0;
  std::vector<uint32_t> Buffer_;
  uint64_t Done_ = 0;
  bool AtEnd_ = false;
  int64_t SamplePos_ = 0;
};

// libmpg123's own start and end.
void Mpg123DecoderInit();
void Mpg123DecoderDone();

}  // namespace qel
