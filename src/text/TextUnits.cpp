#include "foundation/Units.h"
#include "text/winDWTextUtils.h"
#include "text/winFontSubstitute.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"

namespace qel {

std::span<const UnitSteps> TextUnits() {
  static const UnitSteps table[] = {
      {"winDWTextUtils", DWTextUtilsInit, DWTextUtilsDone},
      {"winFontUtils", WinFontUtilsInit, WinFontUtilsDone},
      // Registers the fallback fonts, with their coverage, through the font services.
      {"winFontSubstitute", FontSubstituteInit, FontSubstituteDone},
      {"winTextElement", WinTextElementInit, WinTextElementDone},
  };
  return table;
}

}  // namespace qel
