// The look of lists: one theme per style sheet that pads the items, picks their fonts by state
// and paints the selection. UI thread only.
#pragma once

#include <cstdint>

#include "app/kvDrawers.h"
#include "app/kvDrawFrames.h"
#include "app/kvFrameControlStyles.h"

namespace qel {

// Item state bits.
constexpr uint8_t kItemFocused = 1;
constexpr uint8_t kItemSelected = 2;

class TListTheme : public TRefObject {
  QEL_CLASS(TListTheme, TRefObject)
  explicit TListTheme(TControlStyles* styles) : Styles(styles) {}

  // Whether the item paints a background; the font and the outline colour for its state.
  bool GetItemColors(bool active, bool enabled, uint8_t state, TFontParams& font, TFColor& frameColor);
  virtual void GetItemFont(bool active, bool enabled, uint8_t state, TFontParams& font);
  // Consecutive highlighted items form one outlined block: the top edge only where the item
  // above is plain.
  virtual void DrawItem(bool active, bool enabled, uint8_t state, uint8_t previous, uint8_t next,
                        TDrawSurfaceEx* surface, const TRect& rect);
  // The unscaled padding and the text font's line height: the list box's wheel step.
  int32_t GetItemHeight(TDrawFrame* frame);

  TControlStyles* Styles;  // not counted: the sheet's item keeps the theme, the styles outlive it
  TRect Padding{6, 3, 6, 3};
};

// The shared theme of the styles' sheet, made through CreateListThemeHook on first use.
TListTheme* GetListTheme(TControlStyles* styles);

using TCreateListThemeProc = Ref<TListTheme> (*)(TControlStyles* styles);
extern TCreateListThemeProc CreateListThemeHook;

void FrameListThemeInit();
void FrameListThemeDone();

}  // namespace qel
