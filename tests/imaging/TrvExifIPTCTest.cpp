/*
 * Checks how IPTC datasets are read from bare streams and from JPEG files, and how their values
 * are decoded. Most tests join hand-built datasets into a byte string, load it into a TIPTCData
 * and compare what the getters and sections return; the fixture pictures are compared with the
 * readings of exiftool. The two ways of loading differ on bad input: LoadFromStream raises and
 * keeps what it has read, LoadFromJPEG swallows the error and ends up empty.
 */
#include "imaging/TrvExifIPTC.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/zuStringUtils.h"
#include "imaging/JpegTestBytes.h"
#include "imaging/MetadataFixtures.h"

using namespace qel;
using namespace qel::test;

namespace {

// Builds one dataset: marker 1C, record, number, a two-byte big-endian size and the data.
// Dataset(2, 25, "a") is 1C 02 19 00 01 61. Data must stay below 32768 bytes, since a set high bit
// in the size field announces an extended size.
std::string Dataset(uint8_t record, uint8_t tag, std::string_view data) {
  return std::string{'\x1C', static_cast<char>(record), static_cast<char>(tag)} +
         BE16(static_cast<uint32_t>(data.size())) + std::string(data);
}

// Puts the datasets into an Adobe block numbered 1028 inside an 0xED segment, where LoadFromJPEG
// looks for them.
std::string IptcJpeg(std::string_view iim) {
  return kSOI + Segment(0xED, kPhotoshopHeader + AdobeBlock(1028, "", iim)) + kEOI;
}

Ref<TIPTCData> Load(std::string_view iim) {
  Ref<TIPTCData> data = MakeRef<TIPTCData>();
  auto stream = StreamOf(iim);
  data->LoadFromStream(*stream);
  return data;
}

std::vector<UString> Lines(TStringList* list) {
  std::vector<UString> lines;
  for (int32_t i = 0; i < list->GetCount(); ++i) lines.push_back(list->GetString(i));
  return lines;
}

// Days since 30 December 1899 of a date exiftool writes as "YYYY:MM:DD".
double ExiftoolDate(const UString& text) {
  using namespace std::chrono;
  // The fixed positions skip the separators: "2000:02:29" splits into 2000, 2 and 29, which is day
  // 36585.
  std::string s = UToUtf8(text);
  year_month_day ymd{year{std::stoi(s.substr(0, 4))}, month{static_cast<unsigned>(std::stoi(s.substr(5, 2)))},
                     day{static_cast<unsigned>(std::stoi(s.substr(8, 2)))}};
  return (sys_days(ymd) - sys_days(year{1899} / December / 30)).count();
}

// The digit is the index, from 0 for ipReserved to 9 for ipUserDefined. There is no range check,
// so the caller must pass 0 to 9.
TIPTCPriority PriorityOf(int digit) {
  static const TIPTCPriority byDigit[] = {
      TIPTCPriority::ipReserved, TIPTCPriority::ipHighest, TIPTCPriority::ipVeryHigh, TIPTCPriority::ipHigh,
      TIPTCPriority::ipNormalHigh, TIPTCPriority::ipNormal, TIPTCPriority::ipLow, TIPTCPriority::ipVeryLow,
      TIPTCPriority::ipLowest, TIPTCPriority::ipUserDefined};
  return byDigit[digit];
}

}  // namespace

TEST(IptcData, DatasetsEqualExiftoolsReadings) {
  struct Text {
    const char* tag;
    UString (TIPTCData::*get)() const;
  } texts[] = {
      {"IPTC:Caption-Abstract", &TIPTCData::CaptionOrAbstract},
      {"IPTC:Headline", &TIPTCData::Headline},
      {"IPTC:City", &TIPTCData::City},
      {"IPTC:Sub-location", &TIPTCData::SubLocation},
      {"IPTC:Province-State", &TIPTCData::ProvinceOrState},
      {"IPTC:Country-PrimaryLocationName", &TIPTCData::CountryName},
      {"IPTC:Credit", &TIPTCData::Credit},
      {"IPTC:CopyrightNotice", &TIPTCData::CopyrightNotice},
  };
  struct List {
    const char* tag;
    TIPTCStrings (TIPTCData::*get)() const;
  } lists[] = {
      {"IPTC:Keywords", &TIPTCData::Keywords},
      {"IPTC:By-line", &TIPTCData::Bylines},
      {"IPTC:By-lineTitle", &TIPTCData::BylineTitles},
  };
  for (const char* file : {"iptc_latin.jpg", "iptc_utf8.jpg"}) {
    SCOPED_TRACE(file);
    ExiftoolReading expected(file);
    Ref<TIPTCData> iptc = MakeRef<TIPTCData>();
    iptc->LoadFromJPEG(*FixtureStream(file));
    ASSERT_FALSE(iptc->IsEmpty());

    for (const Text& t : texts) EXPECT_EQ(UToUtf8((iptc.get()->*t.get)()), UToUtf8(expected.Text(t.tag))) << t.tag;
    for (const List& l : lists) EXPECT_EQ((iptc.get()->*l.get)(), expected.Texts(l.tag)) << l.tag;
    EXPECT_EQ(iptc->GetString(0), expected.Text("IPTC:ApplicationRecordVersion"));
    EXPECT_EQ(iptc->Urgency(), PriorityOf(static_cast<int>(expected.Number("IPTC:Urgency"))));
    // A picture without this dataset reads as day 0.
    EXPECT_EQ(iptc->DateCreated(),
              expected.Has("IPTC:DateCreated") ? ExiftoolDate(expected.Text("IPTC:DateCreated")) : 0);
    // In these pictures UTF-8 is expected exactly where a character set is designated at all.
    EXPECT_EQ(iptc->UTF8Encoded(), expected.Has("IPTC:CodedCharacterSet"));
  }
}

TEST(IptcData, ListGettersFillStringLists) {
  Ref<TIPTCData> iptc = MakeRef<TIPTCData>();
  iptc->LoadFromJPEG(*FixtureStream("iptc_latin.jpg"));
  Ref<TStringList> list = MakeRef<TStringList>();
  // Must be gone afterwards: the getter replaces the content of the list rather than adding to it.
  list->Add(u"stale");
  iptc->GetKeywords(list.get());
  EXPECT_EQ(Lines(list.get()), (std::vector<UString>{u"coffee", u"milk", u"morning"}));
  // Two by-lines and one title: the second line has nothing after "=".
  iptc->GetBylineValues(list.get());
  EXPECT_EQ(Lines(list.get()), (std::vector<UString>{u"Ann Example=Photographer", u"Bob Example="}));
  iptc->GetContentLocationValues(list.get());
  // The picture has no content location, and the by-line pairs of the previous call must be
  // cleared all the same.
  EXPECT_EQ(list->GetCount(), 0);
  iptc->GetKeywords(nullptr);
}

TEST(IptcData, TextIsDecodedByTheDesignatedCharacterSet) {
  std::string caption = Dataset(2, 120, "Caf\xC3\xA9");
  // Without a designation each byte becomes one character, so C3 A9 gives two.
  EXPECT_EQ(Load(caption)->CaptionOrAbstract(), u"Caf\u00C3\u00A9");
  // Dataset 1:90 with ESC % G designates UTF-8, and the same two bytes now form one character.
  auto utf8 = Load(Dataset(1, 90, "\x1B%G") + caption);
  EXPECT_TRUE(utf8->UTF8Encoded());
  EXPECT_EQ(utf8->CaptionOrAbstract(), u"Caf\u00E9");
  // A stream without datasets keeps the encoding of the previous load.
  auto stream = StreamOf(std::string(8, '\0'));
  utf8->LoadFromStream(*stream);
  EXPECT_TRUE(utf8->UTF8Encoded());
}

TEST(IptcData, ReadingStopsAtPaddingAndShortTails) {
  std::string two = Dataset(2, 25, "a") + Dataset(2, 25, "b");
  struct Case {
    const char* name;
    std::string bytes;
    // Where the stream must stand afterwards. Each dataset here takes 5 header bytes and 1 data
    // byte, so this is 12 in all three cases: bytes that do not start a full dataset header are
    // left unconsumed.
    int64_t endPos;
  } cases[] = {
      {"zero padding", two + std::string(6, '\0'), static_cast<int64_t>(two.size())},
      {"four bytes left", two + std::string("\x1C\x02\x19\x00", 4), static_cast<int64_t>(two.size())},
      {"nothing left", two, static_cast<int64_t>(two.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TIPTCData> iptc = MakeRef<TIPTCData>();
    auto stream = StreamOf(c.bytes);
    iptc->LoadFromStream(*stream);
    EXPECT_EQ(iptc->Keywords(), (TIPTCStrings{u"a", u"b"}));
    EXPECT_EQ(stream->GetPosition(), c.endPos);
  }
}

TEST(IptcData, SizeFields) {
  // An extended size of 2 bytes, and a size larger than the data left (cut to what is there).
  auto iptc = Load(std::string("\x1C\x02\x78\x80\x02\x00\x05hello", 12) +
                   std::string("\x1C\x02\x05\x00\x09", 5) + "ab");
  // The field 80 02 says that the size itself takes 2 bytes; they hold 00 05, so 5 bytes of text
  // follow.
  EXPECT_EQ(iptc->CaptionOrAbstract(), u"hello");
  // 9 bytes are announced and 2 are there.
  EXPECT_EQ(iptc->ObjectName(), u"ab");

  // Record numbers run from 1 to 9, and an extended size of 3 or 0 bytes is refused.
  struct Bad {
    std::string bytes;
    const char16_t* message;
  } bad[] = {
      {Dataset(0, 5, "x"), u"Invalid IPTC record number (0)"},
      {Dataset(10, 5, "x"), u"Invalid IPTC record number (10)"},
      {std::string("\x1C\x02\x05\x80\x03\x00\x00\x01x", 9), u"Invalid IPTC tag size field (3)"},
      {std::string("\x1C\x02\x05\x80\x00xxxx", 9), u"Invalid IPTC tag size field (0)"},
  };
  for (const Bad& b : bad) {
    Ref<TIPTCData> data = MakeRef<TIPTCData>();
    auto stream = StreamOf(Dataset(2, 25, "kept") + b.bytes);
    try {
      data->LoadFromStream(*stream);
      ADD_FAILURE() << "no error for " << UToUtf8(b.message);
    } catch (const EInvalidIPTCData& e) {
      EXPECT_EQ(e.Message(), b.message);
    }
    // What was read before the bad dataset stays in the object.
    EXPECT_EQ(data->Keywords(), TIPTCStrings{u"kept"});
  }
}

TEST(IptcData, LoadingFromAJpegNeverRaises) {
  std::string iim = Dataset(2, 120, "caption");
  std::string otherBlock = AdobeBlock(1036, "", "thumb");
  // An empty caption means that nothing was loaded. With bad datasets even the valid caption in
  // front of them is dropped.
  struct Case {
    const char* name;
    std::string bytes;
    const char16_t* caption;
  } cases[] = {
      {"found", IptcJpeg(iim), u"caption"},
      {"behind another block",
       kSOI + Segment(0xED, kPhotoshopHeader + otherBlock + AdobeBlock(1028, "", iim)) + kEOI, u"caption"},
      {"first block wins",
       IptcJpeg(iim) + Segment(0xED, kPhotoshopHeader + AdobeBlock(1028, "", Dataset(2, 120, "2nd"))), u"caption"},
      {"in a later segment", kSOI + Segment(0xED, "not adobe at all, no") + IptcJpeg(iim).substr(2), u"caption"},
      {"not a JPEG", "GIF89a" + iim, u""},
      {"no IPTC block", kSOI + Segment(0xED, kPhotoshopHeader + otherBlock) + kEOI, u""},
      {"bad datasets", IptcJpeg(iim + Dataset(11, 1, "x")), u""},
      {"cut inside the segment", IptcJpeg(iim).substr(0, 30), u""},
      {"empty", "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TIPTCData> data = MakeRef<TIPTCData>();
    // Left over from an earlier picture.
    data->LoadFromStream(*StreamOf(Dataset(2, 25, "old")));
    auto stream = StreamOf(c.bytes);
    EXPECT_NO_THROW(data->LoadFromJPEG(*stream));
    EXPECT_EQ(data->CaptionOrAbstract(), c.caption);
    // The keyword of the earlier load is cleared in each case, even by input that is no JPEG at
    // all.
    EXPECT_TRUE(data->Keywords().empty());
  }
}

TEST(IptcData, CodedValues) {
  // One value is stored under four datasets with different rules. A priority is a single digit, an
  // action is a number above 0 of one or two digits, and an orientation is a single character,
  // raised to upper case. So "02" is an action but neither a priority nor an orientation.
  struct Case {
    std::string value;
    TIPTCPriority priority;
    TIPTCActionAdvised action;
    char16_t orientation;
  } cases[] = {
      {"5", TIPTCPriority::ipNormal, static_cast<TIPTCActionAdvised>(5), u'5'},
      {"8", TIPTCPriority::ipLowest, static_cast<TIPTCActionAdvised>(8), u'8'},
      {"0", TIPTCPriority::ipReserved, TIPTCActionAdvised::iaTagMissing, u'0'},
      {"A", TIPTCPriority::ipTagMissing, TIPTCActionAdvised::iaTagMissing, u'A'},
      {"p", TIPTCPriority::ipTagMissing, TIPTCActionAdvised::iaTagMissing, u'P'},
      {"02", TIPTCPriority::ipTagMissing, TIPTCActionAdvised::iaObjectReplace, 0},
      {"04", TIPTCPriority::ipTagMissing, TIPTCActionAdvised::iaObjectReference, 0},
      {"99", TIPTCPriority::ipTagMissing, static_cast<TIPTCActionAdvised>(99), 0},
      {"00", TIPTCPriority::ipTagMissing, TIPTCActionAdvised::iaTagMissing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto iptc =
        Load(Dataset(1, 60, c.value) + Dataset(2, 10, c.value) + Dataset(2, 42, c.value) + Dataset(2, 131, c.value));
    EXPECT_EQ(iptc->EnvelopePriority(), c.priority);
    EXPECT_EQ(iptc->Urgency(), c.priority);
    EXPECT_EQ(iptc->ActionAdvised(), c.action);
    EXPECT_EQ(iptc->ImageOrientation(), c.orientation);
  }
  // Each kind of getter has its own answer for an absent dataset: a TagMissing value, a zero
  // character, empty text or day 0.
  auto missing = Load("");
  EXPECT_EQ(missing->Urgency(), TIPTCPriority::ipTagMissing);
  EXPECT_EQ(missing->ActionAdvised(), TIPTCActionAdvised::iaTagMissing);
  EXPECT_EQ(missing->ImageOrientation(), 0);
  EXPECT_EQ(missing->CaptionOrAbstract(), u"");
  EXPECT_EQ(missing->DateCreated(), 0);
}

TEST(IptcData, DatesAndNumbers) {
  struct Case {
    const char* text;
    // Text that is no valid YYYYMMDD date gives 0, the same as 30 December 1899 itself. 1900 was
    // no leap year, so 19000229 is invalid, while 20000229 is day 36585.
    double days;
  } dates[] = {
      {"18991230", 0},     {"18991231", 1},      {"20000229", 36585}, {"19000229", 0},
      {"20210230", 0},     {"2021AB01", 0},      {"2021051", 0},      {"00001201", 0},
      {"99991231", 2958465},
  };
  for (const Case& d : dates) EXPECT_EQ(Load(Dataset(2, 55, d.text))->DateCreated(), d.days) << d.text;
  EXPECT_EQ(Load(Dataset(1, 70, "20210506"))->DateSent(), 44322);

  // Record 1 datasets 0, 20, 22, 120, 122 and 2:0 are numbers of 1, 2 or 4 bytes.
  auto iptc = Load(Dataset(1, 0, "\x02") + Dataset(1, 20, "\xFF\xFE") + Dataset(1, 22, "\xFF\xFF\xFF\xFE") +
                   Dataset(1, 120, "\x01\x02\x03") + Dataset(1, 5, "\x02") + Dataset(2, 0, std::string("\x00\x04", 2)));
  EXPECT_EQ(iptc->GetEnvelopeString(0), u"2");
  // Two bytes are read unsigned and four signed: FF FE is 65534, FF FF FF FE is -2.
  EXPECT_EQ(iptc->GetEnvelopeString(20), u"65534");
  EXPECT_EQ(iptc->GetEnvelopeString(22), u"-2");
  // Three bytes are no number size, so they come back as text.
  EXPECT_EQ(iptc->GetEnvelopeString(120), u"\x01\x02\x03");
  // Dataset 1:5 is not numeric: the byte 02, which read as "2" in dataset 1:0, stays a character.
  EXPECT_EQ(iptc->Destination(), u"\x02");
  EXPECT_EQ(iptc->GetString(0), u"4");
}

TEST(IptcData, SectionsKeepOrderFlagsAndOwnership) {
  auto iptc = Load(Dataset(2, 5, "name") + Dataset(2, 25, "k1") + Dataset(2, 90, "city") + Dataset(2, 25, "k2"));
  TIPTCSection* s = iptc->Section(2);
  // 90 followed by 25 breaks the ascending order.
  EXPECT_FALSE(s->Sorted);
  // Loading does not count as a change; the deletion further down does.
  EXPECT_FALSE(s->Modified);
  // Two datasets have number 25; the first in file order is returned.
  EXPECT_EQ(s->Find(25)->AsString(), u"k1");
  EXPECT_EQ(iptc->Section(0), nullptr);
  EXPECT_EQ(iptc->Section(10), nullptr);

  std::vector<int> order;
  TEnumerator1 e = s->GetEnumerator();
  while (e.MoveNext()) order.push_back(e.GetCurrent()->TagNum);
  EXPECT_EQ(order, (std::vector<int>{5, 25, 90, 25}));

  s->Delete(3);
  EXPECT_TRUE(s->Modified);
  s->Delete(0);
  s->Delete(0);
  EXPECT_TRUE(s->Sorted);  // one dataset left
  EXPECT_EQ(s->Count(), 1);

  // A sorted section stops looking once it has passed the number.
  auto sorted = Load(Dataset(2, 5, "a") + Dataset(2, 90, "b"));
  TIPTCSection* s2 = sorted->Section(2);
  EXPECT_TRUE(s2->Sorted);
  // The new dataset goes behind 90, which must clear Sorted: otherwise the search for 25 would
  // stop at 90 and miss it.
  TIPTCTag* late = s2->Add(25);
  EXPECT_FALSE(s2->Sorted);
  EXPECT_EQ(s2->Find(25), late);
  // A dataset that goes leaves its section.
  TRefObject::AddRef(late);
  s2->Delete(2);
  EXPECT_EQ(late->Section, nullptr);
  TRefObject::Release(late);
  EXPECT_EQ(s2->Count(), 2);
  EXPECT_EQ(s2->Insert(5, 1), nullptr);
}

TEST(IptcData, TrimValues) {
  // Control characters such as tab, 01, CR and LF go from both ends along with the spaces; the
  // space inside stays.
  EXPECT_EQ(TrimValue(u"\t \x01 text value \r\n"), u"text value");
  EXPECT_EQ(TrimValue(u"  "), u"");
  EXPECT_EQ(TrimFirstValue({}), u"");
  EXPECT_EQ(TrimFirstValue({u" first ", u"second"}), u"first");
}
