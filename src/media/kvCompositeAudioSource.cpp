/*
 * Mixes timed tracks into fixed-size blocks of 16-bit stereo. GetBlock moves each track that
 * starts before the block's end from the sorted Tracks to the linked list Active, and RenderTrack
 * writes an active track into the shared MixBuffer, opening its source on first use. A lone track
 * goes out straight from MixBuffer; from the second one on the blocks are summed in Accumulator.
 * Position_ places everything and is not moved here, so the mix has to be consumed through
 * ReadData.
 */
#include "media/kvCompositeAudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {
constexpr int64_t kUnityGain = 65536;  // 16.16 fixed point
constexpr double kTrackFadeMs = 10;

int64_t GainOf(float volume) { return static_cast<int64_t>(std::lrint(static_cast<double>(volume) * kUnityGain)); }

// (g × s) / 65,536, truncated toward zero, clamped to 16 bits. Gains up to unity cannot leave
// 32 bits; louder ones need 64-bit products (2.0 × full scale is past 2^31).
void ScaleSamples(int16_t* s, int32_t count, int64_t g) {
  // The range leaves out -65536 because -65536 × -32768 is 2^31, one more than an int32 holds;
  // +65536 × -32768 still fits. Within it no result can leave 16 bits.
  if (g > -kUnityGain && g <= kUnityGain) {
    const int32_t g32 = static_cast<int32_t>(g);
    for (int32_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>((g32 * s[i]) / 65536);
    return;
  }
  for (int32_t i = 0; i < count; ++i)
    s[i] = static_cast<int16_t>(std::clamp<int64_t>((g * s[i]) / 65536, -32768, 32767));
}

TAudioFormat MixerFormat(int32_t sampleRate) {
  TAudioFormat f = kDeviceAudioFormat;
  f.SampleRate = sampleRate;
  return f;
}
}  // namespace

// ---- TVolumeList ----

void TVolumeList::AddPoint(int64_t offset, float volume) {
  auto at = std::upper_bound(Points.begin(), Points.end(), offset,
                             [](int64_t o, const TVolumePoint& p) { return o < p.Offset; });
  Points.insert(at, TVolumePoint{offset, volume});
}

// Starts at the segment found last time, so sequential reading takes few steps. Of points with
// equal offsets the last wins: with points at 0, 100, 100 and 200, offset 100 gives index 2, so
// such a pair is a jump in volume.
int32_t TVolumeList::FindSegment(int64_t offset) {
  const int32_t count = Count();
  int32_t i = std::min(Cursor, count - 1);
  while (i >= 0 && offset < Points[static_cast<size_t>(i)].Offset) --i;
  if (i >= 0)
    while (i + 1 < count && offset >= Points[static_cast<size_t>(i) + 1].Offset) ++i;
  Cursor = std::max(i, 0);
  return i;
}

// The segment needs a point after it; Apply deals with the last point itself before it calls this.
float TVolumeList::VolumeAt(int32_t segment, int64_t x) const {
  const TVolumePoint& p = Points[static_cast<size_t>(segment)];
  const TVolumePoint& q = Points[static_cast<size_t>(segment) + 1];
  if (q.Offset - p.Offset <= 0 || x <= p.Offset) return p.Volume;
  if (x >= q.Offset) return q.Volume;
  return p.Volume + static_cast<float>(x - p.Offset) * (q.Volume - p.Volume) / static_cast<float>(q.Offset - p.Offset);
}

// Cuts the samples at the envelope points and scales each piece with a flat gain or a ramp.
// Offsets are bytes and count is samples, hence the factor 2.
void TVolumeList::Apply(int16_t* samples, int32_t count, int64_t offset, int32_t channels) {
  const int32_t points = Count();
  if (points == 0 || count <= 0) return;
  if (points == 1) {
    const int64_t g = GainOf(Points[0].Volume);
    if (g != kUnityGain) ScaleSamples(samples, count, g);
    return;
  }
  const int32_t ch = std::max(channels, 1);
  int64_t x = offset;
  int64_t left = 2 * static_cast<int64_t>(count);
  int16_t* s = samples;
  while (left > 0) {
    const int32_t seg = FindSegment(x);
    int64_t n = left;
    float gain;
    float step = 0;
    bool ramp = false;
    if (seg < 0) {
      gain = Points[0].Volume;
      n = std::min(left, Points[0].Offset - x);
    } else if (seg >= points - 1) {
      gain = Points[static_cast<size_t>(points) - 1].Volume;
    } else {
      n = std::min(left, Points[static_cast<size_t>(seg) + 1].Offset - x);
      gain = VolumeAt(seg, x);
      if (n > 1) {
        const float end = VolumeAt(seg, x + n);
        if (std::lrint(static_cast<double>(end - gain) * kUnityGain) != 0) {
          ramp = true;
          step = (end - gain) / static_cast<float>(n);
        }
      }
    }
    if (n <= 0) n = left;
    const int32_t sampleCount = static_cast<int32_t>(n / 2);
    if (!ramp) {
      const int64_t g = GainOf(gain);
      if (g != kUnityGain) ScaleSamples(s, sampleCount, g);
    } else {
      const int32_t frames = sampleCount / ch;
      int64_t g = kUnityGain;
      for (int32_t f = 0; f < frames; ++f) {
        g = GainOf(gain);
        ScaleSamples(s + static_cast<ptrdiff_t>(f) * ch, ch, g);
        // step is gain per byte, and a frame is ch samples of 2 bytes. A rise from 0 to 1 over 400
        // bytes gives a step of 0.0025, so 0.01 per stereo frame.
        gain += static_cast<float>(ch) * step * 2;
      }
      // A segment that ends inside a frame: its last samples take the last gain.
      if (sampleCount % ch) ScaleSamples(s + static_cast<ptrdiff_t>(frames) * ch, sampleCount % ch, GainOf(gain));
    }
    s += sampleCount;
    x += n;
    left -= n;
  }
}

// ---- TSourceItem ----

TSourceItem::TSourceItem(TCompositeAudioSource* owner, UString fileName, double timeLine, double beginTime,
                         double duration)
    : Owner(owner), FileName_(std::move(fileName)), TimeLine_(timeLine), BeginTime_(beginTime), Duration_(duration) {
  StartByte_ = owner->MsToBytes(timeLine);
}

TVolumeList* TSourceItem::AddEnvelope(std::span<const TEnvelopePair> points, size_t maxCount) {
  auto list = MakeRef<TVolumeList>(this);
  const size_t n = std::min(points.size(), maxCount);
  for (size_t i = 0; i < n; ++i) list->AddPoint(Owner->MsToBytes(points[i].Time), points[i].Volume);
  Envelopes_.push_back(std::move(list));
  return Envelopes_.back().get();
}

void TSourceItem::Dispose() {
  Source_.reset();
  Envelopes_.clear();
  inherited::Dispose();
}

// ---- TCompositeAudioSource ----

TCompositeAudioSource::TCompositeAudioSource(double durationMs, double startMs, int32_t sampleRate)
    : TBlockAudioSource(MixerFormat(sampleRate), durationMs, startMs) {
  BlockBytes_ = BytesPerFrame_ * kFramesPerBlock;
  BlockSamples = BlockBytes_ * 8 / Format_.BitsPerSample;
  MixBuffer.assign(static_cast<size_t>(BlockSamples), 0);
  Accumulator.assign(static_cast<size_t>(BlockSamples), 0);
}

TSourceItem* TCompositeAudioSource::AddTrack(const UString& fileName, double timeLine, double beginTime,
                                            double duration) {
  if (MsToBytes(timeLine + duration) <= Position_) return nullptr;
  auto item = MakeRef<TSourceItem>(this, fileName, timeLine, beginTime, duration);
  TSourceItem* track = item.get();
  auto at = std::upper_bound(Tracks.begin(), Tracks.end(), track->StartByte_,
                             [](int64_t start, const Ref<TSourceItem>& t) { return start < t->StartByte_; });
  const int32_t index = static_cast<int32_t>(at - Tracks.begin());
  Tracks.insert(at, std::move(item));
  if (index < NextTrack) {
    // Its start has already been passed: it joins the active tracks at once.
    track->Next = Active;
    Active = track;
    // The insertion moved the later tracks up by one; the index follows to stay on the same track
    // not yet due.
    ++NextTrack;
  }
  return track;
}

// Done_ records a failure, so a file that does not open is not tried again for every block.
// Source_ is set last: once it is there, length and fades are ready too.
bool TCompositeAudioSource::OpenTrack(TSourceItem& t) {
  if (t.Source_) return true;
  if (t.Done_) return false;
  double start = t.BeginTime_, length = t.Duration_, late = 0;
  // For a track at 1000 ms with BeginTime 500 and Duration 3000, a mix standing at 2000 ms gives
  // late 1000, start 1500 and length 2000.
  if (Position_ > t.StartByte_) {
    // The mix began, or was positioned, inside this track (or the track starts before zero).
    late = PositionMs() - t.TimeLine_;
    start += late;
    length -= late;
  }
  if (length <= 0) {
    t.Done_ = true;
    return false;
  }
  Ref<TAudioSource> source = CreateTrackSource ? CreateTrackSource(t.FileName_, start)
                                               : CreateSourceFromFile(t.FileName_, start);
  if (source && source->Position() >= source->Size()) source.reset();
  if (source) source = ConvertSource(std::move(source), Format_);
  if (!source) {
    t.Done_ = true;
    return false;
  }
  // Counted from BeginTime_, not from start, so len runs from TimeLine_ as the envelope times do.
  // Only a file with more sound than Duration_ is cut and faded out.
  const double available = source->DurationMs() - t.BeginTime_;
  double len = available, fadeOut = 0;
  if (available > t.Duration_) {
    len = t.Duration_;
    fadeOut = kTrackFadeMs;
  }
  if (len <= 0) {
    t.Done_ = true;
    return false;
  }
  // The difference of two rounded positions, not a rounded length, so a track that starts at
  // TimeLine_ + len follows without gap or overlap.
  t.LengthBytes_ = MsToBytes(t.TimeLine_ + len) - t.StartByte_;
  double fadeIn = start > 0 ? kTrackFadeMs : 0;
  if (fadeIn > 0 || fadeOut > 0) {
    // Half of what is left for each fade keeps them from overlapping. With late 1000 and len 3000,
    // two full fades put the points at 1000, 1010, 2990 and 3000 ms. A fade-in of zero puts the
    // first two on one offset, where the later one wins, so the track starts at full volume.
    const double half = (len - late) / 2;
    fadeIn = std::min(fadeIn, half);
    fadeOut = std::min(fadeOut, half);
    const TEnvelopePair fades[] = {{float(late), 0},
                                   {float(late + fadeIn), 1},
                                   {float(len - fadeOut), 1},
                                   {float(len), 0}};
    t.AddEnvelope(fades);
  }
  t.Source_ = std::move(source);
  return true;
}

bool TCompositeAudioSource::RenderTrack(TSourceItem& t) {
  if (!OpenTrack(t)) return false;
  const int64_t remaining = t.StartByte_ + t.LengthBytes_ - Position_;
  if (remaining <= 0) return false;
  uint8_t* mix = reinterpret_cast<uint8_t*>(MixBuffer.data());
  // Silence before a track that starts inside this block, 0 for one already running: StartByte_
  // 100,000 and Position_ 65,536 give 34,464.
  const int32_t lead = static_cast<int32_t>(std::clamp<int64_t>(t.StartByte_ - Position_, 0, BlockBytes_));
  std::memset(mix, 0, static_cast<size_t>(lead));
  const int32_t want = static_cast<int32_t>(std::min<int64_t>(BlockBytes_ - lead, remaining));
  int32_t got = t.Source_->ReadData(std::span<uint8_t>(mix + lead, static_cast<size_t>(want)));
  if (got < 0) got = 0;
  if (got > 0) {
    // In that example 0, and in the next block 131,072 - 100,000 = 31,072.
    const int64_t offset = lead + Position_ - t.StartByte_;
    // Whole samples only; the mix block starts on a frame, so lead is even.
    int16_t* samples = MixBuffer.data() + lead / 2;
    for (const Ref<TVolumeList>& envelope : t.Envelopes_)
      envelope->Apply(samples, got / 2, offset, Format_.Channels);
  }
  std::memset(mix + lead + got, 0, static_cast<size_t>(BlockBytes_ - lead - got));
  return true;
}

int32_t TCompositeAudioSource::GetBlock(const uint8_t*& block) {
  const int64_t end = Position_ + BlockBytes_;
  const int32_t trackCount = TrackCount();
  while (NextTrack < trackCount && Tracks[static_cast<size_t>(NextTrack)]->StartByte_ < end) {
    TSourceItem* t = Tracks[static_cast<size_t>(NextTrack)].get();
    t->Next = Active;
    Active = t;
    ++NextTrack;
  }
  int32_t rendered = 0;
  const size_t samples = static_cast<size_t>(BlockSamples);
  int16_t* mix = MixBuffer.data();
  int32_t* acc = Accumulator.data();
  for (TSourceItem** link = &Active; *link;) {
    TSourceItem* t = *link;
    if (rendered == 1) {
      // A second track is coming: the first one's block moves to the wider sum.
      for (size_t i = 0; i < samples; ++i) acc[i] = mix[i];
    }
    // RenderTrack answers false before it writes to MixBuffer, and must go on doing so: the block
    // of an earlier track has to survive a later one that has ended or cannot open.
    if (RenderTrack(*t)) {
      if (rendered > 0)
        for (size_t i = 0; i < samples; ++i) acc[i] += mix[i];
      ++rendered;
      link = &t->Next;
    } else {
      *link = t->Next;
      t->Next = nullptr;
      t->Source_.reset();
    }
  }
  if (rendered > 1) {
    // Clamping waits for the full sum: 30,000 + 10,000 - 15,000 gives 25,000, where clamping at
    // each step would give 17,767.
    for (size_t i = 0; i < samples; ++i) mix[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
  } else if (rendered == 0) {
    std::memset(mix, 0, samples * sizeof(int16_t));
  }
  block = reinterpret_cast<const uint8_t*>(mix);
  return BlockBytes_;
}

void TCompositeAudioSource::Dispose() {
  // Active points at items that Tracks owns, so it is cleared before they are released.
  Active = nullptr;
  Tracks.clear();
  NextTrack = 0;
  inherited::Dispose();
}

}  // namespace qel
