// A transition that is a slide of the show: the effect slide plays over the change of slides,
// and its pictures marked as effect buffers 1 and 2 show the outgoing and the incoming slide as
// the drawing manager rendered them this frame.
//
// Thread rules: made and prepared by whoever preloads the incoming slide (the slide loader, or
// the UI thread when the first frame comes first); timed, attached and drawn on the UI thread.
#pragma once

#include <cstdint>

#include "foundation/kvIni.h"
#include "render3d/DrawManager3D3.h"
#include "slides/kvSlideProducer.h"

namespace qel {

class TRealSlideFilter : public TSlideEffFilter {
  QEL_CLASS(TRealSlideFilter, TSlideEffFilter)

 public:
  // "TransparentBg" and "CustomEffBg" of the effect's section.
  explicit TRealSlideFilter(TIniList* section);

  // The drawing manager draws the effect slide itself; there is no geometry.
  void Draw(TEffController*) override {}
  void DrawDone() override;
  // Buffer texture 0 goes to the pictures marked 1, texture 1 to those marked 2.
  void AttachEffecter(TCustomD3DEffecter* runner) override;
  // Takes the first texture off every marked picture: one attach and one detach per frame leave
  // the pictures as they were.
  void DetachEffecter() override;
  void Prepare(T3DDrawer* drawer) override;
  // The effect slide at that fraction of its own time span.
  void SetProgress(float progress) override;
  // The backgrounds CustomEffBg asks for: 1 the outgoing slide's, 2 the incoming slide's, 3 the
  // outgoing one's turning into the incoming one's as the transition runs.
  void SetSlides(TDrawItem* outgoing, TDrawItem* incoming) override;

  TQelSlide* Slide() const;

  int32_t CustomEffBg = 0;
  float SlideProgress = 0;
  Ref<TSlideProducer> EffectProducer;

 protected:
  void Dispose() override;
};

// The filter of effect type 12: without a section a cross-fade; otherwise host must be the
// incoming slide, made by a slide producer (assertions).
Ref<TDrawFilter> CreateSlideTransition(TRefObject* host, TIniList* section);

// Installs CreateSlideTransition as the transition factory's hook, and takes it out.
void SlideEffectInit();
void SlideEffectDone();

}  // namespace qel
