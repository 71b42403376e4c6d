// The font services the windowing layer and the text elements measure and draw text through.
// One instance at most is installed (GetFontUtils); until the text units start there is none, and
// callers fall back to empty fonts and zero metrics.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/kvFontParams.h"
#include "imaging/kvImage.h"

namespace qel {

struct TFontMetrics {
  int32_t Ascent = 0, Descent = 0, Height = 0;
  int32_t Reserved[3] = {0, 0, 0};
};

// The extent of a character range: the overhangs are the negative A width of its first and C
// width of its last character (or 0), and Width includes them.
struct TTextExtent {
  int32_t LeftOverhang = 0, InnerWidth = 0, RightOverhang = 0, Width = 0;
};

// Measures and draws through a font made for each call; keeps no state of its own, so any
// thread that lays out text may call.
class TFontUtils : public TRefObject {
  QEL_CLASS(TFontUtils, TRefObject)
 public:
  // "Arial", 9 pt, regular, black on white, transparent.
  virtual void GetDefaultFont(TFontParams& font);
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) = 0;
  virtual void GetUnderlineMetrics(const TFontParams& font, int32_t& position, int32_t& thickness) = 0;
  // Width of characters [start, start + count) (1-based) with the overhangs.
  virtual int32_t GetTextWidth(const TFontParams& font, const UString& text, int32_t start, int32_t count);
  virtual int32_t GetTextWidthEx(const TFontParams& font, const UString& text, int32_t start, int32_t count,
                                 int32_t& left, int32_t& right) = 0;
  // A new image of the characters [start, start + count) in the font's colours, straight alpha
  // for a transparent font; offset is its top-left corner from the text origin. Nil (offset 0, 0)
  // for an empty range.
  virtual Ref<TImage> RenderText(const TFontParams& font, const UString& text, int32_t start, int32_t count,
                                 TPoint& offset) = 0;
};

// The installed services, nil without them, as a reference of the caller's: the units' end step
// lets go of the installed ones while a loader or the font thread may still be measuring with
// them, and they live until that caller lets go too.
Ref<TFontUtils> GetFontUtils();
// Installs services (nil: none) and answers the ones replaced. The unit steps install them; a test
// puts its own in through a scoped guard.
Ref<TFontUtils> SetFontUtils(Ref<TFontUtils> utils);

// The screen's dots per inch (96 where the display tells none). The screens live in the windowing
// room above this one, which sets the source at its start and takes it back at its end, while a
// loader may still be measuring; without one the answer is 96.
using TScreenDpiSource = void (*)(int32_t& dpiX, int32_t& dpiY);
extern std::atomic<TScreenDpiSource> ScreenDpiSource;
void GetScreenDpi(int32_t& dpiX, int32_t& dpiY);

}  // namespace qel
