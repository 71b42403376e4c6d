// A slide of the show used as a transition, without drawing: the filter made for a custom
// effect, the effect slide's time at a progress, and the backgrounds it takes from the slides.
#include "slides/QelSlideEffect.h"

#include <gtest/gtest.h>

#include "effects/kvTransitionFactory.h"
#include "foundation/IniTestSupport.h"
#include "foundation/zuExceptions.h"
#include "slides/kvQelImage.h"

using namespace qel;

namespace {

// Red, then blue entering by the custom effect "grow", whose slide holds the two buffer pictures.
const char* kShow =
    "[Main]\nopt_scr_width=640\nopt_scr_height=360\nobject TheEffect: AnEffect\n  time=1000\n"
    "  object grow: custom\n    checked=1\n    slide_1=grow\n    TransparentBg=1\n  end\nend\n"
    "[Times]\nopt_slidescount=2\nopt_synchpos1=3000\nopt_synchpos2=6000\n"
    "[Slide1]\nbstyle=1\nbcolor=255\n[Slide2]\nbstyle=1\nbcolor=16711680\n"
    "object TheEffect: AnEffect\n  ref=grow\nend\n"
    "[effect_grow]\nCustomEffTime=2000\nbstyle=1\nbcolor=65280\nobject Container: Root\n"
    "  object old: Image\n    ReplaceWithEffectBuffer=1\n  end\n"
    "  object new: Image\n    ReplaceWithEffectBuffer=2\n  end\nend\n";

class SlideEffectTest : public testing::Test {
 protected:
  SlideEffectTest() {
    producer->CurrentTiming = MakeRef<TTiming>();
    producer->SetViewSize({640, 360}, 100, 100, false);
    outgoing = producer->ProduceSlide(0);
    incoming = producer->ProduceSlide(1);
  }

  TQelSlide* In() const { return incoming->Slide.get(); }
  TQelSlide* Out() const { return outgoing->Slide.get(); }
  Ref<TRealSlideFilter> Filter() {
    const TQelEffect* effect = In()->Transition->Effect.get();
    EXPECT_EQ(effect->EffectType, kEffectCustom);
    Ref<TDrawFilter> made = CreateSlideTransition(In(), effect->CustomSection.get());
    return Ref<TRealSlideFilter>::Share(As<TRealSlideFilter>(made.get()));
  }

  Ref<TRealFileSource> files = MakeRef<TRealFileSource>();
  Ref<TFileAccessor> accessor = MakeRef<TFileAccessor>(files.get());
  Ref<TIniFile> description = qeltest::ParseIni(kShow);
  Ref<TQelSource> source = MakeRef<TQelSource>(accessor.get(), description.get());
  Ref<TSlideProducer> producer = MakeRef<TSlideProducer>(source, nullptr, nullptr);
  Ref<TDrawContainer> outgoing, incoming;
};

TEST_F(SlideEffectTest, ACustomEffectPlaysItsSlide) {
  Ref<TRealSlideFilter> filter = Filter();
  ASSERT_TRUE(filter);
  TQelSlide* slide = filter->Slide();
  ASSERT_NE(slide, nullptr);
  EXPECT_TRUE(slide->InEffect);
  EXPECT_EQ(slide->EndTime, 2000);
  EXPECT_TRUE(filter->TransparentBg);
  EXPECT_EQ(slide->ChildCount(), 2);
  // The effect slide is as large as the show's slides; its own host, not theirs.
  EXPECT_EQ(slide->Size.X, In()->Size.X);
  EXPECT_NE(slide->Host, In()->Host);
  // The progress runs over the effect slide's own span, and the buffer pictures load as the
  // transition's buffers.
  for (auto [progress, local] : {std::pair{0.0f, 0.0}, {0.5f, 1000.0}, {1.0f, 2000.0}}) {
    filter->SetProgress(progress);
    EXPECT_EQ(slide->LocalTime, local) << progress;
  }
  auto* picture = As<TQelImage>(slide->GetChild(0));
  ASSERT_TRUE(picture && picture->Image);
  // Nothing is attached while no runner is given; detaching leaves the pictures as they are.
  filter->AttachEffecter(nullptr);
  filter->DetachEffecter();
  EXPECT_EQ(picture->Image->GetTags()->Count(), 0);
}

// Without a section a custom effect is a cross-fade; with one its host must be a produced slide.
TEST_F(SlideEffectTest, WithoutASectionACrossFadeAndOnlyProducedSlidesHostIt) {
  EXPECT_STREQ(CreateSlideTransition(In(), nullptr)->ClassName(), "TAlphaFilter");
  TIniList* section = In()->Transition->Effect->CustomSection.get();
  EXPECT_THROW(CreateSlideTransition(nullptr, section), EAssertionFailed);
  Ref<TQelSlide> loose = MakeRef<TQelSlide>(In()->Host, 1, nullptr);
  EXPECT_THROW(CreateSlideTransition(loose.get(), section), EAssertionFailed);
  // The factory reaches it through the hook the unit installs.
  Ref<TDrawFilter> made = CreateTransitionFilter(640, 360, *In()->Transition->Effect, 1, In());
  EXPECT_STREQ(made->ClassName(), "TRealSlideFilter");
}

TEST_F(SlideEffectTest, BackgroundsFollowCustomEffBg) {
  Ref<TRealSlideFilter> filter = Filter();
  ASSERT_TRUE(filter);
  TQelSlide* slide = filter->Slide();
  const TFColor own = slide->BackgroundA.Color1, red = Out()->BackgroundA.Color1, blue = In()->BackgroundA.Color1;
  ASSERT_NE(own, red);
  ASSERT_NE(red, blue);
  const struct {
    int32_t mode;
    TFColor a, b;
    float weight;
  } cases[] = {{0, own, own, 0}, {1, red, own, 0}, {2, blue, own, 0}, {3, red, blue, 0.25f}};
  for (const auto& c : cases) {
    slide->BackgroundB = slide->BackgroundA = TSlideBackground{};
    slide->BackgroundA.Color1 = slide->BackgroundB.Color1 = own;
    slide->BackgroundBWeight = 0;
    slide->Changed = 0;
    filter->CustomEffBg = c.mode;
    filter->SetProgress(0.25f);
    filter->SetSlides(Out(), In());
    EXPECT_EQ(slide->BackgroundA.Color1, c.a) << c.mode;
    EXPECT_EQ(slide->BackgroundB.Color1, c.b) << c.mode;
    EXPECT_EQ(slide->BackgroundBWeight, c.weight) << c.mode;
    // The slide knows when its background changed, and only then.
    EXPECT_EQ(slide->Changed, c.mode != 0) << c.mode;
    slide->Changed = 0;
    filter->SetSlides(Out(), In());
    EXPECT_EQ(slide->Changed, 0) << c.mode;
  }
  filter->SetProgress(0.5f);
  filter->SetSlides(Out(), In());
  EXPECT_EQ(slide->BackgroundBWeight, 0.5f);
  EXPECT_EQ(slide->Changed, 1);
  EXPECT_THROW(filter->SetSlides(nullptr, In()), EAssertionFailed);
}

// Preparing the incoming slide builds its transition's slide ahead of the first frame, and the
// record the frames use takes that filter.
TEST_F(SlideEffectTest, TheIncomingSlidePreparesItsTransition) {
  Ref<T3DDrawer> blind = MakeRef<T3DDrawer>(nullptr);
  In()->PrepareSlideTransition(blind.get());
  ASSERT_TRUE(In()->Transition->Filter);
  EXPECT_STREQ(In()->Transition->Filter->ClassName(), "TRealSlideFilter");
  TDrawFilter* made = In()->Transition->Filter.get();
  In()->PrepareSlideTransition(blind.get());
  EXPECT_EQ(In()->Transition->Filter.get(), made);
  // A slide whose transition is another kind gets none.
  ASSERT_TRUE(Out()->Transition);
  Out()->Transition->Effect = MakeRef<TQelEffect>(kEffectDissolve);
  Out()->PrepareSlideTransition(blind.get());
  EXPECT_FALSE(Out()->Transition->Filter);
}

}  // namespace
