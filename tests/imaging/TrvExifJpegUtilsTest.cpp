/*
 * Checks the walk over the segments of a JPEG stream and the enumeration of the Adobe blocks
 * inside an APP13 segment. JPEGHeader takes a stream and a set of wanted markers and returns a
 * parser; MoveNext then steps from one wanted segment to the next, and the current segment hands
 * out an enumerator for its blocks. Besides the data found, the tests pin down where the stream is
 * left, which error malformed input raises and when an owned stream is released.
 */
#include "imaging/TrvExifJpegUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/JpegTestBytes.h"

using namespace qel;
using namespace qel::test;

namespace {

TJPEGMarkers Markers(std::initializer_list<uint8_t> markers) {
  TJPEGMarkers set;
  for (uint8_t m : markers) set.set(m);
  return set;
}

// Takes the whole content, whatever the stream position is.
std::string DataOf(TMemoryStream* s) {
  auto bytes = s->Memory();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct FoundSegment {
  uint8_t Marker;
  int64_t Offset;
  int64_t TotalSize;
  std::string Data;
};

// Collects the wanted segments in the order found. The data is copied, so the result outlives the
// parser.
std::vector<FoundSegment> Walk(TStream* stream, const TJPEGMarkers& wanted) {
  std::vector<FoundSegment> found;
  Ref<TJPEGHeaderParser> parser = JPEGHeader(stream, wanted);
  while (parser->MoveNext()) {
    TFoundJPEGSegment* seg = parser->GetCurrent();
    // FF, the marker and a two-byte length stand before the data.
    EXPECT_EQ(seg->GetOffsetOfData(), seg->GetOffset() + 4);
    found.push_back({seg->GetMarkerNum(), seg->GetOffset(), seg->GetTotalSize(), DataOf(seg->GetData())});
  }
  // Once the walk has ended, another call must report the end again.
  EXPECT_FALSE(parser->MoveNext());
  return found;
}

// The explicit length 6 keeps the zero bytes, at which a plain literal would be cut.
const std::string kScanHeader = Segment(kMarkerSOS, std::string("\x01\x01\x00\x00\x3F\x00", 6));

}  // namespace

TEST(JpegSegments, WantedSegmentsComeInFileOrderWithTheirPlaces) {
  std::string app0 = Segment(0xE0, "JFIF");
  std::string first = Segment(kMarkerAPP13, "one");
  std::string comment = Segment(0xFE, "note");
  std::string second = Segment(kMarkerAPP13, "");
  // Several fill bytes before a marker are part of the marker prefix.
  std::string bytes = kSOI + app0 + first + comment + "\xFF\xFF\xFF" + second + kScanHeader + "\x12\x34" + kEOI;
  auto stream = StreamOf(bytes);
  auto found = Walk(stream.get(), Markers({kMarkerAPP13}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Offset, static_cast<int64_t>(2 + app0.size()));
  EXPECT_EQ(found[0].Data, "one");
  // 2 bytes of marker, 2 of length and 3 of data.
  EXPECT_EQ(found[0].TotalSize, 7);
  // The offset is that of the last FF before the marker; the fill bytes do not count.
  EXPECT_EQ(found[1].Offset, static_cast<int64_t>(bytes.find(second)));
  EXPECT_EQ(found[1].Data, "");
  EXPECT_EQ(found[1].TotalSize, 4);
}

TEST(JpegSegments, TheWalkStopsAtTheStartOfScan) {
  // Compressed data that holds marker-like bytes and never ends: it must not be read.
  std::string bytes = kSOI + kScanHeader + Segment(kMarkerAPP13, "hidden") + "\xFF";
  auto stream = StreamOf(bytes);
  EXPECT_TRUE(Walk(stream.get(), Markers({kMarkerAPP13})).empty());
  // Reading ends right behind the scan header, so neither the hidden segment nor the lone FF is
  // touched.
  EXPECT_EQ(stream->GetPosition(), static_cast<int64_t>(2 + kScanHeader.size()));
}

TEST(JpegSegments, EndOfImageIsFoundBehindTheCompressedData) {
  // Stuffed FF 00 and a restart marker inside the data are not the end.
  std::string data("\xFF\x00\x10\xFF\xD0\x20", 6);
  std::string bytes = kSOI + Segment(0xE1, "x") + kScanHeader + data + kEOI + "trailing";
  // The segment stream class is searched in place, any other stream in pieces.
  Ref<TMemoryStream> streams[] = {StreamOf(bytes), MakeRef<TMemoryStream2>()};
  streams[1]->Write(AsBytes(bytes), static_cast<int32_t>(bytes.size()));
  for (auto& stream : streams) {
    // Writing left the second stream at its end.
    stream->SetPosition(0);
    auto found = Walk(stream.get(), Markers({0xE1, kMarkerEOI}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].Marker, kMarkerEOI);
    EXPECT_EQ(found[1].Offset, static_cast<int64_t>(bytes.find(kEOI)));
    // This marker has no length field and no data.
    EXPECT_EQ(found[1].TotalSize, 2);
    // The bytes behind the image stay unread.
    EXPECT_EQ(stream->GetPosition(), found[1].Offset + 2);
  }

  auto noEnd = StreamOf(kSOI + kScanHeader + data);
  // A missing end is no error here: the walk finds nothing and has used up the stream.
  EXPECT_TRUE(Walk(noEnd.get(), Markers({kMarkerEOI})).empty());
  EXPECT_EQ(noEnd->GetPosition(), noEnd->GetSize());
}

TEST(JpegSegments, MalformedStreamsRaise) {
  auto notJpeg = StreamOf("GIF89a");
  // The start of the file is checked by JPEGHeader itself, before any MoveNext. An empty stream
  // counts as a bad header too, not as a read error.
  EXPECT_THROW(JPEGHeader(notJpeg.get(), Markers({kMarkerAPP13})), EInvalidJPEGHeader);
  auto empty = StreamOf("");
  EXPECT_THROW(JPEGHeader(empty.get(), Markers({kMarkerAPP13})), EInvalidJPEGHeader);

  struct Case {
    const char* name;
    std::string bytes;
    // Missing bytes raise EStreamReadError. A length below 2 raises EInvalidJPEGHeader, as the
    // length field counts its own 2 bytes.
    bool readError;
  } cases[] = {
      {"segment cut short", kSOI + Segment(kMarkerAPP13, "abcdef").substr(0, 7), true},
      {"skipped segment cut short", kSOI + Segment(0xE0, "abcdef").substr(0, 7), true},
      {"ends after a segment", kSOI + Segment(0xE0, "ab"), true},
      {"length 0", kSOI + std::string("\xFF\xED\x00\x00", 4) + "rest", false},
      {"length 1", kSOI + std::string("\xFF\xE0\x00\x01", 4) + "rest", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = StreamOf(c.bytes);
    Ref<TJPEGHeaderParser> parser = JPEGHeader(stream.get(), Markers({kMarkerAPP13}));
    if (c.readError)
      EXPECT_THROW(parser->MoveNext(), EStreamReadError);
    else
      EXPECT_THROW(parser->MoveNext(), EInvalidJPEGHeader);
  }
}

TEST(JpegSegments, AnOwnedStreamIsReleasedWhenTheWalkEnds) {
  auto stream = StreamOf(kSOI + Segment(kMarkerAPP13, "a") + kEOI);
  Ref<TJPEGHeaderParser> parser = JPEGHeader(stream, Markers({kMarkerAPP13}));  // the parser's reference
  EXPECT_TRUE(parser->MoveNext());
  // One reference is the test's, the other the parser's, held while the walk goes on.
  EXPECT_EQ(stream->RefCount(), 2);
  EXPECT_FALSE(parser->MoveNext());
  EXPECT_EQ(stream->RefCount(), 1);
  // The segment keeps its own copy of the data.
  EXPECT_FALSE(parser->GetCurrent());

  auto notJpeg = StreamOf("nope");
  EXPECT_THROW(JPEGHeader(notJpeg, Markers({kMarkerAPP13})), EInvalidJPEGHeader);
  // A refused header must not leave a reference behind.
  EXPECT_EQ(notJpeg->RefCount(), 1);
}

TEST(AdobeBlocks, BlocksOfAPhotoshopSegmentAreEnumerated) {
  std::string iptc("\x1C\x02\x00\x00\x02\x00\x04", 7);
  // Name of length 0 takes a pad byte, of length 1 none; odd data sizes take a pad byte.
  std::string payload = kPhotoshopHeader + AdobeBlock(1028, "", iptc) + AdobeBlock(1036, "t", "abc") +
                        AdobeBlock(1028, "nm", "\x1C\x01\x02\x03\x04");
  auto stream = StreamOf(kSOI + Segment(kMarkerAPP13, payload) + kEOI);
  Ref<TJPEGHeaderParser> parser = JPEGHeader(stream.get(), Markers({kMarkerAPP13}));
  ASSERT_TRUE(parser->MoveNext());
  int32_t headerLen;
  ASSERT_TRUE(parser->GetCurrent()->IsAdobeApp13(headerLen));
  // 13 characters of "Photoshop 3.0" and a zero byte.
  EXPECT_EQ(headerLen, 14);

  Ref<TAdobeApp13Enumerator> blocks = parser->GetCurrent()->GetEnumerator();
  struct Expected {
    uint16_t id;
    std::string name, data;
    bool iptc;
  } expected[] = {{1028, "", iptc, true}, {1036, "t", "abc", false}, {1028, "nm", "\x1C\x01\x02\x03\x04", true}};
  for (const Expected& e : expected) {
    ASSERT_TRUE(blocks->MoveNext());
    TAdobeBlock* b = blocks->Current.get();
    EXPECT_EQ(b->GetSignature(), "8BIM");
    EXPECT_EQ(b->GetTypeID(), e.id);
    EXPECT_EQ(b->GetName(), e.name);
    EXPECT_EQ(DataOf(b->GetData()), e.data);
    // The data is handed out rewound, ready to be read from the first byte.
    EXPECT_EQ(b->GetData()->GetPosition(), 0);
    EXPECT_EQ(b->HasIPTCData(), e.iptc);
  }
  EXPECT_FALSE(blocks->MoveNext());
  EXPECT_FALSE(blocks->Current);
}

TEST(AdobeBlocks, OnlyAdobeHeadersHaveBlocks) {
  std::string block = AdobeBlock(1028, "", std::string("\x1C\x02\x05\x00\x01x", 6));
  struct Case {
    std::string payload;
    uint8_t marker;
    // 0 stands for a segment without Adobe blocks. 19 and 14 are the lengths of the two accepted
    // signatures; with "abcde" the payload is 14 + 5 = 19 bytes, one short of the minimum.
    int32_t headerLen;
  } cases[] = {
      {"Adobe_Photoshop2.5:" + block, kMarkerAPP13, 19},
      {kPhotoshopHeader + block, kMarkerAPP13, 14},
      {"Photoshop 3.0 " + block, kMarkerAPP13, 0},    // no zero byte after the name
      {kPhotoshopHeader + "abcde", kMarkerAPP13, 0},  // 20 bytes are needed
      {kPhotoshopHeader + block, 0xE1, 0},
  };
  for (const Case& c : cases) {
    Ref<TUserJPEGSegment> seg = MakeRef<TUserJPEGSegment>(c.marker);
    seg->GetData()->Write(AsBytes(c.payload), static_cast<int32_t>(c.payload.size()));
    int32_t headerLen;
    EXPECT_EQ(seg->IsAdobeApp13(headerLen), c.headerLen != 0) << c.payload;
    // Other segments return an enumerator too, which simply finds nothing.
    EXPECT_EQ(seg->GetEnumerator()->MoveNext(), c.headerLen != 0) << c.payload;
  }
}

TEST(AdobeBlocks, ADataSizeBeyondTheSegmentIsCut) {
  std::string payload =
      kPhotoshopHeader + "8BIM" + BE16(1028) + std::string(2, '\0') + BE32(0x7FFFFFF0) + "\x1C\x02\x19xyz";
  Ref<TUserJPEGSegment> seg = MakeRef<TUserJPEGSegment>(kMarkerAPP13);
  seg->GetData()->Write(AsBytes(payload), static_cast<int32_t>(payload.size()));
  Ref<TAdobeApp13Enumerator> blocks = seg->GetEnumerator();
  ASSERT_TRUE(blocks->MoveNext());
  // The size field claims 0x7FFFFFF0 bytes and 6 are there, so the block gets those 6. Added to
  // the position of the data, such a size would exceed the signed 32-bit range.
  EXPECT_EQ(DataOf(blocks->Current->GetData()), "\x1C\x02\x19xyz");
  EXPECT_FALSE(blocks->MoveNext());

  // A negative size counts as none.
  payload = kPhotoshopHeader + "8BIM" + BE16(1028) + std::string(2, '\0') + BE32(0xFFFFFFFF) + "abcdefghijklmn";
  seg->GetData()->Clear();
  seg->GetData()->Write(AsBytes(payload), static_cast<int32_t>(payload.size()));
  // The previous enumerator has already reached its end.
  blocks = seg->GetEnumerator();
  ASSERT_TRUE(blocks->MoveNext());
  // FFFFFFFF read as a signed number is -1, so the letters behind it are not taken as data.
  EXPECT_EQ(blocks->Current->GetData()->GetSize(), 0);
}

TEST(AdobeBlocks, BlocksAreNeverWritten) {
  Ref<TAdobeBlock> block = MakeRef<TAdobeBlock>();
  // A signature has 4 characters; the rest is cut off.
  block->SetSignature("8BIMextra");
  EXPECT_EQ(block->GetSignature(), "8BIM");
  auto out = MakeRef<TMemoryStream>();
  EXPECT_THROW(block->SaveToStream(*out), EAssertionFailed);
}
