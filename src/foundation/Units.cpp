#include "foundation/Units.h"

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
  for (auto table : {FoundationUnits(), ImagingUnits(), PackageUnits(), AppUnits(), Render3DUnits()})
    for (const UnitSteps& u : table)
      if (u.Init) u.Init();
}

void DoneAllUnits() {
  if (!g_unitsRunning) return;
  g_unitsRunning = false;
  for (auto table : {Render3DUnits(), AppUnits(), PackageUnits(), ImagingUnits(), FoundationUnits()})
    for (auto it = table.rbegin(); it != table.rend(); ++it)
      if (it->Done) it->Done();
}

}  // namespace qel
