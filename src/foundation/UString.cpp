#include "foundation/UString.h"

#include <algorithm>

namespace qel {

// Utf8ToU and UToUtf8 live with the rest of the UTF-8 code in kvUTF8.cpp.

UString AsciiToU(std::string_view ascii) { return UString(ascii.begin(), ascii.end()); }

ClampedRange ClampRange0(size_t length, int64_t start, int64_t count) {
  ClampedRange r;
  r.Offset = static_cast<size_t>(std::max<int64_t>(start, 0));
  if (r.Offset >= length || count <= 0) {
    r.Offset = std::min(r.Offset, length);
    return r;
  }
  r.Count = std::min(static_cast<size_t>(count), length - r.Offset);
  return r;
}

ClampedRange ClampRange1(size_t length, int64_t start, int64_t count) {
  return ClampRange0(length, std::max<int64_t>(start, 1) - 1, count);
}

}  // namespace qel
