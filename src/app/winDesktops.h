// Listeners told on the UI thread when the input desktop switches: here, when the login session is
// locked or unlocked (the login manager's signals on the system bus). The first hook starts the
// watch; each switch comes to the UI thread as a thread message and goes from there through the
// application's posted events to the listeners. Without a system bus nothing is ever told. UI
// thread only.
#pragma once

#include "app/kvApplication.h"
#include "foundation/SysObj.h"

namespace qel {

class TDesktopChangeHook : public TRefObject {
  QEL_CLASS(TDesktopChangeHook, TRefObject)
  // Joins the process-wide chain at its head; the first hook starts watching the session.
  explicit TDesktopChangeHook(TNotifyMethod onChange = {});

  TDesktopChangeHook* Next = nullptr;
  // Called with the hook as sender.
  TNotifyMethod OnChange;

 protected:
  void Dispose() override;
};

// Tells every hook, newest first; hooks without OnChange are skipped.
void DesktopSwitched();
// Whether the session is being watched (a hook was made and the watcher, which reaches the system
// bus on its own thread, is connected and listening).
bool DesktopSwitchesWatched();
// The thread message that brings a switch to the UI thread.
uint32_t DesktopSwitchMessage();

void DesktopsInit();
// Stops the watch; the next hook made starts it again.
void DesktopsDone();

}  // namespace qel
