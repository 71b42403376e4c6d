/*
 * Keeps one replaceable service and a process-wide flag for the screen saver mode. The installed
 * service sets and reads the flag, which lives outside it and so survives a change of service.
 */
#include "app/kvScreenSaverUtils.h"

#include <atomic>

#include "foundation/winExec.h"

namespace qel {

namespace {
Ref<TScreenSaverUtils> g_service;
std::atomic<bool> g_screenSaverRunning{false};
}  // namespace

TScreenSaverUtils* GetScreenSaverUtils() {
  if (!g_service) g_service = MakeRef<TScreenSaverUtils>();
  return g_service.get();
}

void SetScreenSaverUtils(Ref<TScreenSaverUtils> service) { g_service = std::move(service); }

void ClearScreenSaverRunning() { g_screenSaverRunning.store(false); }

bool TWinScreenSaverUtils::StartScreenSaverMode() {
  g_screenSaverRunning.store(true);
  return true;
}

// Reads and clears in one step, so of two simultaneous stops just one gets true.
bool TWinScreenSaverUtils::StopScreenSaverMode() { return g_screenSaverRunning.exchange(false); }

bool TWinScreenSaverUtils::IsScreenSaverModeActive() {
  return g_screenSaverRunning.load() || IsAnotherInstanceRunning();
}

void ScreenSaverUtilsInit() { SetScreenSaverUtils(MakeRef<TWinScreenSaverUtils>()); }

void ScreenSaverUtilsDone() {
  ClearScreenSaverRunning();
  SetScreenSaverUtils(nullptr);
}

}  // namespace qel
