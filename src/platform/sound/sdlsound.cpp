// The SDL audio output behind the sound device.
#include <SDL.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>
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

  void SetFallbackReason(std::string reason) { fallbackReason_ = std::move(reason); }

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

void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints lines of its own for every failure on the way (eight when there is no sound card
// at all) on top of the error SDL hands back; that one is reported once, by the device's user.
// The library SDL loads is this same one: the handler set here is the one it uses.
void QuietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept open for the process: the handler lives in the library's own state.
    void* library = dlopen("libasound.so.2", RTLD_NOW);
    if (!library) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler"))) set(&SilentAlsaError);
  });
}

std::unique_ptr<SdlSoundDevice> OpenSdlDevice(const SoundDeviceOptions& options, std::string& failure) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    failure = SDL_GetError();
    return nullptr;
  }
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
    const char* driver = SDL_GetCurrentAudioDriver();
    failure = std::string(driver ? driver : "no driver") + ": " + SDL_GetError();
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

}  // namespace

std::unique_ptr<SoundDevice> CreateSoundDevice(const SoundDeviceOptions& options) {
  QuietAlsa();
  std::string failure;
  if (auto device = OpenSdlDevice(options, failure)) return device;
  const char* asked = SDL_GetHint(SDL_HINT_AUDIODRIVER);
  if (asked && std::strcmp(asked, "dummy") == 0) return nullptr;
  // A machine without a sound card still plays its shows, silent, on the clock of an output
  // nobody hears. The driver is chosen for this opening alone: a later one, once every device has
  // closed, tries the driver asked for again.
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  std::string ignored;
  auto device = OpenSdlDevice(options, ignored);
  SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  if (device) device->SetFallbackReason(failure.empty() ? std::string("no output") : failure);
  return device;
}

}  // namespace plat::sound
