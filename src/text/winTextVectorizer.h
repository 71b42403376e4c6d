// The vectorizer over the drawing layer: glyph outlines read as polygon records from one shared
// screen context, guarded by VectorizerLock, and turned into rasterizer paths.
#pragma once

#include <cstdint>
#include <span>

#include "platform/gdi/gditext.h"
#include "text/kvTextServices.h"
#include "text/kvTextVectorizer.h"

namespace qel {

class TWinVectorizer : public TVectorizer {
  QEL_CLASS(TWinVectorizer, TVectorizer)
 public:
  Ref<TTextElementEx> CreateTextElement(const TFontParams& font, const UString& text) override;
  bool GetGlyphOutline(const TGlyphID& glyph, TPath& path) override;
  void GetOutlineFontMetrics(TOutlineFontMetrics& metrics, const TFontParams& font) override;
  bool IsOutlineFont(const TFontParams& font) override;
};

// The polygon records of an outline buffer as a path: quadratic splines become pairs of control
// and on-curve points (kind 2), cubic records groups of three (kind 3), lines kind 1, each
// polygon's start kind 0. A header type other than a polygon is an assertion failure.
void ParseGlyphOutline(TPath& path, std::span<const uint8_t> buffer);
// Keeps the outline between A and A + B of the glyph's ABC widths: shifted right when it starts
// left of A, compressed when it ends right of A + B.
void FitGlyphOutline(TPath& path, int32_t a, int32_t b);
// Line metrics for a face that reports no outline metrics, from its cell alone: the underline
// half the descent below the baseline, a quarter of the descent thick; the strike-out halfway
// between the descent's depth and the ascent's height above the baseline, as thick.
void EstimateOutlineFontMetrics(TOutlineFontMetrics& metrics, const TFontMetrics& cell);
// The glyph's outline in the context's font, fitted to its ABC widths where they are known.
void GlyphOutlineFromDC(plat::HDC dc, uint16_t glyph, TPath& path);

void WinTextVectorizerInit();
void WinTextVectorizerDone();

}  // namespace qel
