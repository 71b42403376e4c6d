// Feeds arbitrary bytes to the resource container: every listed resource of the usual types is
// read, and every icon group is loaded and asked for its best icon.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "FuzzUnits.h"
#include "imaging/kvResUtils.h"
#include "imaging/kvImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  Ref<TMemoryStream> stream = fuzz::InputStream(data, size);
  auto source = MakeRef<TKvResSource>();
  if (!source->Open(stream)) return 0;
  size_t sum = 0;
  for (const TResType* type : {&ResTypeIconGroup, &ResTypeIcon, &ResTypeRCData}) {
    Ref<TResList> names = source->GetNames(*type, 64);
    // Names are many or few at the input's whim; the first ones show every path.
    for (int32_t i = 0; names && i < names->Count && i < 32; ++i) {
      if (names->Names[size_t(i)].empty()) continue;
      TByteDynArray bytes;
      source->GetData(bytes, *type, names->Names[size_t(i)]);
      sum += bytes.size();
      if (type != &ResTypeIconGroup) continue;
      auto group = MakeRef<TResIconGroup>(source.get());
      if (!group->Load(names->Names[size_t(i)])) continue;
      if (Ref<TImage> icon = group->GetBestIcon(32, 32)) sum += size_t(icon->GetBitmap()->Width);
    }
  }
  if (sum == SIZE_MAX) __builtin_trap();
  return 0;
}
