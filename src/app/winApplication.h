// The application over the window stand-in: each queued event wakes the UI thread with one
// private thread message, the loop waits on the stand-in's queue, and finalisation waits for the
// registered workers.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "app/kvApplication.h"
#include "app/winHooks.h"

namespace qel {

class TCustomWinApplication : public TApplication {
  QEL_CLASS(TCustomWinApplication, TApplication)
  TCustomWinApplication();

  // Any thread. Answers whether the wake-up message was queued; after Finalize, always false.
  bool Wake(int32_t seq) override;
  void Initialize() override { CreateHandle(); }
  void ProcessAllMessages() override { ProcessMessages(0, 0); }
  void AddWorker(TRefObject* worker) override;
  void RemoveWorker(TRefObject* worker) override;
  void Finalize() override;
  // Logged, and shown as an exception of the message loop.
  void HandleException(UStringView where) override;

  // UI thread. Takes and dispatches every queued message in first..last (0, 0: all) without
  // waiting; answers how many were taken. A quit message ends the pass.
  virtual int32_t ProcessMessages(uint32_t /*first*/, uint32_t /*last*/) { return 0; }
  virtual void CreateHandle() {}
  virtual void SetClipboardListening(bool /*on*/) {}

  bool Finalized() const { return finalized_.load(); }

  // Longest wait of Finalize for registered workers.
  static constexpr uint32_t kFinalizeLimitMs = 30000;

 protected:
  void Dispose() override;
  // The thread-message handler: the hooks of this application, then the after-hooks.
  int64_t HandleThreadMessage(const plat::Msg& msg);

 private:
  void WakeHook(TWindowHandle window, TMessageRec& msg, bool& handled);

  std::mutex workersLock_;
  Ref<TEvent> workerEvent_;
  std::vector<TRefObject*> workers_;
  std::atomic<bool> finalized_{false};
};

class TWinApplication : public TCustomWinApplication {
  QEL_CLASS(TWinApplication, TCustomWinApplication)
  TWinApplication();

  void CreateHandle() override;
  void Run() override;
  int32_t ProcessMessages(uint32_t first, uint32_t last) override;
  void WaitForMessage(uint32_t maxMs) override { plat::WaitMessage(maxMs); }
  void Terminate() override;
  bool Terminated() override { return quitReceived_; }
  UString GetTitle() override { return title_; }
  void SetTitle(const UString& title) override { title_ = title; }
  void SetClipboardListening(bool on) override { clipboardListening_ = on; }

 protected:
  void Dispose() override;

 private:
  void DispatchOne(const plat::Msg& msg);

  UString title_;
  bool quitReceived_ = false;
  bool clipboardListening_ = false;
  std::atomic<bool> quitPosted_{false};
};

// A clipboard-change listener; the chain of them is told, oldest first, when the clipboard
// changes. UI thread only.
class TClipbrdNotifier : public TRefObject {
  QEL_CLASS(TClipbrdNotifier, TRefObject)
  explicit TClipbrdNotifier(TNotifyMethod callback);
  TClipbrdNotifier* Next = nullptr;
  TNotifyMethod Callback;

 protected:
  void Dispose() override;
};

// Called from a catch block: an exception of a hook, a message or an event never leaves the loop.
// The window holding the mouse capture is told to cancel its mode (WM_CANCELMODE) and loses the
// capture, the exception is logged with where it came from and shown, and the loop goes on.
void HandleMessageException(UStringView where = u"Message loop");

// A procedure the loop runs for a thread message of its number, whichever application runs the
// loop: notices of the system to the thread itself rather than to a window (a desktop switch).
// Nil removes it. UI thread only.
using TThreadMessageProc = void (*)();
void SetThreadMessageProc(uint32_t message, TThreadMessageProc proc);

// The wake-up message number (the first private message).
uint32_t ApplicationWakeMessage();
// Native modal loops running (a system dialog, a tracked native menu); while one runs, a wake-up
// does not pump the mouse messages.
extern std::atomic<int32_t> NativeModalCount;
// The form window holding the mouse capture that its controller took, 0 for none. A wake-up pumps
// the mouse messages only while this or no window holds the capture: someone else's capture
// expects its messages in its own loop. UI thread only.
extern plat::WindowId CaptureWindow;

// Replaces the current application by a TWinApplication (kept by the unit until its end) and
// initialises it; does nothing when one exists. Answers the TWinApplication.
TWinApplication* InstallWinApplication();

void WinApplicationInit();
void WinApplicationDone();

}  // namespace qel
