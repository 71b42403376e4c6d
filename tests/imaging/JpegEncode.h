// JPEG files encoded in memory by libjpeg, for tests and benchmarks that need layouts no tool
// writes or pictures too large to keep as fixtures.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

namespace qel::test {

// A picture encoded by libjpeg: samples hold `components` bytes per pixel in the input colour
// space, stored as `stored`; with adobe the Adobe marker is written (libjpeg writes it for CMYK
// and YCCK unless told not to). An ICC profile, when given, is split as libjpeg splits it.
struct JpegEncoding {
  int32_t Width = 8, Height = 8, Components = 3;
  J_COLOR_SPACE Input = JCS_RGB, Stored = JCS_YCbCr;
  bool Adobe = false;
  bool Progressive = false;
  int32_t Quality = 95;
  std::vector<uint8_t> Samples;
  std::vector<uint8_t> Icc;
};

inline std::string EncodeJpeg(const JpegEncoding& e) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(e.Width);
  c.image_height = static_cast<JDIMENSION>(e.Height);
  c.input_components = e.Components;
  c.in_color_space = e.Input;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, e.Stored);
  c.write_Adobe_marker = e.Adobe ? TRUE : FALSE;
  jpeg_set_quality(&c, e.Quality, TRUE);
  if (e.Progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (!e.Icc.empty()) jpeg_write_icc_profile(&c, e.Icc.data(), static_cast<unsigned>(e.Icc.size()));
  const size_t rowBytes = size_t(e.Width) * size_t(e.Components);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(e.Samples.data() + c.next_scanline * rowBytes);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

// A picture of the size whose every sample differs from its neighbours, so that a misplaced or
// repeated row shows: colour (stored as asked) or, with one component, greyscale.
inline std::string NoiseJpeg(int32_t width, int32_t height, int32_t components = 3, J_COLOR_SPACE stored = JCS_YCbCr) {
  JpegEncoding e;
  e.Width = width, e.Height = height, e.Components = components;
  if (components == 1) e.Input = e.Stored = JCS_GRAYSCALE;
  else e.Stored = stored;
  e.Samples.resize(size_t(width) * size_t(height) * size_t(components));
  uint32_t r = 12345;
  for (uint8_t& v : e.Samples) v = uint8_t((r = r * 1664525u + 1013904223u) >> 24);
  return EncodeJpeg(e);
}

}  // namespace qel::test
