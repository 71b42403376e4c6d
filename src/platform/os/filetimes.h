// Stamping files with a time taken from elsewhere (an archive entry's date), in the local time the
// stamp was written in.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/os.h"

namespace plat {

// Nanoseconds since 1970-01-01 UTC of a local calendar time; fields out of their range carry
// over (minute 63 is 3 minutes into the next hour). Day of week and milliseconds are ignored.
int64_t UnixTimeOfLocal(const SystemTime& local);
// Sets the last-write and last-access times of the entry itself (a link is not followed).
bool SetEntryWriteTime(const std::string& path, int64_t unixNs);

}  // namespace plat
