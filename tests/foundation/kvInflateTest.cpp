/*
 * Runs four ways of inflating deflate data through the same checks on output, error texts, size
 * limits and leaks, then drives single streams for seeking, progress and reuse. Helpers pack plain
 * bytes in the format a kind takes and inflate them to the end, so one parameterized body serves
 * all four kinds. Probe streams act as sources that can start at an offset or fail on read, and as
 * a target that takes few bytes. The size limit set for new inflaters is shared state and has to
 * be put back before a test ends. The last group calls the zlib forwards on a bare z_stream.
 */
#include "foundation/kvInflate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "package/PackageTestSupport.h"

using namespace qel;
using namespace pkgtest;

namespace {

// The four ways of inflating, each reading a whole source into bytes. Raw deflate for all but
// the zlib-wrapped stream.
enum class Kind { ZStream, InflateStream, PackStream, Inflator };

// The text becomes the suffix of a test name, so each one must be unique and made of letters,
// digits or underscores, as GoogleTest requires. The empty string after the switch is reached just
// by a value outside the enum.
const char* NameOf(Kind k) {
  switch (k) {
    case Kind::ZStream: return "TZDecompressionStream";
    case Kind::InflateStream: return "TInflateStream";
    case Kind::PackStream: return "TPackInflateStream";
    case Kind::Inflator: return "TInflator";
  }
  return "";
}

// Must agree with what InflateAll builds for the kind; a mismatch ends in "data error", as
// WrongFormatIsADataErrorAtTheFirstRead shows.
Bytes Compress(Kind k, const Bytes& plain) { return k == Kind::ZStream ? ZlibDeflate(plain) : RawDeflate(plain); }

// limit < 0 keeps the setting.
Bytes InflateAll(Kind k, TStream& source, int64_t limit = -1, const std::vector<int32_t>& pieces = {4096}) {
  // Nothing here rewinds the source, so inflating begins wherever it stands. The sizes in pieces
  // go to ReadToEnd for the three streams; TInflator writes to its target in one call and ignores
  // them.
  switch (k) {
    case Kind::ZStream: {
      auto s = MakeRef<TZDecompressionStream>(&source);
      // Set before the first read, so the limit covers the whole output. A limit of 0 is passed on
      // as a real limit.
      if (limit >= 0) s->SetSizeLimit(limit);
      return ReadToEnd(*s, pieces);
    }
    case Kind::InflateStream: {
      // With -1 the size is left open, and the stream ends where the deflate data ends.
      auto s = MakeRef<TInflateStream>(&source, -1);
      if (limit >= 0) s->SetSizeLimit(limit);
      return ReadToEnd(*s, pieces);
    }
    case Kind::PackStream: {
      auto s = MakeRef<TPackInflateStream>(&source, -1);
      if (limit >= 0) s->SetSizeLimit(limit);
      return ReadToEnd(*s, pieces);
    }
    case Kind::Inflator: {
      auto target = MakeRef<TMemoryStream>();
      auto inflator = MakeRef<TInflator>();
      if (limit >= 0) inflator->SizeLimit = limit;
      inflator->Inflate(source, *target);
      // The target is a local, so its bytes are copied into a result of their own.
      return Bytes(target->Memory().begin(), target->Memory().end());
    }
  }
  return {};
}

// Makes a new source for each call, so a run that fails halfway leaves nothing behind for the next
// cut, damaged copy or limit.
Bytes InflateBytes(Kind k, const Bytes& packed, int64_t limit = -1, const std::vector<int32_t>& pieces = {4096}) {
  auto src = MakeRef<TProbeStream>(packed);
  return InflateAll(k, *src, limit, pieces);
}

// Compares the number of live objects before and after the test. The locals of a test body are
// gone when TearDown runs, so a difference means that some path, perhaps one left by an exception,
// kept a reference.
class InflateKindTest : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { live_ = LiveObjectCount(); }
  void TearDown() override { EXPECT_EQ(LiveObjectCount(), live_) << "an object leaked"; }

 private:
  size_t live_ = 0;
};

// Runs each TEST_P once per kind. Without the name function GoogleTest would label the runs 0 to
// 3.
INSTANTIATE_TEST_SUITE_P(AllInflaters, InflateKindTest,
                         testing::Values(Kind::ZStream, Kind::InflateStream, Kind::PackStream, Kind::Inflator),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(NameOf(info.param)); });

TEST_P(InflateKindTest, RoundTripsWhatZlibDeflated) {
  // Random bytes do not shrink, so 70'000 of them stay above 65536 packed bytes, more than the
  // zlib stream takes in one refill. The compressible cases turn little input into much output
  // instead.
  struct Case {
    size_t size;
    bool compressible;
  } cases[] = {{0, true}, {1, true}, {1000, false}, {70'000, false}, {300'000, true}, {2'500'000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    Bytes plain = c.compressible ? CompressibleBytes(c.size, 1) : RandomBytes(c.size, 1);
    Bytes packed = Compress(GetParam(), plain);
    // Uneven read sizes make a stream stop and resume at many offsets of its output; a byte lost
    // or doubled at such a border breaks the comparison.
    EXPECT_EQ(InflateBytes(GetParam(), packed, -1, {1, 7, 5000, 65536, 3}), plain);
  }
}

TEST_P(InflateKindTest, ReadsFromTheSourcePositionAtCreation) {
  Bytes plain = CompressibleBytes(50'000, 2);
  Bytes file = RandomBytes(777, 3);
  Bytes packed = Compress(GetParam(), plain);
  file.insert(file.end(), packed.begin(), packed.end());
  auto src = MakeRef<TProbeStream>(file);
  // Has to happen before InflateAll creates the inflater. Starting at 0 would feed it the 777
  // random bytes in front.
  src->SetPosition(777);
  EXPECT_EQ(InflateAll(GetParam(), *src), plain);
}

TEST_P(InflateKindTest, TruncatedDataIsAnErrorWhereverItIsCut) {
  Bytes plain = RandomBytes(1500, 4);
  Bytes packed = Compress(GetParam(), plain);
  // Every cut near both ends, where headers and trailers lie, and a spread of cuts between.
  std::vector<size_t> cuts;
  // The full length is left out, as it would succeed, while cut 0 is included: an empty source is
  // an error too. Adding 20 to cut avoids subtracting from an unsigned size, which would wrap for
  // packed data under 20 bytes.
  for (size_t cut = 0; cut < packed.size(); ++cut)
    if (cut < 20 || cut + 20 >= packed.size() || cut % 7 == 0) cuts.push_back(cut);
  for (size_t cut : cuts) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << packed.size());
    Bytes shortened(packed.begin(), packed.begin() + cut);
    // Which of the two texts appears may depend on the place of the cut, so both are accepted.
    std::string message = RaisedMessage<EZDecompressionError>([&] { InflateBytes(GetParam(), shortened); });
    EXPECT_TRUE(message == "buffer error" || message == "data error") << message;
  }
}

TEST_P(InflateKindTest, CorruptDataGivesAnErrorOrOtherBytesNeverACrash) {
  Bytes plain = CompressibleBytes(20'000, 5);
  Bytes packed = Compress(GetParam(), plain);
  // The fixed seed repeats the same damage in each run, so a failure can be reproduced.
  std::mt19937 rng(6);
  int errors = 0;
  for (int i = 0; i < 200; ++i) {
    Bytes damaged = packed;
    // Makes 1 to 4 changes. The XOR value lies between 1 and 255, so a change is never a no-op by
    // itself, though two on the same byte may cancel out.
    for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
      damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    try {
      // The limit of 1 << 20 bounds the output, since damaged lengths can make 20'000 bytes grow
      // far beyond their size.
      Bytes out = InflateBytes(GetParam(), damaged, 1 << 20);
      // Raw deflate carries no checksum, so a changed literal can pass unnoticed; wrong bytes are
      // therefore accepted here.
      EXPECT_LE(out.size(), size_t{1} << 20);
    } catch (const EZDecompressionError&) {
      ++errors;
    }
  }
  // Keeps the loop from passing without a single error having been detected in 200 tries.
  EXPECT_GT(errors, 0);
  // Header damage of the zlib form is caught by its check; raw data has no header.
  Bytes garbage = RandomBytes(5000, 7);
  garbage[0] = 0xFF;  // a reserved block type in raw deflate, a bad method in a zlib header
  EXPECT_THROW(InflateBytes(GetParam(), garbage), EZDecompressionError);
}

TEST_P(InflateKindTest, OutputBeyondTheSizeLimitIsAnError) {
  Bytes plain = CompressibleBytes(100'000, 8);
  Bytes packed = Compress(GetParam(), plain);
  // The limit is inclusive: 100'000 bytes pass at 100'000 and fail at 99'999.
  EXPECT_EQ(InflateBytes(GetParam(), packed, 100'000), plain);
  std::string message = RaisedMessage<EZDecompressionError>([&] { InflateBytes(GetParam(), packed, 99'999); });
  EXPECT_TRUE(Contains(message, "size limit")) << message;
}

TEST_P(InflateKindTest, SizeLimitSettingAppliesToNewInflaters) {
  Bytes packed = Compress(GetParam(), Bytes(10'000, 'x'));
  EXPECT_EQ(InflateSizeLimit(), kDefaultInflateSizeLimit);
  // Changes the shared default. The checks up to the restoring call are EXPECT, not ASSERT,
  // because an early return would leave 5000 in force for later tests.
  SetInflateSizeLimit(5000);
  EXPECT_THROW(InflateBytes(GetParam(), packed), EZDecompressionError);
  SetInflateSizeLimit(kDefaultInflateSizeLimit);
  // InflateBytes gets no limit of its own here, so the shared setting decides.
  EXPECT_EQ(InflateBytes(GetParam(), packed).size(), 10'000u);
}

TEST_P(InflateKindTest, SourceFailureReachesTheCaller) {
  auto src = MakeRef<TProbeStream>(Compress(GetParam(), RandomBytes(100, 9)));
  src->ThrowOnRead = true;
  // The source's exception has to arrive with its own type and text, not turned into an
  // EZDecompressionError, so a caller can tell a failing source from bad data.
  EXPECT_EQ(RaisedMessage<EStreamReadError>([&] { InflateAll(GetParam(), *src); }), "probe read failed");
}

// ---- stream specifics -----------------------------------------------------------------------------

using InflateStreamTest = LeakCheckedTest;

TEST_F(InflateStreamTest, EmptyRawStreamReadsNothingAndEndRepeatsWithoutError) {
  // These two bytes are a complete raw stream. The low bits of 0x03 are 1 for the final block and
  // 01 for fixed codes; the next seven zero bits are the end-of-block code.
  auto src = MakeRef<TProbeStream>(Bytes{0x03, 0x00});
  auto s = MakeRef<TInflateStream>(src.get(), -1);
  uint8_t buf[16];
  EXPECT_EQ(s->Read(buf, 16), 0);
  EXPECT_EQ(s->Read(buf, 16), 0);

  Bytes plain = RandomBytes(100, 10);
  auto src2 = MakeRef<TProbeStream>(RawDeflate(plain));
  // With a known size of 100, a request for 500 gives 100 bytes, the next gives 0, and GetSize
  // returns the number passed in.
  auto s2 = MakeRef<TInflateStream>(src2.get(), 100);
  Bytes big(500);
  EXPECT_EQ(s2->Read(big, 500), 100);
  EXPECT_EQ(s2->Read(big, 500), 0);
  EXPECT_EQ(s2->GetSize(), 100);
}

TEST_F(InflateStreamTest, WrongFormatIsADataErrorAtTheFirstRead) {
  Bytes plain = CompressibleBytes(5000, 11);
  auto zlibSrc = MakeRef<TProbeStream>(ZlibDeflate(plain));
  auto asRaw = MakeRef<TInflateStream>(zlibSrc.get(), -1);
  uint8_t buf[64];
  // The stream was created outside the checked lambda, so creation must not raise; the wrong
  // format shows at the first Read.
  EXPECT_EQ(RaisedMessage<EZDecompressionError>([&] { asRaw->Read(buf, 64); }), "data error");
  auto rawSrc = MakeRef<TProbeStream>(RawDeflate(plain));
  auto asZlib = MakeRef<TZDecompressionStream>(rawSrc.get());
  EXPECT_EQ(RaisedMessage<EZDecompressionError>([&] { asZlib->Read(buf, 64); }), "data error");
}

TEST_F(InflateStreamTest, DataThatNeedsADictionaryIsAnError) {
  Bytes dictionary = CompressibleBytes(300, 12);
  auto src = MakeRef<TProbeStream>(Deflate(CompressibleBytes(5000, 13), 15, 6, &dictionary));
  auto s = MakeRef<TZDecompressionStream>(src.get());
  uint8_t buf[64];
  EXPECT_EQ(RaisedMessage<EZDecompressionError>([&] { s->Read(buf, 64); }), "need dictionary");
}

TEST_F(InflateStreamTest, ZlibStreamSeeksForwardRestartsAndRefusesToGoBack) {
  Bytes plain = CompressibleBytes(100'000, 14);
  Bytes file = RandomBytes(50, 15);
  Bytes packed = ZlibDeflate(plain);
  file.insert(file.end(), packed.begin(), packed.end());
  auto src = MakeRef<TProbeStream>(file);
  src->SetPosition(50);
  auto s = MakeRef<TZDecompressionStream>(src.get());
  // The total is unknown until all data is inflated, hence -1.
  EXPECT_EQ(s->GetSize(), -1);
  Bytes buf(100);

  EXPECT_EQ(s->Seek(30'000, soFromBeginning), 30'000);
  ASSERT_EQ(s->Read(buf, 100), 100);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), plain.begin() + 30'000));
  // The read left the position at 30'100, and 900 more make 31'000. Seeking to the current
  // position, as the next line does, is allowed.
  EXPECT_EQ(s->Seek(900, soFromCurrent), 31'000);
  EXPECT_EQ(s->Seek(31'000, soFromBeginning), 31'000);
  // From 31'000, both 10 and 30'999 lie behind and are refused, and so is a non-zero offset from
  // the end.
  EXPECT_EQ(RaisedMessage<EZDecompressionError>([&] { s->Seek(10, soFromBeginning); }), "Invalid ZStream operation!");
  EXPECT_THROW(s->Seek(-1, soFromCurrent), EZDecompressionError);
  EXPECT_THROW(s->Seek(5, soFromEnd), EZDecompressionError);

  // Someone else moves the source meanwhile; the restart still begins where the stream was made.
  src->SetPosition(3);
  // Going back to 0 is accepted because it starts inflating anew, at source offset 50 and not at
  // 3, where the source now stands.
  s->SetPosition(0);
  EXPECT_EQ(s->GetPosition(), 0);
  ASSERT_EQ(s->Read(buf, 100), 100);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), plain.begin()));

  // Offset 0 from the end is accepted: the stream inflates the rest and so learns the total.
  EXPECT_EQ(s->Seek(0, soFromEnd), 100'000);
  // Running past the end is a read error, a different type from the one for a refused seek.
  EXPECT_THROW(s->Seek(1, soFromCurrent), EStreamReadError);
  EXPECT_THROW(s->Write(buf, 1), EZDecompressionError);
}

TEST_F(InflateStreamTest, InflateStreamPositionIsTheLastOneSet) {
  Bytes plain = CompressibleBytes(40'000, 16);
  auto src = MakeRef<TProbeStream>(RawDeflate(plain));
  auto s = MakeRef<TInflateStream>(src.get(), -1);
  Bytes buf(1000);
  ASSERT_EQ(s->Read(buf, 1000), 1000);
  // Still 0 as far as the stream knows: setting 0 changes nothing and reading goes on.
  EXPECT_EQ(s->GetPosition(), 0);
  s->SetPosition(0);
  ASSERT_EQ(s->Read(buf, 1000), 1000);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), plain.begin() + 1000));
  // The target counts from the start of the plain data. With 2000 bytes already read, 3000 are
  // skipped.
  s->SetPosition(5000);
  EXPECT_EQ(s->GetPosition(), 5000);
  ASSERT_EQ(s->Read(buf, 1000), 1000);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), plain.begin() + 5000));
  EXPECT_THROW(s->SetSize(10), EZDecompressionError);
  // Measured against the last position set, 5000, the target 100 lies behind.
  EXPECT_THROW(s->SetPosition(100), EZDecompressionError);
}

TEST_F(InflateStreamTest, UnknownSizeLoadsIntoMemoryUntilTheDataEnds) {
  Bytes plain = CompressibleBytes(123'456, 17);
  auto src = MakeRef<TProbeStream>(RawDeflate(plain));
  auto s = MakeRef<TInflateStream>(src.get(), -1);
  auto m = MakeRef<TMemoryStream>();
  // The stream cannot tell its size, so the loader has to go by the end of the data.
  m->LoadFromStream(*s);
  EXPECT_EQ(Bytes(m->Memory().begin(), m->Memory().end()), plain);
}

TEST_F(InflateStreamTest, SourcePositionsBeyondFourGigabytesAreKept) {
  // 5 << 30 is 5'368'709'120; cut to 32 bits it would become 1'073'741'824, and the restart would
  // miss the data.
  constexpr int64_t kBase = int64_t{5} << 30;
  Bytes plain = CompressibleBytes(200'000, 18);
  auto src = MakeRef<TProbeStream>(ZlibDeflate(plain), kBase);
  auto s = MakeRef<TZDecompressionStream>(src.get());
  Bytes buf(1000);
  ASSERT_EQ(s->Read(buf, 1000), 1000);
  s->SetPosition(0);
  ASSERT_EQ(s->Read(buf, 1000), 1000);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), plain.begin()));
  // The restart's read must begin at the full 64-bit offset.
  EXPECT_EQ(src->Reads.back().first, kBase);
}

TEST_F(InflateStreamTest, ProgressFollowsEachRefill) {
  Bytes plain = RandomBytes(200'000, 19);
  Bytes packed = ZlibDeflate(plain);
  auto src = MakeRef<TProbeStream>(packed);
  auto s = MakeRef<TZDecompressionStream>(src.get());
  int calls = 0;
  auto count = [&calls](TRefObject*) { ++calls; };
  s->SetProgress(TStreamProgress::Callable(&count));
  EXPECT_EQ(ReadToEnd(*s), plain);
  // One call per 65536 packed bytes, rounded up. Packed random data stays slightly above 200'000
  // bytes, which gives 4.
  EXPECT_EQ(calls, static_cast<int>((packed.size() + 65535) / 65536));
}

TEST_F(InflateStreamTest, PackStreamRepositionsAndKeepsItsSourcePlace) {
  Bytes plain = CompressibleBytes(3'000'000, 20);
  auto src = MakeRef<TProbeStream>(RawDeflate(plain));
  src->SetPosition(0);
  auto s = MakeRef<TPackInflateStream>(src.get(), static_cast<int64_t>(plain.size()));
  EXPECT_EQ(s->GetSize(), static_cast<int64_t>(plain.size()));
  Bytes buf(5000);
  ASSERT_EQ(s->Read(buf, 5000), 5000);
  src->SetPosition(1);  // another user of the source
  // The stream must return the source to its own place first; reading on from offset 1 would give
  // wrong bytes.
  ASSERT_EQ(s->Read(buf, 5000), 5000);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), plain.begin() + 5000));
  // Goes forward, back and forward again. Unlike the streams above, this one can go back to a
  // place other than 0.
  for (int64_t target : {int64_t{2'500'000}, int64_t{100}, int64_t{2'999'000}}) {
    s->SetPosition(target);
    EXPECT_EQ(s->GetPosition(), target);
    ASSERT_EQ(s->Read(buf, 1000), 1000);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 1000, plain.begin() + target));
  }
  // One byte past the size given at creation.
  EXPECT_THROW(s->SetPosition(3'000'001), EStreamReadError);
  EXPECT_EQ(RaisedMessage<EUnpackError>([&] { s->Write(buf, 1); }), "Cannot write to read-only stream");
}

// ---- TInflator specifics --------------------------------------------------------------------------

TEST_F(InflateStreamTest, InflatorReportsATargetThatRefusesBytes) {
  auto src = MakeRef<TProbeStream>(RawDeflate(RandomBytes(100'000, 21)));
  auto target = MakeRef<TProbeStream>();
  // The target takes 1000 bytes and no more, so a write falls short and must be reported, not
  // dropped.
  target->WriteRoom = 1000;
  auto inflator = MakeRef<TInflator>();
  EXPECT_EQ(RaisedMessage<EZDecompressionError>([&] { inflator->Inflate(*src, *target); }), "buffer error");
  // The object can be used again.
  Bytes plain = RandomBytes(70'000, 22);
  auto src2 = MakeRef<TProbeStream>(RawDeflate(plain));
  auto target2 = MakeRef<TMemoryStream>();
  int calls = 0;
  auto count = [&calls](TRefObject*) { ++calls; };
  inflator->ProgressMethod = TStreamProgress::Callable(&count);
  inflator->Inflate(*src2, *target2);
  EXPECT_EQ(Bytes(target2->Memory().begin(), target2->Memory().end()), plain);
  // A lower bound leaves the inflator free to change its buffer sizes.
  EXPECT_GE(calls, 3);
}

TEST_F(InflateStreamTest, InflatorPassesAProgressExceptionThrough) {
  auto src = MakeRef<TProbeStream>(RawDeflate(RandomBytes(100'000, 23)));
  auto target = MakeRef<TMemoryStream>();
  auto inflator = MakeRef<TInflator>();
  // Throwing from the callback ends the inflating; the exception must come out as thrown.
  auto stop = [](TRefObject*) { throw EStreamError("stopped"); };
  inflator->ProgressMethod = TStreamProgress::Callable(&stop);
  EXPECT_EQ(RaisedMessage<EStreamError>([&] { inflator->Inflate(*src, *target); }), "stopped");
}

// ---- zlib forwards --------------------------------------------------------------------------------

TEST(ZlibForwardsTest, ResultCodesBecomeZlibTexts) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {{-1, "file error"},   {-2, "stream error"}, {-3, "data error"},
               {-4, "insufficient memory"}, {-5, "buffer error"}, {-6, "incompatible version"}};
  for (const Case& c : cases) {
    EXPECT_EQ(RaisedMessage<EZDecompressionError>([&] { ZCheck(c.code); }), c.text);
  }
  // Codes from 0 up are handed back unchanged, so callers still have to tell Z_OK, Z_STREAM_END
  // and Z_NEED_DICT apart.
  EXPECT_EQ(ZCheck(0), 0);
  EXPECT_EQ(ZCheck(1), 1);
  EXPECT_EQ(ZCheck(2), 2);
}

TEST(ZlibForwardsTest, InflateThroughTheForwardsAsThePngReaderDoes) {
  EXPECT_EQ(ZlibVersionStr(), std::string(zlibVersion()));
  EXPECT_EQ(ZlibVersionStr()[0], '1');

  Bytes plain = CompressibleBytes(10'000, 24);
  Bytes packed = ZlibDeflate(plain);
  z_stream z{};
  // zlib reads both allocator fields during init, so they are set first.
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  ASSERT_EQ(ZInflateInit(&z, ZlibVersionStr().c_str(), sizeof(z_stream)), Z_OK);
  Bytes out(plain.size());
  z.next_in = packed.data();
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // The whole input and an output buffer of the exact size are supplied, so a single call without
  // flushing reaches the end.
  EXPECT_EQ(ZInflate(&z, 0), Z_STREAM_END);
  EXPECT_EQ(z.total_out, plain.size());
  EXPECT_EQ(ZInflateEnd(&z), Z_OK);
  EXPECT_EQ(out, plain);

  z_stream bad{};
  // zlib compares the first character of the version and the size of the struct. A mismatch fails
  // before any state is allocated, so bad needs no ZInflateEnd.
  EXPECT_EQ(ZInflateInit(&bad, "2.0.0", sizeof(z_stream)), Z_VERSION_ERROR);
  EXPECT_EQ(ZInflateInit(&bad, ZlibVersionStr().c_str(), sizeof(z_stream) - 8), Z_VERSION_ERROR);
  EXPECT_EQ(ZInflateInit(&bad, nullptr, sizeof(z_stream)), Z_VERSION_ERROR);
}

}  // namespace
