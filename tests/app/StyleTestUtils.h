// Stores made from sheet texts and pixel reads of images, shared by the style tests.
#pragma once

#include <string>

#include "app/kvControlStyles.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvImage.h"

namespace qeltest {

inline qel::Ref<qel::TStylesStore> StoreFromText(const std::string& text, bool dark) {
  qel::TStringStream stream(text);
  return qel::MakeRef<qel::TStylesStore>(stream, dark ? u"darkcolors" : u"lightcolors");
}

inline qel::Ref<qel::TStylesStore> BuiltInStore(bool dark) { return StoreFromText(qel::kBuiltInStyleSheet, dark); }

// ARGB of one pixel of a 24-bit (opaque) or 32-bit bitmap, as stored.
inline qel::TColor32 PixelOf(const qel::TBitmap* bitmap, int32_t x, int32_t y) {
  if (bitmap->BytesPerPixel() == 3) {
    qel::TFColor p{};
    bitmap->GetPixels24(std::span<qel::TFColor>(&p, 1), 0, x, y, 1);
    return qel::MakeColor32(p.R, p.G, p.B, 255);
  }
  qel::TFColorA p{};
  bitmap->GetPixels32(std::span<qel::TFColorA>(&p, 1), 0, x, y, 1);
  return qel::MakeColor32(p.R, p.G, p.B, p.A);
}

// The same of level 0 of an image.
inline qel::TColor32 PixelAt(qel::TImage* image, int32_t x, int32_t y) { return PixelOf(image->GetBitmap(), x, y); }

}  // namespace qeltest
