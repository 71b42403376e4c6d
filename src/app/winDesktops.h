// Listeners told on the UI thread when the input desktop switches (the session is locked or
// another user's desktop comes up). This platform reports no such switch on its own; whatever
// learns of one calls DesktopSwitched on the UI thread. UI thread only.
#pragma once

#include "app/kvApplication.h"
#include "foundation/SysObj.h"

namespace qel {

class TDesktopChangeHook : public TRefObject {
  QEL_CLASS(TDesktopChangeHook, TRefObject)
  // Joins the process-wide chain at its head.
  explicit TDesktopChangeHook(TNotifyMethod onChange = {});

  TDesktopChangeHook* Next = nullptr;
  // Called with the hook as sender.
  TNotifyMethod OnChange;

 protected:
  void Dispose() override;
};

// Tells every hook, newest first; hooks without OnChange are skipped.
void DesktopSwitched();

}  // namespace qel
