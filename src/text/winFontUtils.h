// Fonts made from a TFontParams, measured and drawn: the free operations on device contexts that
// the text element, the font fallback and the windowing layer call, and the font-services object
// installed through SetFontUtils. Every call makes its font, selects it into a context of its own and
// deletes it again; nothing is cached here, so any thread may call.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/UString.h"
#include "imaging/FastDIB.h"
#include "imaging/kvFontParams.h"
#include "platform/gdi/gditext.h"
#include "text/kvTextServices.h"

namespace qel {

// The extent of a character range in a device context.
struct TTextRangeExtent {
  int32_t Width = 0, Height = 0, LeftOverhang = 0, InnerWidth = 0, RightOverhang = 0, Ascent = 0, Descent = 0;
};

// A face name longer than this is replaced by the default family.
constexpr size_t kMaxFaceNameLength = 31;
// The name as a font is made of it: the default family's for a name no face can have.
UStringView UsableFaceName(UStringView name);

bool FontParamsToLogFont(plat::LogFontW& lf, int32_t dpi, UStringView name, float size, uint8_t style);
plat::HFONT CreateGdiFont(UStringView name, int32_t dpi, float size, uint8_t style);
// At the vertical screen dpi; the caller selects, deselects and deletes it.
plat::HFONT CreateFontHandle(const TFontParams& font);
void LogFontToFontParams(const plat::LogFontW& lf, int32_t dpi, TFontParams& font);
// The message font with the system's button colours, not transparent.
void GetSystemMessageFont(TFontParams& font);
// Zeros when the call fails.
void GetCharABC(plat::Abc& abc, plat::HDC dc, char16_t c);
void GetDCFontMetrics(TFontMetrics& metrics, plat::HDC dc);
// The metrics of the font CreateGdiFont makes of the same arguments, read from its face without
// making that font or a context for it: the fallback asks a few faces' ascents at many sizes.
void GdiFontMetrics(TFontMetrics& metrics, UStringView name, int32_t dpi, float size, uint8_t style);
// At the vertical screen dpi, as CreateFontHandle makes the font.
void ScreenFontMetrics(TFontMetrics& metrics, const TFontParams& font);
// Width of characters [start, start + count) (1-based) with the overhangs: left and right are
// the negative A width of the first and C width of the last character, or 0.
int32_t GetTextRangeWidth(plat::HDC dc, const UString& text, int32_t start, int32_t count, int32_t& left,
                          int32_t& right);
void GetTextRangeExtent(TTextRangeExtent& ext, plat::HDC dc, const UString& text, int32_t start, int32_t count);
void ScreenTextRangeExtent(TTextRangeExtent& ext, const TFontParams& font, const UString& text, int32_t start,
                           int32_t count);
void SetDCFontColors(plat::HDC dc, const TFontParams& font);
// The bitmap rectangle RenderText draws the range into, relative to the text origin.
void GetTextRenderRect(TFontUtils* utils, TRect& rect, const TFontParams& font, const UString& text, int32_t start,
                       int32_t count);

// A DIB that counts the live instances of its class.
class TCountDib : public TFastDIB {
  QEL_CLASS(TCountDib, TFastDIB)
 public:
  TCountDib();
  static int32_t LiveCount() { return Live.load(); }

 protected:
  void Dispose() override;

 private:
  static std::atomic<int32_t> Live;
  bool counted_ = true;
};

Ref<TSysBitmap> CreateCountDib(int32_t width, int32_t height, int32_t bpp);

// More live counted DIBs than this and rendered text goes into plain memory instead.
constexpr int32_t kMaxLiveTextDibs = 200;

class TWinFontUtils : public TFontUtils {
  QEL_CLASS(TWinFontUtils, TFontUtils)
 public:
  void GetDefaultFont(TFontParams& font) override;
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) override;
  void GetUnderlineMetrics(const TFontParams& font, int32_t& position, int32_t& thickness) override;
  int32_t GetTextWidthEx(const TFontParams& font, const UString& text, int32_t start, int32_t count, int32_t& left,
                         int32_t& right) override;
  Ref<TImage> RenderText(const TFontParams& font, const UString& text, int32_t start, int32_t count,
                         TPoint& offset) override;
};

// A font made for one scope and selected into a context; deselected and deleted at its end.
class TSelectedFont {
 public:
  TSelectedFont(plat::HDC dc, plat::HFONT font);
  TSelectedFont(plat::HDC dc, const TFontParams& font) : TSelectedFont(dc, CreateFontHandle(font)) {}
  ~TSelectedFont();
  TSelectedFont(const TSelectedFont&) = delete;
  TSelectedFont& operator=(const TSelectedFont&) = delete;
  bool Made() const { return font_ != nullptr; }

 private:
  plat::HDC dc_;
  plat::HFONT font_;
  plat::HGDIOBJ old_ = nullptr;
};

// A screen context of its own with a font selected, for one scope.
class TScreenFont {
 public:
  explicit TScreenFont(const TFontParams& font) : TScreenFont(CreateFontHandle(font)) {}
  explicit TScreenFont(plat::HFONT font) : dc_{plat::GetDC(nullptr)}, font_(dc_.DC, font) {}
  plat::HDC DC() const { return dc_.DC; }
  bool Made() const { return font_.Made(); }

 private:
  struct TScreenDC {
    plat::HDC DC;
    ~TScreenDC() { plat::ReleaseDC(nullptr, DC); }
  } dc_;
  TSelectedFont font_;  // let go of before the context
};

void WinFontUtilsInit();
void WinFontUtilsDone();

}  // namespace qel
