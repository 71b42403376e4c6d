// The gate to FFmpeg, the media stream under both decoders, and the video and audio decoders.
// FFmpeg reads a container through one of the program's own streams, never through a path, and
// a container may not open any further file or address of its own (playlists, concatenation
// lists, references). Times are microseconds unless a stream time base is named.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStream.h"
#include "imaging/kvBitmap.h"
#include "media/FFMpegUtils2.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

namespace qel {

// FFmpeg's "no value" for times.
constexpr int64_t kNoTime = INT64_MIN;

// The folder the FFmpeg libraries are loaded from (path macros allowed); empty: the system's own
// libraries. Changed only while nothing decodes.
extern UString FFMpegFolder;
// The libraries InitFFMpeg loads (a loader mask): avutil, swscale, swresample, avcodec, avformat.
extern uint16_t FFMpegLibraries;
// Whether InitFFMpeg makes the shared hardware decoding device; false here.
extern bool HWDecodingWanted;

// A decoded frame above this many pixels is refused by the decoder before it takes memory for it.
constexpr int64_t kFFMpegMaxFramePixels = int64_t{1} << 27;

// Loads FFmpeg once and answers whether it is available; a new attempt is made only after
// FFMpegFolder has changed. Thread-safe.
bool InitFFMpeg();

// The shared hardware decoding device, of the type FFmpeg knows by HWDeviceTypeName. The name is
// empty on this platform: no device is asked for, none is made and every decoder decodes in
// software.
extern UString HWDeviceTypeName;
extern int32_t HWDeviceType;
extern int32_t HWPixelFormat;  // pixel format of hardware frames; -1: none
extern AVBufferRef* HWDevice;
extern bool HWDeviceOK;
extern bool HWInitDone;
// One count for the device's own start plus one per live video decoder; the device goes at 0.
extern std::atomic<int32_t> LiveDecoders;
// The pixel format of hardware frames of a device type (FFmpeg's enumerations); -1 for none.
int32_t HWPixelFormatOf(int32_t deviceType);
void InitHWDevice();
void ReleaseHWDevice();
// The get-format callback of a hardware decoder: the first offered format (a list ending in -1)
// that is HWPixelFormat; -1, logged, when none is.
int32_t HWGetFormat(AVCodecContext* context, const int32_t* formats);

// The container's description.
struct TFileStreamInfo {
  int64_t StartTime = kNoTime;
  int64_t Duration = -1;  // -1: unknown
  int32_t BitRate = 0;
  int32_t Year = 0, Track = 0;  // 0 unless the tag is a plain integer
  UString Title, Author, Copyright, Comment, Album, Genre;
};

// The one packet slot of a media stream, used by the decoder that owns the stream.
struct TPacketSlot {
  bool Opened = false;  // the decoder has been looked for since the last close
  int32_t StreamIndex = -1;
  AVCodecContext* Decoder = nullptr;  // the owning decoder's
  AVPacket* Packet = nullptr;
  bool HasPacket = false;  // Packet holds data to release
  bool Sent = false;       // the decoder has taken it
};

// The value of a metadata entry, or the default.
UString GetMetadataTag(const AVDictionary* dictionary, const char* key, const UString& def);

// Frees an I/O context with the buffer it reads through at that moment: FFmpeg may have replaced
// the buffer it was given, and freeing the context alone leaves the buffer behind.
struct TAVIOContextFree {
  void operator()(AVIOContext* context) const;
};

// A container read through one of the program's streams, with its packet slot. One thread at a
// time (the thread of the decoder that owns it).
class TFFAVStream : public TRefObject {
  QEL_CLASS(TFFAVStream, TRefObject)
 public:
  TFFAVStream();

  // Opens the container from the stream's current position on (the name only hints at the
  // format); on failure ErrorText says why. The stream must outlive the open container.
  bool Open(TStream* source, const UString& name);
  void Close();
  bool IsOpen() const { return FormatContext != nullptr; }
  TFileStreamInfo GetStreamInfo() const;
  // Brings the next packet of the slot's stream into the slot's decoder; false when none could
  // be given (the end of the stream once EndOfStream is set). A damaged packet, a read error or
  // a "try again" is skipped; at the first end of the data the decoder is drained once.
  bool ReadAndSendPacket(TPacketSlot& slot);
  // The decoder has given every frame of the slot's packet: it is released, unless the decoder
  // has not taken it yet.
  void PacketDone(TPacketSlot& slot);
  void ReleasePacket(TPacketSlot& slot);
  // Seeks the stream (index -1: the container) to the time from the stream's start; the decoder,
  // when given, is flushed.
  bool Seek(AVCodecContext* decoder, int32_t streamIndex, int64_t time, int32_t flags);

  TStream* Source = nullptr;
  int64_t SourceStart = 0;  // the source position of the container's first byte
  AVFormatContext* FormatContext = nullptr;
  // Closed after the container: the container reads through it but never frees it.
  std::unique_ptr<AVIOContext, TAVIOContextFree> IOContext;
  UString ErrorText;
  bool EndOfStream = false;
  bool ReadErrorSeen = false;  // an error or the end of the data has been met since open or seek
  bool Drained = false;        // the decoder has been told that the data has ended
  uint8_t Kind = 0;            // 0 none, 1 video, 2 audio
  TPacketSlot Slot;
  int64_t LastFrameTime = kNoTime;

 protected:
  void Dispose() override;

 private:
  bool SendDrain(TPacketSlot& slot);
  int32_t errorRun_ = 0;
};

struct TFrameInfo {
  int32_t PixelFormat = -1;  // FFmpeg's pixel format number
  int32_t Width = -1;
  int32_t Height = -1;
  bool KeyFrame = false, Interlaced = false, TopFieldFirst = false;
  int32_t PictType = 0;
  int64_t Time = kNoTime;
  int64_t PacketDts = kNoTime, PacketPts = kNoTime;
  int32_t PacketStreamIndex = -1;
  int64_t PacketPos = -1;
  bool Valid = false;
};

struct TRational {
  int32_t Num = 0, Den = 1;
  bool operator==(const TRational&) const = default;
};

struct TVideoStreamInfo {
  UString Language;
  int32_t CodecId = 0;
  UString CodecName;
  int64_t StartTime = -1, StartTimeUs = -1, StreamDuration = -1, StreamDurationUs = -1;
  int32_t BitRate = -1, Height = -1, Width = -1;
  float SampleAspect = -1.0f, DisplayAspect = -1.0f;
  TRational SampleAspectRatio, DisplayAspectRatio;
  int32_t PixelFormat = -1;
  TRational FrameRate;
  bool HasAlpha = false;
  int32_t Rotation = 0;  // degrees clockwise, 0..359
};

// The decoder's name for a codec id, as shown: "H.264", "MPEG2", "HEVC", "VP9"; empty when there
// is no decoder.
UString GetCodecName(int32_t codecId);

// Decodes one video stream of a container. One thread at a time.
class TFFMpegVideo : public TRefObject {
  QEL_CLASS(TFFMpegVideo, TRefObject)
 public:
  TFFMpegVideo();

  // Closes what was open, then opens the container and describes its first video stream.
  bool Open(TStream* source, const UString& name);
  void Close();
  // -1: the first video stream.
  TVideoStreamInfo GetVideoStreamInfo(int32_t index);
  // -1: the selected stream, else the first; -1 when there is none.
  int32_t SelectVideoStream(int32_t index);
  // Decodes the next frame; CurrentFrame is set only when its time is minTime or later (true
  // with no CurrentFrame: a frame was skipped). False at the end of the stream or on failure.
  bool DecodeFrame(int64_t minTime);
  // The frame about half a frame before the time on; for 0 or less the first frame.
  bool Seek(int64_t time);
  // The time (µs from the stream's start) of the last key frame at or before the time, by the
  // container's index; kNoTime where the container keeps none. A seek to the time decodes on
  // from there.
  int64_t KeyFrameTimeAtOrBefore(int64_t time) const;
  // The current frame into a bitmap of its size (32-bit: with alpha).
  bool CopyFrameToBitmap(TBitmap* bitmap);
  bool IsEOF() const { return AVStream->EndOfStream; }
  bool NeedsHWDecoding() const;
  bool IsMultithreadCodec() const;

  Ref<TFFAVStream> AVStream;
  int32_t StreamCount = -1;
  int64_t Duration = 0;
  bool HWInUse = false;
  int32_t ThreadCount = 1;
  bool HWLatched = false;
  int32_t VideoStream = -1;
  AVCodecContext* CodecContext = nullptr;
  int32_t CodecStream = -1;  // the stream CodecContext decodes
  TFrameInfo FrameInfo;
  AVFrame* SoftwareFrame = nullptr;
  AVFrame* DecodedFrame = nullptr;
  AVFrame* CurrentFrame = nullptr;
  int32_t SeekStream = -1;
  int32_t FirstVideoStream = -1, VideoStreamCount = -1;
  int64_t FrameCount = 0;
  TVideoStreamInfo StreamInfo;
  Ref<TFFVideoFormatConvertor> Convertor;
  bool EndOfVideo = false;
  bool HWWanted = false;
  int32_t ThreadsWanted = 1;

 protected:
  void Dispose() override;

 private:
  void ReadStreamInfo();
  AVCodecContext* OpenVideoDecoder(int32_t index);
  bool EnsureDecoder();
  void UpdateFrameTime();
  void SetFrameInfo();
  void ResetFrame();
  void LatchHW();
};

struct TAudioStreamInfo {
  UString Language;
  UString CodecName;
  int64_t StartTime = -1, StartTimeUs = -1, StreamDuration = -1, StreamDurationUs = -1;
  int32_t BitRate = -1, Channels = -1, SampleRate = -1, SampleFormat = -1;
};

struct TAudioBlockFormat {
  int32_t Channels = 0, SampleRate = 0, SampleFormat = -1, BytesPerSample = 0, BytesPerSecond = 0;
};

// Decodes one audio stream into blocks of interleaved PCM in one output format (by default 2
// channels, 44,100 Hz, signed 16-bit). One thread at a time.
class TFFMpegAudio : public TRefObject {
  QEL_CLASS(TFFMpegAudio, TRefObject)
 public:
  TFFMpegAudio();

  // With useSourceFormat the output takes the stream's rate, and 1 channel for a mono stream.
  bool Open(TStream* source, const UString& name, bool useSourceFormat);
  void Close();
  TAudioStreamInfo GetAudioStreamInfo(int32_t index);
  int32_t SelectAudioStream(int32_t index);
  // The next block at BlockData / BlockSize, valid until the next call; false at the end of the
  // stream or on failure.
  bool DecodeBlock();
  // The first block starting at or after the time becomes the current one.
  bool Seek(int64_t time);

  Ref<TFFAVStream> AVStream;
  int32_t StreamCount = -1;
  int64_t Duration = 0;
  AVCodecContext* CodecContext = nullptr;
  int32_t CodecStream = -1;
  int32_t AudioStreamCount = -1, FirstAudioStream = -1, AudioStream = -1;
  TAudioBlockFormat BlockFormat;
  int64_t BlockTime = kNoTime, PacketDts = kNoTime, PacketPts = kNoTime;
  int32_t PacketStreamIndex = -1;
  bool BlockValid = false;
  uint8_t* BlockData = nullptr;
  int32_t BlockSize = 0;
  int64_t BlockDuration = kNoTime;
  int32_t OutChannels = 2, OutRate = 44100, OutFormat;
  int32_t InRate = -1, InChannels = -1, InFormat = -1;
  uint64_t InLayout = 0;  // the input layout's channel mask, 0 for an unordered one
  SwrContext* Swr = nullptr;
  bool SwrFlushed = false;  // the resampler's last samples went out at the end of the stream
  AVFrame* Frame = nullptr;
  uint8_t* AccBuffer = nullptr;
  int32_t AccCapacity = 0;
  uint8_t* ConvertBuffer = nullptr;
  uint32_t ConvertBufferSize = 0;
  int32_t SeekStream = -1;
  TAudioStreamInfo StreamInfo;
  int64_t BlocksDecoded = 0;

 protected:
  void Dispose() override;

 private:
  void ReadStreamInfo();
  void ResetBlock();
  void FreeResampler();
  AVCodecContext* OpenAudioDecoder(int32_t index);
  bool EnsureDecoder();
  void SetBlockTime();
  int32_t Resample(int32_t offset);
  // At the end of the stream: the samples the resampler still holds as one last block.
  bool FlushResampler();
};

// The number of channels and channel mask the resampler takes a frame's layout as: the layout
// itself when it is valid and ordered, else the default layout of its channel count.
struct TInputLayout {
  int32_t Channels = 0;
  uint64_t Mask = 0;
};
TInputLayout FrameInputLayout(const AVFrame* frame);

void FFMpegDll2Done();

}  // namespace qel
