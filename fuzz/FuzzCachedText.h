// What the fuzz targets of a show's cached texts share: what loads is laid out, measured and
// drawn as the text bitmap store would, both small and at the largest picture a text may have.
#pragma once

#include "text/kvGlyphCache.h"
#include "text/kvTextImageTasks.h"
#include "text/kvTextProducer.h"

namespace qel::fuzz {

inline void DrawCachedText(TVectorText& text) {
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(&text);
  // The large scale is lowered as the store lowers a text asked for too large, so absurd metrics
  // reach the size limits rather than stopping short of them.
  for (const double asked : {0.01, 1e6}) {
    TPoint size;
    const double scale = CapTextRasterScale(&text, asked, 0, size);
    if (TextRasterSizeAllowed(size.X, size.Y)) producer->RenderTextPlain(0xFFFFFFFFu, 0x00FFFFFFu, scale);
  }
}

}  // namespace qel::fuzz
