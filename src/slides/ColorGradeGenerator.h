// Colour-grade tables and their textures: the renderer recolours an object by looking each pixel
// up in a table built from its key frame's filter chain (or a prepared table), either a 256 x 16
// ramp (channel-wise changes; every row a copy of row 0) or a 32 x 32 x 32 lattice (colour-mixing
// changes), laid out as a 32 x 1,024 bitmap whose row b * 32 + g holds red along x. Also the
// wrapper that keeps one key frame's texture in step with its chain, and the process-wide cache
// of colour-management lattices for the output profile.
//
// Thread rules: tables may be filled on any thread; textures are made and filled on the thread
// that draws (under the Direct3D lock, like every texture); the lattice cache has its own lock.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"
#include "imaging/kvColorProfile.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/DrawManager3D3.h"
#include "slides/kvQelObjectFilters.h"

namespace qel {

class TQelObjectProps;

constexpr int32_t kLatticeSteps = 32;
constexpr int32_t kRampWidth = 256, kRampRows = 16;
// The lattice value of step i: 0, 8, 16, ... 247, 255.
constexpr uint8_t LatticeStep(int32_t i) { return uint8_t(8 * i + i / 4); }

// The identity tables, into bitmaps of the sizes above (24- or 32-bit; a bitmap of another size or
// format is left as it is).
void FillLattice24(TSysBitmap& bitmap);
void FillLattice32(TSysBitmap& bitmap);
// Whether a 32 x 1,024 lattice is FillLattice32's: a colour table that changes nothing.
bool IsIdentityLattice(const TSysBitmap& lattice);
void FillRamp(TSysBitmap& bitmap);
// The table a chain makes: the source copied in, or the identity, then the chain run over it.
void BuildGradeTable(TSysBitmap& table, bool isVolume, TObjectFilter* chain, const TBitmap* source);

// The device texture of one chain: a volume texture for the lattice, a 2D one for the ramp.
class TCustomColorGradeTexture : public TCustomTexture {
  QEL_CLASS(TCustomColorGradeTexture, TCustomTexture)
  TCustomColorGradeTexture(T3DScreen* screen, bool isVolume);

  // Keeps the chain (not owned) and rebuilds the device texture at once.
  void SetFilters(TObjectFilter* chain);
  // A prepared table uploaded instead of the identity: handed over, or lent.
  void SetSource(Ref<TSysBitmap> source) { Source = std::move(source); }
  void SetSource(TSysBitmap* source) { Source = source; }

  // Made and filled on first use; nil while the screen cannot render.
  T3DTexture* GetTexture() override;
  void Paint(TSysBitmap* target) override { (void)target; }

  RefOrBorrow<TSysBitmap> Source;
  bool IsVolume;
  TObjectFilter* Filters = nullptr;  // not owned: the wrapper holds the chain
};

// One key frame's grade texture, rebuilt only when its chain or the chain's revision text
// changes, or the grade switches between lattice and ramp.
class TColorGradeWrapper : public TRefObject {
  QEL_CLASS(TColorGradeWrapper, TRefObject)
  explicit TColorGradeWrapper(Ref<TObjectFilter> chain);

  void SetChain(Ref<TObjectFilter> chain);
  // kind: 2 ramp, 3 lattice. A lookup is a prepared table (lent).
  void Update(T3DScreen* screen, uint8_t kind, TSysBitmap* lookup);

  Ref<TCustomColorGradeTexture> Texture;
  TByteString Signature;
  Ref<TObjectFilter> Chain;
  uint8_t Dirty = 1;

 protected:
  void Dispose() override;
};

// The grade an object hands the drawing manager: the tables of the key frames around the Color
// group's time and the fraction between them. wrappers grows to the number of key frames; lookup
// is an image's colour-management table (nil for none). A mode of 0 draws ungraded.
void GetColorGrade(TQelObjectProps& props, std::vector<Ref<TColorGradeWrapper>>& wrappers, T3DScreen* screen,
                   TSysBitmap* lookup, TDrawMaskInfo& mask);

// The colour-management lattice (32 x 1,024, 32-bit, read-only) for a profile (nil: the output
// profile), kept in slot 0 or 1 (slot) until another profile is asked for there. The caller gets
// a reference of its own, so a lattice replaced by another thread stays valid while it is used.
Ref<TSysBitmap> GetOutputColorLattice(bool slot, TColorProfile* profile);

void ColorGradeDone();

}  // namespace qel
