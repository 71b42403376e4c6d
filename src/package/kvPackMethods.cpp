/*
 * Gives unpacking streams their defaults: the size is the one declared, resizing is silently
 * ignored and writing throws.
 */
#include "package/kvPackMethods.h"

namespace qel {

void TUnpackStream::Progress() {
  if (ProgressMethod) ProgressMethod(this);
}

int64_t TUnpackStream::GetSize() { return DeclaredSize; }

void TUnpackStream::SetSize(int64_t) {}

int32_t TUnpackStream::WriteBytes(std::span<const uint8_t>, int32_t, int32_t) {
  throw EUnpackError("Cannot write to read-only stream");
}

}  // namespace qel
