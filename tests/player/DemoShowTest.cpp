// The bundled demo show's description (demo/Project.qel) opens with the show source as the player
// opens it, with the timing, transitions and pause it is meant to show.
#include <gtest/gtest.h>

#include <set>

#include "effects/kvQelEffect.h"
#include "foundation/kvIni.h"
#include "foundation/kvJSON.h"
#include "package/kvFileAccessor.h"
#include "player/kvQelWindowPlacement.h"
#include "slides/kvQelSource.h"
#include "slides/kvSlideTimes.h"

using namespace qel;

TEST(DemoShow, OpensWithTheShowSource) {
  Ref<TIniFile> description = MakeRef<TIniFile>();
  ASSERT_TRUE(description->LoadFromFile(Utf8ToU(std::string(QEL_TEST_DATA) + "/../../demo/Project.qel")));
  Ref<TRealFileSource> files = MakeRef<TRealFileSource>();
  Ref<TFileAccessor> accessor = MakeRef<TFileAccessor>(files.get());
  Ref<TQelSource> show = MakeRef<TQelSource>(accessor.get(), description.get());

  EXPECT_EQ(IniReadInteger(description.get(), u"Main", u"minorversion", 0), 34);
  ASSERT_EQ(show->SlideCount, 7);
  EXPECT_EQ(show->TotalLength, 31000);
  EXPECT_EQ(show->RepeatMode, 2) << "stops at the end";
  // A window at the design size (shrunk to fit the screen), full screen on a double click.
  const TShowWindowOptions window = ReadShowWindowOptions(description.get());
  const TWindowRequest request = window.Request(1280, 1024);
  EXPECT_EQ(request.Mode, TWindowMode::Bordered);
  EXPECT_EQ(request.Width * 10000 + request.Height, 1920 * 10000 + 1080);
  EXPECT_TRUE(window.FullScreenControl);
  EXPECT_NE(window.HideCursor, 1);

  // The first slide names no transition: it comes in through the catalogue's, in turn, which
  // its entries' standard indexes make the ones their kinds name. A bar along the bottom.
  std::set<int32_t> firstTypes;
  for (int32_t k = 0; k < 6; ++k) {
    double duration = -1;
    float border = 0;
    Ref<TQelEffect> effect = show->GetSlideEffect(0, duration, border);
    ASSERT_TRUE(effect) << k;
    firstTypes.insert(effect->EffectType);
    EXPECT_EQ(duration, 1000) << k;
  }
  EXPECT_EQ(firstTypes, (std::set<int32_t>{kEffectDissolve, kEffectPush, kEffectGates, kEffectMosaic, kEffectShapes,
                                           kEffectFlip}));
  EXPECT_EQ(IniReadString(description.get(), u"Main", u"opt_nav_inifile", u""), u"navbar\\bar.ini");
  EXPECT_EQ(IniReadInteger(description.get(), u"Main", u"opt_newnavbuttons_count", 0), 5);

  struct Slide {
    int32_t Type;
    double Duration;
  } const slides[] = {{-1, 0},
                      {kEffectDissolve, 1000},
                      {kEffectPush, 1200},
                      {kEffectGates, 1200},
                      {kEffectMosaic, 1500},
                      {kEffectShapes, 1500},
                      {kEffectFlip, 1200}};
  for (int32_t i = 0; i < 7; ++i) {
    double duration = -1;
    float border = 0;
    Ref<TQelEffect> effect = show->GetSlideEffect(i, duration, border);
    if (slides[i].Type >= 0) EXPECT_EQ(effect ? effect->EffectType : 0, slides[i].Type) << i;
    if (effect && slides[i].Type >= 0) {
      EXPECT_EQ(effect->VariantCount, 1) << i;
      EXPECT_EQ(duration, slides[i].Duration) << i;
    }
    double loopLength = 0;
    TEndAction action = TEndAction::None;
    // Slide 4 holds at its end until the viewer goes on.
    EXPECT_EQ(GetEndAction(*show, i, loopLength, action), i == 3) << i;
    if (i == 3) {
      EXPECT_EQ(action, TEndAction::Pause);
    }
  }

  // The panel of slide 5 fades in and out by its key frames.
  TIniList* slide5 = TIniList::FindSection(description.get(), u"Slide5");
  TIniList* panel = TIniList::FindObject(TIniList::FindObject(slide5, u"Container"), u"Panel");
  ASSERT_NE(panel, nullptr);
  std::vector<int32_t> opacities;
  for (TIniObject* k = TIniList::FirstObject(panel); k; k = TIniList::NextObject(panel, k))
    opacities.push_back(TIniItem::GetInt(TIniList::FindKey(k, u"Opacity"), -1));
  EXPECT_EQ(opacities, (std::vector<int32_t>{0, 100, 100, 0}));

  // The texts of the first and last slides animate by rules of their own: a rule that does not
  // read as JSON would quietly fall back to the built-in fade.
  int32_t texts = 0;
  for (const char16_t* name : {u"Slide1", u"Slide7"}) {
    TIniList* root = TIniList::FindObject(TIniList::FindSection(description.get(), name), u"Container");
    for (TIniObject* o = TIniList::FirstObject(root); o; o = TIniList::NextObject(root, o)) {
      if (!TIniList::FindKey(o, u"TextParams")) continue;
      ++texts;
      EXPECT_NE(ParseJSON(TIniItem::GetValueBytes(TIniList::FindKey(o, u"TextParams"))), nullptr);
      EXPECT_TRUE(TIniList::ReadBool(o, u"TextTransform", false));
    }
  }
  EXPECT_EQ(texts, 3);
}
