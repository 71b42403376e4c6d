// The music options converter: tracks, items, links to slides, comments and the sound of video
// clips turned into composite descriptions.
#include "media/MusicConverterUnit.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "media/MusicTestSupport.h"

namespace qel {
namespace {

using qeltest::Block;
using qeltest::Describe;
using qeltest::Item;
using qeltest::ParseIni;
using qeltest::Track;

// Four slides starting at 0, 10 s, 42 s and 50 s; slide 3 links the item {LINK}.
const std::string kTimes =
    "[Times]\nopt_slidescount=4\nopt_synchpos1=10000\nopt_synchpos2=42000\nopt_synchpos3=50000\n"
    "[Slide3]\nLinkedAudio={LINK}{OTHER}\n";

// One row of the table below. Objects goes inside a Music block, Expected uses the notation of
// Describe, and Duration in ms is compared with MusicDuration and, when Expected is not empty,
// with the length stored in the text.
struct MusicCase {
  const char* Name;
  std::string Objects;  // inside the Music object
  std::string Expected;
  int32_t Duration;
};

// Each row takes the whole path: ini text, reader, Build, then Describe parsing MusicText back.
// Comparing the parsed items keeps the rows independent of how the description text is spelled.
TEST(MusicOptionsReader, TracksBecomeOneTimedMix) {
  // In the first row b starts at 10000 - 2000 = 8000 and ends at 18000. Envelope times count from
  // the start of their own item, so a fades over 8000 to 10000 and b over 0 to 2000. A link pins
  // an item to its slide: slide 3 starts at 42000, so a is cut from 60000 to 42000, or to 39000
  // when b has a Cross of 3000. Volumes run to 1000, so 80 becomes 800. A muted track adds no
  // length, while an item at volume 0 still moves the next one on.
  const MusicCase cases[] = {
      {"cross-fade", Track(Item("FileName=a.wav\nDuration=10000") + Item("FileName=b.wav\nDuration=10000\nCross=2000")),
       "a.wav@0+10000 {8000:1000,10000:0}; b.wav@8000+10000 {0:0,2000:1000}", 18000},
      {"pause", Track(Item("FileName=a.wav\nDuration=10000") + Item("FileName=b.wav\nDuration=5000\nCrossMode=1\nPause=3000")),
       "a.wav@0+10000; b.wav@13000+5000", 18000},
      {"linked item cuts the one before",
       Track(Item("FileName=a.wav\nDuration=60000\nStartTime=700") + Item("FileName=b.wav\nDuration=5000\nGUID={LINK}")),
       "a.wav@0+42000<700; b.wav@42000+5000", 47000},
      {"linked item cross-fades into its slide",
       Track(Item("FileName=a.wav\nDuration=60000") + Item("FileName=b.wav\nDuration=5000\nGUID={OTHER}\nCross=3000")),
       "a.wav@0+39000; b.wav@39000+5000", 44000},
      {"item without a file keeps its time and the items after it",
       Track(Item("Duration=1000") + Item("FileName=b.wav\nDuration=3000")), "b.wav@1000+3000", 4000},
      {"two tracks start together", Track(Item("FileName=a.wav\nDuration=10000")) + Track(Item("FileName=b.wav\nDuration=15000")),
       "a.wav@0+10000; b.wav@0+15000", 15000},
      {"muted track", Track("IsMute=1\n" + Item("FileName=a.wav\nDuration=10000")) + Track(Item("FileName=b.wav\nDuration=5000")),
       "b.wav@0+5000", 5000},
      {"silent item keeps its time", Track(Item("FileName=a.wav\nDuration=4000\nVolume=0") + Item("FileName=b.wav\nDuration=3000")),
       "b.wav@4000+3000", 7000},
      {"volume", Item("FileName=a.wav\nDuration=1000\nVolume=50"), "a.wav@0+1000 {0:500,1000:500}", 1000},
      {"fades", Item("FileName=a.wav\nDuration=1000\nVolume=80\nFadeIn=300\nFadeOut=200"),
       "a.wav@0+1000 {0:0,300:800,800:800,1000:0}", 1000},
      {"empty tracks and other blocks", Track("") + Track("") + Block("X", "TSomething", "Duration=9") + Track(""), "", 0},
      {"no music", "", "", 0},
  };
  for (const MusicCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The slide times and links are present in every row because the reader takes them from the
    // show given to its constructor, not from the music object passed to Build.
    Ref<TIniFile> show = ParseIni(kTimes + "[Main]\n" + Block("Music", "TMusic", c.Objects));
    auto reader = MakeRef<TMusicOptionsReader>(show.get());
    reader->Build(TIniList::FindObject(TIniList::FindSection(show.get(), u"Main"), u"Music"), {}, true);
    int32_t duration = -1;
    EXPECT_EQ(Describe(reader->MusicText, &duration), c.Expected);
    EXPECT_EQ(reader->MusicDuration, c.Duration);
    // Rows without items check MusicDuration alone, as there may be no description for Describe to
    // take a length from.
    if (!c.Expected.empty()) EXPECT_EQ(duration, c.Duration);
  }
}

TEST(MusicOptionsReader, OptionsAndSlideStarts) {
  Ref<TIniFile> show = ParseIni(
      "[Times]\nopt_slidescount=3\nopt_synchpos1=5000\nopt_synchpos2=4000\n[Slide2]\nLinkedAudio={A} {B}\n[Main]\n" +
      Block("Music", "TMusic", Block("Options", "TMusicOptions", "IsRepeat=1")));
  auto reader = MakeRef<TMusicOptionsReader>(show.get());
  // Position 2 lies before position 1 (4000 against 5000), so the third start is raised to 5000.
  // Three slides need just two positions, the first start being 0.
  EXPECT_EQ(reader->SlideStart, (std::vector<int32_t>{0, 5000, 5000})) << "starts never decrease";
  // The map gives a zero-based slide index, so a link listed in [Slide2] yields 1; the second
  // argument is what comes back for an unknown link.
  EXPECT_EQ(reader->LinkMap.GetValue("{A}", -1), 1);
  EXPECT_EQ(reader->LinkMap.GetValue("{B}", -1), -1) << "parsing stops at the blank";
  reader->Build(TIniList::FindObject(TIniList::FindSection(show.get(), u"Main"), u"Music"), {}, true);
  EXPECT_TRUE(reader->IsRepeat);

  // Without a show there is still one slide, starting at 0, and Build accepts a null music object
  // and leaves both durations 0.
  auto none = MakeRef<TMusicOptionsReader>(nullptr);
  EXPECT_EQ(none->SlideStart, std::vector<int32_t>{0});
  none->Build(nullptr, {}, false);
  EXPECT_EQ(none->MusicDuration, 0);
  EXPECT_EQ(none->CommentDuration, 0);
}

// The last argument of Build decides whether IsRandom takes effect: true keeps the order of the
// description, false shuffles.
TEST(MusicOptionsReader, RandomTrackShufflesTheSameWayForOneReader) {
  std::string items;
  for (char c = 'a'; c <= 'h'; ++c) items += Item(std::string("FileName=") + c + ".wav\nDuration=1000");
  Ref<TIniFile> show = ParseIni("[Main]\n" + Block("Music", "TMusic", Track("IsRandom=1\n" + items)));
  TIniList* music = TIniList::FindObject(TIniList::FindSection(show.get(), u"Main"), u"Music");
  auto reader = MakeRef<TMusicOptionsReader>(show.get());
  reader->Build(music, {}, true);
  const std::string inOrder = Describe(reader->MusicText);
  EXPECT_EQ(inOrder.substr(0, 12), "a.wav@0+1000");
  reader->Build(music, {}, false);
  const std::string shuffled = Describe(reader->MusicText);
  EXPECT_EQ(reader->MusicDuration, 8000);
  // Further builds on the same reader must repeat the order, so the shuffle may not move on from
  // one Build to the next.
  for (int i = 0; i < 3; ++i) {
    reader->Build(music, {}, false);
    EXPECT_EQ(Describe(reader->MusicText), shuffled);
  }
  // The same items, each once, one after the other.
  for (char c = 'a'; c <= 'h'; ++c) EXPECT_NE(shuffled.find(std::string(1, c) + ".wav@"), std::string::npos);
  // Starts 1000 ms apart from 0 to 7000, together with the total of 8000, show that the shuffled
  // items neither overlap nor leave a gap.
  for (int t = 0; t < 8000; t += 1000) EXPECT_NE(shuffled.find("@" + std::to_string(t) + "+1000"), std::string::npos);
}

// Each row builds twice with one reader, first the comment alone, then the comment with two clips,
// so the second Build must replace the text and duration of the first, not add to them.
TEST(MusicOptionsReader, SlideSoundIsTheCommentAndTheClips) {
  struct Case {
    const char* Name;
    std::string Comment;
    int32_t SlideLength;
    std::string Expected;
    int32_t Duration;
  };
  // The expected length is Pause plus Duration, 1000 + 5000 = 6000, cut to 4000 by the slide
  // length in the first row; a slide length of 0 cuts nothing. A negative Pause counts as 0. The
  // name ERROR gives no item, yet its 2000 ms still count in CommentDuration.
  const Case cases[] = {
      {"cut to the slide", "FileName=c.wav\nPause=1000\nDuration=5000", 4000, "c.wav@1000+4000", 4000},
      {"uncut", "FileName=c.wav\nPause=1000\nDuration=5000\nStartTime=250", 0, "c.wav@1000+6000<250", 6000},
      {"negative pause", "FileName=c.wav\nPause=-500\nDuration=2000\nFadeOut=100", 0, "c.wav@0+2000 {1900:1000,2000:0}", 2000},
      {"error file name", "FileName=ERROR\nDuration=2000", 0, "", 2000},
  };
  // The numbers are timeline, begin time and duration: v.mp4 sounds from 500 to 3500 and enters
  // its file at 100 ms. Its volume of 1 needs no envelope, while 0.5 becomes a flat one at 500.
  const TClipSound clips[] = {{u"v.mp4", 500, 100, 3000, 1.0f}, {u"w.mp4", 0, 0, 1500, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TIniFile> slide = ParseIni("[Slide1]\n" + Block("Music", "TMusic", Block("Comment", "TSoundComment", c.Comment)));
    auto reader = MakeRef<TMusicOptionsReader>(nullptr);
    // Has to be set before Build, which cuts the comment to it.
    reader->SlideLengthMs = c.SlideLength;
    TIniList* music = TIniList::FindObject(TIniList::FindSection(slide.get(), u"Slide1"), u"Music");
    reader->Build(music, {}, false);
    int32_t duration = -1;
    EXPECT_EQ(Describe(reader->CommentText, &duration), c.Expected);
    EXPECT_EQ(reader->CommentDuration, c.Duration);
    reader->Build(music, clips, false);
    // The clips follow the comment in the order given. The ERROR row has no comment item and
    // therefore no separator.
    EXPECT_EQ(Describe(reader->CommentText), c.Expected + (c.Expected.empty() ? "" : "; ") + "v.mp4@500+3000<100; w.mp4@0+1500 {0:500,1500:500}");
    // The larger end wins: the clips end at 500 + 3000 = 3500, so the rows of 2000 grow to 3500
    // while 4000 and 6000 stand.
    EXPECT_EQ(reader->CommentDuration, std::max(c.Duration, 3500));
  }
  auto reader = MakeRef<TMusicOptionsReader>(nullptr);
  reader->Build(nullptr, clips, false);
  EXPECT_EQ(Describe(reader->CommentText), "v.mp4@500+3000<100; w.mp4@0+1500 {0:500,1500:500}");
  EXPECT_EQ(reader->CommentDuration, 3500);
}

// Slide 2 mixes videos that carry sound with ones that must be left out. Slides 1 and 3 share the
// clip {S}, whose file name and times stand in [Tracks].
TEST(MusicOptionsReader, ClipsOfASlideCarryTheirSound) {
  // Slide 2 runs from 10 s to 16 s with a 0.7 s transition after it.
  Ref<TIniFile> show = ParseIni(
      "[Main]\nopt_repeat=stop\n[Times]\nopt_slidescount=3\nopt_synchpos1=10000\nopt_synchpos2=16000\n"
      "[Tracks]\n" +
      Block("Clip1", "VideoClip", "ClipGUID={S}\nFileName=shared.mp4\nDuration=4000.4\nStartVideoTime=10\nStartQELTime=20") +
      Block("Clip2", "VideoClip", "ClipGUID={M}\nFileName=mutedshared.mp4\nMute=1") +
      "[Slide1]\n" + Block("V", "Video", "ClipGUID={S}") + "[Slide2]\n" +
      Block("V1", "Video", "FileName=plain.mp4\nDuration=20000\nStartQELTime=1000\nStartVideoTime=300") +
      Block("V2", "Video", "FileName=quiet.mp4\nMute=1\nDuration=100") +
      Block("V3", "Video", "FileName=fast.mp4\nFPSMultiplier=2\nDuration=100") +
      Block("V4", "Video", "FileName=anim.GIF\nDuration=100") +
      Block("V5", "Video", "FileName=/music/disk.mp4\nLoadFromDisk=1\nDuration=100") +
      Block("Frame", "KeyPoint", Block("V6", "Video", "FileName=keyframe.mp4\nDuration=100")) +
      Block("Box", "Container", Block("V7", "Video", "FileName=inner.mp4\nDuration=100") + Block("V8", "Video", "ClipGUID={M}")) +
      "[Slide3]\n" + Block("TheEffect", "AnEffect", "ref=defowntime\ntime=700") + Block("V", "Video", "ClipGUID={S}") +
      Block("W", "Video", "ClipGUID={S}"));
  // Supplies the transition times, here the 700 ms of the effect on slide 3, which let the sound
  // of slide 2 run on.
  auto effects = MakeRef<TQELEffectManager>(show.get(), 0, 0);
  auto names = [](const std::vector<TClipSound>& clips) {
    std::string out;
    for (const TClipSound& c : clips)
      out += UToUtf8(c.FileName) + "@" + std::to_string(c.TimeLine) + "+" + std::to_string(c.Duration) + "<" +
             std::to_string(c.BeginTime) + ";";
    return out;
  };
  std::vector<TClipSound> clips;
  CollectSlideClips(clips, show.get(), effects.get(), TIniList::FindSection(show.get(), u"Slide2"));
  // plain.mp4 may sound until the transition ends: 16000 - 10000 + 700 - 1000 = 5700 of its 20000
  // ms. Muted, speed-changed and GIF videos give nothing, nor does the one inside a KeyPoint,
  // while a Container is searched. A video loaded from disk gets a LoadFromDisk: prefix on its
  // name.
  EXPECT_EQ(names(clips), "plain.mp4@1000+5700<300;LoadFromDisk:/music/disk.mp4@0+100<0;inner.mp4@0+100<0;");
  // A shared clip sounds on the first slide that holds it, once.
  CollectSlideClips(clips, show.get(), effects.get(), TIniList::FindSection(show.get(), u"Slide1"));
  // The vector still held the clips of slide 2, so a call replaces its content. The times come
  // from the [Tracks] entry, 4000.4 becoming 4000.
  EXPECT_EQ(names(clips), "shared.mp4@20+4000<10;");
  // Slide 3 names {S} twice, but slide 1 already holds it, so nothing is collected.
  CollectSlideClips(clips, show.get(), effects.get(), TIniList::FindSection(show.get(), u"Slide3"));
  EXPECT_EQ(names(clips), "");
  // [Tracks] defines the shared clips and is no slide, so it yields an empty list.
  CollectSlideClips(clips, show.get(), effects.get(), TIniList::FindSection(show.get(), u"Tracks"));
  EXPECT_EQ(names(clips), "");
}

}  // namespace
}  // namespace qel
