// Feeds arbitrary bytes to the icon reader: every entry is loaded, then the best entry for a few
// sizes, with and without reduced levels, and every pixel of what comes out is touched.
#include <cstddef>
#include <cstdint>

#include "FuzzPictures.h"
#include "FuzzSupport.h"
#include "FuzzUnits.h"
#include "imaging/kvIcoFile.h"

namespace {

unsigned Touch(qel::TImage* image) { return image ? qel::fuzz::TouchPixels(image->GetBitmap()) : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  Ref<TMemoryStream> stream = fuzz::InputStream(data, size);
  auto icon = MakeRef<TIcoFile>(stream.get(), u"fuzz.ico");
  unsigned sum = 0;
  // Entries are many or few at the input's whim; the first ones show every path.
  for (int32_t i = 0; i < icon->Count && i < 16; ++i) sum += Touch(icon->LoadEntry(i).get());
  for (int32_t side : {1, 16, 48, 256})
    for (bool reduce : {false, true}) sum += Touch(TIcoFile::GetBestImage(icon.get(), side, side, reduce).get());
  if (sum == 0xFFFFFFFFu) __builtin_trap();
  return 0;
}
