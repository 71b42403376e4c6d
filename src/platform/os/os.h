// Operating-system stand-ins for the kernel services the foundation library is written against:
// mutexes whose owner may die, events, the millisecond tick source, sleeping, thread identity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace plat {

// ---- time -----------------------------------------------------------------------------------

// 32-bit millisecond reading that wraps modulo 2^32, as the multimedia timer does.
using TickSource = uint32_t (*)();
uint32_t TimeGetTime();
// Tests replace the source to drive the clock across a wrap; nullptr restores the real one.
void SetTickSource(TickSource source);

void SleepMs(uint32_t ms);
void YieldThread();
uint32_t ProcessorCount();

struct SystemTime {
  uint16_t Year, Month, DayOfWeek, Day, Hour, Minute, Second, Milliseconds;
};
SystemTime LocalTimeNow();
// A moment in nanoseconds since 1970-01-01 UTC, as local time.
SystemTime LocalTimeOf(int64_t unixNs);

// ---- threads --------------------------------------------------------------------------------

using ThreadId = uint64_t;
ThreadId CurrentThreadId();

// Windows priority levels (-15 idle .. 15 time critical); best effort, never fails loudly.
void SetCurrentThreadPriority(int level);

// An operating-system thread running proc(arg); the result of proc is the thread's exit code.
using ThreadProc = uint32_t (*)(void* arg);
struct ThreadHandle;
// Starts at once with the default stack; nullptr when the system refuses.
ThreadHandle* CreateThread(ThreadProc proc, void* arg);
// Gives the handle up. A thread that has ended is joined; one that still runs is detached and
// frees its own resources when it ends. Nothing ever kills a thread.
void CloseThreadHandle(ThreadHandle* handle);
// False while the thread runs; afterwards its exit code.
bool GetExitCodeThread(const ThreadHandle* handle, uint32_t& code);
// Best effort, as SetCurrentThreadPriority; the level read back is the last one asked for
// (0 until then), since Linux refuses to raise a priority for an ordinary user.
void SetThreadPriority(ThreadHandle* handle, int level);
int GetThreadPriority(const ThreadHandle* handle);

// ---- locks ----------------------------------------------------------------------------------

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { Acquired, Abandoned, Timeout, Failed };

// Re-entrant mutex that reports a previous owner thread that ended while holding it.
class RobustMutex {
 public:
  RobustMutex();
  ~RobustMutex();
  RobustMutex(const RobustMutex&) = delete;
  RobustMutex& operator=(const RobustMutex&) = delete;

  WaitResult Wait(uint32_t ms);
  bool Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Manual- or auto-reset event over a monotonic clock.
class Event {
 public:
  explicit Event(bool manualReset, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when signalled within `ms`; kInfinite waits without limit.
  bool Wait(uint32_t ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- process ----------------------------------------------------------------------------------

// Full path of the running executable, UTF-8.
std::string ExecutablePath();
// The error text the C library gives for an errno value; empty for an unknown code.
std::string ErrorText(int code);
int LastError();

// The process's scheduling class, as the background load policy switches it. Linux keeps a
// niceness per thread, so a change moves every thread of the process; raising needs privilege
// and is skipped quietly without it. The class asked for is what the query reports.
enum class PriorityClass { Normal, High };
void SetProcessPriorityClass(PriorityClass cls);
PriorityClass GetProcessPriorityClass();

}  // namespace plat
