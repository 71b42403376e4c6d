// A plain PNG writer: 8-bit RGB or RGBA, rows top down, no filtering, one compressed chunk. What
// the clipboard offers other programs and the review tools write.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// The PNG file of width x height pixels of `channels` bytes each (3: red, green, blue; 4: with
// straight alpha), packed row after row in `pixels`.
std::string EncodePng(int32_t width, int32_t height, int channels, const std::string& pixels);

}  // namespace qel
