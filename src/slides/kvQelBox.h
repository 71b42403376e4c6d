// The filled rectangle of a slide: a solid colour or a two-colour gradient; frames and splitters
// are boxes used as containers (a splitter is never filled).
#pragma once

#include "slides/kvQelObjects4.h"

namespace qel {

enum TBoxFillMode : uint8_t { bfm_Solid, bfm_HGradient, bfm_VGradient, bfm_TLBRGradient, bfm_TRBLGradient };

class TQelBox : public TQelObject {
  QEL_CLASS(TQelBox, TQelObject)

 public:
  using TQelObject::TQelObject;

  void ReadParams() override;
  void DrawSelf(T3DDrawer* drawer) override;
  void PreloadTextures(T3DDrawer* drawer) override;
  TFloatPoint GetSize() override { return BoxSize; }
  bool IsBoxInvisible();
  // The draw parameters of the current state.
  void FillBoxParams(TBoxDrawParams& params);
  // A new shadow when the fill's alphas, its kind or the size changed; nothing while the shadow
  // is off. A box's shadow is a plain rectangle shared by every box of its proportion.
  void UpdateBoxShadow();

  TFloatPoint BoxSize{0, 0};
  Ref<TShadow> Shadow;
  uint8_t FillMode = bfm_Solid;
  TFColor Color1{0, 0, 0}, Color2{0, 0, 0};
  uint8_t Alpha1 = 255, Alpha2 = 255;
  // Converted to the host's output profile, with the alphas, as A8R8G8B8.
  uint32_t DrawColor1 = 0xFF000000, DrawColor2 = 0xFF000000;
  uint8_t Antialiased = 0;
  TBoxDrawParams BoxParams;

 protected:
  void Dispose() override;
};

// Registers the box for frames, boxes and splitters with the object factory.
void QelBoxInit();

}  // namespace qel
