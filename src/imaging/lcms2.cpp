#include "imaging/lcms2.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "foundation/SysLock.h"
#include "foundation/zuThreads2.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

static TSysLock g_tableLock;
static Ref<TLcmsDll> g_table;

TLcmsDll::TLcmsDll() {
  GetColorSpace = &::cmsGetColorSpace;
  GetDeviceClass = &::cmsGetDeviceClass;
  GetProfileInfo = &::cmsGetProfileInfo;
  GetProfileInfoASCII = &::cmsGetProfileInfoASCII;
  CloseProfile = &::cmsCloseProfile;
  OpenProfileFromMem = &::cmsOpenProfileFromMem;
  SetAdaptationState = &::cmsSetAdaptationState;
  CreateTransform = &::cmsCreateTransform;
  DoTransform = &::cmsDoTransform;
  DeleteTransform = &::cmsDeleteTransform;
  Create_sRGBProfile = &::cmsCreate_sRGBProfile;
}

Ref<TLcmsDll> GetLcms(bool reload) {
  TLockGuard<TSysLock> guard(g_tableLock);
  if (reload && g_table && g_table->Loaded()) g_table.reset();
  if (!g_table) g_table = MakeRef<TLcmsDll>();
  return g_table;
}

cmsHPROFILE OpenProfileRange(TLcmsDll* lcms, const TByteString& data, int64_t start, int64_t count) {
  if (!lcms || !lcms->OpenProfileFromMem) return nullptr;
  start = std::max<int64_t>(start, 0);
  const int64_t n = std::min<int64_t>(count, int64_t(data.Length()) - start);
  if (n <= 0) return nullptr;
  return lcms->OpenProfileFromMem(data.Data() + start, static_cast<cmsUInt32Number>(n));
}

uint32_t IccTransformFlags(bool blackPointCompensation, int32_t precalc, bool nullTransform) {
  uint32_t flags = 0;
  if (blackPointCompensation) flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
  if (nullTransform) flags |= cmsFLAGS_NULLTRANSFORM;
  switch (precalc) {
    case 1: flags |= cmsFLAGS_NOOPTIMIZE; break;
    case 2: flags |= cmsFLAGS_HIGHRESPRECALC; break;
    case 3: flags |= cmsFLAGS_LOWRESPRECALC; break;
    default: break;
  }
  return flags;
}

// ---- the transform cache ----------------------------------------------------------------------

namespace {

// One built transform and what it was built from. The profile bytes are shared, not copied.
class TCachedIccTransform : public TRefObject {
  QEL_CLASS(TCachedIccTransform, TRefObject)
  Ref<TLcmsDll> Lcms;
  cmsHTRANSFORM Handle = nullptr;
  TByteString DestData, SourceData;
  cmsUInt32Number Layout = 0;
  uint32_t Flags = 0;
  uint64_t LastUse = 0;

 protected:
  void Dispose() override {
    if (Handle) Lcms->DeleteTransform(Handle);
    Handle = nullptr;
    inherited::Dispose();
  }
};

std::mutex g_cacheLock;
std::vector<Ref<TCachedIccTransform>> g_cache;
uint64_t g_useClock = 0;
std::atomic<int64_t> g_built{0};

// Closes an lcms profile handle when it goes.
struct TProfileHandle {
  TLcmsDll* Lcms;
  cmsHPROFILE Handle;
  ~TProfileHandle() {
    if (Handle) Lcms->CloseProfile(Handle);
  }
};

Ref<TCachedIccTransform> BuildTransform(TLcmsDll* lcms, const TByteString& destData, const TByteString& sourceData,
                                        cmsUInt32Number layout, uint32_t flags) {
  TProfileHandle source{lcms, OpenProfileRange(lcms, sourceData, 0, sourceData.Length())};
  TProfileHandle dest{lcms, OpenProfileRange(lcms, destData, 0, destData.Length())};
  if (!source.Handle || !dest.Handle) return nullptr;
  lcms->SetAdaptationState(0);
  cmsHTRANSFORM handle = lcms->CreateTransform(source.Handle, layout, dest.Handle, layout, INTENT_PERCEPTUAL,
                                               flags | cmsFLAGS_NOCACHE);
  if (!handle) return nullptr;
  g_built.fetch_add(1, std::memory_order_relaxed);
  auto entry = MakeRef<TCachedIccTransform>();
  entry->Lcms = Ref<TLcmsDll>::Share(lcms);
  entry->Handle = handle;
  entry->DestData = destData;
  entry->SourceData = sourceData;
  entry->Layout = layout;
  entry->Flags = flags;
  return entry;
}

// The cached transform for the pair, built when missing; nil when lcms cannot build it. Failures
// are not remembered: a profile lcms refuses is refused again quickly.
Ref<TCachedIccTransform> FindOrBuildTransform(TLcmsDll* lcms, const TByteString& destData,
                                              const TByteString& sourceData, cmsUInt32Number layout,
                                              uint32_t flags) {
  std::lock_guard<std::mutex> guard(g_cacheLock);
  for (const Ref<TCachedIccTransform>& entry : g_cache)
    if (entry->Layout == layout && entry->Flags == flags && entry->Lcms.get() == lcms &&
        entry->DestData == destData && entry->SourceData == sourceData) {
      entry->LastUse = ++g_useClock;
      return entry;
    }
  Ref<TCachedIccTransform> entry = BuildTransform(lcms, destData, sourceData, layout, flags);
  if (!entry) return nullptr;
  entry->LastUse = ++g_useClock;
  if (g_cache.size() >= kIccTransformCacheSize) {
    auto oldest = std::min_element(g_cache.begin(), g_cache.end(),
                                   [](const auto& a, const auto& b) { return a->LastUse < b->LastUse; });
    g_cache.erase(oldest);
  }
  g_cache.push_back(entry);
  return entry;
}

// The lcms layout of a pixel format whose colour is three bytes in B, G, R or R, G, B order, with
// an optional fourth byte (alpha, premultiplied alpha or padding) after them.
bool LcmsLayoutOf(const TPixelFormat* format, cmsUInt32Number& layout) {
  struct Entry {
    std::string_view Name;
    cmsUInt32Number Layout;
  };
  static constexpr Entry kLayouts[] = {
      {"R8G8B8", TYPE_BGR_8},
      {"B8G8R8", TYPE_RGB_8},
      {"A8R8G8B8", TYPE_BGRA_8},
      {"X8R8G8B8", TYPE_BGRA_8},
      {"A8B8G8R8", TYPE_RGBA_8},
      {"X8B8G8R8", TYPE_RGBA_8},
      {"A8r8g8b8", TYPE_BGRA_8_PREMUL},
      {"A8b8g8r8", TYPE_RGBA_8_PREMUL},
  };
  if (!format) return false;
  for (const Entry& e : kLayouts)
    if (format->Name.View() == e.Name) {
      layout = e.Layout;
      return true;
    }
  return false;
}

}  // namespace

int64_t IccTransformsBuilt() { return g_built.load(std::memory_order_relaxed); }

bool TransformBitmapIcc(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, TPoint sourcePos,
                        const TByteString& destProfileData, const TByteString& sourceProfileData, int32_t precalc) {
  Ref<TLcmsDll> lcms = GetLcms(false);
  cmsUInt32Number layout = 0;
  if (!dest || !source || !lcms || !lcms->Loaded() || dest->PixelFormat != source->PixelFormat ||
      !LcmsLayoutOf(dest->PixelFormat, layout))
    return false;
  int32_t x = destRect.Left, y = destRect.Top;
  int32_t w = destRect.Right - destRect.Left, h = destRect.Bottom - destRect.Top;
  int32_t sx = sourcePos.X, sy = sourcePos.Y;
  if (!ClipCopyRect(x, y, w, h, sx, sy, {dest->Width, dest->Height}, {source->Width, source->Height})) return false;

  const size_t bpp = size_t(dest->BytesPerPixel());
  const size_t rowBytes = size_t(w) * bpp;
  const bool sameBitmap = dest == source;
  const bool samePlace = sameBitmap && x == sx && y == sy;
  // Within one bitmap, rows moving down go bottom first so that none is read after it changed.
  const bool upward = sameBitmap && sy < y;
  auto rowAt = [&](int32_t i) { return upward ? h - 1 - i : i; };

  Ref<TCachedIccTransform> transform;
  if (!destProfileData.IsEmpty() && !sourceProfileData.IsEmpty())
    transform = FindOrBuildTransform(lcms.get(), destProfileData, sourceProfileData, layout,
                                     IccTransformFlags(false, precalc, false));
  if (transform) {
    // A block moved within its own bitmap may overlap itself along a row; lcms reads and writes
    // pixel by pixel, so such rows go through a copy first.
    std::vector<uint8_t> row(sameBitmap && !samePlace ? rowBytes : 0);
    for (int32_t i = 0; i < h; ++i) {
      const int32_t r = rowAt(i);
      const uint8_t* from = source->Row8(sy + r) + size_t(sx) * bpp;
      if (!row.empty()) from = static_cast<const uint8_t*>(std::memcpy(row.data(), from, rowBytes));
      lcms->DoTransform(transform->Handle, from, dest->Row8(y + r) + size_t(x) * bpp, cmsUInt32Number(w));
    }
    return true;
  }
  if (samePlace) return false;
  for (int32_t i = 0; i < h; ++i) {
    const int32_t r = rowAt(i);
    std::memmove(dest->Row8(y + r) + size_t(x) * bpp, source->Row8(sy + r) + size_t(sx) * bpp, rowBytes);
  }
  return false;
}

// ---- built-in profiles ------------------------------------------------------------------------

namespace {

constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
constexpr cmsCIExyYTRIPLE kSRGBPrimaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
constexpr cmsCIExyYTRIPLE kAdobeRGBPrimaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
constexpr double kAdobeRGBGamma = 563.0 / 256.0;

// The sRGB decoding curve (IEC 61966-2.1) sampled at n evenly spaced points.
cmsToneCurve* SampledSRGBCurve(int32_t n) {
  std::vector<cmsUInt16Number> table(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const double v = double(i) / double(n - 1);
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    table[size_t(i)] = static_cast<cmsUInt16Number>(std::lround(linear * 65535.0));
  }
  return cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(n), table.data());
}

// Owns what the builder makes through lcms.
struct TBuilderParts {
  cmsToneCurve* Curve = nullptr;
  cmsHPROFILE Profile = nullptr;
  cmsMLU* Text = nullptr;
  ~TBuilderParts() {
    if (Text) cmsMLUfree(Text);
    if (Profile) cmsCloseProfile(Profile);
    if (Curve) cmsFreeToneCurve(Curve);
  }
};

// An RGB display profile with one curve for all three channels, of the given ICC version and
// description; the white point tag holds white (D50 is what lcms writes otherwise).
TByteString MakeRGBProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve,
                           double version, const char* description) {
  TBuilderParts parts;
  parts.Curve = curve;
  if (!parts.Curve) return {};
  cmsToneCurve* curves[3] = {parts.Curve, parts.Curve, parts.Curve};
  parts.Profile = cmsCreateRGBProfile(&white, &primaries, curves);
  if (!parts.Profile) return {};
  cmsSetProfileVersion(parts.Profile, version);
  parts.Text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(parts.Text, "en", "US", description);
  cmsWriteTag(parts.Profile, cmsSigProfileDescriptionTag, parts.Text);
  cmsCIEXYZ whiteXYZ;
  cmsxyY2XYZ(&whiteXYZ, &white);
  cmsWriteTag(parts.Profile, cmsSigMediaWhitePointTag, &whiteXYZ);
  // A version 2 display profile states its colorants already adapted to D50 and carries no
  // adaptation tag.
  cmsWriteTag(parts.Profile, cmsSigChromaticAdaptationTag, nullptr);
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(parts.Profile, nullptr, &size) || size == 0) return {};
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(parts.Profile, bytes.data(), &size)) return {};
  return TByteString(std::span<const uint8_t>(bytes.data(), size));
}

// The chromaticities of sRGB's colorants as an sRGB profile states them (adapted to D50).
bool SRGBColorantsD50(cmsCIExyYTRIPLE& colorants) {
  TBuilderParts parts;
  parts.Curve = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {parts.Curve, parts.Curve, parts.Curve};
  parts.Profile = cmsCreateRGBProfile(&kD65, &kSRGBPrimaries, curves);
  if (!parts.Profile) return false;
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  cmsCIExyY* out[3] = {&colorants.Red, &colorants.Green, &colorants.Blue};
  for (int i = 0; i < 3; ++i) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(parts.Profile, tags[i]));
    if (!xyz) return false;
    cmsXYZ2xyY(out[i], xyz);
  }
  return true;
}

}  // namespace

TByteString BuildBuiltinProfileData(TBuiltinProfile which) {
  switch (which) {
    case TBuiltinProfile::sRGB:
      return MakeRGBProfile(kD65, kSRGBPrimaries, SampledSRGBCurve(1024), 2.1, "sRGB IEC61966-2.1");
    case TBuiltinProfile::AdobeRGB:
      return MakeRGBProfile(kD65, kAdobeRGBPrimaries, cmsBuildGamma(nullptr, kAdobeRGBGamma), 2.1,
                            "Adobe RGB (1998)");
    case TBuiltinProfile::FunkyRGB: {
      cmsCIExyYTRIPLE srgb;
      if (!SRGBColorantsD50(srgb)) return {};
      // With D50 as white no adaptation happens, so these become the colorants as they are.
      const cmsCIExyYTRIPLE rotated = {srgb.Green, srgb.Blue, srgb.Red};
      return MakeRGBProfile(*cmsD50_xyY(), rotated, SampledSRGBCurve(129), 2.4, "FunkyRGB");
    }
  }
  return {};
}

// ---- unit -------------------------------------------------------------------------------------

void Lcms2Init() { g_tableLock.Init(); }

void Lcms2Done() {
  std::vector<Ref<TCachedIccTransform>> cache;
  {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    cache.swap(g_cache);
  }
  cache.clear();
  TLockGuard<TSysLock> guard(g_tableLock);
  g_table.reset();
}

}  // namespace qel
