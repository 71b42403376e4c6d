// qelimg: decodes a picture through the image loader registry, the way the player opens a show's
// pictures, and writes level 0 as a PAM file (or prints what it found), so that decoders can be
// compared with other readers. Header-only so that tests run the same code in-process.
//
//   qelimg INPUT OUTPUT.pam   P7, TUPLTYPE RGB_ALPHA, MAXVAL 255, straight alpha, rows top down
//   qelimg --info INPUT       width, height, pixel format and frame count, one per line
//
// INPUT takes the name suffixes a show's file names take ("picture.gif|framesatlas"): the file is
// the part before the "|", the loaders see the whole name. A picture that fails to decode prints
// one line and exits with 1.
#pragma once

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/UString.h"
#include "foundation/zuExceptions.h"
#include "imaging/kvImageLoaders.h"

namespace qelimg {

// Level 0 of the picture in the file, no colour management; nil when no loader takes it.
inline qel::Ref<qel::TImage> DecodeFile(const std::string& input) {
  const size_t bar = input.find('|');
  const std::string path = input.substr(0, bar);
  const std::string suffix = bar == std::string::npos ? std::string() : input.substr(bar);
  // The file layer resolves relative names against the program's folder; a command line means
  // the working folder.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const qel::UString file = qel::Utf8ToU(ec ? path : absolute.string());
  qel::Ref<qel::TStream> stream = qel::ReadFile(file);
  if (!stream) return nullptr;
  return qel::LoadImage(stream.get(), file + qel::Utf8ToU(suffix));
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
  qel::Ref<qel::TImage> image;
  std::string pam;
  try {
    image = DecodeFile(input);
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
    // Level 0 decodes here; a decoder's failure (libjpeg's error exit and the like) arrives here.
    pam = PamBytes(*image);
  } catch (const qel::Exception& e) {
    err << "qelimg: " << input << ": " << e.what() << "\n";
    return 1;
  }
  std::ofstream file(args[1], std::ios::binary);
  if (!file.write(pam.data(), std::streamsize(pam.size())) || !file.flush()) {
    err << "qelimg: " << args[1] << ": cannot write\n";
    return 1;
  }
  return 0;
}

}  // namespace qelimg
