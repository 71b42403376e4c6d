/*
 * Provides clocks, threads, a mutex that survives its owner's death, an event and a few process
 * facts on top of pthreads and Linux calls. Timed waits run against CLOCK_MONOTONIC through
 * DeadlineAfter, so setting the wall clock does not stretch or shorten them, and a replaced tick
 * source does not affect them either. A ThreadHandle is shared by its creator and the running
 * thread, so each handle from CreateThread needs exactly one CloseThreadHandle.
 */
#include "platform/os/os.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace plat {

// ---- time -----------------------------------------------------------------------------------

static uint32_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The count wraps after 2^32 ms, about 49.7 days, so intervals need unsigned subtraction: from
  // 4294967290 to 4 is 10 ms.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}

static std::atomic<TickSource> g_tickSource{&MonotonicMs};

uint32_t TimeGetTime() { return g_tickSource.load(std::memory_order_relaxed)(); }

// Null brings back the monotonic clock, so TimeGetTime has a function to call at all times.
void SetTickSource(TickSource source) { g_tickSource.store(source ? source : &MonotonicMs); }

void SleepMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the remaining time back into ts, so the next round sleeps only
  // the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void YieldThread() { sched_yield(); }

uint32_t ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

SystemTime LocalTimeOf(int64_t unixNs) {
  tm local{};
  time_t secs = static_cast<time_t>(unixNs / 1000000000);
  int64_t ns = unixNs % 1000000000;
  // Times before 1970 leave a negative remainder: -1 ns becomes second -1 with 999999999 ns, which
  // shows as 999 milliseconds.
  if (ns < 0) {
    --secs;
    ns += 1000000000;
  }
  localtime_r(&secs, &local);
  // The values are matched by position, with the weekday ahead of the day of the month.
  return SystemTime{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                    static_cast<uint16_t>(local.tm_wday),        static_cast<uint16_t>(local.tm_mday),
                    static_cast<uint16_t>(local.tm_hour),        static_cast<uint16_t>(local.tm_min),
                    static_cast<uint16_t>(local.tm_sec),         static_cast<uint16_t>(ns / 1000000)};
}

SystemTime LocalTimeNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return LocalTimeOf(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
}

// ---- threads --------------------------------------------------------------------------------

ThreadId CurrentThreadId() { return static_cast<ThreadId>(syscall(SYS_gettid)); }

static void SetPriorityOf(pid_t tid, int level) {
  // Linux lets an unprivileged thread lower its priority only; raising fails quietly.
  int nice = level <= -15 ? 19 : level >= 15 ? -20 : -level;
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

void SetCurrentThreadPriority(int level) { SetPriorityOf(static_cast<pid_t>(syscall(SYS_gettid)), level); }

// Shared by the handle's owner and the thread itself; the last of the two frees it.
struct ThreadHandle {
  ThreadProc proc;
  void* arg;
  pthread_t thread{};
  std::atomic<int> holders{2};
  std::atomic<bool> ended{false};
  uint32_t exitCode = 0;
  std::atomic<pid_t> tid{0};
  std::atomic<int> priority{0};
  // Tells a requested level 0 from no request at all.
  std::atomic<bool> prioritySet{false};
};

static void DropThreadHandle(ThreadHandle* h) {
  // Acquire-release ordering makes the other holder's last writes visible before the delete.
  if (h->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete h;
}

static void* ThreadStart(void* arg) {
  auto* h = static_cast<ThreadHandle*>(arg);
  // The id is published before prioritySet is read, while SetThreadPriority stores the level
  // before reading the id. Whichever comes second sees the other's store, so no request is lost.
  h->tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
  // A level asked for before the thread knew its id is applied here.
  if (h->prioritySet.load()) SetCurrentThreadPriority(h->priority.load());
  h->exitCode = h->proc(h->arg);
  // The release store publishes exitCode to a reader that sees ended as true; exitCode must
  // therefore be written first.
  h->ended.store(true, std::memory_order_release);
  // The handle may be gone after this, so nothing below may use it.
  DropThreadHandle(h);
  return nullptr;
}

ThreadHandle* CreateThread(ThreadProc proc, void* arg) {
  auto* h = new ThreadHandle{proc, arg};
  if (pthread_create(&h->thread, nullptr, &ThreadStart, h) != 0) {
    // No thread was started to give up its share, so the handle is deleted directly.
    delete h;
    return nullptr;
  }
  return h;
}

void CloseThreadHandle(ThreadHandle* h) {
  if (!h) return;
  // A thread that has ended is joined, which waits for its last few steps at most; one still
  // running is detached and frees its own resources later. Closing does not stop it.
  if (h->ended.load(std::memory_order_acquire))
    pthread_join(h->thread, nullptr);
  else
    pthread_detach(h->thread);
  DropThreadHandle(h);
}

bool GetExitCodeThread(const ThreadHandle* h, uint32_t& code) {
  // False means still running or no handle; code is then left unchanged.
  if (!h || !h->ended.load(std::memory_order_acquire)) return false;
  code = h->exitCode;
  return true;
}

void SetThreadPriority(ThreadHandle* h, int level) {
  if (!h) return;
  h->priority.store(level);
  h->prioritySet.store(true);
  pid_t tid = h->tid.load();
  if (tid != 0 && !h->ended.load()) SetPriorityOf(tid, level);
}

int GetThreadPriority(const ThreadHandle* h) { return h ? h->priority.load() : 0; }

// ---- absolute deadlines -----------------------------------------------------------------------

static timespec DeadlineAfter(uint32_t ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // Carries into the seconds: 1500 ms after 10.7 s is first 11 s plus 1200000000 ns, then 12.2 s.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// ---- RobustMutex ----------------------------------------------------------------------------

// Timed waits poll trylock in every build. ThreadSanitizer sees neither pthread_mutex_clocklock
// nor an owner-died result of timedlock (it would report the release of a lock it never saw
// taken), and its run must check the very lock code that release builds run.
static int PollLock(pthread_mutex_t* m, uint32_t ms) {
  timespec deadline = DeadlineAfter(ms);
  for (;;) {
    int rc = pthread_mutex_trylock(m);
    // Anything but EBUSY goes back to Wait, including EOWNERDEAD, which means the lock was taken.
    if (rc != EBUSY) return rc;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
      return ETIMEDOUT;
    SleepMs(1);
  }
}

struct RobustMutex::Impl {
  pthread_mutex_t m;
};

RobustMutex::RobustMutex() : impl_(new Impl) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owning thread may wait again without blocking, and must then call Release once for each
  // successful Wait.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&impl_->m, &attr);
  pthread_mutexattr_destroy(&attr);
}

RobustMutex::~RobustMutex() { pthread_mutex_destroy(&impl_->m); }

WaitResult RobustMutex::Wait(uint32_t ms) {
  int rc;
  if (ms == kInfinite) {
    rc = pthread_mutex_lock(&impl_->m);
  } else if (ms == 0) {
    rc = pthread_mutex_trylock(&impl_->m);
    // Busy on a zero wait is an ordinary timeout, not a failure.
    if (rc == EBUSY) return WaitResult::Timeout;
  } else {
    rc = PollLock(&impl_->m, ms);
  }
  switch (rc) {
    case 0:
      return WaitResult::Acquired;
    case EOWNERDEAD:
      // The owner died holding it: we own it now, and the mutex stays usable.
      pthread_mutex_consistent(&impl_->m);
      return WaitResult::Abandoned;
    case ETIMEDOUT:
      return WaitResult::Timeout;
    default:
      return WaitResult::Failed;
  }
}

// False when the calling thread does not own the mutex.
bool RobustMutex::Release() { return pthread_mutex_unlock(&impl_->m) == 0; }

// ---- Event ----------------------------------------------------------------------------------

struct Event::Impl {
  pthread_mutex_t m;
  pthread_cond_t c;
  bool manual;
  bool set;
};

Event::Event(bool manualReset, bool initiallySet) : impl_(new Impl) {
  pthread_mutex_init(&impl_->m, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must be the clock DeadlineAfter reads, or timed waits would end at the wrong moment.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&impl_->c, &attr);
  pthread_condattr_destroy(&attr);
  impl_->manual = manualReset;
  impl_->set = initiallySet;
}

Event::~Event() {
  pthread_cond_destroy(&impl_->c);
  pthread_mutex_destroy(&impl_->m);
}

void Event::Set() {
  pthread_mutex_lock(&impl_->m);
  impl_->set = true;
  // A manual event stays set and lets all waiters through; an automatic one lets a single waiter
  // through, so waking one is enough.
  if (impl_->manual)
    pthread_cond_broadcast(&impl_->c);
  else
    pthread_cond_signal(&impl_->c);
  pthread_mutex_unlock(&impl_->m);
}

void Event::Reset() {
  pthread_mutex_lock(&impl_->m);
  impl_->set = false;
  pthread_mutex_unlock(&impl_->m);
}

bool Event::Wait(uint32_t ms) {
  pthread_mutex_lock(&impl_->m);
  if (!impl_->set && ms != 0) {
    if (ms == kInfinite) {
      while (!impl_->set) pthread_cond_wait(&impl_->c, &impl_->m);
    } else {
      timespec deadline = DeadlineAfter(ms);
      // Waking up proves nothing by itself, so the flag is tested again each time, against the
      // same fixed deadline.
      while (!impl_->set) {
        if (pthread_cond_timedwait(&impl_->c, &impl_->m, &deadline) == ETIMEDOUT) break;
      }
    }
  }
  // Read after a timeout as well, so a Set that arrives just at the deadline still counts.
  bool signalled = impl_->set;
  // Cleared under the mutex, so one waiter consumes the signal. Several Sets before a Wait count
  // as one.
  if (signalled && !impl_->manual) impl_->set = false;
  pthread_mutex_unlock(&impl_->m);
  return signalled;
}

// ---- process ----------------------------------------------------------------------------------

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink adds no terminator, so the length comes from n.
  return std::string(buf, static_cast<size_t>(n));
}

std::string ErrorText(int code) {
  char buf[256];
  // This form of strerror_r returns the text, which need not lie in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  std::string s = text ? text : "";
  // Codes the C library has no text for give an empty string.
  if (s.rfind("Unknown error", 0) == 0) return {};
  return s;
}

// errno is kept per thread and later calls may change it, so read it right after the failure.
int LastError() { return errno; }

}  // namespace plat
