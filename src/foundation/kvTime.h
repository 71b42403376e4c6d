// The program's common millisecond clock, sleeping, the timer resolution and the local time.
#pragma once

#include <cstdint>

#include "platform/os/os.h"

namespace qel {

// Milliseconds since start-up; never goes back and does not wrap.
int64_t GetTickCount64Ms();
// Extends the 32-bit tick reading past its wrap.
int64_t TimeGetTime64();
void SleepMs(uint32_t ms);
// Linux timers already run at fine resolution; kept so callers read as they should.
void TimeBeginPeriod(uint32_t period);
void TimeEndPeriod(uint32_t period);

using TSystemTime = plat::SystemTime;
void GetLocalTimeNow(TSystemTime& time);

// Start-up step: the clock reads 0 from here on.
void TimeBaseInit();

}  // namespace qel
