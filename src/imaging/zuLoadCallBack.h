// The background load policy: work that runs while a show plays (decoding, uploads, file reads)
// asks LoadCallBack at convenient points whether to go on, and may give the processor away
// briefly so that playback stays smooth.
#pragma once

#include <atomic>
#include <cstdint>

namespace qel {

// The four policies; never instantiated.
class TDefCallBack {
 public:
  TDefCallBack() = delete;
  // Policy 0: go on at full speed.
  static bool GoOn();
  // Policy 1: go on, yielding the rest of the time slice at most every 6 ms.
  static bool YieldSlice();
  // Policy 2: go on, sleeping 1 ms at most every 6 ms.
  static bool YieldSleep();
  // Policy 3: stop.
  static bool Stop();
};

// Callers invoke it; only SetLoadYieldMode points it at another policy.
// Thread-safe: called from any number of worker threads at once.
class TLoadCallBack {
 public:
  using Method = bool (*)();
  constexpr explicit TLoadCallBack(Method method) : method_(method) {}
  // True to go on, false to stop.
  bool operator()() const { return method_.load(std::memory_order_relaxed)(); }

 private:
  friend void SetLoadYieldMode(uint8_t policy);
  std::atomic<Method> method_;
};

extern TLoadCallBack LoadCallBack;

// A worker's pause of ms between two pieces of work that a playing show needs room for (a
// picture's tiles going up one by one). Taken under the yielding policies; at full speed there is
// no frame to make room for and the worker goes on.
void LoadPause(uint32_t ms);

// Work the viewer waits for with nothing on the screen (a show's first slide): while an object of
// this class lives, its thread neither yields nor pauses for playback, as there is no playback
// yet to keep smooth. The stop policy still stops it. Scopes nest.
class TLoadUrgent {
 public:
  TLoadUrgent();
  ~TLoadUrgent();
  TLoadUrgent(const TLoadUrgent&) = delete;
  TLoadUrgent& operator=(const TLoadUrgent&) = delete;
};

// Whether this thread is inside a TLoadUrgent scope.
bool LoadIsUrgent();

// Policy 0..3 (above 3 is an assertion failure and changes nothing). Entering policy 2 raises
// the process to the high priority class; leaving it returns to normal.
// Called from the player's thread.
void SetLoadYieldMode(uint8_t policy);

// A show's first frame, its slides ready, not yet drawn: on a software GPU that frame takes all
// the cores, and a worker preparing the slides after it would only make it come later. Workers
// wait in WaitForFirstFrame from when the engine owes the frame until it is drawn, and never
// longer than kFirstFrameWaitMs from when it became owed: a frame that never comes (the engine
// stopped, a window that does not draw) holds nothing up for good. Any thread.
inline constexpr uint32_t kFirstFrameWaitMs = 250;
void SetFirstFrameOwed(bool owed);
// As the engine last set it, whether or not the wait for it is over.
bool FirstFrameOwed();
// Returns at once inside a TLoadUrgent scope (the first slide itself) or when nothing is owed.
void WaitForFirstFrame();

// Tests count the yields through this; nullptr restores SleepMs.
using TLoadSleepProc = void (*)(uint32_t ms);
void SetLoadSleepProc(TLoadSleepProc proc);

}  // namespace qel
