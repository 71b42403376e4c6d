// The colour tests' reference: pixels converted by a transform built straight through Little CMS,
// as any user of the library would, and the free profiles Debian installs as test material.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/kvByteString.h"

namespace qel::iccref {

inline constexpr const char* kSystemSRGB = "/usr/share/color/icc/sRGB.icc";
inline constexpr const char* kSystemAdobeRGB = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

// The file's bytes; empty when it cannot be read.
inline TByteString ReadProfileFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  return TByteString(std::string_view(bytes));
}

// One lcms transform from source to dest in the layout, perceptual, default flags, kept for as
// many conversions as the test makes.
class LcmsTransform {
 public:
  LcmsTransform(const TByteString& source, const TByteString& dest, cmsUInt32Number layout) {
    cmsHPROFILE s = cmsOpenProfileFromMem(source.Data(), cmsUInt32Number(source.Length()));
    cmsHPROFILE d = cmsOpenProfileFromMem(dest.Data(), cmsUInt32Number(dest.Length()));
    if (s && d) handle_ = cmsCreateTransform(s, layout, d, layout, INTENT_PERCEPTUAL, 0);
    if (s) cmsCloseProfile(s);
    if (d) cmsCloseProfile(d);
  }
  ~LcmsTransform() {
    if (handle_) cmsDeleteTransform(handle_);
  }
  LcmsTransform(const LcmsTransform&) = delete;
  LcmsTransform& operator=(const LcmsTransform&) = delete;

  bool Valid() const { return handle_ != nullptr; }
  // count pixels from in to out (which may hold the previous bytes of extra channels).
  void Run(const uint8_t* in, uint8_t* out, int32_t count) const {
    cmsDoTransform(handle_, in, out, cmsUInt32Number(count));
  }

 private:
  cmsHTRANSFORM handle_ = nullptr;
};

}  // namespace qel::iccref
