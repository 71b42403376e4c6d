/*
 * Tests the stream base class, its memory and string variants, and the file hooks that hand out
 * streams. A probe stream plays the awkward partner: it can lie about its size or move fewer bytes
 * per call than asked, and its records show how it was driven. The expected bytes come from a
 * formula, so a test can recompute what should have arrived instead of keeping a copy. The rules
 * shared by both buffer streams run as one typed suite, which also compares the number of live
 * objects before and after each test. Capacity steps, string storage, byte order and partial
 * transfers have tests of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/kvStream.h"
#include "common/ScopedHook.h"

using namespace qel;

namespace {

// A stream over a byte vector that can claim a size it does not have, move fewer bytes per call
// than asked, and records the calls it gets.
class TProbeStream : public TStream {
  QEL_CLASS(TProbeStream, TStream)

 public:
  // Differs from -1, which the tests below use as a claimed size for a source that doesn't know
  // its length.
  static constexpr int64_t kRealSize = -2;

  explicit TProbeStream(std::vector<uint8_t> bytes = {}) : Bytes(std::move(bytes)) {}

  int64_t GetPosition() override { return Pos; }
  void SetPosition(int64_t p) override { Pos = p; }
  int64_t GetSize() override { return ClaimedSize == kRealSize ? static_cast<int64_t>(Bytes.size()) : ClaimedSize; }
  void SetSize(int64_t n) override { Bytes.resize(static_cast<size_t>(n)); }
  // Buffer and offset are used unchecked, so callers must leave room for the bytes. A call counts
  // in ReadCalls even when it delivers nothing.
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    ++ReadCalls;
    // The rest goes negative when Pos lies past the end, as SetPosition here doesn't clamp; the
    // next line turns that into an ordinary end of data. The claimed size plays no part, so a
    // stream claiming 10 bytes with 4 stored delivers 4.
    int64_t n = std::min<int64_t>({count, MaxPerCall, static_cast<int64_t>(Bytes.size()) - Pos});
    if (n <= 0) return 0;
    std::memcpy(buffer.data() + offset, Bytes.data() + Pos, static_cast<size_t>(n));
    Pos += n;
    return static_cast<int32_t>(n);
  }
  // Records the count asked for, not the count taken, so a test can see how the caller splits its
  // data even when MaxPerCall cuts the write.
  int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    WriteCalls.push_back(count);
    int32_t n = std::min(count, MaxPerCall);
    // Grows only when the write runs past the end, so overwriting in the middle keeps the bytes
    // behind it.
    if (Bytes.size() < static_cast<size_t>(Pos + n)) Bytes.resize(static_cast<size_t>(Pos + n));
    std::memcpy(Bytes.data() + Pos, buffer.data() + offset, static_cast<size_t>(n));
    Pos += n;
    return n;
  }

  std::vector<uint8_t> Bytes;
  int64_t Pos = 0;
  int64_t ClaimedSize = kRealSize;
  int32_t MaxPerCall = std::numeric_limits<int32_t>::max();
  int ReadCalls = 0;
  std::vector<int32_t> WriteCalls;
};

// Gives 3, 10, 17 and so on, modulo 256. Since 7 is odd the values repeat only after 256 bytes,
// which exposes most shifted copies. A shorter pattern is a prefix of a longer one, so Pattern(3)
// can check the start of Pattern(10).
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// Leaves the stream at its end. The size must be real and not negative, because it becomes the
// vector's length.
std::vector<uint8_t> ReadAll(TStream& s) {
  s.SetPosition(0);
  std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
  EXPECT_EQ(s.Read(v, static_cast<int32_t>(v.size())), static_cast<int32_t>(v.size()));
  return v;
}

// Rewinds after writing, so the caller reads from the first byte. T is named at the call, since
// the result is only a Ref to the base class.
template <class T>
Ref<TStream> StreamOver(const std::vector<uint8_t>& bytes) {
  auto s = MakeRef<T>();
  s->Write(bytes, static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// The memory and string streams keep the same rules over different storage.
template <class T>
class BufferStreamTest : public testing::Test {
 protected:
  // The fixture's own stream exists before SetUp runs and still exists in TearDown, so it is in
  // both counts and cancels out. Objects local to a test body are gone by then, unless something
  // still holds them.
  void SetUp() override { live_ = LiveObjectCount(); }
  void TearDown() override { EXPECT_EQ(LiveObjectCount(), live_) << "a stream leaked"; }
  Ref<T> s_ = MakeRef<T>();

 private:
  size_t live_ = 0;
};

using BufferStreams = testing::Types<TMemoryStream, TStringStream>;
TYPED_TEST_SUITE(BufferStreamTest, BufferStreams);

TYPED_TEST(BufferStreamTest, FreshStreamIsEmptyAndReadByteRaises) {
  EXPECT_EQ(this->s_->GetSize(), 0);
  EXPECT_EQ(this->s_->Remaining(), 0);
  EXPECT_THROW(this->s_->ReadByte(), EStreamReadError);
}

// Out-of-range positions are pulled to the nearest end instead of raising: -5 gives 0 and 20 gives
// 10. Shrinking to 3 from position 8 drags the position along. A negative size counts as 0, but
// one above the limit raises.
TYPED_TEST(BufferStreamTest, PositionAndSizeAreClamped) {
  auto& s = *this->s_;
  s.Write(Pattern(10), 10);
  s.SetPosition(-5);
  EXPECT_EQ(s.GetPosition(), 0);
  s.SetPosition(20);
  EXPECT_EQ(s.GetPosition(), 10);
  s.SetPosition(8);
  s.SetSize(3);
  EXPECT_EQ(s.GetPosition(), 3);
  EXPECT_EQ(s.GetSize(), 3);
  s.SetSize(6);  // growing keeps the position and the bytes
  EXPECT_EQ(s.GetPosition(), 3);
  std::vector<uint8_t> all = ReadAll(s);
  // Only the three old bytes are compared; the three gained by growing have no value that this
  // test relies on.
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 3), Pattern(3));
  s.SetSize(-1);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_THROW(s.SetSize(kMaxMemoryStreamSize + 1), EStreamError);
}

TYPED_TEST(BufferStreamTest, TypedWritersAndReadersRoundTrip) {
  auto& s = *this->s_;
  s.WriteByte(0xAB);
  s.WriteWord(0xBEEF);
  s.WriteUInt32(0xDEADBEEFu);
  s.WriteInt32(-2);
  s.WriteSingle(1.5f);
  s.WriteAnsiString("hi");
  s.WriteUnicodeString(u"\u00e9\u4e2d");
  // Text goes out without a length or a terminator: "hi" takes 2 bytes and the two UTF-16 units
  // take 4. The reader must therefore know the length in advance.
  EXPECT_EQ(s.GetSize(), 1 + 2 + 4 + 4 + 4 + 2 + 4);
  s.SetPosition(0);
  EXPECT_EQ(s.ReadByte(), 0xAB);
  EXPECT_EQ(s.ReadWord(), 0xBEEF);
  EXPECT_EQ(s.ReadUInt32(), 0xDEADBEEFu);
  EXPECT_EQ(s.ReadInt32(), -2);
  EXPECT_EQ(s.ReadSingle(), 1.5f);
  std::string ansi(2, '.');
  // The destination must already have its full length, and the index into it counts from 1.
  EXPECT_EQ(s.ReadAnsiChars(ansi, 1, 2), 2);
  EXPECT_EQ(ansi, "hi");
  UString wide(2, u'.');
  EXPECT_EQ(s.ReadUnicodeChars(wide, 1, 2), 2);
  EXPECT_EQ(wide, u"\u00e9\u4e2d");
  EXPECT_EQ(s.Remaining(), 0);
}

// An offset at or past the buffer's end, or a negative count, returns 0 and leaves the stream
// empty. The two writes that succeed supply bytes 0 to 1 and 2 to 3, which together make up the
// whole buffer.
TYPED_TEST(BufferStreamTest, BadOffsetsAndCountsMoveNothing) {
  auto& s = *this->s_;
  std::vector<uint8_t> buf = Pattern(4);
  EXPECT_EQ(s.WriteBytes(buf, 4, 1), 0);
  EXPECT_EQ(s.WriteBytes(buf, 100, 1), 0);
  EXPECT_EQ(s.WriteBytes(buf, 0, -3), 0);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.WriteBytes(buf, -7, 2), 2);      // a negative offset counts as 0
  EXPECT_EQ(s.WriteBytes(buf, 2, 1000), 2);    // never past the caller's buffer
  EXPECT_EQ(ReadAll(s), (std::vector<uint8_t>{buf[0], buf[1], buf[2], buf[3]}));
  s.SetPosition(0);
  std::vector<uint8_t> out(3, 0);
  EXPECT_EQ(s.ReadBytes(out, 3, 1), 0);
  EXPECT_EQ(s.ReadBytes(out, 1, 100), 2);      // cut to the room after the offset
  EXPECT_EQ(out, (std::vector<uint8_t>{0, buf[0], buf[1]}));
  EXPECT_EQ(s.GetPosition(), 2);
}

TYPED_TEST(BufferStreamTest, CopyFromKnownSizeCopiesWhatIsLeft) {
  auto src = MakeRef<TProbeStream>(Pattern(100));
  src->Pos = 40;
  auto& s = *this->s_;
  s.WriteAnsiString("xy");
  // The source stands at 40 of 100, so the request for 1000 is cut to 60. They land behind the two
  // bytes already there, giving a size of 62.
  EXPECT_EQ(s.CopyFrom(*src, 1000), 60);
  EXPECT_EQ(s.GetSize(), 62);
  EXPECT_EQ(s.GetPosition(), 62);
  std::vector<uint8_t> all = ReadAll(s);
  EXPECT_TRUE(std::equal(all.begin() + 2, all.end(), Pattern(100).begin() + 40));
  EXPECT_EQ(s.CopyFrom(*src, 10), 0);  // the source is exhausted
}

// The source promises 10 bytes and delivers 4. The target must end at 4, not at the size it was
// promised, or the tail would pass for copied data.
TYPED_TEST(BufferStreamTest, CopyFromShortSourceKeepsOnlyWhatArrived) {
  auto src = MakeRef<TProbeStream>(Pattern(4));
  src->ClaimedSize = 10;
  auto& s = *this->s_;
  EXPECT_THROW(s.CopyFrom(*src, 10), EStreamReadError);
  EXPECT_EQ(s.GetSize(), 4);
  EXPECT_EQ(s.GetPosition(), 4);
  EXPECT_EQ(ReadAll(s), Pattern(4));
}

TYPED_TEST(BufferStreamTest, CopyFromPastGrowthLimitRaisesAndWritesNothing) {
  auto src = MakeRef<TProbeStream>();
  src->ClaimedSize = int64_t{1} << 40;
  auto& s = *this->s_;
  s.WriteAnsiString("keep");
  EXPECT_THROW(s.CopyFrom(*src, std::numeric_limits<int64_t>::max()), EStreamWriteError);
  // The size check has to come before the first read, so a refused copy leaves the source
  // untouched too.
  EXPECT_EQ(src->ReadCalls, 0);
  EXPECT_EQ(s.GetSize(), 4);
  EXPECT_EQ(s.GetPosition(), 4);
  // Just past the limit also fails, without the sum overflowing.
  src->ClaimedSize = kMaxMemoryStreamSize - 3;
  // Four bytes are already stored, and 4 + (limit - 3) is one more than the limit.
  EXPECT_THROW(s.CopyFrom(*src, kMaxMemoryStreamSize), EStreamWriteError);
  EXPECT_EQ(s.GetSize(), 4);
}

TYPED_TEST(BufferStreamTest, LoadFromUnknownSizeSourceCopiesEverything) {
  auto src = MakeRef<TProbeStream>(Pattern(70000));  // more than two copy blocks
  src->ClaimedSize = -1;
  // Makes each read shorter than asked, so a loader that took a short read for the end would stop
  // after 5000 bytes.
  src->MaxPerCall = 5000;
  src->Pos = 5;
  auto& s = *this->s_;
  s.WriteAnsiString("old contents");
  // Loading starts at the source's first byte although the source stands at 5, and that position
  // is put back afterwards. The old contents are replaced, not appended to.
  s.LoadFromStream(*src);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(src->Pos, 5);
  EXPECT_EQ(ReadAll(s), Pattern(70000));
}

// Both positions must be settled on the failing path as well: the source returns to 2 and the
// target stands at 0.
TYPED_TEST(BufferStreamTest, LoadFromShortSourceRaisesAndRestoresPositions) {
  auto src = MakeRef<TProbeStream>(Pattern(6));
  src->ClaimedSize = 9;
  src->Pos = 2;
  auto& s = *this->s_;
  EXPECT_THROW(s.LoadFromStream(*src), EStreamError);
  EXPECT_EQ(src->Pos, 2);
  EXPECT_EQ(s.GetPosition(), 0);
}

TEST(MemoryStream, GrowsByTheCapacitySteps) {
  auto s = MakeRef<TMemoryStream>();
  std::vector<int64_t> steps;
  for (int i = 0; i < 1000; ++i) {
    s->WriteByte(static_cast<uint8_t>(i));
    if (steps.empty() || steps.back() != s->Capacity()) steps.push_back(s->Capacity());
  }
  // Capacity rises by 16 up to 48, then by 64 up to 304, then doubles to 608 and 1216. A change in
  // the growth rule shows up here first.
  EXPECT_EQ(steps, (std::vector<int64_t>{16, 32, 48, 112, 176, 240, 304, 608, 1216}));
  EXPECT_EQ(s->GetSize(), 1000);
  EXPECT_EQ(s->GetPosition(), 1000);
}

// The using declaration makes Grow callable from the test. A refused request changes neither
// capacity nor size, while Grow(20) sets the size to exactly 20 and takes capacity step 32.
TEST(MemoryStream, GrowthStopsAtTheLimit) {
  struct TGrowable : TMemoryStream {
    using TMemoryStream::Grow;
  };
  auto s = MakeRef<TGrowable>();
  EXPECT_FALSE(s->Grow(kMaxMemoryStreamSize + 1));
  EXPECT_EQ(s->Capacity(), 0);
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_TRUE(s->Grow(20));
  EXPECT_EQ(s->Capacity(), 32);
  EXPECT_EQ(s->GetSize(), 20);
}

TEST(MemoryStream, CopyFromKnownSourceReadsStraightInOnce) {
  auto src = MakeRef<TProbeStream>(Pattern(100000));
  auto s = MakeRef<TMemoryStream>();
  EXPECT_EQ(s->CopyFrom(*src, 100000), 100000);
  // One call for the whole 100000 bytes shows that a source of known size is not read through a
  // smaller block.
  EXPECT_EQ(src->ReadCalls, 1);
  EXPECT_TRUE(std::equal(s->Memory().begin(), s->Memory().end(), Pattern(100000).begin()));
}

TEST(StringStream, ReadsItsStringThenRaises) {
  auto s = MakeRef<TStringStream>("abc");
  EXPECT_EQ(s->GetSize(), 3);
  EXPECT_EQ(s->ReadByte(), 97);
  EXPECT_EQ(s->ReadByte(), 98);
  EXPECT_EQ(s->ReadByte(), 99);
  try {
    s->ReadByte();
    FAIL() << "no exception";
  } catch (const EStreamReadError& e) {
    // No message was passed in here, so this pins the default text, which ends in the exception's
    // class name.
    EXPECT_EQ(UToUtf8(e.Message()), "Orvanto Exception: \"EStreamReadError\"");
  }
}

// Shrinking to 2 moves only the logical end. Growing back to 4 stays within the string's stored
// length, so "cd" reappears.
TEST(StringStream, SetSizeResizesOnlyWhenGrowingPastSize) {
  auto s = MakeRef<TStringStream>("abcdef");
  s->SetSize(2);
  s->SetSize(4);  // the old bytes past Size are still in the string
  std::vector<uint8_t> out(4);
  EXPECT_EQ(s->ReadBytes(out, 0, 4), 4);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcd");
}

TEST(Stream, BigAndLittleEndianReadersOfTheSameBytes) {
  // The first two bytes read as 0xFFFE high byte first, which is -2 signed or 65534 unsigned, and
  // as 0xFEFF low byte first, which is 65279. The last four are 1.0f stored low byte first.
  const std::vector<uint8_t> bytes = {0xFF, 0xFE, 0x01, 0x80, 0x00, 0x00, 0x80, 0x3F};
  struct Case {
    const char* name;
    int64_t (*read)(TStream&);
    int64_t expected;
  };
  const Case cases[] = {
      {"ReadSmallIntBE", [](TStream& s) -> int64_t { return s.ReadSmallIntBE(); }, -2},
      {"ReadWordBE", [](TStream& s) -> int64_t { return s.ReadWordBE(); }, 65534},
      {"ReadWord", [](TStream& s) -> int64_t { return s.ReadWord(); }, 65279},
      {"ReadUInt32", [](TStream& s) -> int64_t { return s.ReadUInt32(); }, 0x8001FEFF},
      {"ReadInt32", [](TStream& s) -> int64_t { return s.ReadInt32(); }, int32_t(0x8001FEFF)},
      {"ReadUInt32BE", [](TStream& s) -> int64_t { return s.ReadUInt32BE(); }, 0xFFFE0180},
      {"ReadInt64", [](TStream& s) -> int64_t { return s.ReadInt64(); }, 0x3F8000008001FEFF},
  };
  // Each case gets a fresh stream, so its reader starts at byte 0 whatever width the previous one
  // consumed.
  for (const Case& c : cases) {
    Ref<TStream> s = StreamOver<TMemoryStream>(bytes);
    EXPECT_EQ(c.read(*s), c.expected) << c.name;
  }
  Ref<TStream> s = StreamOver<TMemoryStream>(bytes);
  s->SetPosition(4);
  EXPECT_EQ(s->ReadSingle(), 1.0f);
}

// Three bytes are too few for a 4-byte or 8-byte value, and position 2 leaves one byte for a
// 2-byte value. Setting the position each time keeps the cases independent of where a failed read
// stops.
TEST(Stream, TypedReadersNeverReturnPartialValues) {
  Ref<TStream> s = StreamOver<TMemoryStream>({1, 2, 3});
  EXPECT_THROW(s->ReadUInt32(), EStreamReadError);
  s->SetPosition(0);
  EXPECT_THROW(s->ReadInt64(), EStreamReadError);
  s->SetPosition(2);
  EXPECT_THROW(s->ReadWordBE(), EStreamReadError);
}

// A write that comes up short is not retried: the probe would accept the remaining byte on a
// second call, yet the 4-byte writes raise. The 2-byte word fits within the limit of 3.
TEST(Stream, ShortWritesRaise) {
  auto s = MakeRef<TProbeStream>();
  s->MaxPerCall = 3;
  EXPECT_THROW(s->WriteUInt32(1), EStreamWriteError);
  EXPECT_THROW(s->WriteSingle(1), EStreamWriteError);
  EXPECT_NO_THROW(s->WriteWord(1));
  EXPECT_THROW(s->WriteAnsiString("four"), EStreamWriteError);
  EXPECT_THROW(s->WriteUnicodeString(u"ab"), EStreamWriteError);
}

// The probe doesn't override CopyFrom, so the base class version runs. The 60 bytes taken before
// the failure stay in the target.
TEST(Stream, GenericCopyFromRaisesWhenTheTargetTakesLess) {
  Ref<TStream> src = StreamOver<TMemoryStream>(Pattern(100));
  auto dst = MakeRef<TProbeStream>();
  dst->MaxPerCall = 60;
  EXPECT_THROW(dst->CopyFrom(*src, 100), EStreamWriteError);
  EXPECT_EQ(dst->Bytes, Pattern(60));
}

TEST(Stream, TextBlocksAreWrittenInPiecesOf2048Bytes) {
  auto s = MakeRef<TProbeStream>();
  s->WriteUnicodeString(UString(1500, u'\u0102'));
  // 1500 units make 3000 bytes, split into 2048 and 952.
  EXPECT_EQ(s->WriteCalls, (std::vector<int32_t>{2048, 952}));
  EXPECT_EQ(s->Bytes.size(), 3000u);
  EXPECT_EQ(s->Bytes[0], 0x02);  // low byte first
  EXPECT_EQ(s->Bytes[1], 0x01);
  s->WriteCalls.clear();
  s->WriteAnsiString(std::string(5000, 'x'));
  EXPECT_EQ(s->WriteCalls, (std::vector<int32_t>{2048, 2048, 904}));
}

TEST(Stream, AnsiAndUnicodeCharRangesAreCut) {
  struct Case {
    int64_t start, count;
    const char* ansi;
    const char16_t* wide;
  };
  // The start index counts from 1, and a smaller one is raised to 1 without shortening the count:
  // start 0 with count 3 still gives "abc". Index 6 is the last character, so 7 writes nothing, as
  // does a negative count.
  const Case cases[] = {
      {0, 3, "abc", u"abc"},   {-9, 2, "ab", u"ab"},  {3, 100, "cdef", u"cdef"},
      {6, 1, "f", u"f"},       {7, 1, "", u""},       {2, -1, "", u""},
  };
  for (const Case& c : cases) {
    auto s = MakeRef<TMemoryStream>();
    s->WriteAnsiChars("abcdef", c.start, c.count);
    s->WriteUnicodeChars(u"abcdef", c.start, c.count);
    size_t n = std::strlen(c.ansi);
    std::string ansi(n, '.');
    UString wide(n, u'.');
    s->SetPosition(0);
    s->ReadAnsiChars(ansi, 1, static_cast<int64_t>(n));
    s->ReadUnicodeChars(wide, 1, static_cast<int64_t>(n));
    EXPECT_EQ(ansi, c.ansi) << c.start << "," << c.count;
    EXPECT_EQ(wide, c.wide) << c.start << "," << c.count;
    // Shows that neither writer put out more than the expected characters.
    EXPECT_EQ(s->Remaining(), 0);
  }
}

TEST(Stream, ReadCharsOverwriteInPlaceAndStopAtTheEnd) {
  Ref<TStream> s = StreamOver<TMemoryStream>({'A', 0, 'B', 0, 'C'});
  UString wide = u"wxyz";
  EXPECT_EQ(s->ReadUnicodeChars(wide, 2, 10), 2);  // 5 bytes left: the odd one is dropped
  EXPECT_EQ(wide, u"wABz");
  s->SetPosition(3);
  std::string ansi = "-----";
  EXPECT_EQ(s->ReadAnsiChars(ansi, 2, 100), 2);
  // The explicit length is needed because the text holds a zero byte, which would otherwise end
  // the literal early.
  EXPECT_EQ(ansi, std::string("-\0C--", 5));
}

// Installs file hooks for one test and puts the previous ones back.
class FileHookTest : public testing::Test {
 private:
  qeltest::ScopedHook<TReadFileFunc> read_{ReadFile};
  qeltest::ScopedHook<TWriteFileFunc> write_{WriteFile};
};

// The position text in each message is compared literally, so changing it in the hooks means
// changing it here as well.
TEST_F(FileHookTest, UnassignedHooksFailWithTheirAssertions) {
  ReadFile = UnassignedReadFile;
  WriteFile = UnassignedWriteFile;
  try {
    ReadFile(u"x");
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(UToUtf8(e.Message()).find("zuFileStream"), std::string::npos);
    EXPECT_NE(UToUtf8(e.Message()).find("(kvStream, line 181)"), std::string::npos);
  }
  try {
    WriteFile(u"x", true);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(UToUtf8(e.Message()).find("(kvStream, line 187)"), std::string::npos);
  }
}

TEST_F(FileHookTest, ReadFileBytesReadsTheWholeFile) {
  // The hook answers by name: a complete stream, one that ends before its claimed size, one of
  // unknown size, or null for a missing file. Only the first may succeed. The return type is
  // spelled out because the branches return different types.
  ReadFile = [](const UString& name) -> Ref<TStream> {
    if (name == u"whole") return StreamOver<TMemoryStream>(Pattern(3000));
    if (name == u"short") {
      auto p = MakeRef<TProbeStream>(Pattern(10));
      p->ClaimedSize = 20;
      return p;
    }
    if (name == u"unknown") {
      auto p = MakeRef<TProbeStream>(Pattern(10));
      p->ClaimedSize = -1;
      return p;
    }
    return nullptr;
  };
  size_t live = LiveObjectCount();
  TByteDynArray bytes;
  EXPECT_TRUE(ReadFileBytes(u"whole", bytes));
  EXPECT_EQ(bytes, Pattern(3000));
  EXPECT_FALSE(ReadFileBytes(u"missing", bytes));
  EXPECT_FALSE(ReadFileBytes(u"short", bytes));
  EXPECT_FALSE(ReadFileBytes(u"unknown", bytes));
  // Every stream handed out must be released, on the failing paths too.
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
