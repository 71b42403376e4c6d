// The JPEG decoder fixtures of tests/data/jpeg with djpeg's readings of them (expected.txt, both
// made by make.sh there), solid pictures to encode for layouts the tools don't write, and a walk over a JPEG's segments and scans for tests that rearrange them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/JpegEncode.h"

namespace qel::test {

inline std::string JpegFixture(const std::string& name) {
  std::ifstream in(std::string(QEL_TEST_DATA) + "/jpeg/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_FALSE(bytes.str().empty()) << name;
  return bytes.str();
}

// One line of expected.txt: djpeg's output for a file at 1/Scale size.
struct JpegReference {
  std::string File;
  int32_t Scale = 0, Width = 0, Height = 0, Channels = 0;
  uint32_t Crc = 0;  // CRC-32 of the pixel bytes, R, G, B (or grey), rows top-down
};

inline std::vector<JpegReference> JpegReferences() {
  std::istringstream lines(JpegFixture("expected.txt"));
  std::vector<JpegReference> out;
  JpegReference r;
  while (lines >> r.File >> r.Scale >> r.Width >> r.Height >> r.Channels >> std::hex >> r.Crc >> std::dec)
    out.push_back(r);
  return out;
}

// Every pixel the same samples.
inline std::vector<uint8_t> SolidSamples(int32_t width, int32_t height, std::vector<uint8_t> pixel) {
  std::vector<uint8_t> all;
  for (int32_t i = 0; i < width * height; ++i) all.insert(all.end(), pixel.begin(), pixel.end());
  return all;
}

// A span of a JPEG file: a marker segment, or a scan (its SOS segment and the entropy-coded data
// after it).
struct JpegPiece {
  size_t Offset = 0, Size = 0;
  uint8_t Marker = 0;
  std::string Of(const std::string& file) const { return file.substr(Offset, Size); }
};

// The pieces after the FF D8 up to the end-of-image marker (or the end of the data).
inline std::vector<JpegPiece> JpegPieces(const std::string& f) {
  std::vector<JpegPiece> pieces;
  auto at = [&](size_t i) { return static_cast<uint8_t>(f[i]); };
  size_t pos = 2;
  while (pos + 4 <= f.size() && at(pos) == 0xFF && at(pos + 1) != 0xD9) {
    const uint8_t marker = at(pos + 1);
    size_t end = pos + 2 + (size_t(at(pos + 2)) << 8 | at(pos + 3));
    if (marker == 0xDA) {
      // Entropy-coded data runs to the first FF that is neither stuffed (FF 00) nor a restart.
      while (end + 1 < f.size() && !(at(end) == 0xFF && at(end + 1) != 0 && (at(end + 1) & 0xF8) != 0xD0)) ++end;
    }
    pieces.push_back({pos, end - pos, marker});
    pos = end;
  }
  return pieces;
}

// The file with its second scan made invalid (Ss 0 makes it a DC scan, whose Se must then be 0):
// the header before it is sound, decoding fails with libjpeg's fatal error.
inline std::string WithBrokenSecondScan(std::string file) {
  std::vector<JpegPiece> scans;
  for (const JpegPiece& p : JpegPieces(file))
    if (p.Marker == 0xDA) scans.push_back(p);
  EXPECT_GE(scans.size(), 2u);
  if (scans.size() < 2) return file;
  const size_t components = static_cast<uint8_t>(file[scans[1].Offset + 4]);
  file[scans[1].Offset + 5 + 2 * components] = 0;
  return file;
}

}  // namespace qel::test
