// qelimg: decodes a picture through the image loader registry, the way the player opens a show's
// pictures, and writes level 0 as a PAM file (or prints what it found), so that decoders can be
// compared with other readers. Header-only so that tests run the same code in-process.
//
//   qelimg INPUT OUTPUT.pam   P7, TUPLTYPE RGB_ALPHA, MAXVAL 255, straight alpha, rows top down
//   qelimg --info INPUT       width, height, pixel format and frame count, one per line
#pragma once

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/UString.h"
#include "imaging/kvImageLoaders.h"

namespace qelimg {

// Level 0 of the picture in the file, no colour management; nil when no loader takes it.
inline qel::Ref<qel::TImage> DecodeFile(const std::string& path) {
  // The file layer resolves relative names against the program's folder; a command line means
  // the working folder.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return qel::LoadImageFromFile(qel::Utf8ToU(ec ? path : absolute.string()));
}

// The PAM file of the picture's level 0 as straight-alpha RGBA bytes.
inline std::string PamBytes(qel::TImage& image) {
  qel::TBitmap* bitmap = image.Store->GetBitmap(0, qel::pfA8R8G8B8, nullptr);
  const int32_t w = bitmap->Width, h = bitmap->Height;
  std::string out = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<qel::TFColorA> row(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    bitmap->GetPixels32(row, 0, 0, y, w);
    for (const qel::TFColorA& c : row) out += {char(c.R), char(c.G), char(c.B), char(c.A)};
  }
  return out;
}

inline int QelImgMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const bool info = !args.empty() && args[0] == "--info";
  if (args.size() != 2) {
    err << "usage: qelimg INPUT OUTPUT.pam | qelimg --info INPUT\n";
    return 2;
  }
  const std::string& input = args[info ? 1 : 0];
  qel::Ref<qel::TImage> image = DecodeFile(input);
  if (!image) {
    err << "qelimg: " << input << ": no image loader accepts this file\n";
    return 1;
  }
  if (info) {
    const qel::TImageParams& p = image->Params;
    out << "width " << p.Size.X << "\nheight " << p.Size.Y << "\nformat "
        << (p.PixelFormat ? std::string(p.PixelFormat->Name.View()) : std::string("none")) << "\nframes 1\n";
    return 0;
  }
  const std::string pam = PamBytes(*image);
  std::ofstream file(args[1], std::ios::binary);
  if (!file.write(pam.data(), std::streamsize(pam.size())) || !file.flush()) {
    err << "qelimg: " << args[1] << ": cannot write\n";
    return 1;
  }
  return 0;
}

}  // namespace qelimg
