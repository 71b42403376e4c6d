// Feeds arbitrary bytes to the reader of a show's glyph cache entry (format B). A bad entry must
// end in the stream errors the text loader catches, never anything else; a text over every
// loaded glyph is drawn at the glyphs' own size and far from it.
#include <cstddef>
#include <cstdint>

#include "FuzzCachedText.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return qel::fuzz::StartUnits(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  Ref<TMemoryStream> stream = fuzz::InputStream(data, size);
  FontCache->Clear();
  try {
    Ref<TGlyphCache> cache = FontCache->LoadGlyphCache(*stream);
    TCachedVectorText text(2, TGlyphSource::Show);
    for (size_t i = 0; i < cache->Glyphs.size() && i < 64; ++i) {
      text.Lines[0].AddPointer(cache->Key, cache->Glyphs[i]->Info.ID.Glyph, int32_t(i) * 10, 12);
      text.Lines[1].AddPointer(cache->Key, cache->Glyphs[i]->Info.ID.Glyph, int32_t(i) * 10, 0.5f);
    }
    text.Metrics = {10, 3, -1, 1, 4, 1};
    fuzz::DrawCachedText(text);
  } catch (const EStreamError&) {
  }
  FontCache->Clear();
  return 0;
}
