/*
 * Turns local calendar fields into nanoseconds since 1970, and stamps an entry with such a time.
 */
#include "platform/os/filetimes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace plat {

int64_t UnixTimeOfLocal(const SystemTime& local) {
  tm t{};
  t.tm_year = local.Year - 1900;
  t.tm_mon = local.Month - 1;
  t.tm_mday = local.Day;
  t.tm_hour = local.Hour;
  t.tm_min = local.Minute;
  t.tm_sec = local.Second;
  // Whether summer time applied is the library's to find out from the date.
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000000000;
}

bool SetEntryWriteTime(const std::string& path, int64_t unixNs) {
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unixNs / 1000000000);
  times[0].tv_nsec = static_cast<long>(unixNs % 1000000000);
  // Division rounds toward zero, but tv_nsec may not be negative: -1 ns starts as 0 s and -1 ns
  // and becomes -1 s and 999999999 ns.
  if (times[0].tv_nsec < 0) {
    --times[0].tv_sec;
    times[0].tv_nsec += 1000000000;
  }
  times[1] = times[0];
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace plat
