// The sound output on the platform's sound device: looping secondary buffers used as rings that
// the output channel streams into.
#pragma once

#include <memory>
#include <vector>

#include "media/kvWaveOut.h"
#include "platform/sound/sound.h"

namespace qel {

// The name of a Lock result, as the push assertion reports it.
UString DSErrorText(plat::sound::SoundResult code);

class TDSWaveOut : public TWaveOut {
  QEL_CLASS(TDSWaveOut, TWaveOut)

 public:
  // Opens the process's sound output; without one the object has no interface.
  TDSWaveOut();
  // Over a device made elsewhere (tests hand in a virtual device); nullptr means none.
  explicit TDSWaveOut(std::unique_ptr<plat::sound::SoundDevice> device);

  bool HasInterface() const { return device_ != nullptr; }
  plat::sound::SoundDevice* Interface() const { return device_.get(); }
  Ref<TWaveOutBuf> CreateBuffer(const TAudioFormat& format, int32_t bufferBytes) override;

 protected:
  void Dispose() override;

 private:
  std::unique_ptr<plat::sound::SoundDevice> device_;
};

class TDSWaveOutBuf : public TWaveOutBuf {
  QEL_CLASS(TDSWaveOutBuf, TWaveOutBuf)

 public:
  // Attempts of a failed write while pushing, 10 ms apart, before the assertion.
  static constexpr int kWriteAttempts = 10;
  // Restores of a lost buffer that Play tries, 10 ms apart, before it gives up.
  static constexpr int kRestoreAttempts = 50;

  TDSWaveOutBuf(TDSWaveOut& device, const TAudioFormat& format, int32_t bufferBytes);
  // Makes the secondary buffer; false (and nothing made) when the device refuses.
  bool CreateSecondary(plat::sound::SoundDevice& device);

  float GetVolume() override;
  void SetVolume(float volume) override;
  bool PushData() override;
  void Play() override;
  void Stop() override;
  int64_t GetPosition() override;
  int64_t FadeOut(int32_t ms) override;

  bool Playing() const { return playing_; }
  plat::sound::SoundBuffer* Interface() const { return buffer_.get(); }
  plat::sound::SoundResult LastResult() const { return lastResult_; }
  const UString& LastError() const { return lastError_; }

 protected:
  void Dispose() override;

 private:
  int32_t FreeBytes();
  bool WriteBlock(const uint8_t* data, int32_t count);
  // The wrap rule: a play cursor below the last one seen means the ring came round once.
  void NotePlayCursor(uint32_t playCursor);
  // The ramp of the fade over one locked region, continuing the gain of the previous one.
  void Ramp(uint8_t* bytes, uint32_t count, int64_t& gain, int64_t step);

  plat::sound::WaveFormat waveFormat_;
  std::unique_ptr<plat::sound::SoundBuffer> buffer_;
  bool playing_ = false;
  // Last volume set or read; -1 unknown.
  float volume_ = -1;
  int32_t writeOffset_ = 0;
  std::vector<uint8_t> staging_;
  int32_t lastPlayCursor_ = 0;
  int64_t wrapBytes_ = 0;
  plat::sound::SoundResult lastResult_ = plat::sound::kDsOk;
  UString lastError_;
};

// The hundredths of a decibel a linear volume sets, and the linear volume a buffer level reads
// back as.
int32_t VolumeToHundredthsDb(float volume);
float HundredthsDbToVolume(int32_t hundredthsDb);

// Unit steps: the first request for the current device opens the platform's sound output.
void WinWaveOutInit();
void WinWaveOutDone();

}  // namespace qel
