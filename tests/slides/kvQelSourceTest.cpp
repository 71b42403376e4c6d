/*
 * Opens show descriptions as TQelSource objects and checks what the source derives from them:
 * slide times, ids, transitions, default effects, playback options and the cut slide count. Shows
 * come either from folders of test data or from text inside a test, and both ways go through the
 * fixture, which owns the accessor and the description handed to the source. Time queries are
 * checked against hand-worked tables and against a plain linear walk over the slide records. Slide
 * indexes run on from pass to pass, so in a show of three slides index 4 is the second slide of
 * the second pass. The last tests need no source and work on the parsed tree directly.
 */
#include "slides/kvQelSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/ScopedHook.h"
#include "foundation/IniTestSupport.h"
#include "foundation/zuFileUtils.h"
#include "slides/kvQelShowTree.h"
#include "slides/kvSlideTimes.h"

using namespace qel;

namespace {

// Turns UTF-16 text into bytes that a failure message can print.
std::string Utf8(const UString& text) { return std::string(TByteString::FromUnicode(text).View()); }

// Holds the accessor and the latest description for one test. Each open helper replaces the
// description, so after a second call the fixture no longer refers to the first show's tree.
class ShowSourceTest : public testing::Test {
 protected:
  // A show folder of tests/data/shows, read as the player reads "Project.qel".
  Ref<TQelSource> OpenFolder(const std::string& folder) {
    description = MakeRef<TIniFile>();
    const std::string path = std::string(QEL_TEST_DATA) + "/shows/" + folder + "/Project.qel";
    // A failed load is recorded with its path but does not stop the helper, because the fatal
    // ASSERT macros cannot be used in a function that returns a value. The constructor may then
    // throw as well, so the load failure is the one to read first.
    EXPECT_TRUE(description->LoadFromFile(TByteString(path).ToUnicode())) << path;
    return MakeRef<TQelSource>(accessor.get(), description.get());
  }
  // Takes the description from memory, so a test can show the few keys it depends on next to its
  // expectations.
  Ref<TQelSource> OpenText(std::string_view text) {
    description = qeltest::ParseIni(text);
    return MakeRef<TQelSource>(accessor.get(), description.get());
  }

  // Declared before the accessor, whose initializer uses it; members are initialized in
  // declaration order.
  Ref<TRealFileSource> files = MakeRef<TRealFileSource>();
  Ref<TFileAccessor> accessor = MakeRef<TFileAccessor>(files.get());
  Ref<TIniFile> description;
};

// Expected record of one slide in milliseconds, in the order the tables below list it: start,
// finish, fade in, fade out.
struct Times {
  double start, finish, in, out;
};

// Checks the record and the pass number that GetSlideTime returns. The doubles are compared
// exactly because the expected times are whole milliseconds, which a double holds without
// rounding.
void ExpectRecord(const TQelSource& source, int32_t index, Times expected, int32_t loop) {
  TSlideTime r;
  EXPECT_EQ(GetSlideTime(source, index, r), loop) << "slide " << index;
  EXPECT_EQ(r.Start, expected.start) << "slide " << index;
  EXPECT_EQ(r.Finish, expected.finish) << "slide " << index;
  EXPECT_EQ(r.EffectIn, expected.in) << "slide " << index;
  EXPECT_EQ(r.EffectOut, expected.out) << "slide " << index;
}

TEST_F(ShowSourceTest, RepeatingShowTimesItsSlidesAndPasses) {
  Ref<TQelSource> show = OpenFolder("fades-repeat");
  EXPECT_EQ(show->SlideCount, 3);
  EXPECT_EQ(show->RepeatMode, 0);
  EXPECT_EQ(show->TotalLength, 9000);
  ASSERT_EQ(show->SlideTimes.size(), 3u);
  EXPECT_EQ(show->SlideTimes[0].SlideId, u"intro");
  EXPECT_EQ(show->SlideTimes[1].SlideId, u"Sea");     // the picture's name without folder and extension
  EXPECT_EQ(show->SlideTimes[2].SlideId, u"photos");  // a trailing separator ignored
  // An index is pass * 3 + slide, and each pass adds 9000 ms: index 4 is slide 1 of pass 1, so it
  // starts at 9000 + 3000 = 12000. Index -1 stands for the time before the show and already
  // carries the 1000 ms fade into slide 0. Index -2 and the lower one tested share a single
  // record, and all negative indexes report pass -1.
  const struct {
    int32_t index;
    Times times;
    int32_t loop;
  } cases[] = {
      {0, {0, 3000, 1000, 1000}, 0},
      {1, {3000, 6000, 1000, 1000}, 0},
      {2, {6000, 9000, 1000, 1000}, 0},  // the last slide fades into the first of the next pass
      {4, {12000, 15000, 1000, 1000}, 1},
      {3 * 1000 + 2, {9000.0 * 1000 + 6000, 9000.0 * 1000 + 9000, 1000, 1000}, 1000},
      {-1, {-1073741823, 0, 0, 1000}, -1},
      {-2, {-2147483647, -1073741823, 0, 0}, -1},
      {-50, {-2147483647, -1073741823, 0, 0}, -1},
  };
  for (const auto& c : cases) ExpectRecord(*show, c.index, c.times, c.loop);
}

// The walk every time query stands for: the first index from -1 up whose record holds t.
int32_t WalkToTime(const TQelSource& source, double t) {
  // Needs a t no earlier than the start of record -1. For an earlier time no record would match,
  // and the loop has no other way out.
  TSlideTime r;
  for (int32_t i = -1;; i++) {
    GetSlideTime(source, i, r);
    // Both ends count as inside, so a time shared by two slides belongs to the earlier one: 3000
    // gives slide 0 and 3000.5 gives slide 1.
    if (r.Start <= t && t <= r.Finish) return i;
  }
}

TEST_F(ShowSourceTest, SlideAtTimeFindsTheSlideOfAnyPass) {
  Ref<TQelSource> show = OpenFolder("fades-repeat");
  // For 1e10, 1111111 full passes of 9000 ms end at 9999999000, which leaves 1000 ms, inside slide
  // 0 of that pass: 1111111 * 3 = 3333333. Adding 2000 reaches that slide's finish, which still
  // belongs to it, and half a millisecond more moves on. -3e9 lies before even the start of record
  // -1 and is still answered with -1.
  const struct {
    double t;
    int32_t slide;
  } cases[] = {
      {3000, 0},      {3000.5, 1}, {-5, -1},      {0, -1},       {0.001, 0},     {9000, 2},
      {9000.5, 3},    {18000, 5},  {18000.001, 6}, {-1073741823, -1}, {-3e9, -1},
      {1e10, 3333333}, {1e10 + 2000, 3333333}, {1e10 + 2000.5, 3333334},
  };
  for (const auto& c : cases) EXPECT_EQ(SlideAtTime(*show, c.t), c.slide) << c.t;
  // Every point, every midpoint and a spread of times of the first passes agree with the walk.
  for (double t = -1000; t <= 40000; t += 250) {
    // Steps of 250 land on the slide borders and the midpoints, through four full passes and part
    // of a fifth. The offset of 0.125 is exact in binary, so the second check tests times just
    // past a border without rounding.
    EXPECT_EQ(SlideAtTime(*show, t), WalkToTime(*show, t)) << t;
    EXPECT_EQ(SlideAtTime(*show, t + 0.125), WalkToTime(*show, t + 0.125)) << t + 0.125;
  }
}

TEST_F(ShowSourceTest, ZeroLengthSlidesShareTheirPoint) {
  // Slides 2 and 3 both start and finish at 1000. The walk stops at the first match, so 1000 gives
  // index 0 and 1000.5 jumps to index 3. In the next pass, which starts at 2500, the shared point
  // is 3500: it gives index 4, and 3500.5 gives index 7.
  Ref<TQelSource> show = OpenText(
      "[Main]\n[Times]\nopt_slidescount=4\nopt_synchpos1=1000\nopt_synchpos2=1000\nopt_synchpos3=1000\n"
      "opt_synchpos4=2500\n");
  for (double t : {999.0, 1000.0, 1000.5, 2500.0, 3500.0, 3500.5, 5000.0, 5000.25})
    EXPECT_EQ(SlideAtTime(*show, t), WalkToTime(*show, t)) << t;
}

TEST_F(ShowSourceTest, SlideIdsFallBackToTheMainPicture) {
  // Slide 1 has pictures with index 2, 1 and 1, plus one with index 0 below a key point, which
  // does not compete. Nesting in a frame makes no difference. Both kinds of slash end the folder
  // part, and just the last extension is dropped, so the dot in Second.Take stays.
  Ref<TQelSource> show = OpenText(R"([Main]
[Times]
opt_slidescount=2
opt_synchpos1=1000
opt_synchpos2=2000
[Slide1]
object Container: Root
  object a: Image
    ImageIndex=2
    ImageName=c:\pics\later.jpg
  end
  object f: Frame
    object b: Image
      ImageIndex=1
      ImageName=first.jpg
    end
    object c: Image
      ImageIndex=1
      ImageName=d:/shots/Second.Take.png
    end
    object kp: KeyPoint
      object hidden: Image
        ImageIndex=0
        ImageName=never.jpg
      end
    end
  end
end
[Slide2]
object Container: Root
  object v: Video
    ImageIndex=5
    FileName=clips\Movie.mp4
  end
end
)");
  EXPECT_EQ(show->SlideTimes[0].SlideId, u"Second.Take");  // the last of the smallest index
  // A video takes part by its FileName, where a picture uses ImageName.
  EXPECT_EQ(show->SlideTimes[1].SlideId, u"Movie");
}

TEST_F(ShowSourceTest, StoppingShowWithCutsAndALongTransition) {
  Ref<TQelSource> show = OpenFolder("cuts-stop");
  EXPECT_EQ(show->RepeatMode, 2);
  // The fade out keeps the full 5000 ms of the next slide's transition, although this slide lasts
  // 3000 ms.
  ExpectRecord(*show, 0, {0, 3000, 0, 5000}, 0);
  ExpectRecord(*show, 1, {3000, 6000, 3000, 0}, 0);  // the 5 s transition cut to the slide
  ExpectRecord(*show, 2, {6000, 9000, 0, 0}, 0);     // nothing follows a show that stops
  EXPECT_EQ(show->GetEffectTime(3), 0);

  // Preset to values the call should not return, so the check for 0 proves that duration is
  // written even when there is no effect.
  double duration = -1;
  float border = -1;
  EXPECT_EQ(show->GetSlideEffect(0, duration, border), nullptr);
  EXPECT_EQ(duration, 0);
  Ref<TQelEffect> fade = show->GetSlideEffect(1, duration, border);
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->EffectType, kEffectDissolve);
  // The effect reports its own full length; the limit of 3000 ms applies to the slide's time
  // record.
  EXPECT_EQ(duration, 5000);
  EXPECT_EQ(border, 0);
  EXPECT_EQ(show->GetSlideEffect(4, duration, border)->EffectType, kEffectDissolve);  // the second pass
}

TEST_F(ShowSourceTest, EndActionsAndProgramsOfSlides) {
  Ref<TQelSource> repeat = OpenFolder("fades-repeat");
  Ref<TQelSource> manual = OpenFolder("cuts-stop");
  // The loop length is finish minus start minus the fade: 3000 for the last row, where slide 2 has
  // no fades. The index is not folded back into the first pass: 5 would be slide 2 again, yet it
  // gives None instead of that slide's Timer.
  const struct {
    TQelSource* show;
    int32_t index;
    bool result;
    TEndAction action;
    double loopLength;
  } cases[] = {
      {repeat.get(), 0, true, TEndAction::Loop, 2000},  // "LOOP": 3000 - 0 - 1000
      {repeat.get(), 1, true, TEndAction::Pause, 0},
      {repeat.get(), 2, false, TEndAction::Timer, 0},
      {repeat.get(), 5, false, TEndAction::None, 0},   // no section of that number
      {manual.get(), 0, true, TEndAction::Pause, 0},   // a manual show pauses where a slide says nothing
      {manual.get(), 2, true, TEndAction::Loop, 3000},
  };
  for (const auto& c : cases) {
    double loopLength = -1;
    TEndAction action{};
    EXPECT_EQ(GetEndAction(*c.show, c.index, loopLength, action), c.result) << c.index;
    EXPECT_EQ(action, c.action) << c.index;
    EXPECT_EQ(loopLength, c.loopLength) << c.index;
  }
  UString program = u"unchanged";
  EXPECT_TRUE(GetRunAppFile(*repeat, 1, program));
  EXPECT_EQ(program, u"notes.txt");
  EXPECT_FALSE(GetRunAppFile(*repeat, 2, program));  // "RunAppFN" without "Pers_RunApp"
  EXPECT_FALSE(GetRunAppFile(*manual, 0, program));
}

TEST_F(ShowSourceTest, UnplayableShowsAreRefusedWithAMessage) {
  const struct {
    const char* folder;
    const char* message;
  } cases[] = {
      {"no-slides", "The show has no slides."},
      {"no-length", "The show's slides have no length"},
      {"time-goes-back", "Incorrect time: slide 2 is timed at 2000 ms, before the 3000 ms of the slide before it."},
  };
  for (const auto& c : cases) {
    // Caught by hand instead of with EXPECT_THROW, because the message has to be checked as well.
    // It is matched as a part of the text, so wording around it may differ.
    try {
      OpenFolder(c.folder);
      ADD_FAILURE() << c.folder << " was opened";
    } catch (const EQelSourceError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.folder << ": " << e.what();
    }
  }
  EXPECT_THROW(OpenText("[Main]\nopt_repeat=stop\n"), EQelSourceError);  // no "Times" at all
  // Has to follow a call that set the description: the null accessor is then the one bad argument.
  // It is reported as a failed assertion, not as an unplayable show.
  EXPECT_THROW(MakeRef<TQelSource>(nullptr, description.get()), EAssertionFailed);
}

TEST_F(ShowSourceTest, PlaybackOptionsOfMain) {
  // One slide with a length, the least that lets a show open, so each text below can concentrate
  // on its Main keys.
  constexpr std::string_view kTimes = "[Times]\nopt_slidescount=1\nopt_synchpos1=100\n";
  Ref<TQelSource> plain = OpenText(std::string("[Main]\nopt_repeat=Close\nopt_scr_hidercolor=255\n"
                                               "opt_scr_unsharpamount=0.5\nopt_motion_blur_frames=3\n"
                                               "opt_motion_blur_fade=40\nopt_pausewheninactive=0\n") +
                                   std::string(kTimes));
  EXPECT_EQ(plain->RepeatMode, 1);
  EXPECT_EQ(plain->HiderColor, MakeFColor(255, 0, 0));
  EXPECT_EQ(plain->UnsharpAmount, 0.5f);
  EXPECT_EQ(plain->MotionBlurFrames, 3);
  EXPECT_EQ(plain->MotionBlurFade, 40);
  EXPECT_FALSE(plain->PauseWhenInactive);
  EXPECT_FALSE(plain->ScreenSaver);
  // The text sets neither this key nor the width, and the fallback here is empty, so both values
  // must have been put into the section itself while the show was opened.
  EXPECT_EQ(TIniList::ReadString(plain->MainSection, u"opt_ssaver", u""), u"0");
  EXPECT_EQ(TIniList::ReadString(plain->MainSection, u"opt_scr_width", u""), u"1920");

  Ref<TQelSource> odd = OpenText(std::string("[Main]\nopt_repeat=bogus\nopt_pausewheninactive=yes\n") + std::string(kTimes));
  EXPECT_EQ(odd->RepeatMode, 0);
  EXPECT_TRUE(odd->PauseWhenInactive);

  // The program's name decides about screen saver mode, with the extension matched regardless of
  // case. The hook has to be in place before the show is opened, and the two shows above are
  // opened without it.
  qeltest::ScopedHook<UString> exe(ExeName, u"/opt/show/Player.SCR");
  Ref<TQelSource> saver = OpenText(std::string("[Main]\nopt_repeat=stop\nopt_scr_full=0\n") + std::string(kTimes));
  EXPECT_TRUE(saver->ScreenSaver);
  EXPECT_EQ(saver->RepeatMode, 0);
  // Screen saver mode overrides the show's own "stop" and windowed setting, and writes the results
  // back into Main for whoever reads the section later. The first pair names its type because the
  // bare braces after it have none to deduce from.
  for (auto [key, value] : {std::pair<const char16_t*, const char16_t*>{u"opt_ssaver", u"1"},
                            {u"opt_fcp", u"0"},
                            {u"opt_hidecursor", u"1"},
                            {u"opt_scr_full", u"1"},
                            {u"opt_repeat", u"repeat"}})
    EXPECT_EQ(TIniList::ReadString(saver->MainSection, key, u""), value) << Utf8(key);
}

TEST_F(ShowSourceTest, SlideCountIsCutToTheSlidesTheShowDescribes) {
  // A slide is described by a section of its own or by a timing point.
  const struct {
    // The limit is the larger of two tallies, not their sum or the highest number. In the second
    // case Slide1 and SLIDE3 make two sections and there is one timing point, so 9 becomes 2.
    // Names with a missing or non-numeric number do not count, letter case does not matter, and
    // points count in Times alone.
    const char* name;
    std::string text;
    int32_t count;
  } cases[] = {
      {"twenty million over one section", "[Times]\nopt_slidescount=20000000\nopt_synchpos1=100\n[Slide1]\n", 1},
      {"sections named Slide and a number",
       "[Times]\nopt_slidescount=9\nopt_synchpos2=100\n[Slide1]\n[SLIDE3]\n[Slide2x]\n[Slides]\n[Slide]\n", 2},
      {"timing points", "[Times]\nopt_slidescount=9\nopt_synchpos1=100\nOPT_SYNCHPOS2=200\nopt_synchpos3=300\n"
       "opt_synchposx=400\nopt_synchpos=500\n[Slide1]\n", 3},
      {"points of another section", "[Times]\nopt_slidescount=5\nopt_synchpos1=100\n[Time]\nopt_synchpos2=200\n", 1},
      {"a count within stays", "[Times]\nopt_slidescount=2\nopt_synchpos1=100\nopt_synchpos2=200\n"
       "[Slide1]\n[Slide2]\n[Slide3]\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case and before the show is opened, so the count below covers the
    // messages of this case.
    qeltest::LogCapture log;
    Ref<TQelSource> source;
    try {
      source = OpenText("[Main]\n" + c.text);
    } catch (const EQelSourceError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(source->SlideCount, c.count);
    EXPECT_EQ(source->SlideTimes.size(), size_t(c.count));
    EXPECT_EQ(IniReadInteger(description.get(), u"Times", u"opt_slidescount", 0), c.count)
        << "the other readers of the count see the cut";
    // The count was cut if the text does not ask for the expected one. The line break in the
    // search keeps a count of 2 from matching one that merely begins with 2.
    const bool cut = c.text.find("opt_slidescount=" + std::to_string(c.count) + "\n") == std::string::npos;
    EXPECT_EQ(log.Count(u"The show's slide count "), cut ? 1 : 0);
  }
}

// A catalogue whose only enabled entry (the pool takes entries by their standard index) is a sweep with two actions and two directions (four
// variants), beside a mosaic that no option enables; slides 1-4 ask for the default effect,
// slide 5 for the mosaic.
constexpr std::string_view kPoolShow = R"([Main]
object TheEffect: AnEffect
  time=800
  object sweep: hourhand
    stdidx=4
    checked=1
    action=11
    direction=100000001
  end
  object cells: mosaic
    cols=3
  end
end
[Times]
opt_slidescount=5
opt_synchpos1=1000
opt_synchpos2=2000
opt_synchpos3=3000
opt_synchpos4=4000
opt_synchpos5=5000
[Slide1]
[Slide2]
[Slide3]
[Slide4]
[Slide5]
object TheEffect: AnEffect
  ref=cells
  time=300
end
)";

TEST_F(ShowSourceTest, DefaultEffectsComeFromThePoolOneVariantAtATime) {
  Ref<TQelSource> show = OpenText(kPoolShow);
  ASSERT_EQ(show->DefaultEffects.size(), 1u);
  EXPECT_EQ(show->DefaultEffects[0]->VariantCount, 4);
  EXPECT_EQ(show->DefaultEffectTime, 800);
  show->DeterministicEffects = true;
  using F = std::vector<uint8_t>;
  // Flags 0 and 1 are the actions and flags 2 to 10 the directions, digit by digit from action=11
  // and direction=100000001. Each variant keeps one of each, and its number is action * 2 +
  // direction.
  const F variants[4] = {
      {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},  // first action, first direction
      {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1},
  };
  // The second round asks for the same slides in the same order and must get the same variants.
  for (int32_t pass = 0; pass < 2; pass++)
    for (int32_t i = 0; i < 4; i++) {
      double duration = 0;
      float border = 0;
      Ref<TQelEffect> e = show->GetSlideEffect(i, duration, border);
      ASSERT_NE(e, nullptr) << i;
      EXPECT_EQ(e->Flags, variants[i]) << i;
      EXPECT_EQ(duration, 800) << i;
      EXPECT_FLOAT_EQ(border, 0.35f) << i;  // the sweep's soft edge
    }
  // The pool's own record is never reduced.
  EXPECT_EQ(show->DefaultEffects[0]->Flags, (F{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}));

  double duration = 0;
  float border = 0;
  // The slide names the mosaic by reference, which works although the entry is not enabled for the
  // pool. Its own time of 300 replaces the default 800.
  Ref<TQelEffect> cells = show->GetSlideEffect(4, duration, border);
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(cells->IntParams, (std::vector<int32_t>{3, 1, 0, 4}));  // the seed is the slide index
  EXPECT_EQ(duration, 300);
}

TEST_F(ShowSourceTest, RandomDefaultPicksAlternateTheirVariants) {
  Ref<TQelSource> show = OpenText(kPoolShow);
  // Recovers the variant number of the table in the test above: the second action adds 2 and the
  // ninth direction adds 1.
  auto variantOf = [](const TQelEffect& e) { return (e.Flags[1] ? 2 : 0) + (e.Flags[10] ? 1 : 0); };
  int32_t previous = -1;
  for (int32_t pick = 0; pick < 12; pick++) {
    double duration = 0;
    float border = 0;
    Ref<TQelEffect> e = show->GetSlideEffect(pick % 4, duration, border);
    ASSERT_NE(e, nullptr);
    const int32_t v = variantOf(*e);
    // Successive random picks alternate between even and odd variants.
    if (previous >= 0) EXPECT_NE(v % 2, previous % 2) << pick;
    previous = v;
  }
  // One step for each of the twelve default picks; read before the mosaic is requested below.
  EXPECT_EQ(show->SequenceCounter, 12);
  double duration = 0;
  float border = 0;
  Ref<TQelEffect> cells = show->GetSlideEffect(4, duration, border);
  ASSERT_NE(cells, nullptr);
  // Without deterministic effects the seed is not the slide index, so just its range can be
  // checked.
  EXPECT_GE(cells->IntParams[3], 0);
  EXPECT_LT(cells->IntParams[3], 4096 * 4096);
}

}  // namespace

namespace {

TEST(ShowTree, VideoClipsAndTheSlidesThatStartThem) {
  Ref<TIniFile> show = qeltest::ParseIni(R"([Main]
[Times]
opt_slidescount=3
opt_synchpos1=4000
opt_synchpos2=9000
opt_synchpos3=12000
[Slide1]
object Container: Root
  object i: Image
    ImageName=pics\Scan.TIFF
    object kp: KeyPoint
      object hidden: Video
        ClipGUID={K}
      end
    end
  end
end
[Slide2]
object Container: Root
  object f: Frame
    object v: Video
      ClipGUID={abc}
    end
  end
end
)");
  // The identifiers differ in letter case from {abc} in the show, and the clip is still found.
  const UString clip = u"{ABC}", hidden = u"{K}";
  EXPECT_EQ(VideoClipStartTime(show.get(), clip), 4000);  // slide 2 starts at slide 1's point
  EXPECT_EQ(VideoClipStartTime(show.get(), hidden), -1);  // inside a key point: never found
  TIniList* first = TIniList::FindSection(show.get(), u"Slide1");
  // A null clip identifier asks for any video. The last argument decides whether a TIFF picture
  // counts as one; the video below the key point does not count either way.
  EXPECT_FALSE(ContainsVideoClip(first, nullptr, false));
  EXPECT_TRUE(ContainsVideoClip(first, nullptr, true));  // the TIFF picture
  EXPECT_TRUE(ContainsVideoClip(TIniList::FindSection(show.get(), u"Slide2"), nullptr, false));
  // A video's name comes from its clip block when the clips are given.
  Ref<TIniFile> clips = qeltest::ParseIni(
      "[Tracks]\nobject c: VideoClip\n  ClipGUID={abc}\n  FileName=clip.mp4\nend\n[S]\nobject v: Video\n"
      "  ClipGUID={ABC}\n  ImageIndex=3\n  FileName=own.mp4\nend\n");
  TIniList* tracks = TIniList::FindSection(clips.get(), u"Tracks");
  TIniList* slide = TIniList::FindSection(clips.get(), u"S");
  EXPECT_EQ(FindVideoClipNode(tracks, u"{ABC}"), TIniList::FirstObject(tracks));
  EXPECT_EQ(FirstIndexedMediaName(slide, tracks), u"clip.mp4");
  EXPECT_EQ(FirstIndexedMediaName(slide, nullptr), u"own.mp4");
  // The slide does contain the clip, but without a Times section there is no start to report.
  Ref<TIniFile> noTimes = qeltest::ParseIni("[Main]\n[Slide1]\nobject v: Video\n  ClipGUID={ABC}\nend\n");
  EXPECT_EQ(VideoClipStartTime(noTimes.get(), clip), -1);
}

TEST(ShowTree, RootContainersAndIndexedKeys) {
  // The first section has two items, a value and a picture, and no root. The second has one whose
  // class is written in lower case, which is accepted.
  Ref<TIniFile> show = qeltest::ParseIni("[Slide1]\nbstyle=1\nobject p: Image\nend\n[Slide2]\nobject r: root\nend\n");
  TIniList* bare = TIniList::FindSection(show.get(), u"Slide1");
  TIniObject* made = FindOrCreateRootContainer(*bare);
  EXPECT_EQ(TIniItem::GetName(made), u"Container");
  EXPECT_EQ(TIniList::NextObject(bare, TIniList::FirstObject(bare)), made);  // after the last block
  // A repeated call returns the block made before; the count of 3 confirms that no second one was
  // added.
  EXPECT_EQ(FindOrCreateRootContainer(*bare), made);
  EXPECT_EQ(bare->Count(), 3);
  TIniList* rooted = TIniList::FindSection(show.get(), u"Slide2");
  EXPECT_EQ(FindOrCreateRootContainer(*rooted), TIniList::FirstObject(rooted));

  EXPECT_EQ(MakeIndexedKey(u"a:b", 3), u"3:a:b");
  // Undoes MakeIndexedKey. Cutting at the first colon keeps the colons of the key itself, and text
  // without a colon comes back whole.
  EXPECT_EQ(AfterFirstColon(u"3:a:b"), u"a:b");
  EXPECT_EQ(AfterFirstColon(u"plain"), u"plain");
  EXPECT_EQ(AfterFirstColon(u"3:"), u"");
}

}  // namespace
