// The vectorizer: the platform service that lays a line out into a glyph-aware text element,
// reports a font's line metrics, tells whether a font has outlines, and gives one glyph's outline
// as a path for the rasterizer. The text producer and the glyph cache get one through
// VectorizerFactory.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "imaging/kvFontParams.h"
#include "imaging/kvRasterizerTypes.h"
#include "text/kvTextElement.h"

namespace qel {

// Pixels; the positions are distances above the baseline (negative below it).
struct TOutlineFontMetrics {
  int32_t Ascent = 0, Descent = 0;
  float UnderlinePosition = 0, UnderlineThickness = 0;
  float StrikeOutPosition = 0, StrikeOutThickness = 0;
};

// Carries no state; any number may exist, and any thread may use one.
class TVectorizer : public TRefObject {
  QEL_CLASS(TVectorizer, TRefObject)
 public:
  // The whole text laid out in the font, only outline fonts among the fallbacks.
  virtual Ref<TTextElementEx> CreateTextElement(const TFontParams& font, const UString& text) = 0;
  // The glyph in pixels at the screen's dpi, origin on the baseline at the pen, y downward; an
  // empty path for a blank glyph.
  virtual bool GetGlyphOutline(const TGlyphID& glyph, TPath& path) = 0;
  virtual void GetOutlineFontMetrics(TOutlineFontMetrics& metrics, const TFontParams& font) = 0;
  virtual bool IsOutlineFont(const TFontParams& font) = 0;
};

using TVectorizerFactory = Ref<TVectorizer> (*)();
// Set by the unit steps; answers nil until a vectorizer unit starts. Atomic, and read once per
// use: the end steps swap it while a loader may still be making text.
extern std::atomic<TVectorizerFactory> VectorizerFactory;
Ref<TVectorizer> NewVectorizer();

// The style bits of up to four comma-separated words "Bold", "Italic", "Underline", "StrikeOut"
// (exact case; leading blanks and tabs of a word skipped).
uint8_t ParseStyleWords(UStringView text);
// A glyph key is a face name, ":" and the style words; a key without ":" is a face name alone.
void SplitGlyphKey(UStringView key, UString& face, uint8_t& style);

void TextVectorizerInit();
void TextVectorizerDone();

}  // namespace qel
