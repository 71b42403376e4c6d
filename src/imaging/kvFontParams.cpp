/*
 * Fills, compares and partly copies font descriptions, and measures character clusters in UTF-16
 * text. The partial copy decides on colours through the same comparison that callers use, so a
 * difference that would not be painted is neither copied nor reported.
 */
#include "imaging/kvFontParams.h"

#include <algorithm>

#include "foundation/kvCharClass.h"

namespace qel {

void MakeFontParams(TFontParams& params, UStringView name, float size, uint8_t style, TFColor textColor,
                    TFColor backColor, bool transparent) {
  params.Name.assign(name);
  params.Size = size;
  params.Style = style;
  params.Colors = {textColor, backColor, transparent};
}

bool SameFont(const TFontParams& a, const TFontParams& b) {
  return a.Name == b.Name && a.Size == b.Size && a.Style == b.Style;
}

bool SameFontColors(const TFontColors& a, const TFontColors& b) {
  return a.Transparent == b.Transparent && SameFColor(a.TextColor, b.TextColor) &&
         (a.Transparent || SameFColor(a.BackColor, b.BackColor));
}

bool CopyFontParams(TFontParams& dest, const TFontParams& source, uint32_t mask) {
  bool copied = false;
  if ((mask & kFontParamName) && dest.Name != source.Name) {
    dest.Name = source.Name;
    copied = true;
  }
  // Unequal includes a size that is not a number on either side.
  if ((mask & kFontParamSize) && !(dest.Size == source.Size)) {
    dest.Size = source.Size;
    copied = true;
  }
  if ((mask & kFontParamStyle) && dest.Style != source.Style) {
    dest.Style = source.Style;
    copied = true;
  }
  // When both sides are transparent and differ only in BackColor they count as equal, so dest
  // keeps its old BackColor and false may come back.
  if ((mask & kFontParamColors) && !SameFontColors(dest.Colors, source.Colors)) {
    dest.Colors = source.Colors;
    copied = true;
  }
  return copied;
}

int32_t ClusterLength(UStringView s, int32_t pos, int32_t last) {
  last = static_cast<int32_t>(std::min<int64_t>(last, static_cast<int64_t>(s.size())));
  if (last < 1) return 0;
  int32_t n = 1;
  // At pos == last the answer is 1 at once, so the pair test below never reads s[pos] beyond last.
  // For "e" plus a combining accent, pos 1 and last 2 give 2.
  if (pos < 1 || pos + n > last) return n;
  if (IsHighSurrogate(s[pos - 1]) && IsLowSurrogate(s[pos])) n = 2;
  while (pos + n <= last && CharClass(s[pos + n - 1]) == kCharClassCombining) ++n;
  return n;
}

}  // namespace qel
