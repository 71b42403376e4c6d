#include "foundation/zuThreads2.h"

#include "foundation/zuExceptions.h"

namespace qel {

void TSafeCriticalSection::Enter() {
  switch (handle_.Wait(INFINITE)) {
    case plat::WaitResult::Acquired:
      return;
    case plat::WaitResult::Abandoned:
      abandoned_ = true;
      return;
    default:
      AssertFailed("Error: TSafeCriticalSection.Enter", "zuThreads2", 432);
  }
}

bool TMutex::WaitFor(uint32_t ms, bool& abandoned) {
  bool result = false;
  if (!abandoned_) {
    switch (handle_.Wait(ms)) {
      case plat::WaitResult::Acquired:
        result = true;
        break;
      case plat::WaitResult::Abandoned:
        abandoned_ = true;
        handle_.Release();
        break;
      default:
        break;
    }
  }
  abandoned = abandoned_;
  return result;
}

static std::atomic<plat::ThreadId> g_mainThreadId{0};

bool IsMainThread() { return plat::CurrentThreadId() == g_mainThreadId.load(); }

void zuThreads2Init() { g_mainThreadId = plat::CurrentThreadId(); }

}  // namespace qel
