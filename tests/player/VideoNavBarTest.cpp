/*
 * Drives a video navigation bar with hand-placed mouse events and checks what it reports through
 * its callbacks, how it lays itself out and what it paints. The VideoBar fixture owns a bar and a
 * log; the bar's requests (toggle, seek, click, volume) reach the log as strings, and Take hands
 * them over and empties it, so an assertion sees just what came since the previous Take. Expected
 * pixel positions are computed from the fixture skin's sizes at scale 1. Tests that need another
 * skin or scale build the bar by hand in the same order: attach, load, width, scale.
 */
#include "player/VideoNavBar.h"

#include <gtest/gtest.h>

#include "app/kvKeyInput.h"
#include "foundation/IniTestSupport.h"
#include "foundation/zuExceptions.h"
#include "player/NavBar2.h"
#include "player/NavBarTestSupport.h"

namespace {

using namespace qel;
using namespace navbartest;

// The fixture skin at scale 1 in a bar 800 wide with backward and forward: buttons 24, digits
// 10 x 16, volume 60, slider 12 x 20, bar 40 high.
constexpr int32_t kWidth = 800, kTrackLeft = 8 + 8 + 3 * 24, kVolumeRight = 800 - 10, kVolumeLeft = 800 - 70;
// Counted back from the right edge: the volume control starts at 800 - 70 = 730, and 6 + 24 + 6
// for the sound button and its gaps puts the end of the digits at 694. The sound button then
// covers 700 to 724.
constexpr int32_t kDigitsRight = kVolumeLeft - 6 - 24 - 6, kSoundLeft = kDigitsRight + 6;
// Half the bar height of 40, so presses at the default y land on the buttons and the track alike.
constexpr int32_t kMid = 20;

// On this fixture a dot reaches the helpers and the log, while an arrow goes through to the bar
// itself.
struct VideoBar {
  Ref<TVideoNavBar> Bar = MakeRef<TVideoNavBar>();
  TBarLog Log;

  explicit VideoBar(double duration, int32_t width = kWidth, bool withExit = false,
                    Ref<TIniFile> skin = LoadSkin("video.ini")) {
    // Set before Attach so that the bar finds the right duration whenever it first asks.
    Log.Duration = duration;
    // Has to precede Load, which throws when the bar has no LoadImage callback.
    Log.Attach(*Bar, withExit);
    Bar->Load(skin.get(), Utf8ToU(kSkinFolder));
    Bar->SetWidth(width);
    Bar->SetScale(1);
    // These two plus play/pause are the three 24-pixel buttons counted in kTrackLeft; another
    // number of buttons would move the track away from the constants.
    Bar->SetButtons(std::vector<int32_t>{0, 1});
    Bar->SetPosition(0);
    Bar->SetVolume(0.5);
  }
  TVideoNavBar* operator->() { return Bar.get(); }
  void Press(int32_t x, int32_t y = kMid) { Bar->MouseEvent(1, kShiftLeft, x, y, nmk_Down); }
  void Move(int32_t x, int32_t y = kMid) { Bar->MouseEvent(1, kShiftLeft, x, y, nmk_Move); }
  void Release(int32_t x, int32_t y = kMid) { Bar->MouseEvent(1, 0, x, y, nmk_Up); }
};

// The kind is matched case-sensitively: "Video" gets the skinned bar just as the empty kind does.
TEST(VideoNavBar, TheFactoryMakesTheVideoBarForItsKindAndTheSkinnedBarForAnyOther) {
  ASSERT_NE(NavBarFactory, nullptr);
  EXPECT_TRUE(NavBarFactory(u"video")->Is<TVideoNavBar>());
  EXPECT_TRUE(NavBarFactory(u"")->Is<TNavBar>());
  EXPECT_TRUE(NavBarFactory(u"Video")->Is<TNavBar>());
}

// The duration alone picks the format: at 3600000 ms or more both texts carry hours, so a position
// of 3599999 reads 00:59:59, milliseconds dropped. The space reserved follows it too: 12 cells of
// 10 pixels end the track at 694 - 120 = 574, 18 cells at 514.
TEST(VideoNavBar, TimeTextsAndTheDigitCellsTheyReserve) {
  const struct {
    double duration, position;
    const char* elapsed;
    const char* total;
    int32_t digitCells;
  } cases[] = {
      {3599000, 3599000, "59:59", "59:59", 12},
      {3600000, 3599999, "00:59:59", "01:00:00", 18},
      {3599999, 61500, "01:01", "59:59", 12},
      {360000000, 359999000, "99:59:59", "00:00:00", 18},  // hours wrap at 100
  };
  for (const auto& c : cases) {
    VideoBar bar(c.duration);
    EXPECT_EQ(UToUtf8(bar->TimeText(c.position)), c.elapsed) << c.duration;
    EXPECT_EQ(UToUtf8(bar->TimeText(bar->Duration)), c.total) << c.duration;
    EXPECT_EQ(bar->TrackRight(), kDigitsRight - 10 * c.digitCells) << c.duration;
  }
  EXPECT_EQ(VideoBar(1000)->TrackLeft(), kTrackLeft);
  EXPECT_EQ(VideoBar(1000)->SoundButtonLeft(), kSoundLeft);
}

// Volumes set from outside are not reported back, so the log holds just the two clicks. The level
// to return to is the one in force at the moment of muting, 0.7, not the fixture's 0.5.
TEST(VideoNavBar, SoundButtonMutesAndThenRestoresTheVolume) {
  VideoBar bar(60000);
  bar->SetVolume(0.7);
  bar.Press(kSoundLeft + 12);
  bar.Release(kSoundLeft + 12);
  EXPECT_EQ(bar->Volume, 0);
  bar.Press(kSoundLeft + 12);
  bar.Release(kSoundLeft + 12);
  EXPECT_EQ(bar.Log.Take(), (std::vector<std::string>{"volume 0", "volume 70"}));
  EXPECT_DOUBLE_EQ(bar->Volume, 0.7);
}

TEST(VideoNavBar, SliderDragClampsToTheTrackAndResumesOnlyAShowThatPlayed) {
  for (bool playing : {true, false}) {
    VideoBar bar(100000);
    bar.Log.Playing = playing;
    bar->SetPosition(0);
    const int32_t slider = bar->SliderCentre(0);
    // The slider is 12 wide and its centre stays half of that inside the track, so position 0 is
    // at 88 + 6 = 94.
    EXPECT_EQ(slider, kTrackLeft + 6);
    bar.Press(slider);
    bar.Move(bar->TrackRight());  // the slider's centre stops half a slider before the end
    bar->SetPosition(5000);       // the show's clock does not move a dragged slider
    // The track ends at 574, so the centre is held at 568, which stands for the full duration.
    EXPECT_EQ(bar->Position, 100000);
    bar.Move(bar->TrackRight() + 50);  // off the track: no seek
    bar.Release(bar->TrackRight() + 50);
    std::vector<std::string> expected{"seek 100000"};
    // The press pauses a playing show and the release resumes it, with the seek in between. A show
    // that was already paused gets no toggle, since one would start it.
    if (playing) expected = {"toggle", "seek 100000", "toggle"};
    EXPECT_EQ(bar.Log.Take(), expected) << playing;
    EXPECT_FALSE(bar->DraggingTrack);
    EXPECT_EQ(bar->Paused, !playing);
  }
}

TEST(VideoNavBar, PressOnTheTrackAwayFromTheSliderSeeksThereOnRelease) {
  VideoBar bar(100000);
  // The distance the slider's centre can travel: 574 - 88 - 12 = 474 pixels, from 94 to 568.
  const int32_t span = bar->TrackRight() - kTrackLeft - 12;
  const int32_t x = kTrackLeft + 6 + span / 2;
  bar.Press(x);
  EXPECT_EQ(bar.Log.Take(), std::vector<std::string>{"toggle"});
  bar.Release(x);
  // The first Take emptied the log, so this toggle is the resuming one, and it comes before the
  // seek. The target is 237 / 474 of 100000, that is 50000.
  EXPECT_EQ(bar.Log.Take(), (std::vector<std::string>{"toggle", "seek " + std::to_string(int64_t(
                                                                             double(span / 2) / span * 100000))}));
  // Off the track's band nothing seeks.
  bar.Press(x, 0);
  bar.Release(x, 0);
  EXPECT_TRUE(bar.Log.Take().empty());
}

// List buttons report their index from 0, while play/pause reports -1 and the exit image -2.
TEST(VideoNavBar, ButtonsReportTheirIndexesAndExitActsOnThePress) {
  VideoBar bar(60000, kWidth, true);
  bar.Press(8 + 12);  // play/pause
  // Checked before the release because the state flips on the press.
  EXPECT_TRUE(bar->Paused);
  bar.Release(8 + 12);
  bar.Press(8 + 24 + 12);  // backward
  bar.Release(8 + 24 + 12);
  bar.Press(8 + 48 + 12);  // forward
  bar.Release(8 + 48 + 12);
  EXPECT_EQ(bar.Log.Take(), (std::vector<std::string>{"click -1", "click 0", "click 1"}));

  // From here coordinates are taken against the exit image: (20, 20) would otherwise hit
  // play/pause, which spans x 8 to 32.
  bar.Log.UpperHalf = true;
  bar.Press(1, 1);  // the exit image's corner, outside its face
  EXPECT_TRUE(bar.Log.Take().empty());
  const int changes = bar.Log.SecondChanged;
  bar.Press(20, 20);
  EXPECT_EQ(bar.Log.Take(), std::vector<std::string>{"click -2"});
  // The press repaints the exit image exactly once.
  EXPECT_EQ(bar.Log.SecondChanged, changes + 1);
  ASSERT_NE(bar->SecondImage, nullptr);
  EXPECT_EQ(bar->SecondImage->Width, 40);
}

// Halving must end in each of three ways: the track fits (2 becomes 1), the smallest scale is
// reached (1/32 becomes 1/64), or all sizes are zero, where another halving would change nothing
// and the loop could go on for ever.
TEST(VideoNavBar, ScaleHalvingStops) {
  const struct {
    const char* what;
    std::string extraKeys;
    int32_t width;
    float scale, expected;
  } cases[] = {
      {"until the track has room", "", 600, 2, 1},
      {"at the smallest scale", "", 100, 1.0f / 32, 1.0f / 64},
      {"when no size changes", "BarSize=0,0\nTrackHeight=0\nBtnSize=0,0\nDigitSize=0,0\nVolumeControlLength=0\nLeftSpace=0\nButtonsTrackSpace=0\n"
                               "RightSpace=0\nDigitsSoundBtnSpace=0\nSoundBtnTrackSpace=0\n[Trackbar]\n",
       100, 1, 1},
  };
  for (const auto& c : cases) {
    Ref<TIniFile> skin = LoadSkin("video.ini");
    Ref<TIniFile> extra = qeltest::ParseIni("[Pixel positions]\n" + c.extraKeys);
    // Lays the extra keys over the fixture skin, section by section, replacing the values already
    // there.
    for (int32_t i = 0; i < TObjectList::GetCount(extra->Sections()); ++i) {
      TIniSection* section = TSectionList::GetSection(extra->Sections(), i);
      for (int32_t k = 0; k < section->Count(); ++k)
        if (TIniItem* key = section->Item(k); key->IsKey())
          TIniList::WriteString(TIniList::ForceSection(skin.get(), TIniItem::GetName(section)),
                                TIniItem::GetName(key), TIniItem::GetString(key));
    }
    // The [Trackbar] header has no keys for the loop above to copy; its presence in the text is
    // the signal to blank this one entry.
    if (c.extraKeys.find("[Trackbar]") != std::string::npos)
      TIniList::WriteString(TIniList::FindSection(skin.get(), u"Trackbar"), u"flnm_Polzun", u"");
    auto bar = MakeRef<TVideoNavBar>();
    TBarLog log;
    log.Attach(*bar, false);
    bar->Load(skin.get(), Utf8ToU(kSkinFolder));
    bar->SetWidth(c.width);
    bar->SetScale(c.scale);
    EXPECT_FALSE(bar->TooNarrow) << c.what;
    EXPECT_EQ(bar->Scale, c.expected) << c.what;
  }
}

TEST(VideoNavBar, ABarTooNarrowForItsTrackIgnoresEverything) {
  VideoBar bar(60000, 100);
  EXPECT_TRUE(bar->TooNarrow);
  EXPECT_EQ(bar->FirstImage, nullptr);
  bar.Press(8 + 12);
  bar.Release(8 + 12);
  bar->SetVolume(0.2);
  EXPECT_TRUE(bar.Log.Take().empty());
  // No picture was announced during the fixture's setup either, so an owner is never told to draw
  // a bar that has none.
  EXPECT_EQ(bar.Log.FirstChanged, 0);
  // A bar height of 0 in the skin cannot be scaled to a height.
  auto flat = MakeRef<TVideoNavBar>();
  TBarLog log;
  log.Attach(*flat, false);
  flat->Load(qeltest::ParseIni("[Common]\nVideoStyle=1\n").get(), u"/skin/");
  flat->SetWidth(800);
  flat->SetHeight(40);
  EXPECT_TRUE(flat->TooNarrow);
}

TEST(VideoNavBar, SkinSizesAreCappedBeforeAnythingIsAllocated) {
  Ref<TIniFile> skin = LoadSkin("video.ini");
  TIniList* pixels = TIniList::FindSection(skin.get(), u"Pixel positions");
  TIniList::WriteString(pixels, u"BtnSize", u"100000000,100000000");
  TIniList::WriteString(pixels, u"BarSize", u"2000000000,-7");
  auto bar = MakeRef<TVideoNavBar>();
  TBarLog log;
  log.Attach(*bar, false);
  bar->Load(skin.get(), Utf8ToU(kSkinFolder));
  // Oversized values drop to the limit and negative ones rise to 0, each coordinate on its own:
  // 2000000000,-7 becomes the limit and 0.
  EXPECT_EQ(bar->BtnSize, (TIntPoint{kMaxNavSkinSize, kMaxNavSkinSize}));
  EXPECT_EQ(bar->BarSize, (TIntPoint{kMaxNavSkinSize, 0}));
  // Faces are cut inside the strip picture: the first is the whole strip, the rest are empty.
  ASSERT_NE(bar->Faces[0][0].Bitmap, nullptr);
  // The strip holds seven 24-pixel faces, 168 in all. With the button width at the cap, the first
  // cut is clipped to those 168 pixels and the second starts past the end.
  EXPECT_EQ(bar->Faces[0][0].Bitmap->Width, 24 * 7);
  EXPECT_EQ(bar->Faces[0][1].Bitmap, nullptr);
  bar->SetWidth(2000000000);
  EXPECT_EQ(bar->BarWidth, kMaxNavBarExtent);
  bar->SetScale(1e9f);
  EXPECT_EQ(bar->M.bw, kMaxNavSkinSize);
  EXPECT_TRUE(bar->TooNarrow);
}

TEST(VideoNavBar, BrokenSkinFolderIsRefused) {
  auto bar = MakeRef<TVideoNavBar>();
  TBarLog log;
  log.Attach(*bar, false);
  Ref<TIniFile> skin = LoadSkin("video.ini");
  // The folder must end in a slash, presumably because file names are appended to it; here the
  // image callback is present, so the folder alone causes the throw.
  EXPECT_THROW(bar->Load(skin.get(), u"skin"), EAssertionFailed);
  bar->LoadImage = nullptr;
  // Now the folder is well formed and the missing callback is the reason.
  EXPECT_THROW(bar->Load(skin.get(), u"skin/"), EAssertionFailed);
}

TEST(VideoNavBar, PicturesOfTheBarAndItsExitImage) {
  // One duration on each side of the hour, to paint both digit layouts. A third of the way along,
  // the slider's centre is near 94 + 158 = 252 in the short layout and 94 + 138 = 232 in the long
  // one.
  for (double duration : {3599000.0, 3600000.0}) {
    VideoBar bar(duration, kWidth, true);
    bar->SetPosition(duration / 3);
    bar.Move(kSoundLeft + 12);  // the sound button lit
    const std::string name = duration < 3600000 ? "video_bar_short" : "video_bar_long";
    WriteReview(bar->FirstImage.get(), name + ".png");
    const TBitmap& image = *bar->FirstImage;
    EXPECT_EQ(image.Width, kWidth);
    EXPECT_EQ(image.Height, 40);
    // The slider's yellow at its centre, the hovered sound button's light yellow.
    const TFColorA slider = PixelAt(image, bar->SliderCentre(duration / 3), kMid);
    EXPECT_GT(slider.R, 200);
    EXPECT_LT(slider.B, 100);
    const TFColorA sound = PixelAt(image, kSoundLeft + 6, kMid);
    EXPECT_GT(sound.G, 200);
    EXPECT_GT(sound.B, 100);
    // White digits somewhere between the track and the sound button.
    bool white = false;
    // Rows 12 to 27 are the 16-pixel digit height centred on 20. One nearly white opaque pixel is
    // enough, so the check does not depend on the shape of any digit.
    for (int32_t x = bar->TrackRight() + 8; x < kDigitsRight; ++x)
      for (int32_t y = 12; y < 28; ++y) {
        const TFColorA c = PixelAt(image, x, y);
        white = white || (c.R > 230 && c.G > 230 && c.B > 230 && c.A > 230);
      }
    EXPECT_TRUE(white);
    bar.Log.UpperHalf = true;
    bar.Move(20, 20);
    WriteReview(bar->SecondImage.get(), name + "_exit.png");
  }
}

}  // namespace
