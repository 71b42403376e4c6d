/*
 * Hands out mutexes as bare pointers from a process-wide table and counts the threads that have
 * announced themselves. A thread pairs ThreadCoInit with ThreadCoUninit; SysLockInit does the
 * first for its own thread and notes the start time. SysLockDone signs that thread off, and the
 * shutdown then waits for the count to reach zero before it deletes the mutexes, after which no
 * handle may be used.
 */
#include "foundation/SysLock.h"

#include <mutex>
#include <vector>

#include "foundation/zuExceptions.h"
#include "platform/os/os.h"

namespace qel {

namespace {
// Growth is explicit so that the table keeps the sizes the handles were created under.
std::vector<plat::RobustMutex*> g_lockHandles;
size_t g_lockHandleCount = 0;
std::atomic<int32_t> g_comThreads{0};
std::atomic<bool> g_shuttingDown{false};
uint32_t g_startTime = 0;
thread_local bool t_comInitialised = false;
}  // namespace

std::atomic<uint32_t> ShutdownTimeout{5000};

void SysLockCreate(TSysLockHandle& handle) {
  if (g_lockHandleCount >= g_lockHandles.size()) {
    size_t capacity = g_lockHandles.empty() ? 16 : g_lockHandles.size() * 2;
    if (capacity <= g_lockHandleCount) AssertFailed(UStringView(), "SysLock", 173);
    g_lockHandles.resize(capacity, nullptr);
  }
  auto* m = new plat::RobustMutex;
  g_lockHandles[g_lockHandleCount++] = m;
  handle = m;
}

void SysLockEnter(TSysLockHandle handle) {
  switch (static_cast<plat::RobustMutex*>(handle)->Wait(plat::kInfinite)) {
    case plat::WaitResult::Acquired:
    // The previous owner ended while holding the lock; ownership still passes to this caller, who
    // must leave it as usual.
    case plat::WaitResult::Abandoned:
      return;
    default:
      AssertFailed(UStringView(), "SysLock", 185);
  }
}

void SysLockLeave(TSysLockHandle handle) { static_cast<plat::RobustMutex*>(handle)->Release(); }

size_t SysLockHandleCount() { return g_lockHandleCount; }
size_t SysLockHandleCapacity() { return g_lockHandles.size(); }

bool ThreadCoInit() {
  if (g_shuttingDown) return false;
  t_comInitialised = true;
  g_comThreads.fetch_add(1);
  return true;
}

void ThreadCoUninit() {
  t_comInitialised = false;
  g_comThreads.fetch_sub(1);
}

int32_t ComThreadCount() { return g_comThreads.load(); }

bool SysLockShutdown(uint32_t timeoutMs) {
  uint32_t start = plat::TimeGetTime();
  g_shuttingDown = true;
  while (g_comThreads.load() > 0) {
    plat::SleepMs(0);
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32. On
    // time-out the mutexes stay, since a running thread may still use them.
    if (plat::TimeGetTime() - start > timeoutMs) return false;
  }
  while (g_lockHandleCount > 0) delete g_lockHandles[--g_lockHandleCount];
  g_lockHandles.clear();
  return true;
}

void SysSleep(uint32_t ms) { plat::SleepMs(ms); }

uint32_t ElapsedMs() { return plat::TimeGetTime() - g_startTime; }

void* AtomicCmpExchPointer(void*& target, void* newValue, void* comparand) {
  std::atomic_ref<void*> ref(target);
  // On failure this writes the value it found into comparand, and on success the two were equal,
  // so comparand holds the old value either way.
  ref.compare_exchange_strong(comparand, newValue);
  return comparand;
}

uint32_t ProcessorCount() {
  static const uint32_t count = plat::ProcessorCount();
  return count;
}

void SysLockInit() {
  // Must come first, because ThreadCoInit refuses while the flag is set.
  g_shuttingDown = false;
  ThreadCoInit();
  g_startTime = plat::TimeGetTime();
}

void SysLockDone() {
  // Otherwise the shutdown would wait for its own thread until the time-out.
  if (t_comInitialised) ThreadCoUninit();
  SysLockShutdown(ShutdownTimeout);
}

}  // namespace qel
