// Whether the program runs as a screen saver. The flag is the process's own: Linux keeps no
// system-wide "a screen saver runs" state for programs to claim.
#pragma once

#include "foundation/SysObj.h"

namespace qel {

class TScreenSaverUtils : public TRefObject {
  QEL_CLASS(TScreenSaverUtils, TRefObject)
  virtual bool StartScreenSaverMode() { return false; }
  virtual bool StopScreenSaverMode() { return false; }
  virtual bool IsScreenSaverModeActive() { return false; }
};

class TWinScreenSaverUtils : public TScreenSaverUtils {
  QEL_CLASS(TWinScreenSaverUtils, TScreenSaverUtils)
  // Always true.
  bool StartScreenSaverMode() override;
  // Answers whether the mode was on.
  bool StopScreenSaverMode() override;
  // Also true while another instance of the program runs.
  bool IsScreenSaverModeActive() override;
};

// The current service, a plain TScreenSaverUtils made on first use when none was installed.
TScreenSaverUtils* GetScreenSaverUtils();
// Takes the service over, releasing the one it replaces; nil removes it.
void SetScreenSaverUtils(Ref<TScreenSaverUtils> service);
// Withdraws the claim; the main program calls it when the loop has ended.
void ClearScreenSaverRunning();

void ScreenSaverUtilsInit();
void ScreenSaverUtilsDone();

}  // namespace qel
