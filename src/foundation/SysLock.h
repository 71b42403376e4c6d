// Mutex locks addressed by a bare handle, per-thread COM bookkeeping, elapsed milliseconds.
#pragma once

#include <atomic>
#include <cstdint>

namespace qel {

using TSysLockHandle = void*;

// Locks a thread may leave held when it ends; the handles live until the process ends.
void SysLockCreate(TSysLockHandle& handle);
void SysLockEnter(TSysLockHandle handle);
void SysLockLeave(TSysLockHandle handle);

struct TSysLock {
  TSysLockHandle Handle = nullptr;
  void Init() { SysLockCreate(Handle); }
  void Enter() { SysLockEnter(Handle); }
  void Leave() { SysLockLeave(Handle); }
};

// Per-thread apartment bookkeeping: there is no COM here, but the count still tells the end
// step which threads are still about.
bool ThreadCoInit();
void ThreadCoUninit();
int32_t ComThreadCount();
// Stops new apartments, waits for the others up to the time-out, then closes every handle.
bool SysLockShutdown(uint32_t timeoutMs);
extern std::atomic<uint32_t> ShutdownTimeout;
size_t SysLockHandleCount();
size_t SysLockHandleCapacity();

void SysSleep(uint32_t ms);
// 32-bit milliseconds since start-up, wrapping; subtract two readings for an interval.
uint32_t ElapsedMs();
void* AtomicCmpExchPointer(void*& target, void* newValue, void* comparand);
uint32_t ProcessorCount();

void SysLockInit();
void SysLockDone();

}  // namespace qel
