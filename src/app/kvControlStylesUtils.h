// Pre-rendered images of control states: a generator keeps the live images it made, one per
// size, so that every control showing a state at a size shares one image; the box generator
// renders the filled, framed and rounded box of a style-sheet state. The same image answers hit
// tests, so transparent corners do not take the mouse. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvImage.h"

namespace qel {

class TDirectBitmap;
class TDrawSurface;
class TStageView;

constexpr int32_t kStageBucketCount = 64;

class TStageGenerator : public TRefObject {
  QEL_CLASS(TStageGenerator, TRefObject)
  explicit TStageGenerator(float scale) : Scale(scale) {}

  // The live view of that size with a reference for the caller, else a new one.
  Ref<TStageView> GetView(int32_t width, int32_t height);
  virtual Ref<TStageView> NewView(int32_t width, int32_t height);
  // A new image of that size, or nil when there is nothing to draw.
  virtual Ref<TImage> Render(int32_t width, int32_t height) = 0;

  float Scale;
  // Heads of the chains of live views by (width + height) mod 64; no references held.
  TStageView* Buckets[kStageBucketCount] = {};

 protected:
  // Views still held elsewhere forget their generator instead of reaching a freed one.
  void Dispose() override;

 private:
  friend class TStageView;
};

class TBoxGenerator : public TStageGenerator {
  QEL_CLASS(TBoxGenerator, TStageGenerator)
  explicit TBoxGenerator(float scale) : TStageGenerator(scale) {}

  Ref<TStageView> NewView(int32_t width, int32_t height) override;
  Ref<TImage> Render(int32_t width, int32_t height) override;

  TColor32 Fone = 0;
  TColor32 Color = 0;
  float FrameWidth = 0.0f;  // at 96 dpi
  float Radius = 0.0f;      // at 96 dpi
};

class TStageView : public TRefObject {
  QEL_CLASS(TStageView, TRefObject)
  TStageView(TStageGenerator* generator, int32_t width, int32_t height)
      : Generator(generator), Width(width), Height(height), Bounds{0, 0, width, height} {}

  // Rendered on first use; nil when the generator draws nothing.
  TImage* GetImage();
  // Nil-safe; x and y in the control's coordinates.
  static bool HitTest(TStageView* view, int32_t x, int32_t y);
  void Draw(TDrawSurface* surface, int32_t x, int32_t y, const TRect& clip);

  TStageGenerator* Generator;  // not counted
  TStageView* NextView = nullptr;
  int32_t Width, Height;
  TRect Bounds;
  Ref<TImage> Image;
  bool Rendered = false;
  bool WholeRectHit = false;

 protected:
  void Dispose() override;
};

// Blends a band of the colour over a 24-bit or premultiplied 32-bit bitmap, clipped to it;
// another pixel format is the assertion "Unsupported format".
void BlendBand(TDirectBitmap& bitmap, TRect band, TColor32 color);

// Releases the raster helper the box generators share.
void ControlStylesUtilsDone();

}  // namespace qel
