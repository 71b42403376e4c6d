// The mixer: timed tracks on one time line, each cut from a sound file at an offset and a length,
// opened when first due, converted to 16-bit stereo, shaped by volume envelopes, summed and
// clamped into one source.
//
// Tracks and envelopes are added before the mixer is handed to the thread that reads it; from
// then on that one thread reads it, and tracks are opened inside that thread when they are due.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "media/kvAudioSource.h"

namespace qel {

class TCompositeAudioSource;
class TSourceItem;

// One envelope point as given: time in ms from the track's TimeLine, volume (1.0 unchanged).
struct TEnvelopePair {
  float Time = 0;
  float Volume = 0;
};

struct TVolumePoint {
  int64_t Offset = 0;  // bytes from the track's StartByte, in the mixer's format
  float Volume = 0;
};

// One volume envelope of a track: linear between points, flat before the first and after the
// last.
class TVolumeList : public TRefObject {
  QEL_CLASS(TVolumeList, TRefObject)

 public:
  explicit TVolumeList(TSourceItem* owner) : Owner(owner) {}

  // Kept in ascending order of offset; an equal offset goes after the points already there.
  void AddPoint(int64_t offset, float volume);
  // Scales count 16-bit interleaved samples whose first byte lies at byte offset `offset` from
  // the track's start; gains are 16.16 fixed point, results clamped to 16 bits.
  void Apply(int16_t* samples, int32_t count, int64_t offset, int32_t channels);

  int32_t Count() const { return static_cast<int32_t>(Points.size()); }
  const TVolumePoint& Point(int32_t i) const { return Points[static_cast<size_t>(i)]; }

 private:
  // The index of the point that starts the segment holding offset; -1 before the first.
  int32_t FindSegment(int64_t offset);
  float VolumeAt(int32_t segment, int64_t offset) const;

  TSourceItem* Owner;  // not counted: the track owns its envelopes
  std::vector<TVolumePoint> Points;
  int32_t Cursor = 0;
};

// One track of the mixer.
class TSourceItem : public TRefObject {
  QEL_CLASS(TSourceItem, TRefObject)

 public:
  TSourceItem(TCompositeAudioSource* owner, UString fileName, double timeLine, double beginTime, double duration);

  // min(points.size(), maxCount) pairs; the envelope belongs to the track.
  TVolumeList* AddEnvelope(std::span<const TEnvelopePair> points, size_t maxCount = SIZE_MAX);

  const UString& FileName() const { return FileName_; }
  double TimeLine() const { return TimeLine_; }
  double BeginTime() const { return BeginTime_; }
  double Duration() const { return Duration_; }
  int64_t StartByte() const { return StartByte_; }
  // Set when the track opens.
  int64_t LengthBytes() const { return LengthBytes_; }
  bool Done() const { return Done_; }
  bool IsOpen() const { return Source_ != nullptr; }
  int32_t EnvelopeCount() const { return static_cast<int32_t>(Envelopes_.size()); }
  TVolumeList* Envelope(int32_t i) const { return Envelopes_[static_cast<size_t>(i)].get(); }

 protected:
  void Dispose() override;

 private:
  friend class TCompositeAudioSource;

  TCompositeAudioSource* Owner;  // not counted
  UString FileName_;
  double TimeLine_, BeginTime_, Duration_;
  Ref<TAudioSource> Source_;
  int64_t StartByte_ = 0;
  int64_t LengthBytes_ = 0;
  TSourceItem* Next = nullptr;  // link in the mixer's active list
  bool Done_ = false;
  std::vector<Ref<TVolumeList>> Envelopes_;
};

class TCompositeAudioSource : public TBlockAudioSource {
  QEL_CLASS(TCompositeAudioSource, TBlockAudioSource)

 public:
  static constexpr int32_t kFramesPerBlock = 16384;
  // Opens a track's file at a start time; nil when it cannot.
  using TTrackSourceFunc = std::function<Ref<TAudioSource>(const UString& fileName, double startMs)>;

  // 16-bit signed stereo at the given rate; the mix is positioned at startMs.
  TCompositeAudioSource(double durationMs, double startMs, int32_t sampleRate);

  // Nil, with nothing added, for a track that lies wholly before the current position. The track
  // belongs to the mixer.
  TSourceItem* AddTrack(const UString& fileName, double timeLine, double beginTime, double duration);

  // Unset means CreateSourceFromFile.
  TTrackSourceFunc CreateTrackSource;

  int32_t TrackCount() const { return static_cast<int32_t>(Tracks.size()); }
  TSourceItem* Track(int32_t i) const { return Tracks[static_cast<size_t>(i)].get(); }
  int32_t BlockBytes() const { return BlockBytes_; }

 protected:
  // Always a whole block: after the last track the mix goes on as silence.
  int32_t GetBlock(const uint8_t*& block) override;
  void Dispose() override;

 private:
  bool OpenTrack(TSourceItem& track);
  // The track's bytes of this block into MixBuffer (silence around them); false when the track
  // has nothing more to give.
  bool RenderTrack(TSourceItem& track);

  std::vector<Ref<TSourceItem>> Tracks;  // by start byte, ascending, stable
  int32_t NextTrack = 0;
  int32_t BlockBytes_ = 0;
  int32_t BlockSamples = 0;
  std::vector<int16_t> MixBuffer;
  std::vector<int32_t> Accumulator;
  TSourceItem* Active = nullptr;
};

}  // namespace qel
