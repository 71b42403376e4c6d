// Feeds arbitrary bytes to the run-length decoders of DIBs the way a clipboard picture reaches
// them: the first bytes choose the encoding and the size, the rest is the encoded data.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzUnits.h"
#include "imaging/FastDIB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  if (size < 3) return 0;
  const bool nibbles = data[0] & 1;
  auto dib = MakeRef<TFastDIB>();
  dib->UseDIBSection = (data[0] & 2) != 0;
  dib->SetSize(1 + data[1] % 64, 1 + data[2] % 64, nibbles ? 4 : 8);
  const std::span<const uint8_t> rle(data + 3, size - 3);
  if (nibbles)
    dib->DecodeRle4(rle);
  else
    dib->DecodeRle8(rle);
  unsigned sum = 0;
  for (int32_t k = 0; k < dib->AbsHeight; ++k)
    for (int32_t i = 0; i < dib->BytesPerLine; ++i) sum += dib->Pixels8(k)[i];
  // Keeps the reads from being optimised away.
  if (sum == 0xFFFFFFFFu) __builtin_trap();
  return 0;
}
