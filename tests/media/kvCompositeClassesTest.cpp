/*
 * Checks the text form of a composite, a list of audio items with volume envelopes, and the mix
 * built from it. Parameters are saved to text, loaded again and compared by value; other documents
 * are written key by key to show where loading stops or refuses. Volume strings are converted into
 * envelope points on their own. The last test takes the whole path, from parameters through text
 * to a mixed source, and reads its samples from tracks held in memory.
 */
#include "media/kvCompositeClasses.h"

#include <gtest/gtest.h>

#include "foundation/kvByteString.h"
#include "foundation/kvIni.h"
#include "media/MixerTestSupport.h"
#include "media/kvMusic.h"

namespace qel {
namespace {

// A copy of an item by value. The parameters hold items, envelopes and points through pointers, so
// comparing those directly would compare identities. Each inner pair is a point's time and volume.
struct ItemShape {
  UString fileName;
  int32_t timeLine, beginTime, duration;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> envelopes;
};

std::vector<ItemShape> ShapeOf(const TCompositeParams& params) {
  std::vector<ItemShape> out;
  for (const auto& item : params.Items) {
    ItemShape s{item->FileName, item->TimeLine, item->BeginTime, item->Duration, {}};
    for (const auto& envelope : item->Envelopes->Params) {
      // Added before its points are read, so an envelope without points still counts in the
      // comparison.
      s.envelopes.emplace_back();
      for (const auto& p : envelope->Points) s.envelopes.back().emplace_back(p->Time, p->Volume);
    }
    out.push_back(std::move(s));
  }
  return out;
}

bool operator==(const ItemShape& a, const ItemShape& b) {
  return a.fileName == b.fileName && a.timeLine == b.timeLine && a.beginTime == b.beginTime &&
         a.duration == b.duration && a.envelopes == b.envelopes;
}

// Two items chosen to strain the text form: a name with a space and a non-ASCII letter, one with
// backslashes, a negative time-line position, and an item with two envelopes, so that the indices
// of item, envelope and point all matter.
Ref<TCompositeParams> TwoItems() {
  auto params = MakeRef<TCompositeParams>();
  params->Duration = 60000;
  TCompositeItem* a = params->AddItem(u"music/Intro Ä.mp3", 0);
  a->BeginTime = 1500;
  a->Duration = 30000;
  TVolumeParams* fade = a->AddVolumeParams();
  fade->AddPoint(0, 0);
  fade->AddPoint(10, 1000);
  TCompositeItem* b = params->AddItem(u"C:\\show\\comment.wav", -250);
  b->Duration = 12000;
  TVolumeParams* duck = b->AddVolumeParams();
  duck->AddPoint(0, 1000);
  duck->AddPoint(2000, 300);
  duck->AddPoint(9000, 300);
  b->AddVolumeParams()->AddPoint(0, 800);
  params->AddMainVolume()->AddPoint(0, 900);
  return params;
}

// A description text of a hand-written document.
UString DescriptionOf(TIniFile& doc) {
  TByteString bytes;
  TIniItem::SaveToValueText(&doc, bytes);
  // The identifying text goes in front of the serialized document, the same layout that SaveToText
  // produces and LoadFromName expects.
  return UString(kCompositeGuidText) + bytes.ToUnicode();
}

TEST(CompositeDescription, TextRoundTripAndConcatenation) {
  auto params = TwoItems();
  const UString text = params->SaveToText();
  ASSERT_TRUE(IsCompositeFile(text));
  EXPECT_FALSE(IsCompositeFile(u"music.mp3"));
  EXPECT_FALSE(IsCompositeFile(u""));

  auto loaded = MakeRef<TCompositeParams>();
  ASSERT_TRUE(loaded->LoadFromName(text));
  EXPECT_EQ(loaded->Duration, 60000);
  EXPECT_TRUE(ShapeOf(*loaded) == ShapeOf(*params));
  ASSERT_TRUE(loaded->MainVolume);
  ASSERT_EQ(loaded->MainVolume->Params.size(), 1u);
  EXPECT_EQ(loaded->MainVolume->Params[0]->Points[0]->Volume, 900);

  // Two descriptions in one text play one after the other.
  ASSERT_TRUE(loaded->LoadFromName(text + text));
  // The object already held 60000 from the first load. The result is 120000 and not 180000, so
  // loading replaces the old contents.
  EXPECT_EQ(loaded->Duration, 120000);
  std::vector<ItemShape> expected = ShapeOf(*params);
  for (ItemShape s : ShapeOf(*params)) {
    // Items of the second description move by the length of the first, so -250 becomes 59750.
    // Their envelopes stay as they are, since point times count from the item and not from the
    // mix.
    s.timeLine += 60000;
    expected.push_back(s);
  }
  EXPECT_TRUE(ShapeOf(*loaded) == expected);

  // The document as the format lays it out.
  auto doc = MakeRef<TIniFile>();
  // The identifying text is 36 characters long and must be cut off before the rest parses as a
  // document.
  ASSERT_TRUE(doc->LoadFromValueText(TByteString::FromUnicode(UStringView(text).substr(36))));
  EXPECT_EQ(IniReadInteger(doc.get(), u"Main", u"Duration", 0), 60000);
  EXPECT_EQ(IniReadString(doc.get(), u"0", u"FileName", u""), u"music/Intro Ä.mp3");
  EXPECT_EQ(IniReadInteger(doc.get(), u"0", u"FadeCount", 0), 1);
  // Section names carry item, envelope and point index in that order; key 0 is the time and key 1
  // the volume. This is the second point of the first item's only envelope.
  EXPECT_EQ(IniReadInteger(doc.get(), u"Vol_0_0_1", u"0", 0), 10);
  EXPECT_EQ(IniReadInteger(doc.get(), u"Vol_0_0_1", u"1", 0), 1000);
  EXPECT_EQ(IniReadInteger(doc.get(), u"1", u"TimeLine", 0), -250);
  EXPECT_EQ(IniReadInteger(doc.get(), u"Vol_1_1_0", u"1", 0), 800);
  EXPECT_EQ(IniReadInteger(doc.get(), u"Vol_MainVolume_0_0", u"1", 0), 900);
}

// One document is changed step by step and loaded into the same parameters, so each check depends
// on the writes before it.
TEST(CompositeDescription, ReadingStops) {
  auto doc = MakeRef<TIniFile>();
  IniWriteInteger(doc.get(), u"Main", u"Duration", 5000);
  IniWriteString(doc.get(), u"0", u"FileName", u"a.wav");
  IniWriteInteger(doc.get(), u"0", u"FadeCount", 1);
  IniWriteInteger(doc.get(), u"Vol_0_0_0", u"0", 0);
  IniWriteInteger(doc.get(), u"Vol_0_0_0", u"1", 500);
  // Key "1" missing: the envelope ends before this point.
  IniWriteInteger(doc.get(), u"Vol_0_0_1", u"0", 100);
  // This point is complete but lies behind the broken one, so it must not be read; one point
  // remains.
  IniWriteInteger(doc.get(), u"Vol_0_0_2", u"0", 200);
  IniWriteInteger(doc.get(), u"Vol_0_0_2", u"1", 700);
  IniWriteString(doc.get(), u"1", u"FileName", u"b.wav");
  // An empty file name ends the item list, so the item after it is never reached and two are left.
  IniWriteString(doc.get(), u"2", u"FileName", u"");
  IniWriteString(doc.get(), u"3", u"FileName", u"after the gap.wav");
  auto params = MakeRef<TCompositeParams>();
  ASSERT_TRUE(params->LoadFromName(DescriptionOf(*doc)));
  ASSERT_EQ(params->Items.size(), 2u);
  ASSERT_EQ(params->Items[0]->Envelopes->Params[0]->Points.size(), 1u);

  // An envelope count no description has ends the list at its item.
  IniWriteInteger(doc.get(), u"1", u"FadeCount", 1000001);
  ASSERT_TRUE(params->LoadFromName(DescriptionOf(*doc)));
  // The item with the bad count is dropped itself, while the one before it is kept and the load
  // still succeeds.
  EXPECT_EQ(params->Items.size(), 1u);

  // No length, no items, no GUID: nothing to play.
  IniWriteInteger(doc.get(), u"Main", u"Duration", 0);
  EXPECT_FALSE(params->LoadFromName(DescriptionOf(*doc)));
  auto empty = MakeRef<TIniFile>();
  IniWriteInteger(empty.get(), u"Main", u"Duration", 100);
  EXPECT_FALSE(params->LoadFromName(DescriptionOf(*empty)));
  EXPECT_FALSE(params->LoadFromName(u"song.mp3"));
}

// Each part is a position in samples at 44100 per second and a volume where 65536 is unity, turned
// into milliseconds and thousandths: 44100:32768 becomes 1000 ms at 500. The offset is subtracted
// from the times. Points past the item's duration give way to one at its end: with 500 ms, halfway
// from 1000 to 500, that is 750.
TEST(CompositeDescription, VolumeText) {
  struct Case {
    UString text;
    int32_t offset, duration;
    std::vector<std::pair<int32_t, int32_t>> points;
  } cases[] = {
      {u"0:65536,44100:32768", 0, 2000, {{0, 1000}, {1000, 500}}},
      {u"0:65536,44100:32768,88200:0", 0, 500, {{0, 1000}, {500, 750}}},
      {u"0:65536,44100:32768", 400, 2000, {{-400, 1000}, {600, 500}}},
      // Times strictly increase; parts that are not numbers count as 0.
      {u"44100:65536,44100:0,x:y", 0, 5000, {{1000, 1000}, {1001, 0}, {1002, 0}}},
      {u"88200:65536", 0, 1000, {{1000, 1000}}},
  };
  for (const Case& c : cases) {
    auto item = MakeRef<TCompositeItem>();
    // Set before the text is converted, because the conversion cuts the envelope at the duration.
    item->Duration = c.duration;
    item->SetVolumeText(c.text, c.offset);
    ASSERT_EQ(item->Envelopes->Params.size(), 1u);
    std::vector<std::pair<int32_t, int32_t>> points;
    for (const auto& p : item->Envelopes->Params[0]->Points) points.emplace_back(p->Time, p->Volume);
    EXPECT_EQ(points, c.points) << UToUtf8(c.text);
  }
}

class CompositeSource : public testing::Test, protected qeltest::MemoryTracks {};

TEST_F(CompositeSource, BuildsTheMix) {
  Files[u"a"] = qeltest::Constant(8000, 44100, 2, 1000);
  auto params = MakeRef<TCompositeParams>();
  params->Duration = 2000;
  TCompositeItem* a = params->AddItem(u"a", 0);
  a->Duration = 1000;
  a->AddVolumeParams()->AddPoint(0, 500);
  a->AddVolumeParams();  // an envelope without points changes nothing
  // Placed before the start of the mix: its later half plays, fading in from the mix's start.
  TCompositeItem* early = params->AddItem(u"a", -500);
  early->Duration = 1000;
  const UString text = params->SaveToText();

  // A start at the very end leaves nothing to play, and a plain file name is no composite; both
  // give no source.
  EXPECT_FALSE(CreateCompositeSource(text, 2000, 44100, Opener()));
  EXPECT_FALSE(CreateCompositeSource(u"a", 0, 44100, Opener()));
  Ref<TAudioSource> mix = CreateCompositeSource(text, 0, 44100, Opener());
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->DurationMs(), 2000);
  const std::vector<int16_t> left = qeltest::LeftOf(*mix, 2000);
  // Both tracks were opened once, and the two refused calls above added nothing to the list.
  ASSERT_EQ(Opened.size(), 2u);
  // The item placed at -500 is opened 500 ms into its file, which is where the mix begins.
  EXPECT_EQ(Opened[1].second, 500);
  // The first item gives 8000 at half volume, 4000. The joining one is 1 ms into its 10 ms fade, a
  // tenth of 8000, so 800.
  EXPECT_NEAR(left[qeltest::Frame(1)], 4000 + 800, 4);
  EXPECT_EQ(left[qeltest::Frame(200)], 4000 + 8000);
  // The early item ended at 500 ms and the other ends at 1000, after which the mix is silent up to
  // its own length.
  EXPECT_EQ(left[qeltest::Frame(700)], 4000);
  EXPECT_EQ(left[qeltest::Frame(1500)], 0);
}

}  // namespace
}  // namespace qel
