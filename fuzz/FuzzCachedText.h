// What the fuzz targets of a show's cached texts share: what loads is laid out, measured and
// drawn small, as the text bitmap store would.
#pragma once

#include "text/kvGlyphCache.h"
#include "text/kvTextProducer.h"

namespace qel::fuzz {

inline void DrawCachedText(TVectorText& text) {
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(&text);
  // A small scale keeps even absurd metrics to small bitmaps most of the time.
  const TFloatPoint size = MeasureText(&text, 0.01, 0);
  if (size.X * size.Y < 65536) producer->RenderTextPlain(0xFFFFFFFFu, 0x00FFFFFFu, 0.01);
}

}  // namespace qel::fuzz
