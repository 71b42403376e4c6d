/*
 * Lists the start and end steps of the foundation units and holds what is needed to end the
 * process. The table is plain data: nothing here walks it or calls its functions. The exit code,
 * the test hook and the end function are separate atomics, each with its own setter, and
 * EndProcess reads them in a fixed order. Without an earlier SetUnitsEnd, EndProcess goes straight
 * to the exit and no end steps run.
 */
#include "foundation/Units.h"

#include <atomic>
#include <cstdlib>

#include "foundation/SysLock.h"
#include "foundation/SysObj.h"
#include "foundation/kvBitUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/kvCharClass.h"
#include "foundation/kvCommandLine.h"
#include "foundation/kvFileUtils.h"
#include "foundation/kvInflate.h"
#include "foundation/kvLanguageNames.h"
#include "foundation/kvMonitors.h"
#include "foundation/kvOSVersion.h"
#include "foundation/kvPackMethods.h"
#include "foundation/kvSysLocale.h"
#include "foundation/kvTempManager.h"
#include "foundation/kvTime.h"
#include "foundation/winExec.h"
#include "foundation/winFileUtils.h"
#include "foundation/winRegistry2.h"
#include "foundation/xmlEntity.h"
#include "foundation/zuFileStream.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuLog.h"
#include "foundation/zuStringUtils.h"
#include "foundation/zuThreads2.h"

namespace qel {

std::span<const UnitSteps> FoundationUnits() {
  // A unit that needs another one at its start must stand below it. A null pointer means that the
  // unit has no step of that kind: kvMonitors has only an end, kvTime only a start. The array is
  // static, so the returned span stays valid.
  static const UnitSteps table[] = {
      {"SysLock", SysLockInit, SysLockDone},
      {"SysObj", SysObjInit, SysObjDone},
      {"zuThreads2", zuThreads2Init, nullptr},
      {"kvTime", TimeBaseInit, nullptr},
      {"kvMonitors", nullptr, kvMonitorsDone},
      {"zuStringUtils", StringUtilsInit, StringUtilsDone},
      {"kvCaseFolding", CaseFoldingInit, CaseFoldingDone},
      {"kvCharClass", CharClassInit, CharClassDone},
      {"kvLanguageNames", LanguageNamesInit, nullptr},
      {"kvBitUtils", kvBitUtilsInit, nullptr},
      {"zuFileUtils", FileUtilsInit, FileUtilsDone},
      {"zuFileStream", FileStreamInit, FileStreamDone},
      {"kvFileUtils", PathMacrosInit, PathMacrosDone},
      {"kvTempManager", TempManagerInit, TempManagerDone},
      {"kvLog", LogClockInit, nullptr},
      {"zuLog", LogUnitInit, LogUnitDone},
      {"winRegistry2", RegistryInit, RegistryDone},
      {"winFileUtils", WinFileUtilsInit, WinFileUtilsDone},
      {"kvOSVersion", OSVersionInit, OSVersionDone},
      {"kvSysLocale", SysLocaleInit, nullptr},
      {"winExec", ExecInit, ExecDone},
      {"kvCommandLine", CommandLineInit, CommandLineDone},
      {"xmlEntity", XmlEntityInit, XmlEntityDone},
      {"kvPackMethods", PackMethodsInit, PackMethodsDone},
      {"kvInflate", kvInflateInit, nullptr},
  };
  return table;
}

static std::atomic<UnitsEndHook> g_unitsEnd{nullptr};

void SetUnitsEnd(UnitsEndHook done) { g_unitsEnd.store(done); }

static std::atomic<int> g_exitCode{0};
static std::atomic<EndProcessHook> g_endProcessHook{nullptr};

void SetExitCode(int code) { g_exitCode.store(code); }
int GetExitCode() { return g_exitCode.load(); }
void SetEndProcessHook(EndProcessHook hook) { g_endProcessHook.store(hook); }

void EndProcess() {
  // The hook goes first, so one that throws leaves the units running and the process alive. One
  // that returns does not prevent the end.
  if (EndProcessHook hook = g_endProcessHook.load()) hook();
  if (UnitsEndHook done = g_unitsEnd.load()) done();
  // The code is read only now, so a value set by an end step still counts.
  std::exit(g_exitCode.load());
}

}  // namespace qel
