#include "app/kvAppPostman.h"
#include "app/kvDrawFrames.h"
#include "app/kvIconUtils.h"
#include "app/kvKeyInput.h"
#include "app/kvMenuDesc.h"
#include "app/kvScreenSaverUtils.h"
#include "app/kvStyles.h"
#include "app/kvThreadTimer.h"
#include "app/zuScreen.h"
#include "app/winApplication.h"
#include "app/winClipbrd.h"
#include "app/winCursors.h"
#include "app/winDesktops.h"
#include "app/winDrawers.h"
#include "app/winFileDialogs.h"
#include "app/winForms.h"
#include "app/winHooks.h"
#include "app/winIconUtils.h"
#include "foundation/Units.h"
#include "text/kvTextServices.h"

namespace qel {

namespace {

TTimerFactory g_previousTimerFactory = nullptr;

void ApplicationUnitInit() {
  WinApplicationInit();
  g_previousTimerFactory = SetTimerFactory(&NewApplicationTimer);
}

void ApplicationUnitDone() {
  WinApplicationDone();
  SetTimerFactory(g_previousTimerFactory);
}

TScreenDpiSource g_previousDpiSource = nullptr;

void ScreenPixelsPerInch(int32_t& dpiX, int32_t& dpiY) { GetScreen()->PixelsPerInch(dpiX, dpiY); }

// Text measures fonts at the screen's resolution, which only this room can read.
void ScreenUnitInit() { g_previousDpiSource = ScreenDpiSource.exchange(&ScreenPixelsPerInch); }

void ScreenUnitDone() {
  ScreenDpiSource = g_previousDpiSource;
  ScreenDone();
}

}  // namespace

std::span<const UnitSteps> AppUnits() {
  static const UnitSteps table[] = {
      {"winHooks", HooksInit, HooksDone},
      // The timers end before the application their base timer posts to.
      {"winApplication", ApplicationUnitInit, ApplicationUnitDone},
      {"kvTimer2", nullptr, Timer2Done},
      // The clipboard's look after a write runs on the multiplexing timer, so it ends first.
      {"winClipbrd", ClipboardInit, ClipboardDone},
      {"kvAppPostman", PostmanInit, PostmanDone},
      {"zuScreen", ScreenUnitInit, ScreenUnitDone},
      {"kvScreenSaverUtils", ScreenSaverUtilsInit, ScreenSaverUtilsDone},
      {"kvKeyInput", KeyInputInit, KeyInputDone},
      {"winCursors", CursorsInit, CursorsDone},
      {"kvIconUtils", IconUtilsInit, IconUtilsDone},
      {"winIconUtils", WinIconUtilsInit, nullptr},
      {"winForms", WinFormsInit, WinFormsDone},
      {"winDrawers", WinDrawersInit, WinDrawersDone},
      // Its message number comes after the form controller's.
      {"winDesktops", DesktopsInit, DesktopsDone},
      {"winFileDialogs", WinFileDialogsInit, WinFileDialogsDone},
      {"kvMenuDesc", EditContextMenuInit, EditContextMenuDone},
      {"kvStyles", StylesInit, StylesDone},
  };
  return table;
}

}  // namespace qel
