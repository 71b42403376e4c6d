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
#include "foundation/kvLanguageNames.h"
#include "foundation/kvMonitors.h"
#include "foundation/kvOSVersion.h"
#include "foundation/kvParamList.h"
#include "foundation/kvResUtils.h"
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
      {"kvResUtils", ResUtilsInit, ResUtilsDone},
      {"winRegistry2", RegistryInit, RegistryDone},
      {"winFileUtils", WinFileUtilsInit, WinFileUtilsDone},
      {"kvOSVersion", OSVersionInit, OSVersionDone},
      {"kvSysLocale", SysLocaleInit, nullptr},
      {"winExec", ExecInit, ExecDone},
      {"kvCommandLine", CommandLineInit, CommandLineDone},
      {"kvParamList", ParamListInit, ParamListDone},
      {"xmlEntity", XmlEntityInit, XmlEntityDone},
  };
  return table;
}

static bool g_unitsRunning = false;

void InitAllUnits() {
  if (g_unitsRunning) return;
  g_unitsRunning = true;
  for (auto table : {FoundationUnits(), ImagingUnits(), PackageUnits(), AppUnits(), TextUnits(), Render3DUnits(),
                     SlidesUnits(), EffectsUnits(), MediaUnits(), PlayerUnits()})
    for (const UnitSteps& u : table)
      if (u.Init) u.Init();
}

void DoneAllUnits() {
  if (!g_unitsRunning) return;
  g_unitsRunning = false;
  WaitForStoppedWorkers(10000);
  for (auto table : {PlayerUnits(), MediaUnits(), EffectsUnits(), SlidesUnits(), Render3DUnits(), TextUnits(), AppUnits(),
                     PackageUnits(), ImagingUnits(), FoundationUnits()})
    for (auto it = table.rbegin(); it != table.rend(); ++it)
      if (it->Done) it->Done();
}

static std::atomic<int> g_exitCode{0};
static std::atomic<EndProcessHook> g_endProcessHook{nullptr};

void SetExitCode(int code) { g_exitCode.store(code); }
int GetExitCode() { return g_exitCode.load(); }
void SetEndProcessHook(EndProcessHook hook) { g_endProcessHook.store(hook); }

void EndProcess() {
  if (EndProcessHook hook = g_endProcessHook.load()) hook();
  DoneAllUnits();
  std::exit(g_exitCode.load());
}

}  // namespace qel
