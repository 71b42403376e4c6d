// The font description that text layout, controls and menus share, its comparisons and its
// partial copy under a change mask, and the length of a character cluster, which text
// measurement never splits. Pure functions without state, safe from any thread.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "imaging/kvColorUtils.h"

namespace qel {

// Style bits.
constexpr uint8_t kFontBold = 1;
constexpr uint8_t kFontItalic = 2;
constexpr uint8_t kFontUnderline = 4;
constexpr uint8_t kFontStrikeOut = 8;

#pragma pack(push, 1)
struct TFontColors {
  TFColor TextColor;
  TFColor BackColor;
  bool Transparent;  // no background is painted; BackColor means nothing then
};
#pragma pack(pop)
static_assert(sizeof(TFontColors) == 7);

struct TFontParams {
  UString Name;  // family name
  float Size;    // points
  uint8_t Style;
  TFontColors Colors;
};

// Parts of a TFontParams, for CopyFontParams.
constexpr uint32_t kFontParamName = 1;
constexpr uint32_t kFontParamSize = 2;
constexpr uint32_t kFontParamStyle = 4;
constexpr uint32_t kFontParamColors = 8;

void MakeFontParams(TFontParams& params, UStringView name, float size, uint8_t style, TFColor textColor,
                    TFColor backColor, bool transparent);

// Name (case-sensitive), size and style equal; colours are not compared. A size that is not a
// number never compares equal.
bool SameFont(const TFontParams& a, const TFontParams& b);
inline bool SameFontFace(const TFontParams& a, const TFontParams& b) { return SameFont(a, b); }
// Same transparency and text colour, and the same background unless transparent.
bool SameFontColors(const TFontColors& a, const TFontColors& b);
inline bool SameFontParamsColors(const TFontParams& a, const TFontParams& b) {
  return SameFontColors(a.Colors, b.Colors);
}
// Copies the parts the mask selects that differ; true when anything was copied.
bool CopyFontParams(TFontParams& dest, const TFontParams& source, uint32_t mask);

// 0 regular, 1 bold, 2 italic, 3 bold italic: the index of per-style tables.
constexpr int FontStyleIndex(uint8_t style) { return style & (kFontBold | kFontItalic); }

// Ascent, descent and height equal; any further fields of the metric record are not compared.
template <class TMetrics>
bool SameFontMetrics(const TMetrics& a, const TMetrics& b) {
  return a.Ascent == b.Ascent && a.Descent == b.Descent && a.Height == b.Height;
}

// The number of UTF-16 units of the cluster at the 1-based position pos, not reaching past
// last: one unit (two for a surrogate pair) and every combining mark after it. last is cut to
// the text's length first, so no range reads outside the text. 0 when last is then below 1;
// otherwise 1 when pos lies outside 1 .. last.
int32_t ClusterLength(UStringView s, int32_t pos, int32_t last);

}  // namespace qel
