// The view port: one group of objects (the content) seen through another (the stencil), either
// masked by the stencil's brightness or displaced by the stencil read as a normal map. The
// drawing manager renders both off screen and combines them.
//
// Thread rules: those of every slide object.
#pragma once

#include <cstdint>

#include "slides/kvQelObjects4.h"

namespace qel {

// The group whose drawing is the mask. Its colours are never converted to the screen's profile:
// a mask means the numbers the show wrote.
class TQelMaskStencil : public TQelObject {
  QEL_CLASS(TQelMaskStencil, TQelObject)

 public:
  using TQelObject::TQelObject;

  TQelSlideHost* GetHost() override;
  void Load(bool reuse) override;
  void ReadParams() override;
  void Draw(T3DDrawer* drawer) override;
  void UpdateLayout(bool recurse) override;
  void PreloadTextures(T3DDrawer* drawer) override;

 private:
  TQelSlideHost* Host = nullptr;  // the parent's, kept after the first ask
};

// The group that is masked.
class TQelMaskContent : public TQelObject {
  QEL_CLASS(TQelMaskContent, TQelObject)

 public:
  using TQelObject::TQelObject;

  void ReadParams() override;
};

class TQelViewPort : public TQelObject {
  QEL_CLASS(TQelViewPort, TQelObject)

 public:
  using TQelObject::TQelObject;

  void InitDefaults() override;
  void ReadParams() override;
  // Draws nothing, not even the children, unless it holds both a stencil and a content; the last
  // child of each kind is the one used.
  void Draw(T3DDrawer* drawer) override;
  void DrawSelf(T3DDrawer* drawer) override;

  // 0: the stencil's brightness masks the content; above 0: the stencil displaces it.
  int32_t MaskMode = 0;
  // Thousandths of the slide's height.
  double DispStrength = 100;
  // Tiled behind a content without children; nil, as the player's host owns no such picture.
  TImage* Backdrop = nullptr;
  // Found again at every draw; not owned.
  TQelMaskStencil* Stencil = nullptr;
  TQelMaskContent* Content = nullptr;
};

// Chains the factory of the three classes in front of the one installed before, and back out.
void QelViewPortInit();
void QelViewPortDone();

}  // namespace qel
