/*
 * Bakes chains of colour filters into lookup textures: a colour cube when full colour filters or a
 * lookup are involved, otherwise a grey ramp for channel filters. GetColorGrade keeps one wrapper
 * per key frame and hands it the key's chain; the wrappers of the cursor's previous and next keys
 * rebuild their textures if something changed, and the mask receives both with the fraction
 * between them. The same cube, run through a colour transform, serves output colour management,
 * with one cached lattice in each of two slots.
 */
#include "slides/ColorGradeGenerator.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "render3d/DX11Buffers.h"
#include "slides/kvQelObjectProps.h"

namespace qel {

namespace {

constexpr int32_t kLatticeRows = kLatticeSteps * kLatticeSteps;

template <class Pixel>
void FillLattice(TSysBitmap& bitmap, Pixel (*make)(uint8_t b, uint8_t g, uint8_t r), TPixelFormat* format) {
  // The rows are cast to Pixel below, so a bitmap of another size or format is left untouched.
  if (bitmap.Width != kLatticeSteps || bitmap.Height != kLatticeRows || bitmap.PixelFormat != format) return;
  for (int32_t b = 0; b < kLatticeSteps; b++)
    for (int32_t g = 0; g < kLatticeSteps; g++) {
      // The cube lies flat with one row per blue and green pair, red running along it: blue 2,
      // green 3 is row 2 * kLatticeSteps + 3.
      auto* row = reinterpret_cast<Pixel*>(bitmap.Row8(b * kLatticeSteps + g));
      for (int32_t r = 0; r < kLatticeSteps; r++) row[r] = make(LatticeStep(b), LatticeStep(g), LatticeStep(r));
    }
}

struct TLatticeSlot {
  Ref<TSysBitmap> Lattice;
  UString ProfileName;
};
std::mutex LatticeLock;
TLatticeSlot LatticeSlots[2];

}  // namespace

void FillLattice24(TSysBitmap& bitmap) {
  FillLattice<TFColor>(bitmap, [](uint8_t b, uint8_t g, uint8_t r) { return TFColor{b, g, r}; }, pfR8G8B8);
}

void FillLattice32(TSysBitmap& bitmap) {
  FillLattice<TFColorA>(bitmap, [](uint8_t b, uint8_t g, uint8_t r) { return TFColorA{b, g, r, 255}; }, pfA8R8G8B8);
}

bool IsIdentityLattice(const TSysBitmap& lattice) {
  // Built once, on the first call; the language makes that initialisation safe between threads.
  static const Ref<TSysBitmap> identity = [] {
    Ref<TSysBitmap> b = CreateSysBitmap(kLatticeSteps, kLatticeRows, pfA8R8G8B8);
    FillLattice32(*b);
    return b;
  }();
  if (lattice.Width != kLatticeSteps || lattice.Height != kLatticeRows || lattice.PixelFormat != pfA8R8G8B8)
    return false;
  for (int32_t y = 0; y < kLatticeRows; y++)
    if (std::memcmp(lattice.Row32(y), identity->Row32(y), kLatticeSteps * sizeof(TFColorA)) != 0) return false;
  return true;
}

void FillRamp(TSysBitmap& bitmap) {
  if (bitmap.Width != kRampWidth || bitmap.Height < 1 || bitmap.PixelFormat != pfA8R8G8B8) return;
  TFColorA* row = bitmap.Row32(0);
  for (int32_t x = 0; x < kRampWidth; x++) row[x] = {uint8_t(x), uint8_t(x), uint8_t(x), 255};
  for (int32_t y = 1; y < bitmap.Height; y++) std::memcpy(bitmap.Row32(y), row, kRampWidth * sizeof(TFColorA));
}

void BuildGradeTable(TSysBitmap& table, bool isVolume, TObjectFilter* chain, const TBitmap* source) {
  // A given source replaces the neutral table as the starting point, and the chain is applied on
  // top of it.
  if (source)
    table.CopyRect(table.BoundsRect(), source, {0, 0}, 0);
  else if (isVolume)
    FillLattice32(table);
  else
    FillRamp(table);
  // A ramp's channel filters work on row 0 and copy it down.
  if (isVolume)
    ApplyFilterChain(chain, table, kLatticeSteps, kLatticeRows);
  else
    ApplyFilterChain(chain, table, kRampWidth, 1);
}

// ---- the texture --------------------------------------------------------------------------------

TCustomColorGradeTexture::TCustomColorGradeTexture(T3DScreen* screen, bool isVolume)
    : TCustomTexture(screen), IsVolume(isVolume) {}

void TCustomColorGradeTexture::SetFilters(TObjectFilter* chain) {
  Filters = chain;
  // Must come before GetTexture, which returns an existing texture without rebuilding it.
  ReleaseDeviceObject();
  GetTexture();
}

T3DTexture* TCustomColorGradeTexture::GetTexture() {
  DX11Lock lock;
  if (DeviceTexture || !Screen || !Screen->CanRender()) return DeviceTexture.get();
  T3DRenderer* renderer = Screen->Renderer.get();
  // Held in a local until the upload succeeds, so a failure on the way leaves DeviceTexture empty
  // and the next call tries again.
  Ref<T3DTexture> texture = IsVolume ? renderer->CreateVolumeTexture(kLatticeSteps, kLatticeSteps, kLatticeSteps)
                                     : renderer->CreateTexture(0, {kRampWidth, kRampRows}, {kRampWidth, kRampRows}, false);
  if (!texture) return nullptr;
  T3DSurface* surface = texture->GetSurface(0);
  if (!surface) return nullptr;
  Ref<TBitmap> locked;
  if (IsVolume)
    locked = static_cast<TVolumeSurface*>(surface)->LockBox(0, 0, 0, 0, kLatticeSteps, kLatticeSteps, kLatticeSteps);
  else
    locked = surface->Lock({0, 0, kRampWidth, kRampRows}, false);
  auto* table = As<TSysBitmap>(locked.get());
  if (!table) return nullptr;
  BuildGradeTable(*table, IsVolume, Filters, Source.get());
  const bool uploaded = IsVolume ? static_cast<TVolumeSurface*>(surface)->UnlockBox(0, locked) : surface->Unlock(locked);
  if (!uploaded) return nullptr;
  texture->SetAddressMode(1, 1);
  texture->SetFilter(1);
  // A lost device releases DeviceTexture through ReleaseDeviceObject; the next call rebuilds it.
  DeviceTexture = std::move(texture);
  return DeviceTexture.get();
}

// ---- the wrapper --------------------------------------------------------------------------------

TColorGradeWrapper::TColorGradeWrapper(Ref<TObjectFilter> chain) : Chain(std::move(chain)) {
  Signature = ChainRevisionText(Chain.get());
}

void TColorGradeWrapper::Dispose() {
  // The texture goes first, because it was given the chain as a plain pointer that Chain keeps
  // alive.
  Texture.reset();
  Chain.reset();
  inherited::Dispose();
}

void TColorGradeWrapper::SetChain(Ref<TObjectFilter> chain) {
  // Taken before the chain is moved from. Comparing it also catches filters edited in place, where
  // the chain object is still the same.
  TByteString signature = ChainRevisionText(chain.get());
  if (chain.get() != Chain.get()) {
    Chain = std::move(chain);
    Signature = std::move(signature);
    Dirty = 1;
  } else if (!(signature == Signature)) {
    Signature = std::move(signature);
    Dirty = 1;
  }
}

void TColorGradeWrapper::Update(T3DScreen* screen, uint8_t kind, TSysBitmap* lookup) {
  const bool volume = kind == fk_Color;
  // A ramp texture cannot hold a cube or the reverse, so a change of kind needs a new texture,
  // which then has to be filled.
  if (!Texture || Texture->IsVolume != volume) {
    Texture = MakeRef<TCustomColorGradeTexture>(screen, volume);
    Dirty = 1;
  }
  if (!Dirty) return;
  // The source must be set before SetFilters, which builds the table at once.
  if (lookup) Texture->SetSource(lookup);
  Texture->SetFilters(Chain.get());
  Dirty = 0;
}

void GetColorGrade(TQelObjectProps& props, std::vector<Ref<TColorGradeWrapper>>& wrappers, T3DScreen* screen,
                   TSysBitmap* lookup, TDrawMaskInfo& mask) {
  const TGroupCursor& cursor = props.Cursors[kGroupColor];
  // Without colour keys every chain counts as nil, and only a lookup can still grade.
  const bool noColorKeys = cursor.Last < 0;
  const size_t count = props.KeyFrames.size();
  if (wrappers.size() < count) wrappers.resize(count);
  auto chainOf = [&](size_t i) { return noColorKeys ? nullptr : props.KeyFrames[i]->Filters.get(); };
  for (size_t i = 0; i < count; i++) {
    TObjectFilter* chain = chainOf(i);
    // A key with nothing to grade gets no wrapper, but an existing one is still told that its
    // chain is gone.
    if (!chain && !lookup && !wrappers[i]) continue;
    if (!wrappers[i])
      wrappers[i] = MakeRef<TColorGradeWrapper>(Ref<TObjectFilter>::Share(chain));
    else
      wrappers[i]->SetChain(Ref<TObjectFilter>::Share(chain));
  }
  // Cleared first, so that each early return below leaves the object ungraded.
  mask = {};
  const int32_t prev = cursor.Prev, next = cursor.Next;
  if (prev < 0 || next < 0 || size_t(prev) >= count || size_t(next) >= count || (noColorKeys && !lookup)) return;
  // Both keys take the higher kind of the two: a channel chain beside a colour chain is baked into
  // a cube as well, so the two textures can be blended.
  const uint8_t kind = lookup ? uint8_t(fk_Color)
                              : std::max(ChainKind(chainOf(size_t(prev))), ChainKind(chainOf(size_t(next))));
  // Textures live on a screen; without one the object draws ungraded.
  if (kind < fk_Channel || !screen) return;
  for (int32_t i : {prev, next}) {
    // A key without filters still needs a table, since the blend takes two; its nil chain stands
    // for no change.
    if (!wrappers[size_t(i)]) wrappers[size_t(i)] = MakeRef<TColorGradeWrapper>(nullptr);
    wrappers[size_t(i)]->Update(screen, kind, lookup);
  }
  mask.Texture1 = wrappers[size_t(prev)]->Texture.get();
  mask.Texture2 = wrappers[size_t(next)]->Texture.get();
  mask.Param = float(cursor.Fraction);
  mask.Mode = kind == fk_Color ? 1 : 2;
}

// ---- colour management --------------------------------------------------------------------------

Ref<TSysBitmap> GetOutputColorLattice(bool slot, TColorProfile* profile) {
  // Held while the lattice is built, so two threads asking for the same slot do not both build it.
  std::lock_guard<std::mutex> lock(LatticeLock);
  TLatticeSlot& s = LatticeSlots[slot ? 1 : 0];
  const bool managed = !ColorManagementDisabled.load();
  if (!managed)
    profile = nullptr;
  else if (!profile)
    profile = GetOutputColorProfile();
  // The empty name stands for no profile, so switching colour management off also replaces a
  // managed lattice.
  const UString name = profile ? profile->Name : UString();
  if (s.Lattice && s.ProfileName == name) return s.Lattice;
  Ref<TSysBitmap> lattice = CreateSysBitmap(kLatticeSteps, kLatticeRows, pfA8R8G8B8);
  FillLattice32(*lattice);
  if (profile && managed)
    if (Ref<TColorTransform> transform = CreateColorTransform(nullptr, profile)) transform->Apply(lattice.get());
  s.Lattice = std::move(lattice);
  s.ProfileName = name;
  return s.Lattice;
}

void ColorGradeDone() {
  std::lock_guard<std::mutex> lock(LatticeLock);
  // Callers that still hold a lattice keep it alive through their own reference.
  for (TLatticeSlot& s : LatticeSlots) s = TLatticeSlot{};
}

}  // namespace qel
