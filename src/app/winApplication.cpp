/*
 * Runs the UI thread's message loop and the life of the application around it. Wake posts a thread
 * message carrying an event number; DispatchOne hands messages without a window to
 * HandleThreadMessage, whose hooks include WakeHook, and that runs the event. Terminate posts a
 * quit message, Run leaves its loop once that is taken, and Finalize then waits for the workers.
 * WinApplicationInit must come before an application is constructed, and Finalize before it is
 * disposed of.
 */
#include "app/winApplication.h"

#include <algorithm>

#include "foundation/SysLock.h"
#include "foundation/Units.h"
#include "foundation/zuLog.h"

namespace qel {

static constexpr const char* kUnitName = "winApplication";

std::atomic<int32_t> NativeModalCount{0};
plat::WindowId CaptureWindow = 0;

namespace {

constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_CANCELMODE = 0x001F;
constexpr uint32_t WM_CLIPBOARDUPDATE = 0x031D;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_MOUSEFIRST = 0x0200;
constexpr uint32_t WM_MOUSELAST = 0x020D;

uint32_t g_wakeMessage = 0;
std::atomic<TCustomWinApplication*> g_winApplication{nullptr};
std::atomic<TWinApplication*> g_theWinApplication{nullptr};
// The application the unit made and frees at its end.
TWinApplication* g_installed = nullptr;
// Head of the listener chain, newest first.
TClipbrdNotifier* g_clipbrdNotifiers = nullptr;
std::vector<std::pair<uint32_t, TThreadMessageProc>> g_threadMessageProcs;

}  // namespace

void HandleMessageException(UStringView where) {
  // A handler that failed half-way must not leave the mouse held by its window: the window drops
  // whatever it was tracking, and the capture goes even when the window kept it.
  if (const plat::WindowId holder = plat::GetCapture()) plat::SendMessage(holder, WM_CANCELMODE, 0, 0);
  plat::ReleaseCapture();
  LogCurrentException(where);
  try {
    // Rethrows the exception being handled to learn its type, so this works only under a catch
    // block; with no exception in flight a bare throw ends the process. What is not a
    // std::exception is logged but not shown.
    throw;
  } catch (const std::exception& e) {
    ShowExceptionInfo(e);
  } catch (...) {
  }
}

namespace {

void NotifyClipboard(TClipbrdNotifier* n) {
  if (!n) return;
  // Recursing before the call turns the newest-first chain round: for C -> B -> A the callbacks
  // run A, B, C.
  NotifyClipboard(n->Next);
  if (n->Callback) n->Callback(n);
}

}  // namespace

uint32_t ApplicationWakeMessage() { return g_wakeMessage; }

void SetThreadMessageProc(uint32_t message, TThreadMessageProc proc) {
  // Dropping the old entry first keeps at most one procedure per message number.
  std::erase_if(g_threadMessageProcs, [message](const auto& p) { return p.first == message; });
  if (proc) g_threadMessageProcs.emplace_back(message, proc);
}

// ---- TCustomWinApplication --------------------------------------------------------------------

TCustomWinApplication::TCustomWinApplication() : workerEvent_(MakeRef<TEvent>()) {
  QEL_ASSERT(!g_winApplication.load(), "");
  g_winApplication.store(this);
  GetHookManager()->AddHooks(this, {g_wakeMessage}, THookMethod::Method<&TCustomWinApplication::WakeHook>(this));
}

void TCustomWinApplication::Dispose() {
  QEL_ASSERT(finalized_.load(), "Application MUST be finalesed before destroy!");
  if (THookManager* hooks = GetHookManager())
    hooks->RemoveHooks(this, {g_wakeMessage}, THookMethod::Method<&TCustomWinApplication::WakeHook>(this));
  workerEvent_.reset();
  TCustomWinApplication* self = this;
  // Clears the global only while it still names this object. The exchange writes to its first
  // argument on failure, hence the local copy.
  g_winApplication.compare_exchange_strong(self, nullptr);
  inherited::Dispose();
}

bool TCustomWinApplication::Wake(int32_t seq) {
  if (finalized_.load()) return false;
  // What the queue answered: a refused wake-up must not leave an event that waits for ever.
  return plat::PostMessage(0, g_wakeMessage, uint64_t(int64_t(seq)), 0);
}

void TCustomWinApplication::WakeHook(TWindowHandle, TMessageRec& msg, bool& handled) {
  handled = true;
  // Undoes the widening in Wake: -1 travels as 64 set bits, and its low 32 bits read as -1 again.
  if (!ProcessPostedEvent(int32_t(uint32_t(msg.WParam)))) {
    // The event went with a drain (Finalize, or an earlier application's queue): nothing to do.
    GetLog()->LogInt(u"Wake-up for an event no longer queued: ", int32_t(uint32_t(msg.WParam)), u"");
    return;
  }
  // Posted events must not hold mouse input back behind them.
  if (msg.Msg >= WM_USER && NativeModalCount.load() == 0 && (CaptureWindow || plat::GetCapture() == 0))
    ProcessMessages(WM_MOUSEFIRST, WM_MOUSELAST);
}

int64_t TCustomWinApplication::HandleThreadMessage(const plat::Msg& m) {
  TMessageRec rec{m.Message, m.WParam, m.LParam, 0};
  bool handled = false;
  if (m.Message == WM_CLIPBOARDUPDATE) NotifyClipboard(g_clipbrdNotifiers);
  try {
    for (const auto& [message, proc] : g_threadMessageProcs)
      if (message == m.Message) {
        // The procedure may call SetThreadMessageProc and so change the vector being walked;
        // leaving the loop straight after the call means the iterator is not used again.
        proc();
        break;
      }
    GetHookManager()->DispatchHooks(this, 0, rec, handled);
  } catch (...) {
    HandleMessageException();
  }
  // Outside the try, so the after-hooks run even when a procedure or hook threw. What they throw
  // themselves is caught in DispatchOne.
  GetHookManager()->RunAfterHooks(this, 0, rec);
  return handled ? rec.Result : 0;
}

void TCustomWinApplication::HandleException(UStringView where) { HandleMessageException(where); }

void TCustomWinApplication::AddWorker(TRefObject* worker) {
  std::lock_guard guard(workersLock_);
  workers_.push_back(worker);
}

void TCustomWinApplication::RemoveWorker(TRefObject* worker) {
  {
    std::lock_guard guard(workersLock_);
    auto it = std::find(workers_.begin(), workers_.end(), worker);
    // The worker must be registered. One call takes out one entry, so a worker added twice has to
    // be removed twice.
    QEL_ASSERT(it != workers_.end(), "");
    workers_.erase(it);
  }
  // Finalize need not sit out its 100 ms pass once a worker has gone.
  workerEvent_->SetEvent();
}

void TCustomWinApplication::Finalize() {
  if (g_clipbrdNotifiers) SetClipboardListening(false);
  const uint32_t start = ElapsedMs();
  bool timedOut = true;
  while (ElapsedMs() - start < kFinalizeLimitMs) {
    // Events keep running during the wait, so a worker that needs one of them handled can still
    // finish.
    ProcessAllPostedEvents();
    bool waiting;
    {
      // The lock covers only the look at the list; held across the wait below, it would keep
      // RemoveWorker from taking its worker out.
      std::lock_guard guard(workersLock_);
      waiting = !workers_.empty();
    }
    if (!waiting) {
      timedOut = false;
      break;
    }
    // The reset loses no removal: RemoveWorker erases before it signals, and the next pass looks
    // at the list again.
    if (workerEvent_->WaitFor(100)) workerEvent_->ResetEvent();
  }
  // The flag goes up before the last drain: Wake refuses from here on, and events queued earlier
  // still get their run.
  finalized_.store(true);
  ProcessAllPostedEvents();
  if (timedOut) {
    try {
      // Raised and caught on the spot just to log the assertion's text; the process then ends
      // instead of going on with workers still registered.
      AssertFailed("Workers did not finish", kUnitName, __LINE__);
    } catch (const Exception& e) {
      GetLog()->WriteLine(e.Message());
    }
    EndProcess();
  }
}

// ---- TWinApplication --------------------------------------------------------------------------

TWinApplication::TWinApplication() {
  QEL_ASSERT(!g_theWinApplication.load(), "");
  g_theWinApplication.store(this);
}

void TWinApplication::Dispose() {
  TWinApplication* self = this;
  g_theWinApplication.compare_exchange_strong(self, nullptr);
  inherited::Dispose();
}

void TWinApplication::CreateHandle() {
  if (!plat::VideoInit()) {
    const std::string why = plat::VideoInitError();
    throw EOSError(0, u"The window system cannot be started" + (why.empty() ? UString() : u": " + Utf8ToU(why)));
  }
  // Notifiers made before there was an application had nobody to switch listening on, so it is
  // caught up here.
  if (g_clipbrdNotifiers) SetClipboardListening(true);
}

void TWinApplication::DispatchOne(const plat::Msg& msg) {
  try {
    if (msg.Window == 0)
      HandleThreadMessage(msg);
    else
      plat::DispatchMessage(msg);
  } catch (...) {
    HandleMessageException();
  }
}

void TWinApplication::Run() {
  // The loop ends when the quit message is taken, not when Terminate is called, so messages taken
  // ahead of it are still dispatched.
  do {
    plat::Msg msg;
    if (!plat::GetMessage(msg))
      quitReceived_ = true;
    else
      DispatchOne(msg);
  } while (!Terminated());
  Call(this, 0, nullptr);
  Finalize();
}

int32_t TWinApplication::ProcessMessages(uint32_t first, uint32_t last) {
  int32_t count = 0;
  plat::Msg msg;
  while (plat::PeekMessage(msg, first, last, true)) {
    ++count;
    if (msg.Message == WM_QUIT) {
      // The peek has removed the quit message from the queue. Without this note a Run further up
      // the stack would go back to waiting for a message that is already gone.
      quitReceived_ = true;
      break;
    }
    DispatchOne(msg);
  }
  return count;
}

void TWinApplication::Terminate() {
  TApplication::Terminate();
  // A refused quit message is tried again by the next Terminate.
  if (!quitPosted_.load()) quitPosted_.store(plat::PostQuit());
}

// ---- clipboard notifiers ------------------------------------------------------------------------

TClipbrdNotifier::TClipbrdNotifier(TNotifyMethod callback) : Callback(callback) {
  Next = g_clipbrdNotifiers;
  g_clipbrdNotifiers = this;
  // Only the first notifier of an empty chain switches listening on; Dispose switches it off when
  // the last one goes.
  if (!Next)
    if (TCustomWinApplication* app = g_winApplication.load()) app->SetClipboardListening(true);
}

void TClipbrdNotifier::Dispose() {
  // Walking the links rather than the nodes lets the head be unlinked like any other entry.
  TClipbrdNotifier** link = &g_clipbrdNotifiers;
  while (*link && *link != this) link = &(*link)->Next;
  QEL_ASSERT(*link, "");
  *link = Next;
  if (!g_clipbrdNotifiers)
    if (TCustomWinApplication* app = g_winApplication.load()) app->SetClipboardListening(false);
  inherited::Dispose();
}

// ---- unit -------------------------------------------------------------------------------------------

TWinApplication* InstallWinApplication() {
  if (TWinApplication* app = g_theWinApplication.load()) return app;
  // The old application goes first, because the TCustomWinApplication constructor asserts that no
  // other one is registered.
  if (TApplication* old = GetApplication()) TRefObject::Release(old);
  // Stored before Initialize, which can throw when the window system does not start;
  // WinApplicationDone then still finds the object and releases it.
  g_installed = new TWinApplication;
  g_installed->Initialize();
  return g_installed;
}

void WinApplicationInit() {
  if (!g_wakeMessage) g_wakeMessage = GetHookManager()->AllocMessage();
}

void WinApplicationDone() {
  if (TWinApplication* app = std::exchange(g_installed, nullptr)) {
    // Dispose asserts that Finalize has run, which is not so when Run was never entered or did not
    // reach its end.
    if (!app->Finalized()) app->Finalize();
    TRefObject::Release(app);
  }
}

}  // namespace qel
