// Test helper: the bytes of a packed graphics container (".kvgfx") around a payload.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "imaging/BmpTestBytes.h"

namespace qel::bmptest {

using TFields = std::vector<std::pair<std::string, std::string>>;

inline std::string FieldString(const std::string& s) {
  std::string out;
  Put16(out, uint32_t(s.size()));
  return out + s;
}

// The magic, the field count, each key and value with its 16-bit length, then the payload.
inline std::string GfxBytes(const TFields& fields, const std::string& payload) {
  std::string out = "KVGF";
  Put16(out, uint32_t(fields.size()));
  for (const auto& [key, value] : fields) out += FieldString(key) + FieldString(value);
  return out + payload;
}

}  // namespace qel::bmptest
