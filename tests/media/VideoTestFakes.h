// Stand-ins for the video tests: a frame source of given parameters that paints its frame index
// into the image (optionally slowly, or held at a gate), and a YUV image that only remembers what
// was painted into it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "render3d/kvVideoSource.h"

namespace qeltest {

using namespace qel;

class TFrameNumberImage : public TYUVImage {
  QEL_CLASS(TFrameNumberImage, TYUVImage)
  TFrameNumberImage(int32_t w = 16, int32_t h = 16) : TYUVImage(w, h) {}
  Ref<TBitmap> LockPlane(int32_t) override { return nullptr; }
  bool UnlockPlane(int32_t, Ref<TBitmap>& plane) override {
    plane.reset();
    return false;
  }
  void FlushPlanes() override {}
  void Prepare() override {
    PaintedWhenPrepared = Painted.load();
    ++Prepared;
  }
  // The frame last painted, -1 before any.
  std::atomic<int32_t> Painted{-1};
  // How often the image was prepared, and the frame it held then.
  std::atomic<int32_t> Prepared{0}, PaintedWhenPrepared{-1};
};

class TNumberSource : public TFrameSource {
  QEL_CLASS(TNumberSource, TFrameSource)
  TNumberSource(double rate, int32_t count, int32_t w = 16, int32_t h = 16) {
    Params.FrameRate = rate;
    Params.FrameCount = count;
    Params.Width = w;
    Params.Height = h;
  }
  bool SeekToFrame(int32_t index) override {
    asked = index;
    {
      std::unique_lock hold(lock);
      opened.wait(hold, [&] { return !gated; });
    }
    if (delayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    current = index;
    seeks++;
    if (failing == TFailure::Seek) return false;
    return index >= 0 && index < Params.FrameCount;
  }
  bool RenderToYUV(TYUVImage& image) override {
    if (failing == TFailure::Paint) return false;
    if (failing == TFailure::Throw) throw std::runtime_error("damaged frame");
    if (auto* n = As<TFrameNumberImage>(&image)) n->Painted = current.load();
    return true;
  }
  bool RenderToBitmap(TBitmap&) override { return false; }

  // While gated, a seek waits: the worker holds no slot then, and a request stays pending.
  void SetGate(bool closed) {
    {
      std::lock_guard hold(lock);
      gated = closed;
    }
    opened.notify_all();
  }

  // How every decode fails from now on, as a damaged clip does.
  enum class TFailure { None, Seek, Paint, Throw };
  std::atomic<TFailure> failing{TFailure::None};
  std::atomic<int32_t> current{-1};
  std::atomic<int32_t> seeks{0};
  // The frame the last seek was asked for, set before the gate.
  std::atomic<int32_t> asked{-1};
  int32_t delayUs = 0;

 private:
  std::mutex lock;
  std::condition_variable opened;
  bool gated = false;
};

}  // namespace qeltest
