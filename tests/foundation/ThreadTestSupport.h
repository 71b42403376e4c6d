// Helpers for tests that block on locks: every wait is bounded, and a wait that never ends
// stops the binary instead of hanging it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/UString.h"
#include "foundation/kvTime.h"
#include "foundation/zuThreads2.h"
#include "platform/os/os.h"

namespace qel::test {

// Runs `body` on a thread of its own and waits at most `ms` for it. A body that is still
// blocked then would use objects the test is about to free, so the process ends at once.
inline void MustFinishWithin(uint32_t ms, std::function<void()> body) {
  auto done = std::make_shared<plat::Event>(true);
  std::thread([body = std::move(body), done] {
    body();
    done->Set();
  }).detach();
  if (!done->Wait(ms)) {
    std::fprintf(stderr, "test body still blocked after %u ms\n", ms);
    std::fflush(stderr);
    std::_Exit(3);
  }
}

// Polls `condition` every 5 ms for at most `ms`; answers whether it came true.
inline bool BecomesTrueWithin(uint32_t ms, const std::function<bool()>& condition) {
  int64_t end = GetTickCount64Ms() + ms;
  while (!condition()) {
    if (GetTickCount64Ms() >= end) return false;
    SleepMs(5);
  }
  return true;
}

// Collects the lines the thread machinery logs while it exists.
class ThreadLogCapture {
 public:
  ThreadLogCapture() {
    {
      std::lock_guard guard(Lock());
      Lines().clear();
    }
    SetThreadLogHook(&Add);
  }
  ~ThreadLogCapture() { SetThreadLogHook(nullptr); }
  std::vector<std::string> Taken() {
    std::lock_guard guard(Lock());
    return Lines();
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Add(const UString& line) {
    std::lock_guard guard(Lock());
    Lines().push_back(UToUtf8(line));
  }
};

}  // namespace qel::test
