#include "foundation/kvTime.h"

#include <mutex>

namespace qel {

namespace {
// Both values move together; a lock keeps two readers near a wrap from adding 2^32 twice.
std::mutex g_clockLock;
uint32_t g_lastTick = 0;
int64_t g_tickHigh = 0;
}  // namespace

int64_t TimeGetTime64() {
  std::lock_guard guard(g_clockLock);
  uint32_t t = plat::TimeGetTime();
  if (t < g_lastTick && g_lastTick - t > 2147483647u) g_tickHigh += int64_t(1) << 32;
  g_lastTick = t;
  return g_tickHigh + t;
}

int64_t GetTickCount64Ms() { return TimeGetTime64(); }

void SleepMs(uint32_t ms) { plat::SleepMs(ms); }

void TimeBeginPeriod(uint32_t) {}
void TimeEndPeriod(uint32_t) {}

void GetLocalTimeNow(TSystemTime& time) { time = plat::LocalTimeNow(); }

void TimeBaseInit() {
  std::lock_guard guard(g_clockLock);
  g_lastTick = plat::TimeGetTime();
  g_tickHigh = -int64_t(g_lastTick);
}

}  // namespace qel
