/*
 * Converts single colours through a small table kept per profile, and holds the shared profiles
 * that transforms run between. ConvertColorToProfile picks the profile, has BuildLattice fill its
 * table on first use by sending a bitmap of node colours through the result of
 * CreateColorTransform, then interpolates in it. CreateColorTransform asks the installed
 * ColorTransformFactory, so the factory has to be in place before the first conversion to a
 * profile. ColorProfileInit comes before all of this, since it readies the lattice lock and the
 * sRGB source profile.
 */
#include "imaging/kvColorProfile.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "foundation/SysLock.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuThreads2.h"
#include "imaging/lcms2.h"

namespace qel {

static constexpr const char* kUnitName = "kvColorProfile";

TColorTransformFactoryProc ColorTransformFactory = nullptr;
std::atomic<bool> ColorManagementDisabled{false};

namespace {

// These plain references are written by ColorProfileInit and ColorProfileDone alone and read
// without a lock, so no other thread may use the unit while either runs.
Ref<TColorProfile> g_sRGB;
Ref<TColorProfile> g_adobeRGB;
Ref<TColorProfile> g_funkyRGB;
// Replaced while loading threads make transforms towards it: they take a reference under the lock.
LockedRef<TColorProfile> g_output;
Ref<TColorTransform> g_identity;
TProfileLoadersList g_loaders;
TSysLock g_latticeLock;

constexpr std::string_view kSRGBDescription = "sRGB IEC61966-2.1";
constexpr size_t kSRGBSearchBytes = 512;

// Lattice nodes: 0, 8, 16, ... 248, 255.
constexpr uint8_t LatticeValue(int32_t i) { return static_cast<uint8_t>(i * 8 + i / 4); }
// Node 31 is 248 + 7 = 255, exactly full intensity. The i / 4 term spreads the extra 7 along the
// axis, so node 4 is 33 and node 16 is 132.
constexpr int32_t kLatticeNodes = 32;

// Gives each node its own position as its colour, so a transform applied in place leaves the
// converted colour there. Row 1 * 32 + 2 = 34, column 3 starts as blue 8, green 16, red 24.
void FillIdentityLattice(TSysBitmap* lattice) {
  for (int32_t b = 0; b < kLatticeNodes; ++b)
    for (int32_t g = 0; g < kLatticeNodes; ++g) {
      TFColor* row = lattice->Row24(b * kLatticeNodes + g);
      for (int32_t r = 0; r < kLatticeNodes; ++r) row[r] = {LatticeValue(b), LatticeValue(g), LatticeValue(r)};
    }
}

// A channel's place between two nodes: the lower node and a 16-bit fraction that reaches 0xFFFF
// exactly for 255, so that 255 reads the last node alone.
struct TLatticeStep {
  // 0 to 30, even for channel value 255, so Index + 1 is still a node.
  int32_t Index;
  int32_t Fraction;
};

// 0x1F1F is 31 * 257, and adding the index turns the remainder from base 65536 to base 65535. For
// 128, p is 1019776, the index 15 and the fraction 36736 + 15 = 36751; for 255 they are 30 and
// 65505 + 30 = 0xFFFF.
TLatticeStep LatticeStep(uint8_t c) {
  const int32_t p = int32_t(c) * 0x1F1F;
  const int32_t index = p >> 16;
  return {index, (p & 0xFFFF) + index};
}

// Signed arithmetic, because b may be below a. Between nodes 123 and 132 at fraction 36751 it adds
// (9 * 36751 + 32767) / 65536 = 5, which gives 128 back for an input of 128.
uint8_t Lerp(uint8_t a, uint8_t b, int32_t fraction) {
  return static_cast<uint8_t>(a + ((int32_t(b) - int32_t(a)) * fraction + 0x7FFF) / 65536);
}

// The colour between nodes step.Index and step.Index + 1 along one axis; node(i) gives a node.
template <class Node>
TFColor Interpolate(const TLatticeStep& step, Node&& node) {
  if (step.Fraction == 0) return node(step.Index);
  if (step.Fraction == 0xFFFF) return node(step.Index + 1);
  const TFColor lo = node(step.Index), hi = node(step.Index + 1);
  return {Lerp(lo.B, hi.B, step.Fraction), Lerp(lo.G, hi.G, step.Fraction), Lerp(lo.R, hi.R, step.Fraction)};
}

// The nesting follows the bitmap's layout: blue and green choose the row, red the column. A colour
// inside a cell reads 8 nodes from 4 rows.
TFColor LatticeLookup(const TSysBitmap* lattice, const TFColor& in) {
  const TLatticeStep red = LatticeStep(in.R), green = LatticeStep(in.G), blue = LatticeStep(in.B);
  return Interpolate(blue, [&](int32_t b) {
    return Interpolate(green, [&](int32_t g) {
      const TFColor* row = lattice->Row24(b * kLatticeNodes + g);
      return Interpolate(red, [&](int32_t r) { return row[r]; });
    });
  });
}

void BuildLattice(TColorProfile* profile) {
  TLockGuard<TSysLock> guard(g_latticeLock);
  // A thread that waited for the lock may find the work done; the lock already orders this read,
  // so relaxed is enough.
  if (profile->LatticeBuilt.load(std::memory_order_relaxed)) return;
  if (Ref<TColorTransform> transform = CreateColorTransform(g_sRGB.get(), profile)) {
    Ref<TSysBitmap> lattice = CreateSysBitmap(kLatticeNodes, kLatticeNodes * kLatticeNodes, pfR8G8B8);
    FillIdentityLattice(lattice.get());
    transform->Apply(lattice.get());
    profile->Lattice = std::move(lattice);
  }
  // Stored last, with release order, so that whoever sees the flag also sees the finished lattice.
  // It is set without a transform too: the lattice then stays nil and the attempt is not repeated.
  profile->LatticeBuilt.store(true, std::memory_order_release);
}

Ref<TColorProfile> MakeBuiltinProfile(TBuiltinProfile which, const char16_t* name) {
  const TByteString data = BuildBuiltinProfileData(which);
  return CreateColorProfileCopy(data.Span(), name);
}

}  // namespace

// ---- profiles and transforms ------------------------------------------------------------------

void TColorProfile::Dispose() {
  Lattice.reset();
  inherited::Dispose();
}

TColorTransform::TColorTransform(TColorProfile* source, TColorProfile* dest)
    : SourceProfile(Ref<TColorProfile>::Share(source)), DestProfile(Ref<TColorProfile>::Share(dest)) {}

void TColorTransform::Dispose() {
  SourceProfile.reset();
  DestProfile.reset();
  inherited::Dispose();
}

// Answering with g_sRGB itself matters because CreateColorTransform recognises equal profiles by
// pointer. The data and name passed in are dropped in that case.
Ref<TColorProfile> CreateColorProfile(TByteString data, UString name) {
  if (data.IsEmpty()) return nullptr;
  if (g_sRGB) {
    const std::string_view head = data.View().substr(0, kSRGBSearchBytes);
    if (head.find(kSRGBDescription) != std::string_view::npos) return g_sRGB;
  }
  return MakeRef<TColorProfile>(std::move(data), std::move(name));
}

Ref<TColorProfile> CreateColorProfileCopy(std::span<const uint8_t> data, UString name) {
  return MakeRef<TColorProfile>(TByteString(data), std::move(name));
}

TColorProfile* DefaultSRGBProfile() { return g_sRGB.get(); }
TColorProfile* AdobeRGBProfile() { return g_adobeRGB.get(); }
TColorProfile* FunkyRGBProfile() { return g_funkyRGB.get(); }

TColorProfile* GetOutputColorProfile() {
  // The output profile is held by g_output until it is replaced, on this very thread.
  Ref<TColorProfile> output = g_output.Get();
  return output ? output.get() : g_sRGB.get();
}

Ref<TColorProfile> OutputColorProfile() {
  Ref<TColorProfile> output = g_output.Get();
  return output ? output : g_sRGB;
}

void SetOutputColorProfile(Ref<TColorProfile> profile) {
  g_output.Set(std::move(profile));
}

Ref<TColorTransform> GetDefaultColorTransform() {
  if (g_identity) return g_identity;
  return MakeRef<TEmptyColorTransform>();
}

Ref<TColorTransform> CreateColorTransform(TColorProfile* source, TColorProfile* dest) {
  if (!ColorTransformFactory) return nullptr;
  if (!source) source = g_sRGB.get();
  if (!source) return nullptr;
  // Keeps dest alive through the factory call even if g_output is given another profile meanwhile.
  Ref<TColorProfile> output;
  if (!dest) {
    output = OutputColorProfile();
    dest = output.get();
  }
  if (!dest || dest == source) return nullptr;
  Ref<TColorTransform> transform = ColorTransformFactory(source, dest);
  if (transform && transform->Is<TEmptyColorTransform>()) return nullptr;
  return transform;
}

void ConvertColorToProfile(TColorProfile* profile, TFColor& out, const TFColor& in) {
  Ref<TColorProfile> output;
  if (!profile) {
    // Asks g_output directly, since falling back to sRGB would only end in an unchanged copy.
    output = g_output.Get();
    profile = output.get();
  }
  if (!profile) {
    out = in;
    return;
  }
  if (!profile->LatticeBuilt.load(std::memory_order_acquire)) BuildLattice(profile);
  if (const TSysBitmap* lattice = profile->Lattice.get())
    out = LatticeLookup(lattice, in);
  else
    out = in;
}

// ---- profile loaders --------------------------------------------------------------------------

void RegisterProfileLoader(TProfileLoader loader, std::span<const UString> extensions) {
  // The vector's size serves as capacity and Count as the number in use: the ninth registration
  // grows 8 to 16. Entries past Count are empty, so readers must stop at Count.
  const int32_t capacity = static_cast<int32_t>(g_loaders.Items.size());
  if (g_loaders.Count >= capacity) {
    if (capacity > 0 && capacity >= 2 * g_loaders.Count) AssertFailed("", kUnitName, 228);
    g_loaders.Items.resize(capacity == 0 ? 8 : size_t(capacity) * 2);
  }
  g_loaders.Items[size_t(g_loaders.Count++)] = {loader, {extensions.begin(), extensions.end()}};
}

const TProfileLoadersList& ProfileLoaders() { return g_loaders; }

// ---- unit -------------------------------------------------------------------------------------

void ColorProfileInit() {
  g_latticeLock.Init();
  g_sRGB = MakeBuiltinProfile(TBuiltinProfile::sRGB, u"sRGB");
  g_adobeRGB = MakeBuiltinProfile(TBuiltinProfile::AdobeRGB, u"AdobeRGB");
  g_funkyRGB = MakeBuiltinProfile(TBuiltinProfile::FunkyRGB, u"FunkyRGB");
  g_identity = MakeRef<TEmptyColorTransform>();
}

void ColorProfileDone() {
  SetOutputColorProfile(nullptr);
  g_identity.reset();
  g_funkyRGB.reset();
  g_adobeRGB.reset();
  g_sRGB.reset();
  g_loaders = {};
}

}  // namespace qel
