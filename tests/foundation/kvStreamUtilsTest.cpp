/*
 * Tests three streams that wrap another stream, a window onto part of it, a block cache and an XOR
 * cipher, and then the environment setting that supplies a cipher key. Random bytes from fixed
 * seeds go into a probe source, and reads through the wrapper are compared with the same stretch
 * of the original data. The probe also logs its reads as position and count, which shows what the
 * wrapper asked for. Passing a raw pointer lends the source, while passing a Ref gives the wrapper
 * a share in it; the tests check both forms by reference and object counts.
 */
#include "foundation/kvStreamUtils.h"
#include "platform/os/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "package/PackageTestSupport.h"

using namespace qel;
using namespace pkgtest;

namespace {

// ---- TPartialStream ---------------------------------------------------------------------------

using PartialStreamTest = LeakCheckedTest;

// A window may end exactly at the source's end, and may even be empty there, as with offset 100
// and size 0. In the rows with kMax, offset plus size can't be held in int64_t, so a plain check
// of the sum could not be relied on to refuse them.
TEST_F(PartialStreamTest, WindowMustLieInsideItsSource) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t offset, size;
    bool fits;
  } cases[] = {
      {40, 60, true},   {40, 61, false}, {0, 100, true},   {100, 0, true},   {101, 0, false},
      {-1, 10, false},  {10, -1, false}, {kMax, 10, false}, {10, kMax, false}, {kMax, kMax, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
    auto src = MakeRef<TProbeStream>(RandomBytes(100, 1));
    if (c.fits) {
      auto w = MakeRef<TPartialStream>(src.get(), c.offset, c.size);
      EXPECT_EQ(w->GetSize(), c.size);
      EXPECT_EQ(w->GetPosition(), 0);
      // Creating the window already moves the source to the window's first byte.
      EXPECT_EQ(src->GetPosition(), c.offset);
    } else {
      // Owning or not, a refused window leaves the source with its caller.
      EXPECT_EQ(RaisedMessage<EStreamError>([&] { MakeRef<TPartialStream>(Ref<TStream>(src), c.offset, c.size); }),
                "Insufficient Source Size");
      // The constructor was given its own Ref and then raised, so that reference must have been
      // dropped again.
      EXPECT_EQ(src->RefCount(), 1);
    }
  }
}

TEST_F(PartialStreamTest, NilSourceIsAnAssertionFailure) {
  EXPECT_THROW(MakeRef<TPartialStream>(nullptr, 0, 0), EAssertionFailed);
}

// Position 50 is the end of the window and allowed; 51 and -1 raise instead of being clamped.
// Window position 50 is source position 10 + 50. Resizing raises even for a smaller size.
TEST_F(PartialStreamTest, PositionsStayInsideTheWindowAndItCannotBeResized) {
  auto src = MakeRef<TProbeStream>(RandomBytes(100, 2));
  auto w = MakeRef<TPartialStream>(src.get(), 10, 50);
  w->SetPosition(50);
  EXPECT_EQ(w->GetPosition(), 50);
  EXPECT_EQ(src->GetPosition(), 60);
  for (int64_t bad : {int64_t{-1}, int64_t{51}}) {
    EXPECT_EQ(RaisedMessage<EStreamError>([&] { w->SetPosition(bad); }), "Incorrect Position");
  }
  EXPECT_EQ(RaisedMessage<EStreamError>([&] { w->SetSize(10); }), "Stream Cannot be resized");
  EXPECT_EQ(w->GetSize(), 50);
}

// Position 0 is both start and end here, so setting it must not raise.
TEST_F(PartialStreamTest, EmptyWindowReadsNothing) {
  auto src = MakeRef<TProbeStream>(RandomBytes(10, 3));
  auto w = MakeRef<TPartialStream>(src.get(), 5, 0);
  w->SetPosition(0);
  uint8_t buf[4];
  EXPECT_EQ(w->Read(buf, 4), 0);
  EXPECT_EQ(w->GetSize(), 0);
}

TEST_F(PartialStreamTest, ReadGivesOnlyTheRestOfTheWindow) {
  Bytes data = RandomBytes(300, 4);
  auto src = MakeRef<TProbeStream>(data);
  auto w = MakeRef<TPartialStream>(src.get(), 100, 100);
  w->SetPosition(60);
  Bytes buf(200);
  // The window covers source bytes 100 to 199, and position 60 leaves 40 of them. The source has
  // 100 more behind the window, which must stay out of reach.
  ASSERT_EQ(w->Read(buf, 200), 40);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 40, data.begin() + 160));
  EXPECT_EQ(w->Read(buf, 200), 0);
  EXPECT_EQ(src->GetPosition(), 200);
}

// With a progress method the chunk size is held between 256 and 1048576. Without one the requested
// size is ignored and 32768 is used.
TEST_F(PartialStreamTest, ChunkSizeIsClampedAndEveryChunkReportsProgress) {
  struct Case {
    bool withMethod;
    int32_t asked, used;
  } cases[] = {{true, 100, 256}, {true, 2'000'000, 1'048'576}, {true, 1000, 1000}, {false, 5, 32768}};
  for (const Case& c : cases) {
    auto src = MakeRef<TProbeStream>(RandomBytes(10000, 5));
    auto w = MakeRef<TPartialStream>(src.get(), 0, 10000);
    int calls = 0;
    auto count = [&calls](TRefObject*) { ++calls; };
    w->SetProgress(c.withMethod ? TStreamProgress::Callable(&count) : TStreamProgress{}, c.asked);
    EXPECT_EQ(w->ChunkSize(), c.used);
    Bytes buf(10000);
    ASSERT_EQ(w->Read(buf, 10000), 10000);
    EXPECT_EQ(buf, src->Data);
    // Rounds up, so a last partial chunk counts: 10000 bytes in chunks of 256 take 40 reads, in
    // chunks of 1000 take 10. Each read reports once if there is a method.
    size_t chunks = (10000 + c.used - 1) / c.used;
    EXPECT_EQ(src->Reads.size(), chunks);
    for (auto [pos, n] : src->Reads) EXPECT_LE(n, c.used);
    EXPECT_EQ(calls, c.withMethod ? static_cast<int>(chunks) : 0);
  }
}

TEST_F(PartialStreamTest, WritesAndCopiesNeverPassTheWindowEnd) {
  Bytes original = RandomBytes(200, 6);
  Bytes incoming = RandomBytes(100, 7);
  auto src = MakeRef<TProbeStream>(original);
  auto w = MakeRef<TPartialStream>(src.get(), 50, 100);
  w->SetPosition(90);
  // Window position 90 is source position 140, and 10 bytes are left before the window ends at
  // 150.
  EXPECT_EQ(w->Write(incoming, 50), 10);

  w->SetPosition(20);
  auto from = MakeRef<TProbeStream>(incoming);
  // Three limits meet here: 1000 asked, 100 in the source and 80 left in the window. The smallest
  // wins.
  EXPECT_EQ(w->CopyFrom(*from, 1000), 80);
  EXPECT_EQ(w->GetPosition(), 100);

  Bytes expected = original;
  // The copies must be applied in the order of the calls. The second covers source bytes 70 to 149
  // and so replaces the ten that the first put at 140.
  std::copy(incoming.begin(), incoming.begin() + 10, expected.begin() + 140);
  std::copy(incoming.begin(), incoming.begin() + 80, expected.begin() + 70);
  EXPECT_EQ(src->Data, expected);
}

// The window itself has room for all 50 bytes, so the error has to come from the source taking
// only 10.
TEST_F(PartialStreamTest, CopyIntoASourceThatRefusesBytesRaises) {
  auto src = MakeRef<TProbeStream>(Bytes(100));
  src->WriteRoom = 10;
  auto w = MakeRef<TPartialStream>(src.get(), 0, 100);
  auto from = MakeRef<TProbeStream>(RandomBytes(50, 8));
  EXPECT_THROW(w->CopyFrom(*from, 50), EStreamWriteError);
}

// A lent source keeps its single reference after the window is gone. For the moved one the count
// is taken before it is created, so returning to that count means both window and source were
// destroyed.
TEST_F(PartialStreamTest, AnOwnedSourceGoesWithTheWindow) {
  auto kept = MakeRef<TProbeStream>(RandomBytes(10, 9));
  MakeRef<TPartialStream>(kept.get(), 0, 10).reset();
  EXPECT_EQ(kept->RefCount(), 1);

  size_t before = LiveObjectCount();
  auto owned = MakeRef<TProbeStream>(RandomBytes(10, 9));
  MakeRef<TPartialStream>(std::move(owned), 0, 10).reset();
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST_F(PartialStreamTest, PositionsBeyondFourGigabytesWork) {
  // Six gigabytes don't fit in 32 bits; a position cut to that width would come out as 2147483648.
  // The probe places its 1000 bytes at this base, so source position kBase + 500 is data[500].
  constexpr int64_t kBase = int64_t{6} << 30;
  Bytes data = RandomBytes(1000, 10);
  auto src = MakeRef<TProbeStream>(data, kBase);
  auto w = MakeRef<TPartialStream>(src.get(), kBase + 100, 500);
  w->SetPosition(400);
  EXPECT_EQ(src->GetPosition(), kBase + 500);
  Bytes buf(200);
  // The window ends at kBase + 600, which leaves 100 bytes from position 400.
  ASSERT_EQ(w->Read(buf, 200), 100);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, data.begin() + 500));
}

// ---- TCachedReadStream ------------------------------------------------------------------------

using CachedReadStreamTest = LeakCheckedTest;

TEST_F(CachedReadStreamTest, SmallBlocksBecome64AndOnlyTheTouchedBlockLoads) {
  Bytes data = RandomBytes(2000, 11);
  auto src = MakeRef<TProbeStream>(data);
  auto c = MakeRef<TCachedReadStream>(src.get(), 10);
  EXPECT_EQ(c->BlockSize(), 64);
  c->SetPosition(1000);
  uint8_t b = 0;
  ASSERT_EQ(c->Read({&b, 1}, 1), 1);
  EXPECT_EQ(b, data[1000]);
  EXPECT_EQ(c->CachedCapacity(), 1024);
  ASSERT_EQ(src->Reads.size(), 1u);
  // Byte 1000 lies in block 15, as 1000 / 64 rounds down to 15, and that block starts at 960. The
  // cache then spans 16 blocks, 1024 bytes, but blocks 0 to 14 stay unloaded.
  EXPECT_EQ(src->Reads[0], (std::pair<int64_t, int32_t>{960, 64}));
  for (int64_t i = 0; i < 16; ++i) EXPECT_EQ(c->LoadedInBlock(i), i == 15 ? 64 : 0) << i;
}

TEST_F(CachedReadStreamTest, MatchesDirectReadsAtRandomPositionsAndSizes) {
  Bytes data = RandomBytes(100'000, 12);
  std::mt19937 rng(13);
  for (int32_t block : {64, 1000, 4096}) {
    // With 37 bytes per call one block takes several source reads, so the cache has to go on from
    // where a short read stopped.
    for (int64_t perCall : {int64_t{1} << 30, int64_t{37}}) {
      SCOPED_TRACE(testing::Message() << "block " << block << " per call " << perCall);
      auto src = MakeRef<TProbeStream>(data);
      src->MaxPerCall = perCall;
      auto c = MakeRef<TCachedReadStream>(src.get(), block);
      EXPECT_EQ(c->GetSize(), 100'000);
      for (int i = 0; i < 300; ++i) {
        // Some positions fall beyond the 100000 bytes, to check that they are clamped to the end.
        int64_t pos = rng() % 100'500;
        int32_t n = static_cast<int32_t>(rng() % 5000);
        c->SetPosition(pos);
        int64_t at = std::min<int64_t>(pos, 100'000);
        ASSERT_EQ(c->GetPosition(), at);
        // The extra byte at the end is a marker: if it changes, the read wrote past the count it
        // was given.
        Bytes buf(static_cast<size_t>(n) + 1, 0xEE);
        int32_t got = c->Read(buf, n);
        int64_t expect = std::min<int64_t>(n, 100'000 - at);
        ASSERT_EQ(got, expect);
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + got, data.begin() + at));
        EXPECT_EQ(buf[static_cast<size_t>(n)], 0xEE);
      }
      // Each source byte is fetched at most once.
      std::set<int64_t> starts;
      // The insert fails when a read starts where an earlier one did. The 300 reads overlap
      // heavily, so a cache that forgot a loaded block would show up here.
      for (auto [p, n] : src->Reads) EXPECT_TRUE(starts.insert(p).second) << "position " << p << " read twice";
    }
  }
}

TEST_F(CachedReadStreamTest, SourceThatEndsEarlyLeavesZerosAndPastTheEndGivesFewer) {
  Bytes data = RandomBytes(150, 14);
  auto src = MakeRef<TProbeStream>(data);
  src->ClaimedSize = 200;
  auto c = MakeRef<TCachedReadStream>(src.get(), 64);
  Bytes buf(300, 0xEE);
  c->SetPosition(120);
  // The claimed size decides the count: 200 - 120 gives 80 bytes. The source really ends at 150,
  // so the first 30 are data and the other 50 are zeros.
  ASSERT_EQ(c->Read(buf, 300), 80);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 30, data.begin() + 120));
  EXPECT_TRUE(std::all_of(buf.begin() + 30, buf.begin() + 80, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(c->Read(buf, 10), 0);
  c->SetPosition(5000);
  EXPECT_EQ(c->GetPosition(), 200);
}

TEST_F(CachedReadStreamTest, ClearedCacheReloadsFromTheSource) {
  Bytes data = RandomBytes(500, 15);
  auto src = MakeRef<TProbeStream>(data);
  auto c = MakeRef<TCachedReadStream>(src.get(), 64);
  Bytes buf(500);
  ASSERT_EQ(c->Read(buf, 500), 500);
  c->Clear();
  // The position is set again after clearing, so the test doesn't depend on what Clear does to it.
  // The buffer still starts with bytes 0 to 49, so a match with bytes 100 to 149 needs a real
  // read.
  c->SetPosition(100);
  ASSERT_EQ(c->Read(buf, 50), 50);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 50, data.begin() + 100));
}

// A block size of 0 is refused, unlike a small positive one such as 10, which is raised to 64.
TEST_F(CachedReadStreamTest, BadArgumentsAreAssertionFailures) {
  auto src = MakeRef<TProbeStream>(Bytes(10));
  EXPECT_THROW(MakeRef<TCachedReadStream>(nullptr, 64), EAssertionFailed);
  std::string message = RaisedMessage<EAssertionFailed>([&] { MakeRef<TCachedReadStream>(src.get(), 0); });
  EXPECT_TRUE(Contains(message, "(kvStreamUtils, line ")) << message;
}

TEST_F(CachedReadStreamTest, ReleasingLeavesASourceItDoesNotOwn) {
  auto kept = MakeRef<TProbeStream>(RandomBytes(100, 16));
  MakeRef<TCachedReadStream>(kept.get(), 1024).reset();
  EXPECT_EQ(kept->RefCount(), 1);
  size_t before = LiveObjectCount();
  MakeRef<TCachedReadStream>(MakeRef<TProbeStream>(Bytes(10)), 1024).reset();
  EXPECT_EQ(LiveObjectCount(), before);
}

// ---- TCryptStream -----------------------------------------------------------------------------

using CryptStreamTest = LeakCheckedTest;

// The cipher written out plainly: byte i of the source meets key byte i mod length.
Bytes ReferenceCipher(const Bytes& in, const std::string& key) {
  Bytes out(in.size());
  // XOR with the same key byte undoes itself, so this one function serves for both enciphering and
  // deciphering.
  for (size_t i = 0; i < in.size(); ++i) out[i] = in[i] ^ static_cast<uint8_t>(key[i % key.size()]);
  return out;
}

// The same seed gives the same key. Length and alphabet match what ShowDataKey accepts, so these
// keys serve both the cipher tests and the setting tests.
std::string GeneratedKey(uint32_t seed) {
  std::mt19937 rng(seed);
  std::string key;
  for (size_t i = 0; i < kShowKeyLength; ++i) key += "0123456789ABCDEF"[rng() % 16];
  return key;
}

TEST_F(CryptStreamTest, KeyBytesFollowTheSourcePosition) {
  const std::string key = "\x11\x22\x33\x44";
  // With a source of zeros, the bytes read are the key bytes themselves.
  auto src = MakeRef<TProbeStream>(Bytes(20, 0));
  auto c = MakeRef<TCryptStream>(src.get(), key);
  for (int round = 0; round < 2; ++round) {
    c->SetPosition(6);
    uint8_t buf[3];
    ASSERT_EQ(c->Read(buf, 3), 3);
    // Position 6 meets key index 6 mod 4 = 2, the next byte index 3, and then the key wraps to
    // index 0. The second round repeats the seek, so a key index that merely counted bytes read
    // would give other values.
    EXPECT_EQ(buf[0], 0x33);
    EXPECT_EQ(buf[1], 0x44);
    EXPECT_EQ(buf[2], 0x11);
  }
  EXPECT_EQ(c->GetPosition(), 9);
  EXPECT_EQ(c->GetSize(), 20);
}

TEST_F(CryptStreamTest, RoundTripMatchesTheReferenceCipher) {
  const std::string key = GeneratedKey(17);
  Bytes plain = RandomBytes(20'000, 18);
  auto stored = MakeRef<TMemoryStream>();
  auto writer = MakeRef<TCryptStream>(stored.get(), key);
  std::mt19937 rng(19);
  for (size_t at = 0; at < plain.size();) {
    // Pieces of 1 to 777 bytes start at changing places within the key, so each write has to pick
    // up the key at the current position.
    int32_t n = static_cast<int32_t>(std::min<size_t>(1 + rng() % 777, plain.size() - at));
    Bytes piece(plain.begin() + at, plain.begin() + at + n);
    Bytes before = piece;
    ASSERT_EQ(writer->Write(piece, n), n);
    // The cipher has to work on a copy, since the caller still owns the piece and may use it
    // again.
    EXPECT_EQ(piece, before) << "the caller's bytes changed";
    at += static_cast<size_t>(n);
  }
  Bytes storedBytes(stored->Memory().begin(), stored->Memory().end());
  EXPECT_EQ(storedBytes, ReferenceCipher(plain, key));

  auto reader = MakeRef<TCryptStream>(stored.get(), key);
  for (int i = 0; i < 200; ++i) {
    int64_t pos = rng() % plain.size();
    int32_t n = static_cast<int32_t>(rng() % 3000);
    reader->SetPosition(pos);
    Bytes buf(static_cast<size_t>(n) + 3);
    // The offset of 3 shifts only the place in the buffer. The key must follow the stream
    // position, not the buffer index.
    int32_t got = reader->ReadBytes(buf, 3, n);
    ASSERT_EQ(got, std::min<int64_t>(n, static_cast<int64_t>(plain.size()) - pos));
    ASSERT_TRUE(std::equal(buf.begin() + 3, buf.begin() + 3 + got, plain.begin() + pos));
  }
}

TEST_F(CryptStreamTest, OverAWindowTheKeyCountsFromTheEntryStart) {
  const std::string key = GeneratedKey(20);
  Bytes plain = RandomBytes(1000, 21);
  Bytes file = RandomBytes(300, 22);
  Bytes enciphered = ReferenceCipher(plain, key);
  file.insert(file.end(), enciphered.begin(), enciphered.end());
  auto src = MakeRef<TProbeStream>(file);
  auto window = MakeRef<TPartialStream>(src.get(), 300, 1000);
  // Taken before the move, because window no longer refers to the stream afterwards. The cipher
  // stream then keeps it alive.
  TPartialStream* lent = window.get();
  auto c = MakeRef<TCryptStream>(std::move(window), key);
  EXPECT_EQ(c->Source(), lent);
  // Key positions count from the window's start. With a 32-character key, position 333 uses index
  // 13, whereas the place in the whole file, 633, would give 25.
  c->SetPosition(333);
  Bytes buf(667);
  ASSERT_EQ(c->Read(buf, 667), 667);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), plain.begin() + 333));
}

TEST_F(CryptStreamTest, BadArgumentsAreAssertionFailures) {
  auto src = MakeRef<TProbeStream>(Bytes(10));
  EXPECT_THROW(MakeRef<TCryptStream>(nullptr, "K"), EAssertionFailed);
  EXPECT_THROW(MakeRef<TCryptStream>(src.get(), ""), EAssertionFailed);
  auto c = MakeRef<TCryptStream>(src.get(), "K");
  Bytes buf(10);
  // An offset beyond the buffer or below 0 raises. Offset 10, exactly at the end, is valid and
  // moves nothing, and from offset 8 a count of 5 is cut to 2.
  EXPECT_THROW(c->ReadBytes(buf, 11, 1), EAssertionFailed);
  EXPECT_THROW(c->WriteBytes(buf, -1, 1), EAssertionFailed);
  EXPECT_EQ(c->ReadBytes(buf, 10, 5), 0);
  EXPECT_EQ(c->WriteBytes(buf, 8, 5), 2);
}

// ---- the show-data key setting ----------------------------------------------------------------

class ShowDataKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    // saved_ stays empty when GetEnv reports no value, so TearDown can remove the variable again
    // rather than leave a test's key behind.
    if (std::string v; plat::GetEnv(kShowKeyVariable, v)) saved_ = v;
  }
  void TearDown() override {
    if (saved_) plat::SetEnv(kShowKeyVariable, *saved_);
    else plat::UnsetEnv(kShowKeyVariable);
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(ShowDataKeyTest, MissingOrMalformedKeyIsAClearError) {
  plat::UnsetEnv(kShowKeyVariable);
  std::string message = RaisedMessage<EStreamError>(ShowDataKey);
  EXPECT_TRUE(Contains(message, "QEL_SHOW_KEY") && Contains(message, "not set")) << message;
  // An empty value gets the same error as a missing one, not the one about the format.
  plat::SetEnv(kShowKeyVariable, "");
  EXPECT_TRUE(Contains(RaisedMessage<EStreamError>(ShowDataKey), "not set"));
  std::string good = GeneratedKey(23);
  std::string lower = good;
  lower[0] = 'a';
  // Each value breaks one rule: a character short, a character long, a lower-case letter, and the
  // right length with a letter that is no hex digit.
  for (const std::string& bad : {good.substr(1), good + "0", lower, good.substr(1) + "G"}) {
    plat::SetEnv(kShowKeyVariable, bad);
    message = RaisedMessage<EStreamError>(ShowDataKey);
    EXPECT_TRUE(Contains(message, "QEL_SHOW_KEY") && Contains(message, "32 upper-case")) << bad << ": " << message;
  }
}

TEST_F(ShowDataKeyTest, GeneratedKeyIsTakenAsItStands) {
  std::string key = GeneratedKey(24);
  plat::SetEnv(kShowKeyVariable, key);
  // The characters are the key as they stand; the hex digits are not turned into half as many
  // bytes.
  EXPECT_EQ(ShowDataKey(), key);
}

}  // namespace
