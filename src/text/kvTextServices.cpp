/*
 * Holds the installed font services and the screen resolution source, both replaceable at run
 * time.
 */
#include "text/kvTextServices.h"

namespace qel {

namespace {
LockedRef<TFontUtils> g_fontUtils;
}  // namespace

Ref<TFontUtils> GetFontUtils() { return g_fontUtils.Get(); }
Ref<TFontUtils> SetFontUtils(Ref<TFontUtils> utils) {
  // Only the unit steps and tests install services, one at a time.
  Ref<TFontUtils> replaced = g_fontUtils.Get();
  g_fontUtils.Set(std::move(utils));
  return replaced;
}

void TFontUtils::GetDefaultFont(TFontParams& font) {
  MakeFontParams(font, u"Arial", 9.0f, 0, TFColor{0, 0, 0}, TFColor{255, 255, 255}, true);
}

// Passes the range on to GetTextWidthEx and drops the two overhangs, which the returned width
// already includes.
int32_t TFontUtils::GetTextWidth(const TFontParams& font, const UString& text, int32_t start, int32_t count) {
  int32_t left, right;
  return GetTextWidthEx(font, text, start, count, left, right);
}

std::atomic<TScreenDpiSource> ScreenDpiSource{nullptr};

void GetScreenDpi(int32_t& dpiX, int32_t& dpiY) {
  dpiX = dpiY = 96;
  // Loaded once, so the pointer tested is the one called even if another thread clears the source.
  if (TScreenDpiSource source = ScreenDpiSource.load()) source(dpiX, dpiY);
}

}  // namespace qel
