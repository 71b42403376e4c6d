#include "foundation/zuThreads2.h"

#include <cstdio>

#include "foundation/SysLock.h"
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

// ---- threads ----------------------------------------------------------------------------------

namespace {

void WriteToStandardError(const UString& line) {
  std::string text = UToUtf8(line);
  text += '\n';
  std::fputs(text.c_str(), stderr);
}

std::atomic<ThreadLogHook> g_threadLogHook{&WriteToStandardError};

enum RunPhase : int { kRunPhaseRunning, kRunPhaseFinished, kRunPhaseAbandoned };

thread_local const TThreadRun* t_currentRun = nullptr;

}  // namespace

// One run of a thread object, shared by the object and its thread. When the object lets go of
// a run that has not finished (abandonment), the run's references keep the mutex and the event
// alive for the thread, which then gives them back itself.
struct TThreadRun {
  // Compared, never followed, once the run may be abandoned.
  TThread* Thread;
  Ref<TMutex> RunningMutex;
  Ref<TEvent> StartedEvent;
  std::atomic<int> Phase{kRunPhaseRunning};
  std::atomic<bool> Terminated{false};
};

void SetThreadLogHook(ThreadLogHook hook) { g_threadLogHook = hook ? hook : &WriteToStandardError; }

void ThreadLog(const UString& line) { g_threadLogHook.load()(line); }

uint32_t TThreadProc(void* arg) {
  std::shared_ptr<TThreadRun> run = std::move(*std::unique_ptr<std::shared_ptr<TThreadRun>>(
      static_cast<std::shared_ptr<TThreadRun>*>(arg)));
  t_currentRun = run.get();
  uint32_t exitCode = 0;
  if (ThreadCoInit()) {
    exitCode = 1;
    try {
      if (!run->RunningMutex->Lock()) throw EMutexTakeOwnershipError();
      run->StartedEvent->SetEvent();
      run->Thread->Execute();
      exitCode = 0;
    } catch (const std::exception& e) {
      ShowExceptionInfo(e);
    } catch (...) {
    }
    ThreadCoUninit();
  } else {
    // The process is shutting down: Execute is skipped, but the run still ends the usual way
    // so that nobody waits for it without limit.
    run->RunningMutex->Lock();
    run->StartedEvent->SetEvent();
  }
  // From here on the thread object may be gone; only the run is touched.
  int running = kRunPhaseRunning;
  if (!run->Phase.compare_exchange_strong(running, kRunPhaseFinished)) {
    // Abandoned: nobody looks at the mutex any more, and it must be free before it goes.
    run->RunningMutex->Release();
    run.reset();
  }
  t_currentRun = nullptr;
  return exitCode;
}

TThread::TThread(UString name) : name_(std::move(name)) {}

void TThread::Terminate() {
  if (run_) run_->Terminated.store(true);
}

bool TThread::Terminated() const {
  if (const TThreadRun* run = t_currentRun; run && run->Thread == this) return run->Terminated.load();
  return run_ && run_->Terminated.load();
}

bool TThread::Start() {
  if (IsRunning() || !abandonedRun_.expired()) return false;
  runningMutex_ = MakeRef<TMutex>();
  plat::CloseThreadHandle(threadHandle_);
  threadHandle_ = nullptr;
  startedEvent_ = MakeRef<TEvent>();
  run_ = std::make_shared<TThreadRun>();
  run_->Thread = this;
  run_->RunningMutex = runningMutex_;
  run_->StartedEvent = startedEvent_;
  auto* arg = new std::shared_ptr<TThreadRun>(run_);
  threadHandle_ = plat::CreateThread(&TThreadProc, arg);
  if (threadHandle_) return true;
  // Without a thread nobody would ever take the new mutex, and the object would look running.
  delete arg;
  run_.reset();
  runningMutex_.reset();
  startedEvent_.reset();
  return false;
}

bool TThread::IsRunning() {
  if (!runningMutex_) return false;
  bool abandoned;
  if (runningMutex_->WaitFor(0, abandoned)) return runningMutex_->Release();
  return !abandoned;
}

bool TThread::WaitForMs(uint32_t ms) {
  if (startedEvent_ && !startedEvent_->WaitFor(ms)) return false;
  if (!runningMutex_) return true;
  bool abandoned;
  if (runningMutex_->WaitFor(ms, abandoned)) {
    // Free (the thread never took it) or held by this very thread: only looked at, not kept.
    runningMutex_->Release();
    return true;
  }
  return abandoned;
}

void TThread::Kill() {
  if (!IsRunning()) return;
  AbandonRun(true);
}

void TThread::AbandonRun(bool report) {
  if (!run_) return;
  int running = kRunPhaseRunning;
  if (!run_->Phase.compare_exchange_strong(running, kRunPhaseAbandoned)) {
    // Execute has already returned; the thread is only leaving.
    if (runningMutex_->WaitFor(INFINITE)) runningMutex_->Release();
    return;
  }
  if (report)
    ThreadLog(u"Thread \"" + name_ + u"\" did not stop and was abandoned while still running");
  abandonedRun_ = run_;
  run_.reset();
  plat::CloseThreadHandle(threadHandle_);
  threadHandle_ = nullptr;
  runningMutex_.reset();
  startedEvent_.reset();
}

int TThread::GetPriority() const { return plat::GetThreadPriority(threadHandle_); }

void TThread::SetPriority(int priority) { plat::SetThreadPriority(threadHandle_, priority); }

void TThread::Dispose() {
  Terminate();
  if (run_ && t_currentRun == run_.get()) {
    // Released from its own Execute: it cannot wait for itself, and ends as soon as it returns.
    AbandonRun(false);
  } else if (!WaitForMs(3000)) {
    Kill();
  }
  plat::CloseThreadHandle(threadHandle_);
  threadHandle_ = nullptr;
  run_.reset();
  runningMutex_.reset();
  startedEvent_.reset();
  inherited::Dispose();
}

}  // namespace qel
