// Feeds arbitrary bytes to the reader of a show's cached vector text (format A). A bad entry
// must end in the stream errors the text loader catches, never anything else; what loads is
// drawn.
#include <cstddef>
#include <cstdint>

#include "FuzzCachedText.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return qel::fuzz::StartUnits(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  Ref<TMemoryStream> stream = fuzz::InputStream(data, size);
  try {
    Ref<TCachedVectorText> text = LoadCachedVectorText(*stream, TGlyphSource::Show, {});
    fuzz::DrawCachedText(*text);
  } catch (const EStreamError&) {
  }
  return 0;
}
