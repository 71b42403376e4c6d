/*
 * Plays a slide of its own as the transition between two others. CreateSlideTransition builds that
 * slide with a separate producer and wraps both in a filter. SetSlides gives the slide its
 * background, SetProgress moves it along its time span, and AttachEffecter lends the runner's
 * target textures to its marked pictures until DetachEffecter takes them off. SetProgress also
 * stores the progress that SetSlides reads when one background turns into the other.
 */
#include "slides/QelSlideEffect.h"

#include <cmath>

#include "effects/kvTransitionFactory.h"
#include "foundation/zuExceptions.h"
#include "slides/kvQelImage.h"
#include "slides/kvQelSource.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "QelSlideEffect";

// Every picture of the tree that stands for an effect buffer, depth first.
template <class Visit>
void ForEachBufferPicture(TQelObject* object, Visit visit) {
  if (!object) return;
  // Pictures without an Image are passed over here because the visitors use Image without a check.
  if (auto* image = As<TQelImage>(object); image && image->Image && image->ReplaceWithEffectBuffer > 0)
    visit(*image);
  for (TQelObject* child : object->Children) ForEachBufferPicture(child, visit);
}
}  // namespace

TRealSlideFilter::TRealSlideFilter(TIniList* section) {
  TransparentBg = TIniItem::GetBool(TIniList::FindKey(section, u"TransparentBg"), false);
  CustomEffBg = TIniItem::GetInt(TIniList::FindKey(section, u"CustomEffBg"), 0);
}

void TRealSlideFilter::Dispose() {
  EffectSlide.reset();
  EffectProducer.reset();
  inherited::Dispose();
}

TQelSlide* TRealSlideFilter::Slide() const { return As<TQelSlide>(EffectSlide.get()); }

void TRealSlideFilter::DrawDone() {
  if (EffectSlide) EffectSlide->DrawDone();
}

void TRealSlideFilter::AttachEffecter(TCustomD3DEffecter* runner) {
  if (!runner) return;
  ForEachBufferPicture(Slide(), [runner](TQelImage& image) {
    // The runner is asked for targets 0 and 1; a higher mark gets no texture.
    if (image.ReplaceWithEffectBuffer > 2) return;
    if (TRenderTargetTexture* t = runner->GetSlideTarget(image.ReplaceWithEffectBuffer - 1))
      image.Image->GetTags()->Add(t);
  });
}

void TRealSlideFilter::DetachEffecter() {
  ForEachBufferPicture(Slide(), [](TQelImage& image) {
    TList* tags = image.Image->GetTags();
    int32_t index;
    // The tag list owns what it holds; the texture is the runner's, so it is taken off unreleased.
    if (tags->FindByClass<TCustomTexture>(index)) tags->Delete(index);
  });
}

void TRealSlideFilter::Prepare(T3DDrawer* drawer) {
  if (TQelSlide* slide = Slide()) slide->PreloadTextures(drawer);
}

void TRealSlideFilter::SetProgress(float progress) {
  TQelSlide* slide = Slide();
  QEL_ASSERT(slide, "");
  // With BeginTime 2 and EndTime 6, progress 0.25 updates the slide at time 3.
  slide->UpdateAll(slide->BeginTime + double(progress) * (slide->EndTime - slide->BeginTime), true);
  SlideProgress = progress;
}

void TRealSlideFilter::SetSlides(TDrawItem* outgoing, TDrawItem* incoming) {
  TQelSlide* from = As<TQelSlide>(outgoing);
  TQelSlide* to = As<TQelSlide>(incoming);
  TQelSlide* slide = Slide();
  QEL_ASSERT(from && to && slide, "");
  // Through the setters: the effect slide then knows when its background changed.
  auto takeBackground = [slide](const TSlideBackground& b) {
    slide->SetBackgroundPicture(b.Picture);
    slide->SetBackgroundSize(b.Size);
    slide->SetBackgroundColor1(b.Color1);
    slide->SetBackgroundColor2(b.Color2);
    slide->SetBackgroundStyle(b.Style);
  };
  switch (CustomEffBg) {
    case 1:
    case 2: {
      TQelSlide* source = CustomEffBg == 1 ? from : to;
      takeBackground(source->BackgroundA);
      slide->SetBackgroundObjects(source, nullptr);
      break;
    }
    case 3: {
      takeBackground(from->BackgroundA);
      const TSlideBackground& b = to->BackgroundA;
      // The blend uses the progress last stored by SetProgress, or 0 before the first call.
      slide->SetBackgroundB(SlideProgress, b.Style, b.Color1, b.Color2, b.Picture, b.Size);
      slide->SetBackgroundObjects(from, to);
      break;
    }
    // With another CustomEffBg the effect slide keeps the background it was built with.
    default: break;
  }
}

Ref<TDrawFilter> CreateSlideTransition(TRefObject* host, TIniList* section) {
  if (!section) return MakeRef<TAlphaFilter>();
  TQelSlide* slide = As<TQelSlide>(host);
  QEL_ASSERT(slide, "");
  TSlideProducer* hostProducer = As<TSlideProducer>(slide->Creator);
  QEL_ASSERT(hostProducer, "");
  // A producer of its own, with a host of its own: building the effect slide then changes
  // nothing the show's slides are read or drawn through.
  Ref<TSlideProducer> producer = MakeRef<TSlideProducer>(hostProducer->Source.get(), nullptr, nullptr);
  producer->SetScreenSize(ReadDesignSize(section));
  // ScaleX and ScaleY are percentages: a view 1920 wide at scale 50 gives 960. The product goes in
  // with scale 100, so the host's scale is not applied a second time.
  const TPoint view = hostProducer->ViewSize;
  producer->SetViewSize({int32_t(std::nearbyint(hostProducer->ScaleX * view.X * 0.01)),
                         int32_t(std::nearbyint(hostProducer->ScaleY * view.Y * 0.01))},
                        100, 100, hostProducer->GetModeFlag());
  Ref<TQelSlide> effectSlide = producer->CreateEffectSlide(section);
  effectSlide->InEffect = 1;
  Ref<TRealSlideFilter> filter = MakeRef<TRealSlideFilter>(section);
  // The filter takes over both references, and its Dispose lets the slide go before the producer
  // that made it.
  filter->EffectSlide = std::move(effectSlide);
  filter->EffectProducer = std::move(producer);
  return filter;
}

void SlideEffectInit() { SlideTransitionHook = &CreateSlideTransition; }

void SlideEffectDone() {
  // A hook that someone else has installed since is left in place.
  if (SlideTransitionHook == &CreateSlideTransition) SlideTransitionHook = nullptr;
}

}  // namespace qel
