// The SDL audio output behind the sound device.
#include <SDL.h>

#include <cstring>
#include <thread>

#include "platform/sound/sound.h"
#include "platform/sound/soundcore.h"

namespace plat::sound {
namespace {

// A callback this late behind its due time means the output stalled; pacing starts over.
constexpr int64_t kStallNs = 250000000;

// What the SDL audio thread works with. Set up before the device is unpaused; afterwards only
// that thread touches the pacing fields.
struct Output {
  std::shared_ptr<detail::SoundCore> Core;
  uint32_t Frames = 0;
  // The dummy and disk drivers have no clock of their own: they sleep a period rounded down to
  // whole milliseconds, which runs about 4% fast at 512 frames. They are held to the steady clock
  // here, as a sound card's crystal would hold them.
  bool Paced = false;
  int64_t PaceBase = 0;
  // Frames handed out or let pass since PaceBase.
  int64_t PaceFrames = 0;
  bool PaceStarted = false;

  int64_t NsOfFrames(int64_t frames) const {
    return static_cast<int64_t>(static_cast<double>(frames) * 1e9 / Core->Format.SamplesPerSec);
  }

  // Sleeps until this run is due. A run more than a period late lets the missed frames pass
  // unheard, as a sound card that ran dry would, so the cursors stay in step with the clock.
  int64_t Pace() {
    const int64_t now = Core->Now();
    if (!PaceStarted) {
      PaceStarted = true;
      PaceBase = now;
    }
    const int64_t due = PaceBase + NsOfFrames(PaceFrames);
    const int64_t periodNs = NsOfFrames(Frames);
    int64_t skip = 0;
    if (due > now) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(due - now, periodNs)));
    } else if (now - due > kStallNs) {
      PaceBase = now;
      PaceFrames = 0;
    } else if (now - due >= periodNs) {
      skip = static_cast<int64_t>(static_cast<double>(now - due) * Core->Format.SamplesPerSec / 1e9);
    }
    PaceFrames += skip + Frames;
    return skip;
  }
};

void SDLCALL FillOutput(void* user, Uint8* stream, int len) {
  auto* out = static_cast<Output*>(user);
  const int64_t skip = out->Paced ? out->Pace() : 0;
  out->Core->Mix(reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(len) / 4, skip);
}

class SdlSoundDevice : public SoundDevice {
 public:
  SdlSoundDevice(std::shared_ptr<detail::SoundCore> core, std::unique_ptr<Output> output, SDL_AudioDeviceID id)
      : SoundDevice(std::move(core)), output_(std::move(output)), id_(id) {}

  ~SdlSoundDevice() override {
    SDL_CloseAudioDevice(id_);
    // Buffers may outlive the device: they carry on as after a removal.
    core_->SetRemoved();
    core_->SetOutputProbe({});
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

 private:
  std::unique_ptr<Output> output_;
  SDL_AudioDeviceID id_;
};

}  // namespace

std::unique_ptr<SoundDevice> CreateSoundDevice(const SoundDeviceOptions& options) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  const WaveFormat format;
  auto output = std::make_unique<Output>();
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(format.SamplesPerSec);
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(format.Channels);
  want.samples = static_cast<Uint16>(options.PeriodFrames ? std::min<uint32_t>(options.PeriodFrames, 8192) : 512);
  want.callback = &FillOutput;
  want.userdata = output.get();
  // No changes allowed: SDL converts to whatever the hardware takes, and the callback always sees
  // the device format. Devices open paused.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  // What was handed out plays after the period being played and the one queued behind it.
  auto core = std::make_shared<detail::SoundCore>(2u * have.samples, kStallNs, options.Clock);
  core->SetOutputProbe([id] { return SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED; });
  const char* driver = SDL_GetCurrentAudioDriver();
  output->Core = core;
  output->Frames = have.samples;
  output->Paced = driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0);
  SDL_PauseAudioDevice(id, 0);
  return std::make_unique<SdlSoundDevice>(std::move(core), std::move(output), id);
}

}  // namespace plat::sound
