#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/os/os.h"

namespace plat {

namespace {

// How much nicer than normal the high class runs.
constexpr int kHighClassBoost = 10;

std::mutex g_priorityLock;
PriorityClass g_priorityClass = PriorityClass::Normal;
// Whether the last raise took effect, so that leaving the high class never lowers threads that
// were not raised.
bool g_niceRaised = false;

// Answers whether any thread moved.
bool ShiftProcessNiceness(int delta) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return false;
  bool moved = false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long tid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || tid <= 0) continue;
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0) continue;  // the thread ended meanwhile
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice + delta) == 0) moved = true;
  }
  closedir(dir);
  return moved;
}

}  // namespace

void SetProcessPriorityClass(PriorityClass cls) {
  std::lock_guard guard(g_priorityLock);
  if (cls == g_priorityClass) return;
  g_priorityClass = cls;
  if (cls == PriorityClass::High) {
    g_niceRaised = ShiftProcessNiceness(-kHighClassBoost);
  } else if (g_niceRaised) {
    ShiftProcessNiceness(kHighClassBoost);
    g_niceRaised = false;
  }
}

PriorityClass GetProcessPriorityClass() {
  std::lock_guard guard(g_priorityLock);
  return g_priorityClass;
}

}  // namespace plat
