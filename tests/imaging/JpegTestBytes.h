// Builds JPEG marker streams byte by byte for the metadata reader tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/kvStream.h"
#include "foundation/kvUTF8.h"

namespace qel::test {

inline std::string BE16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string BE32(uint32_t v) { return BE16(v >> 16) + BE16(v & 0xFFFF); }
inline std::string LE16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string LE32(uint32_t v) { return LE16(v & 0xFFFF) + LE16(v >> 16); }

// A marker segment: FF, the marker, the big-endian length (payload + 2), the payload.
inline std::string Segment(uint8_t marker, std::string_view payload) {
  return std::string("\xFF", 1) + static_cast<char>(marker) + BE16(static_cast<uint32_t>(payload.size() + 2)) +
         std::string(payload);
}

inline const std::string kSOI("\xFF\xD8", 2);
inline const std::string kEOI("\xFF\xD9", 2);

// A Photoshop resource block: "8BIM", id, the name field padded to an even size, the size and
// the data padded to an even size.
inline std::string AdobeBlock(uint16_t id, std::string_view name, std::string_view data) {
  std::string s = "8BIM" + BE16(id) + static_cast<char>(name.size()) + std::string(name);
  if (name.size() % 2 == 0) s += '\0';
  s += BE32(static_cast<uint32_t>(data.size())) + std::string(data);
  if (data.size() % 2 != 0) s += '\0';
  return s;
}

inline const std::string kPhotoshopHeader("Photoshop 3.0\0", 14);

inline Ref<TMemoryStream> StreamOf(std::string_view bytes) {
  Ref<TMemoryStream> s = MakeRef<TMemoryStream>();
  s->Write(AsBytes(bytes), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

}  // namespace qel::test
