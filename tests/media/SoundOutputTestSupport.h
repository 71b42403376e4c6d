// The sound output under test: a virtual device the test mixes by hand, installed as the current
// device for a scope; a scripted millisecond tick; polling while the output runs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/AppTestSupport.h"
#include "foundation/SysLock.h"
#include "foundation/kvMonitors.h"
#include "foundation/kvTime.h"
#include "media/kvWaveOut.h"
#include "media/winWaveOut.h"
#include "platform/os/os.h"
#include "platform/sound/sound.h"
#include "qelmix/QelMixTool.h"

namespace qeltest {

// A device without an output: Mix moves its cursors, as the sound card's callback would.
struct VirtualOutput {
  explicit VirtualOutput(uint32_t latencyFrames = 0) {
    plat::sound::VirtualDeviceOptions options;
    options.LatencyFrames = latencyFrames;
    auto device = std::make_unique<plat::sound::VirtualSoundDevice>(options);
    Virtual = device.get();
    Device = qel::MakeRef<qel::TDSWaveOut>(std::move(device));
  }

  std::vector<int16_t> Mix(uint32_t frames) {
    std::vector<int16_t> out(size_t(frames) * 2);
    Virtual->Mix(out.data(), frames);
    return out;
  }

  plat::sound::VirtualSoundDevice* Virtual;
  qel::Ref<qel::TDSWaveOut> Device;
};

// Makes a device the current one for the scope and puts the previous one back.
class ScopedWaveOut {
 public:
  explicit ScopedWaveOut(qel::Ref<qel::TWaveOut> device) {
    qel::SetWaveOut(std::move(device));
  }
  ~ScopedWaveOut() { qel::SetWaveOut(nullptr); }
  ScopedWaveOut(const ScopedWaveOut&) = delete;
  ScopedWaveOut& operator=(const ScopedWaveOut&) = delete;
};

// The framework's 32-bit tick (ElapsedMs) driven by hand for a scope.
using ScriptedTicks = apptest::FakeAppClock;

constexpr uint32_t kPollMs = 2;
// The frames a sound card plays between two polls.
constexpr uint32_t kFramesPerPoll = 44100 * kPollMs / 1000;

// Polls until the condition holds. The deadline only ends a test that would otherwise hang, so
// it is generous: the sanitizer runs share a loaded machine.
inline bool Eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return true;
}

// Waits until the output workers started so far have all ended.
inline bool WorkersEnd(int32_t expectedLeft = 0) {
  return Eventually([&] { return qel::ActiveMonitorCount() <= expectedLeft; });
}

}  // namespace qeltest
