// Little CMS as the colour code uses it: the table of its entry points, the flags of a bitmap
// transform, the transform of a block of pixels from one ICC profile to another, and the
// built-in profiles, made from their primaries and tone curves.
//
// Thread-safe. An lcms transform costs far more to build than to run, so each one is built once
// per pair of profiles (by content), pixel layout and flags, kept in a small cache, and then run
// from any thread at once: the cached transforms are made without lcms's one-pixel memo, the only
// state a running transform would otherwise write.
#pragma once

#include <lcms2.h>

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/kvByteString.h"
#include "imaging/SysBitmap.h"

namespace qel {

// The entry points of Little CMS that the colour code calls. The library is linked into the
// program, so the table is filled when the object is made.
class TLcmsDll : public TRefObject {
  QEL_CLASS(TLcmsDll, TRefObject)
  TLcmsDll();

  bool Loaded() const { return GetColorSpace != nullptr; }

  decltype(&::cmsGetColorSpace) GetColorSpace = nullptr;
  decltype(&::cmsGetDeviceClass) GetDeviceClass = nullptr;
  decltype(&::cmsGetProfileInfo) GetProfileInfo = nullptr;
  decltype(&::cmsGetProfileInfoASCII) GetProfileInfoASCII = nullptr;
  decltype(&::cmsCloseProfile) CloseProfile = nullptr;
  decltype(&::cmsOpenProfileFromMem) OpenProfileFromMem = nullptr;
  decltype(&::cmsSetAdaptationState) SetAdaptationState = nullptr;
  decltype(&::cmsCreateTransform) CreateTransform = nullptr;
  decltype(&::cmsDoTransform) DoTransform = nullptr;
  decltype(&::cmsDeleteTransform) DeleteTransform = nullptr;
  decltype(&::cmsCreate_sRGBProfile) Create_sRGBProfile = nullptr;
};

// The process-wide table, made on first use. With reload, a loaded table is replaced by a new
// one; holders of the old one keep it alive through their reference.
Ref<TLcmsDll> GetLcms(bool reload = false);

// An lcms profile over bytes [max(start, 0), start + count) of data, cut to the data; nil when
// nothing remains, the entry point is missing or lcms refuses the bytes. The caller closes it.
cmsHPROFILE OpenProfileRange(TLcmsDll* lcms, const TByteString& data, int64_t start, int64_t count);

// Transform flags: 0x2000 black-point compensation, 0x200 null transform; precalc 1 no
// optimisation (0x100), 2 high-resolution (0x400), 3 low-resolution precalculation (0x800).
uint32_t IccTransformFlags(bool blackPointCompensation, int32_t precalc, bool nullTransform);

// The block of source at sourcePos into destRect of dest (clipped to both, dest may be source),
// converted from the source profile to the destination profile with the perceptual intent. Both
// bitmaps must have the same pixel format, one of 8-bit B, G, R (or R, G, B) with an optional
// fourth byte, which is left as it is in dest. True when a transform ran. Otherwise, when the
// formats qualify but a profile is empty or lcms refuses a profile, the pixels are copied
// unchanged (nothing to do for the same place of one bitmap) and the answer is false; formats
// that do not qualify change nothing.
bool TransformBitmapIcc(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, TPoint sourcePos,
                        const TByteString& destProfileData, const TByteString& sourceProfileData, int32_t precalc);

// How many lcms transforms the bitmap transforms have built since start-up.
int64_t IccTransformsBuilt();
// At most this many built transforms are kept; the one used longest ago goes first.
constexpr size_t kIccTransformCacheSize = 16;

// The profiles the program carries, made through lcms from their primaries and tone curves:
// "sRGB" (ICC 2.1, D65, 1,024-point sRGB curves, described "sRGB IEC61966-2.1"), "AdobeRGB"
// (ICC 2.1, D65, gamma 563/256) and "FunkyRGB" (ICC 2.4, D50, 129-point sRGB curves, its red,
// green and blue colorants those of sRGB's green, blue and red, so that a managed picture shows
// its colours rotated).
enum class TBuiltinProfile { sRGB, AdobeRGB, FunkyRGB };
TByteString BuildBuiltinProfileData(TBuiltinProfile which);

void Lcms2Init();
void Lcms2Done();

}  // namespace qel
