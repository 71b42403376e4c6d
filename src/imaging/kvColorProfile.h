// Colour profiles, the transform between two of them, the built-in profiles, the one output
// profile that pictures and colours are converted to, and the conversion of single colours
// through a 32 x 32 x 32 lattice made once per profile.
//
// Profiles never change once made, except that a profile's lattice is filled in once, under one
// process-wide lock; a filled lattice is read without a lock. The output profile is set by the
// program's start-up (the UI thread) and read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"
#include "foundation/kvStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvColorUtils.h"

namespace qel {

// ICC profile bytes under a name.
class TColorProfile : public TRefObject {
  QEL_CLASS(TColorProfile, TRefObject)
  TColorProfile() = default;
  TColorProfile(TByteString data, UString name) : Name(std::move(name)), Data(std::move(data)) {}

  UString Name;
  TByteString Data;
  // Whether the lattice has been attempted; Lattice is nil when no transform was needed or
  // possible. 32 x 1,024 "R8G8B8": row b * 32 + g, column r holds node (r, g, b) converted.
  std::atomic<bool> LatticeBuilt{false};
  Ref<TSysBitmap> Lattice;

 protected:
  void Dispose() override;
};

// Converts whole bitmaps in place from SourceProfile to DestProfile.
class TColorTransform : public TRefObject {
  QEL_CLASS(TColorTransform, TRefObject)
  // Each profile gets a reference of the transform's own; either may be nil.
  TColorTransform(TColorProfile* source, TColorProfile* dest);

  virtual void Apply(TBitmap* bitmap) = 0;

  Ref<TColorProfile> SourceProfile;
  Ref<TColorProfile> DestProfile;

 protected:
  void Dispose() override;
};

// A transform that is not needed: no profiles, and Apply changes nothing.
class TEmptyColorTransform : public TColorTransform {
  QEL_CLASS(TEmptyColorTransform, TColorTransform)
  TEmptyColorTransform() : TColorTransform(nullptr, nullptr) {}
  void Apply(TBitmap*) override {}
};

// Set while colours and images are not to be transformed between profiles (the show or the
// command line switched colour management off). Any thread reads it.
extern std::atomic<bool> ColorManagementDisabled;

// Makes the transform between two profiles; nil when it cannot. Each installer keeps the
// previous value and asks it first.
using TColorTransformFactoryProc = Ref<TColorTransform> (*)(TColorProfile* source, TColorProfile* dest);
extern TColorTransformFactoryProc ColorTransformFactory;

// Nil for empty data. When the default sRGB profile exists and the bytes "sRGB IEC61966-2.1"
// lie within the first 512 bytes of data, that profile with a reference added; otherwise a new
// profile sharing the data.
Ref<TColorProfile> CreateColorProfile(TByteString data, UString name);
// A new profile with a copy of the data; no sRGB detection.
Ref<TColorProfile> CreateColorProfileCopy(std::span<const uint8_t> data, UString name);

// The built-in profiles, nil outside the unit's life. No reference added.
TColorProfile* DefaultSRGBProfile();
TColorProfile* AdobeRGBProfile();
TColorProfile* FunkyRGBProfile();

// The output profile, or the default sRGB profile when none is set. No reference added: for the
// thread that sets it; others take OutputColorProfile, which holds the profile while they use it.
TColorProfile* GetOutputColorProfile();
Ref<TColorProfile> OutputColorProfile();
// Stores profile (nil clears) as the output profile with the reference it is handed, and releases
// the previous one. Called while no other thread converts.
void SetOutputColorProfile(Ref<TColorProfile> profile);

// The identity transform with a reference added (a new empty transform when there is none).
Ref<TColorTransform> GetDefaultColorTransform();

// The transform from source (nil: the default sRGB profile) to dest (nil: the output profile, or
// the default sRGB profile when none is set); nil when there is no factory, no profile to start
// from, the two are the same profile, or the factory answers nothing or an empty transform.
Ref<TColorTransform> CreateColorTransform(TColorProfile* source, TColorProfile* dest);

// One sRGB colour converted to the profile (nil: the output profile; a plain copy when none is
// set) through the profile's lattice, made on the first conversion to the profile. A profile that
// needs or allows no transform gives the colour unchanged. Thread-safe.
void ConvertColorToProfile(TColorProfile* profile, TFColor& out, const TFColor& in);

// Reads the embedded colour profile of a picture in the stream; nil when it has none.
using TProfileLoader = Ref<TColorProfile> (*)(TStream& stream, const UString& fileName);
struct TLoaderItem {
  TProfileLoader Loader = nullptr;
  std::vector<UString> Extensions;
};
struct TProfileLoadersList {
  std::vector<TLoaderItem> Items;  // capacity 8 at first, then doubled
  int32_t Count = 0;
};
// The image loaders' start-up steps register here; read-only afterwards.
void RegisterProfileLoader(TProfileLoader loader, std::span<const UString> extensions);
const TProfileLoadersList& ProfileLoaders();

void ColorProfileInit();
void ColorProfileDone();

}  // namespace qel
