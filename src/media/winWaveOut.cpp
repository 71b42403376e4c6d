#include "media/winWaveOut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvTime.h"
#include "foundation/zuLog.h"

namespace qel {

namespace ps = plat::sound;

namespace {
constexpr const char* kUnitName = "winWaveOut";
constexpr uint32_t kRetryMs = 10;
// Error texts longer than this are cut, as the assertion's 8-bit text was.
constexpr size_t kMaxErrorText = 255;
// Silence written with the fade's ramp, beyond it, in the same short lock: 50 ms.
constexpr int64_t kFadeMarginBytes = 8820;

Ref<TWaveOut> OpenDSWaveOut() {
  auto device = MakeRef<TDSWaveOut>();
  if (!device->HasInterface()) return nullptr;
  return device;
}
}  // namespace

UString DSErrorText(ps::SoundResult code) {
  switch (code) {
    case ps::kDsErrInvalidParam: return u"DSERR_INVALIDPARAM";
    case ps::kDsErrInvalidCall: return u"DSERR_INVALIDCALL";
    case ps::kDsErrPrioLevelNeeded: return u"DSERR_PRIOLEVELNEEDED";
    case ps::kDsErrBufferLost: return u"DSERR_BUFFERLOST";
    default:
      // The code as a signed 64-bit value: a negative one prints with 16 digits.
      return u"Unknown DSERR_ERROR = $" + IntToHexStr(static_cast<uint64_t>(static_cast<int64_t>(code)), 8);
  }
}

int32_t VolumeToHundredthsDb(float volume) {
  volume = std::clamp(volume, 0.0f, 1.0f);
  // Silence has no logarithm.
  if (volume <= 0) return ps::kVolumeMin;
  const double level = std::nearbyint(-600.0 * std::log2(1.0 / volume));
  return static_cast<int32_t>(std::clamp(level, double(ps::kVolumeMin), double(ps::kVolumeMax)));
}

float HundredthsDbToVolume(int32_t hundredthsDb) {
  if (hundredthsDb >= 0) return 1;
  if (hundredthsDb <= ps::kVolumeMin) return 0;
  return static_cast<float>(1.0 / std::exp2(-hundredthsDb / 600.0));
}

// ---- device -----------------------------------------------------------------------------------

TDSWaveOut::TDSWaveOut() : device_(ps::CreateSoundDevice()) {
  if (device_ && !device_->FallbackReason().empty())
    GetLog()->WriteLine(u"No sound device (" + Utf8ToU(device_->FallbackReason()) + u"): the show plays silent");
}

TDSWaveOut::TDSWaveOut(std::unique_ptr<ps::SoundDevice> device) : device_(std::move(device)) {}

Ref<TWaveOutBuf> TDSWaveOut::CreateBuffer(const TAudioFormat& format, int32_t bufferBytes) {
  if (!device_ || bufferBytes <= 0) return nullptr;
  auto buffer = MakeRef<TDSWaveOutBuf>(*this, format, bufferBytes);
  if (!buffer->CreateSecondary(*device_)) return nullptr;
  return buffer;
}

void TDSWaveOut::Dispose() {
  device_.reset();
  inherited::Dispose();
}

// ---- buffer -----------------------------------------------------------------------------------

TDSWaveOutBuf::TDSWaveOutBuf(TDSWaveOut& device, const TAudioFormat& format, int32_t bufferBytes)
    : TWaveOutBuf(&device, format, bufferBytes), staging_(static_cast<size_t>(bufferBytes)) {
  waveFormat_.FormatTag = ps::kWaveFormatPcm;
  waveFormat_.Channels = static_cast<uint16_t>(format.Channels);
  waveFormat_.SamplesPerSec = static_cast<uint32_t>(format.SampleRate);
  waveFormat_.AvgBytesPerSec = static_cast<uint32_t>((format.SampleRate * format.Channels * format.BitsPerSample) >> 3);
  // The value for the 16-bit stereo device format.
  waveFormat_.BlockAlign = 4;
  waveFormat_.BitsPerSample = static_cast<uint16_t>(format.BitsPerSample);
}

bool TDSWaveOutBuf::CreateSecondary(ps::SoundDevice& device) {
  ps::BufferDesc desc;
  desc.Flags = ps::kBufferGetCurrentPosition2 | ps::kBufferGlobalFocus | ps::kBufferCtrlVolume | ps::kBufferLocSoftware;
  desc.BufferBytes = static_cast<uint32_t>(BufferBytes);
  desc.Format = waveFormat_;
  return device.CreateSoundBuffer(desc, buffer_) == ps::kDsOk && buffer_;
}

void TDSWaveOutBuf::NotePlayCursor(uint32_t playCursor) {
  if (static_cast<int32_t>(playCursor) < lastPlayCursor_) wrapBytes_ += BufferBytes;
  lastPlayCursor_ = static_cast<int32_t>(playCursor);
}

int32_t TDSWaveOutBuf::FreeBytes() {
  uint32_t play = 0, write = 0;
  if (buffer_->GetCurrentPosition(&play, &write) != ps::kDsOk) return 0;
  NotePlayCursor(play);
  int32_t free = static_cast<int32_t>(play) / BytesPerFrame * BytesPerFrame - writeOffset_;
  if (free <= 0) free += BufferBytes;
  if (free <= BytesPerFrame) return 0;
  // One frame always stays unwritten: a write offset that reached the play cursor would read as
  // an empty ring next time, and unplayed sound would be written over.
  return free - BytesPerFrame;
}

bool TDSWaveOutBuf::WriteBlock(const uint8_t* data, int32_t count) {
  lastResult_ = ps::kDsOk;
  lastError_.clear();
  ps::LockedRegions r;
  const ps::SoundResult result = buffer_->Lock(static_cast<uint32_t>(writeOffset_), static_cast<uint32_t>(count), r);
  if (result != ps::kDsOk) {
    lastResult_ = result;
    lastError_ = DSErrorText(result);
    return false;
  }
  const uint32_t first = std::min<uint32_t>(r.FirstBytes, static_cast<uint32_t>(count));
  std::memcpy(r.First, data, first);
  if (first < static_cast<uint32_t>(count) && r.Second)
    std::memcpy(r.Second, data + first, std::min<uint32_t>(r.SecondBytes, static_cast<uint32_t>(count) - first));
  writeOffset_ += count;
  if (writeOffset_ >= BufferBytes) writeOffset_ -= BufferBytes;
  buffer_->Unlock(r);
  return true;
}

bool TDSWaveOutBuf::PushData() {
  if (!OnFill) return false;
  const int32_t n = FreeBytes();
  if (n <= 0) return true;
  const int32_t m = OnFill(std::span<uint8_t>(staging_.data(), static_cast<size_t>(n)));
  if (m <= 0) return false;
  for (int attempt = 1; !WriteBlock(staging_.data(), std::min(m, n)); ++attempt) {
    if (attempt >= kWriteAttempts) {
      UString text = u"TDSWaveOutBuf.PushData Error " + lastError_;
      if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
      AssertFailed(UStringView(text), kUnitName, __LINE__);
    }
    SleepMs(kRetryMs);
    // A lost buffer takes no data until it is restored.
    if (lastResult_ == ps::kDsErrBufferLost) buffer_->Restore();
  }
  return true;
}

void TDSWaveOutBuf::Play() {
  if (playing_) return;
  ps::SoundResult result = buffer_->Play(ps::kPlayLooping);
  // A buffer that stays lost must not hold the channel's thread for ever.
  for (int attempt = 0; result == ps::kDsErrBufferLost && attempt < kRestoreAttempts; ++attempt) {
    buffer_->Restore();
    SleepMs(kRetryMs);
    result = buffer_->Play(ps::kPlayLooping);
  }
  playing_ = result == ps::kDsOk;
}

void TDSWaveOutBuf::Stop() {
  if (!playing_) return;
  buffer_->Stop();
  playing_ = false;
}

int64_t TDSWaveOutBuf::GetPosition() {
  uint32_t play = 0;
  if (buffer_->GetCurrentPosition(&play, nullptr) != ps::kDsOk) return wrapBytes_;
  NotePlayCursor(play);
  return wrapBytes_ + play;
}

float TDSWaveOutBuf::GetVolume() {
  if (volume_ >= 0) return volume_;
  int32_t level = 0;
  if (buffer_->GetVolume(level) != ps::kDsOk) return 0;
  volume_ = HundredthsDbToVolume(level);
  return volume_;
}

void TDSWaveOutBuf::SetVolume(float volume) {
  volume_ = std::clamp(volume, 0.0f, 1.0f);
  buffer_->SetVolume(VolumeToHundredthsDb(volume_));
}

void TDSWaveOutBuf::Ramp(uint8_t* bytes, uint32_t count, int64_t& gain, int64_t step) {
  for (uint32_t i = 0; i + 1 < count; i += 2) {
    int16_t s;
    std::memcpy(&s, bytes + i, 2);
    if (gain > 0) {
      s = static_cast<int16_t>(((gain >> 16) * s) / 16384);
      gain -= step;
    } else {
      s = 0;
    }
    std::memcpy(bytes + i, &s, 2);
  }
}

int64_t TDSWaveOutBuf::FadeOut(int32_t ms) {
  if (!PushData()) return GetPosition();
  // No tail to fade: playback simply ends.
  if (ms <= 0) return GetPosition();
  uint32_t play = 0, write = 0;
  if (buffer_->GetCurrentPosition(&play, &write) != ps::kDsOk) return GetPosition();
  NotePlayCursor(play);
  int32_t w = (static_cast<int32_t>(write) + BytesPerFrame - 1) / BytesPerFrame * BytesPerFrame;
  if (w >= BufferBytes) w -= BufferBytes;
  int32_t queued = writeOffset_ - w;
  if (queued < 0) queued += BufferBytes;
  if (queued <= 0) return GetPosition();
  const int64_t tailBytes = int64_t(ms) * Format.SampleRate * BytesPerFrame;
  const int64_t gain = int64_t(1) << 30;
  const int64_t step = (int64_t(1) << 30) * 2000 / tailBytes;
  // The output reads on from the write cursor while a lock is held. The silence well ahead of it
  // goes in first; then, from the write cursor as it is by then, the ramp and the little silence
  // up to there, in a short lock, so a slow first lock does not let the unfaded sound through.
  const int64_t nearLimit = (tailBytes / 1000 / BytesPerFrame + 2) * BytesPerFrame + kFadeMarginBytes;
  const int32_t nearBytes = static_cast<int32_t>(std::min<int64_t>(queued, nearLimit));
  auto rampRegion = [&](int32_t offset, int32_t bytes, int64_t gain) {
    ps::LockedRegions r;
    if (buffer_->Lock(static_cast<uint32_t>(offset), static_cast<uint32_t>(bytes), r) != ps::kDsOk) return false;
    Ramp(r.First, r.FirstBytes, gain, step);
    if (r.Second) Ramp(r.Second, r.SecondBytes, gain, step);
    buffer_->Unlock(r);
    return true;
  };
  // Without a lock the tail plays unfaded; the answer is still a position, not a ring offset.
  if (queued > nearBytes && !rampRegion((w + nearBytes) % BufferBytes, queued - nearBytes, 0)) return GetPosition();
  if (buffer_->GetCurrentPosition(nullptr, &write) != ps::kDsOk) return GetPosition();
  int32_t moved = (static_cast<int32_t>(write) + BytesPerFrame - 1) / BytesPerFrame * BytesPerFrame - w;
  if (moved < 0) moved += BufferBytes;
  if (moved < nearBytes && !rampRegion((w + moved) % BufferBytes, nearBytes - moved, gain)) return GetPosition();
  return GetPosition() + tailBytes / 1000;
}

void TDSWaveOutBuf::Dispose() {
  if (buffer_) Stop();
  buffer_.reset();
  inherited::Dispose();
}

// ---- unit -------------------------------------------------------------------------------------

void WinWaveOutInit() {
  TimeBeginPeriod(1);
  SetWaveOutOpener(&OpenDSWaveOut);
}

void WinWaveOutDone() {
  SetWaveOutOpener(nullptr);
  TimeEndPeriod(1);
}

}  // namespace qel
