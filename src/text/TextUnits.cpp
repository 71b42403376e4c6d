#include "foundation/Units.h"
#include "text/kvGlyphCache.h"
#include "text/kvTextProducer.h"
#include "text/kvTextVectorizer.h"
#include "text/winDWTextUtils.h"
#include "text/winFontSubstitute.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"
#include "text/winTextVectorizer.h"

namespace qel {

std::span<const UnitSteps> TextUnits() {
  static const UnitSteps table[] = {
      {"winDWTextUtils", DWTextUtilsInit, DWTextUtilsDone},
      {"winFontUtils", WinFontUtilsInit, WinFontUtilsDone},
      // Registers the fallback fonts, with their coverage, through the font services.
      {"winFontSubstitute", FontSubstituteInit, FontSubstituteDone},
      {"winTextElement", WinTextElementInit, WinTextElementDone},
      {"kvTextVectorizer", TextVectorizerInit, TextVectorizerDone},
      {"winTextVectorizer", WinTextVectorizerInit, WinTextVectorizerDone},
      {"kvGlyphCache", GlyphCacheInit, GlyphCacheDone},
      // Placeholders of missing pictures get their text once texts can be drawn.
      {"kvTextProducer", TextProducerInit, TextProducerDone},
  };
  return table;
}

}  // namespace qel
