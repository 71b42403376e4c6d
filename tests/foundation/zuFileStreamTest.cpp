/*
 * Runs file streams against real files in a per-test folder, from opening and sharing through
 * sizes and copying to failures while writing. Streams come either from the ReadFile and WriteFile
 * hooks or directly from TFileStream, and the two report a missing file differently. Copies draw
 * on a source that logs the requests made to it, so the choice of buffer can be seen from outside.
 * The last part covers names beginning with RES:, which open embedded bytes through a replaceable
 * finder function instead of a file.
 */
#include "foundation/zuFileStream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "FileTestFolder.h"

using namespace qel;
using qeltest::FileTestFolder;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
  // 1792 + 1, which is 1 after the cast. Blocks that are swapped or written twice therefore show
  // up in a comparison.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

std::string AsText(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A source that records how much each read asks for; it may hide its size.
class TRecordingSource : public TStream {
  QEL_CLASS(TRecordingSource, TStream)

 public:
  explicit TRecordingSource(std::vector<uint8_t> bytes, bool sizeKnown = true)
      : Bytes(std::move(bytes)), SizeKnown(sizeKnown) {}

  int64_t GetPosition() override { return Pos; }
  void SetPosition(int64_t p) override { Pos = p; }
  // An unknown size is reported as -1, which makes the copying code work without a total.
  int64_t GetSize() override { return SizeKnown ? static_cast<int64_t>(Bytes.size()) : -1; }
  void SetSize(int64_t) override {}
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    // The request is logged before it is cut to what is left, so the log shows the caller's buffer
    // size and not the amount delivered. At or beyond the end the result is 0, which ends a copy.
    Requests.push_back(count);
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(Bytes.size()) - Pos);
    if (n <= 0) return 0;
    std::memcpy(buffer.data() + offset, Bytes.data() + Pos, static_cast<size_t>(n));
    Pos += n;
    return static_cast<int32_t>(n);
  }
  int32_t WriteBytes(std::span<const uint8_t>, int32_t, int32_t) override { return 0; }

  std::vector<uint8_t> Bytes;
  bool SizeKnown;
  int64_t Pos = 0;
  std::vector<int32_t> Requests;
};

using FileStreamTest = FileTestFolder;

TEST_F(FileStreamTest, WriteThroughTheHookAndReadBack) {
  {
    Ref<TStream> out = WriteFile(At("data.bin"), true);
    ASSERT_TRUE(out);
    out->WriteUInt32(0x11223344);
    out->WriteUnicodeString(u"hé");
    out->WriteAnsiString("end");
    // The strings are written without a length or a terminator: 4 bytes for the number, 2 × 2 for
    // the wide text and 3 for the narrow one make 11.
    EXPECT_EQ(out->GetSize(), 11);
  }
  Ref<TStream> in = ReadFile(At("data.bin"));
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->Is<TFileStream>());
  EXPECT_EQ(in->GetPosition(), 0);
  EXPECT_EQ(in->ReadUInt32(), 0x11223344u);
  EXPECT_EQ(in->ReadWord(), u'h');
  EXPECT_EQ(in->ReadWord(), u'é');
  EXPECT_EQ(in->Remaining(), 3);
  // Moving beyond the end is allowed; only the read that follows raises.
  in->SetPosition(100);
  EXPECT_THROW(in->ReadByte(), EStreamReadError);

  // The reader has to go first, because a stream from ReadFile keeps writers out while it is open.
  in.reset();
  // Opening without createNew keeps what is there.
  Ref<TStream> again = WriteFile(At("data.bin"), false);
  EXPECT_EQ(again->GetSize(), 11);
}

TEST_F(FileStreamTest, MissingFiles) {
  // The hook answers a missing file with a null reference, while the constructor raises. That
  // exception carries the file name as its message and no system code.
  EXPECT_FALSE(ReadFile(At("missing.bin")));
  try {
    MakeRef<TFileStream>(At("missing.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ADD_FAILURE() << "no exception";
  } catch (const EFileOpenError& e) {
    EXPECT_EQ(e.Message(), At("missing.bin"));
    EXPECT_EQ(e.ErrorCode, 0u);
  }
  // A folder is not a file to open.
  EXPECT_THROW(MakeRef<TFileStream>(At(""), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), EFileOpenError);
}

TEST_F(FileStreamTest, SizesAndPositions) {
  auto s = MakeRef<TFileStream>(At("s.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  std::vector<uint8_t> ten = Pattern(10);
  EXPECT_EQ(s->Write(ten, 10), 10);
  s->SetPosition(8);
  s->SetSize(3);
  EXPECT_EQ(s->GetSize(), 3);
  EXPECT_EQ(s->GetPosition(), 8);  // kept, beyond the end
  s->Clear();
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_EQ(s->GetPosition(), 0);
  // Sizes past 32 bits, the one whose low half is all ones included (the file stays sparse).
  s->SetSize(4294967295LL);
  EXPECT_EQ(s->GetSize(), 4294967295LL);
  // This is the last byte inside the file, so the write and the read back need 64-bit positions
  // but do not make the file grow.
  s->SetPosition(4294967294LL);
  s->WriteByte(0xAB);
  s->SetPosition(4294967294LL);
  EXPECT_EQ(s->ReadByte(), 0xAB);
  s->SetSize(0);
}

TEST_F(FileStreamTest, ClosedStream) {
  auto s = MakeRef<TFileStream>();
  EXPECT_FALSE(s->IsOpen());
  // Without a file, clearing does nothing and copying returns 0, but asking for the size raises
  // with the system's code and text.
  EXPECT_NO_THROW(s->Clear());
  try {
    s->GetSize();
    ADD_FAILURE() << "no exception";
  } catch (const EFileError& e) {
    EXPECT_NE(e.ErrorCode, 0u);
    EXPECT_EQ(e.Message(), SysErrorText(static_cast<int>(e.ErrorCode)));
  }
  TRecordingSource source(Pattern(10));
  EXPECT_EQ(s->CopyFrom(source, 10), 0);

  s->Open(At("x.bin"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
  EXPECT_EQ(s->FileName, At("x.bin"));
  // The file exists by now, so CREATE_NEW fails. A failed Open leaves the stream closed and
  // without a name, even though it had a file open before the call.
  EXPECT_THROW(s->Open(At("x.bin"), GENERIC_READ, 0, CREATE_NEW), EFileOpenError);
  EXPECT_FALSE(s->IsOpen());
  EXPECT_TRUE(s->FileName.empty());
}

TEST_F(FileStreamTest, ShareModesKeepOtherOpensOut) {
  MakeFile("shared.txt", "content");
  Ref<TStream> reader1 = ReadFile(At("shared.txt"));
  Ref<TStream> reader2 = ReadFile(At("shared.txt"));
  EXPECT_TRUE(reader1 && reader2);
  // A writer that lets others read still needs that nobody denies writing.
  EXPECT_THROW(WriteFile(At("shared.txt"), false), EFileOpenError);
  reader1.reset();
  reader2.reset();

  // Share mode 0 shuts out every other opener, readers included, until the stream is released.
  auto exclusive = MakeRef<TFileStream>(At("shared.txt"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_THROW(ReadFile(At("shared.txt")), EFileOpenError);
  // Replacing a file someone holds must not empty it before the refusal.
  EXPECT_THROW(MakeRef<TFileStream>(At("shared.txt"), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), EFileOpenError);
  EXPECT_EQ(ReadAll("shared.txt"), "content");
  EXPECT_FALSE(FileAPIClass->DeleteFile(At("shared.txt")));
  // The code has to be read right after the failed delete, before another system call can replace
  // it.
  EXPECT_EQ(plat::LastError(), plat::kErrorSharingViolation);
  exclusive.reset();
  EXPECT_TRUE(ReadFile(At("shared.txt")));

  // Openers that share reading and writing get along.
  constexpr uint32_t kReadWrite = GENERIC_READ | GENERIC_WRITE, kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
  auto a = MakeRef<TFileStream>(At("shared.txt"), kReadWrite, kShareAll, OPEN_EXISTING);
  auto b = MakeRef<TFileStream>(At("shared.txt"), kReadWrite, kShareAll, OPEN_EXISTING);
  EXPECT_TRUE(a->IsOpen() && b->IsOpen());
}

// The copy asks for the whole amount in one go when it is known and above 1 MiB, but for no more
// than 8 MiB at a time: 5 MiB are requested at once, 12 MiB begin with 8. Exactly 1 MiB still goes
// through the small 32768-byte buffer. With an unknown size the first request is 1 MiB plus one
// byte.
TEST_F(FileStreamTest, CopyFromPicksItsBufferByTheAmount) {
  struct Case {
    size_t Bytes;
    bool SizeKnown;
    int32_t FirstRequest;
  } cases[] = {
      {5 * 1048576, true, 5 * 1048576},
      {1048576, true, 32768},
      {12 * 1048576, true, 8 * 1048576},
      {100000, false, 1048577},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Bytes);
    auto file = MakeRef<TFileStream>(At("copy.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    TRecordingSource source(Pattern(c.Bytes), c.SizeKnown);
    // The largest count stands for everything up to the end of the source; the result is what was
    // really copied.
    EXPECT_EQ(file->CopyFrom(source, INT64_MAX), static_cast<int64_t>(c.Bytes));
    ASSERT_FALSE(source.Requests.empty());
    EXPECT_EQ(source.Requests[0], c.FirstRequest);
    file.reset();
    EXPECT_EQ(ReadAll("copy.bin"), AsText(Pattern(c.Bytes)));
  }
}

TEST_F(FileStreamTest, CopyFromStopsAtTheCount) {
  auto file = MakeRef<TFileStream>(At("part.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  TRecordingSource source(Pattern(1000));
  // Copying starts at the source's current position and does not rewind, so 300 bytes from 100
  // leave it at 400.
  source.Pos = 100;
  EXPECT_EQ(file->CopyFrom(source, 300), 300);
  EXPECT_EQ(source.Pos, 400);
  EXPECT_EQ(file->GetSize(), 300);
}

TEST_F(FileStreamTest, WriteFailuresRaiseWithTheSystemCode) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // This Linux device accepts being opened but fails each write with ENOSPC, which gives a full
  // disk without filling one.
  auto full = MakeRef<TFileStream>(u"/dev/full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  try {
    full->WriteByte(1);
    ADD_FAILURE() << "no exception";
  } catch (const EFileWriteError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<uint32_t>(ENOSPC));
    EXPECT_EQ(e.Message(), SysErrorText(ENOSPC));
  }
}

TEST_F(FileStreamTest, AWriteThatStopsShortRaisesInsteadOfTruncating) {
  // The limit lets the copy write its first 1000 bytes and stops the rest. The write after it
  // starts at the limit and gets nothing in.
  int64_t previous = plat::SetFileSizeLimit(1000);
  auto file = MakeRef<TFileStream>(At("capped.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  TRecordingSource source(Pattern(5000));
  EXPECT_THROW(file->CopyFrom(source, 5000), EFileWriteError);
  std::vector<uint8_t> block = Pattern(100);
  EXPECT_THROW(file->Write(block, 100), EFileWriteError);
  // The old limit is put back before the last check. The expectations above do not leave the test
  // when they fail, so this line is still reached.
  plat::SetFileSizeLimit(previous);
  // What was written before the failure stays in the file; the exception does not undo it.
  EXPECT_EQ(file->GetSize(), 1000);
}

TEST_F(FileStreamTest, SaveStreamToFileWritesEverythingAndKeepsThePosition) {
  auto source = MakeRef<TMemoryStream>();
  std::vector<uint8_t> bytes = Pattern(70000);
  source->Write(bytes, 70000);
  // Saving must begin at the start and not at byte 5, and put the position back afterwards.
  source->SetPosition(5);
  MakeFile("saved.bin", "old content that is longer than nothing");
  EXPECT_TRUE(SaveStreamToFile(*source, At("saved.bin")));
  EXPECT_EQ(source->GetPosition(), 5);
  EXPECT_EQ(ReadAll("saved.bin"), AsText(bytes));
  // Missing parent folders are not created; the open fails instead.
  EXPECT_THROW(SaveStreamToFile(*source, At("no/such/folder/x.bin")), EFileOpenError);
}

TEST(ReleaseStreamTest, SaysWhetherThereWasOne) {
  Ref<TStream> s = MakeRef<TMemoryStream>();
  EXPECT_TRUE(ReleaseStream(s));
  EXPECT_FALSE(s);
  EXPECT_FALSE(ReleaseStream(s));
}

// ---- resources ------------------------------------------------------------------------------------

UString g_askedName;
uint32_t g_askedType = 0;
const uint8_t kLogo[] = {1, 2, 3, 4, 5};

bool TestResources(UStringView name, uint32_t type, std::span<const uint8_t>& bytes) {
  g_askedName = UString(name);
  g_askedType = type;
  if (name == u"Logo") bytes = kLogo;
  else if (name == u"Empty") bytes = {};
  else return false;
  return true;
}

class ResourceNames : public testing::Test {
 protected:
  // The finder is global, so it is removed after each test to keep it from answering lookups in
  // later ones.
  void TearDown() override { SetEmbeddedResourceFinder(nullptr); }
};

TEST_F(ResourceNames, ResNamesOpenEmbeddedResourcesWithoutTheirExtension) {
  EXPECT_FALSE(ReadFile(u"RES:Logo.png"));  // nothing embedded yet
  SetEmbeddedResourceFinder(TestResources);
  struct Case {
    UString Name, Asked;
    bool Found;
  } cases[] = {
      {u"RES:Logo.png", u"Logo", true}, {u"res:Logo", u"Logo", true}, {u"Res:Logo.a.b", u"Logo", true},
      {u"RES:Other.png", u"Other", false}, {u"RES:Empty.bin", u"Empty", false}, {u"RES:.png", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UToUtf8(c.Name));
    Ref<TStream> s = ReadFile(c.Name);
    EXPECT_EQ(g_askedName, c.Asked);
    EXPECT_EQ(g_askedType, RT_RCDATA);
    ASSERT_EQ(static_cast<bool>(s), c.Found);
    if (!s) continue;
    EXPECT_TRUE(s->Is<TResourceStream>());
    EXPECT_EQ(s->GetPosition(), 0);
    TByteDynArray got(5);
    EXPECT_EQ(s->Read(got, 5), 5);
    EXPECT_EQ(got, TByteDynArray(std::begin(kLogo), std::end(kLogo)));
  }
}

}  // namespace
