/*
 * Builds packages with qelpack, saves them to scratch files and opens them with TQelUnpack, then
 * compares names, positions, streams and contents with what was written. Damage is done either to
 * the finished bytes or to the writer's Sections before Finish writes the directory from them. A
 * file without a usable trailer leaves the reader closed, while a trailer that leads to an
 * undecodable directory raises from the constructor. Expected contents are generated anew from the
 * same seeds, so the comparisons depend on RandomBytes and CompressibleBytes being repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ShowPackageFixture.h"
#include "common/BoundedJoin.h"
#include "package/kvQelUnpack.h"

using namespace qel;
using namespace pkgtest;

namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

// Entries that cover the three pack methods, an unknown method and the names that escaping
// touches.
std::vector<qelpack::Entry> SampleEntries() {
  // Tests pick entries by index, so the order matters: 1 is the stored ExeGUID, 2 the enciphered
  // beach picture, 3 the deflated tab picture. Method 7 is unknown to the reader, which hands such
  // bytes out unchanged, as if stored.
  return {
      {"Project.qel", TextBytes("[Main]\r\nopt_Version=34\r\n"), qelpack::kDeflated},
      {"ExeGUID", RandomBytes(84, 1), qelpack::kStored},
      {"C:\\Shows\\Trip\\beach[1].jpg", RandomBytes(70'000, 2), qelpack::kEnciphered},
      {"C:\\Shows\\Trip\\tab\there.png", CompressibleBytes(200'000, 3), qelpack::kDeflated},
      {"C:\\Shows\\Bild-\xC3\x9C\xE6\x97\xA5.jpg", RandomBytes(33, 4), qelpack::kEnciphered},
      {"odd-method.bin", RandomBytes(1000, 5), 7},
      {"empty.txt", {}, qelpack::kStored},
  };
}

// ---- a package read back --------------------------------------------------------------------------

TEST_F(ShowPackageTest, EveryEntryReadsBackByNameInBothForms) {
  struct Form {
    const char* what;
    Bytes executablePart;
    bool countFromFileStart;
  } forms[] = {
      {"show file", {}, false},
      {"executable, one leading byte", Bytes{0x4D}, false},
      {"executable, package from its own start", RandomBytes(5000, 6), false},
      {"executable, package counted from the file's first byte", RandomBytes(777, 7), true},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    std::ostringstream out(std::ios::binary);
    out.write(reinterpret_cast<const char*>(form.executablePart.data()),
              static_cast<std::streamsize>(form.executablePart.size()));
    qelpack::PackageWriter writer(out, Key);
    bool executable = !form.executablePart.empty();
    if (executable) writer.AddExecutablePart("D:\\Build\\player.exe");
    for (const auto& e : SampleEntries()) writer.Add(e.Name, e.Content, e.Method);
    // std::nullopt leaves the package counted from its own start. An explicit 0 makes it count
    // from the file's first byte, and the reader must then report base 0 although 777 bytes come
    // first.
    writer.Finish(executable, form.countFromFileStart ? std::optional<int64_t>(0) : std::nullopt);
    std::string bytes = std::move(out).str();
    UString file = WritePackage("show.bin", Bytes(bytes.begin(), bytes.end()));

    auto unpack = MakeRef<TQelUnpack>(file);
    ASSERT_TRUE(unpack->IsOpen());
    EXPECT_EQ(unpack->ErrorText(), u"");
    auto size = static_cast<int64_t>(bytes.size());
    // EndPos is the offset just past the marker. The executable form keeps the int64 package
    // length behind it, hence 8 bytes less than the file size.
    EXPECT_EQ(unpack->EndPos(), executable ? size - 8 : size);
    int64_t expectedBase =
        executable && !form.countFromFileStart ? static_cast<int64_t>(form.executablePart.size()) : 0;
    EXPECT_EQ(unpack->Base(), expectedBase);
    for (const auto& e : SampleEntries()) {
      SCOPED_TRACE(e.Name);
      EXPECT_EQ(ReadEntry(*unpack, Utf8ToU(e.Name)), e.Content);
    }
    EXPECT_EQ(ReadEntry(*unpack, u"pROJECT.QEL"), SampleEntries()[0].Content);
    EXPECT_TRUE(IsShowPackage(file));
    EXPECT_TRUE(CapturedLog::Take().empty());
  }
}

// Checks the parsed directory rather than the contents. Names appear in escaped form, and
// positions are offsets in the file, not in the package: with 100 leading bytes the first packed
// entry sits at 100.
TEST_F(ShowPackageTest, DirectoryListsEscapedNamesMethodsAndStoredSizes) {
  auto bytes = qelpack::BuildPackage(SampleEntries(), Key, RandomBytes(100, 8));
  auto unpack = MakeRef<TQelUnpack>(WritePackage("show.exe", bytes));
  ASSERT_TRUE(unpack->IsOpen());
  const auto& entries = unpack->Directory()->Entries();
  ASSERT_EQ(entries.size(), SampleEntries().size() + 1);
  // The executable part comes first and has no "_pm".
  EXPECT_EQ(entries[0].Name, u"player.exe");
  EXPECT_EQ(entries[0].Pos, 0);
  EXPECT_EQ(entries[0].Size, 100);
  EXPECT_EQ(entries[0].Method, 0);
  EXPECT_EQ(entries[3].Name, u"C:\\Shows\\Trip\\beach<1>.jpg");
  EXPECT_EQ(entries[4].Name, u"C:\\Shows\\Trip\\tab#09here.png");
  EXPECT_EQ(entries[5].Name, Utf8ToU("C:\\Shows\\Bild-\xC3\x9C\xE6\x97\xA5.jpg"));
  // Entries lie one after another without gaps, so adding up the sizes gives the next expected
  // position. That also checks a deflated entry, whose compressed length the test cannot state
  // beforehand.
  int64_t next = 100;
  const auto samples = SampleEntries();
  for (size_t i = 1; i < entries.size(); ++i) {
    const auto& sample = samples[i - 1];
    SCOPED_TRACE(sample.Name);
    EXPECT_EQ(entries[i].Method, sample.Method);
    EXPECT_EQ(entries[i].Pos, next);
    if (sample.Method != qelpack::kDeflated) {
      EXPECT_EQ(entries[i].Size, static_cast<int64_t>(sample.Content.size()));
    }
    next += entries[i].Size;
  }
}

TEST_F(ShowPackageTest, StoredAndEncipheredEntriesAreWindowsDeflatedOnesAreInMemory) {
  auto unpack = MakeRef<TQelUnpack>(WritePackage("show.qlshow", qelpack::BuildPackage(SampleEntries(), Key)));
  ASSERT_TRUE(unpack->IsOpen());
  struct Case {
    const char16_t* name;
    const ClassInfo& cls;
  } cases[] = {
      {u"ExeGUID", TPartialStream::StaticClassInfo()},
      {u"odd-method.bin", TPartialStream::StaticClassInfo()},
      {u"Project.qel", TMemoryStream::StaticClassInfo()},
      {u"C:\\Shows\\Trip\\beach[1].jpg", TCryptStream::StaticClassInfo()},
  };
  for (const Case& c : cases) {
    int64_t pos = 0, size = 0;
    int32_t method = 0;
    // The lookup fills pos, size and method, which go unchanged into OpenEntryStream. It takes the
    // name unescaped, so beach[1].jpg finds the entry that the directory lists as beach<1>.jpg.
    ASSERT_TRUE(LookupPackedEntry(unpack.get(), c.name, pos, size, method));
    auto s = unpack->OpenEntryStream(pos, size, method);
    EXPECT_TRUE(s->GetClassInfo().InheritsFrom(c.cls)) << s->ClassName();
    EXPECT_EQ(s->GetPosition(), 0);
  }
}

TEST_F(ShowPackageTest, SectionWithoutMethodIsStored) {
  std::ostringstream out(std::ios::binary);
  qelpack::PackageWriter writer(out);
  Bytes content = RandomBytes(500, 9);
  writer.Add("plain.bin", content);
  writer.Sections.back().Method.reset();
  writer.Finish(false);
  std::string bytes = std::move(out).str();
  auto unpack = MakeRef<TQelUnpack>(WritePackage("show.bin", Bytes(bytes.begin(), bytes.end())));
  EXPECT_EQ(ReadEntry(*unpack, u"plain.bin"), content);
}

TEST_F(ShowPackageTest, EmptyDirectoryOpensWithNothingInIt) {
  auto unpack = MakeRef<TQelUnpack>(WritePackage("empty.qlshow", qelpack::BuildPackage({})));
  EXPECT_TRUE(unpack->IsOpen());
  EXPECT_TRUE(unpack->Directory()->Entries().empty());
  EXPECT_FALSE(Found(*unpack, u"Project.qel"));
  EXPECT_FALSE(Found(*unpack, u""));
}

// After Close, lookups fail and the open methods return null instead of raising, so a caller that
// may hold a closed reader must check the result. LookupPackedEntry treats a null reader the same
// way.
TEST_F(ShowPackageTest, ClosedReaderFindsAndOpensNothing) {
  auto unpack = MakeRef<TQelUnpack>(WritePackage("show.qlshow", qelpack::BuildPackage(SampleEntries(), Key)));
  unpack->Close();
  EXPECT_FALSE(unpack->IsOpen());
  EXPECT_FALSE(Found(*unpack, u"Project.qel"));
  EXPECT_EQ(unpack->OpenFileStream(), nullptr);
  EXPECT_EQ(unpack->OpenEntryStream(0, 1, 0), nullptr);
  int64_t pos = 0, size = 0;
  int32_t method = 0;
  EXPECT_FALSE(LookupPackedEntry(nullptr, u"Project.qel", pos, size, method));
}

TEST(EscapePackNameTest, BracketsAndControlCharactersAreReplaced) {
  // Square brackets turn into angle brackets and codes below 0x20 into # with two uppercase hex
  // digits, so tab, code 9, gives #09. Space, #, 0x7F and letters beyond ASCII pass through. The
  // mapping cannot be undone: a[b] and a<b> become one name. The row that starts with a zero
  // character passes its length, 3, because the plain literal would end at once.
  struct Case {
    UString name, escaped;
  } cases[] = {
      {u"Project.qel", u"Project.qel"},
      {u"ColorSpaceExe_sRGB].KVGFX", u"ColorSpaceExe_sRGB>.KVGFX"},
      {u"a[b]c[", u"a<b>c<"},
      {u"a\tb", u"a#09b"},
      {UString(u"\0x\x1f", 3), u"#00x#1F"},
      {u"\r\n", u"#0D#0A"},
      {u" <>#\x7f\u00e9", u" <>#\x7f\u00e9"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapePackName(c.name), c.escaped);
}

// ---- what is not a package ------------------------------------------------------------------------

TEST_F(ShowPackageTest, MissingFileIsReportedAsNotFound) {
  for (const std::string& name : {std::string("nothing-here.exe"), std::string("")}) {
    auto unpack = MakeRef<TQelUnpack>(At(name));
    EXPECT_FALSE(unpack->IsOpen());
    EXPECT_EQ(unpack->ErrorText(), kShowFileNotFound);
    EXPECT_FALSE(IsShowPackage(At(name)));
  }
}

TEST_F(ShowPackageTest, FileWithoutTrailerIsNoPackage) {
  Bytes marker = TextBytes(".dne");
  // A show file needs 12 bytes at its end, an int64 directory position and the four-byte marker,
  // so "marker and seven bytes", 11 in total, falls one short. In the last row the marker stands
  // where the executable form has it, 12 bytes before the end, but leaves no room for the position
  // in front of it.
  std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"three bytes", TextBytes("abc")},
      {"only the marker", marker},
      {"marker and seven bytes", TextBytes("1234567.dne")},
      {"no marker anywhere", RandomBytes(4000, 10)},
      {"executable marker in a file of twelve bytes", TextBytes(".dne12345678")},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    UString file = WritePackage("x.bin", bytes);
    auto unpack = MakeRef<TQelUnpack>(file);
    EXPECT_FALSE(unpack->IsOpen());
    EXPECT_EQ(unpack->ErrorText(), u"");
    EXPECT_FALSE(IsShowPackage(file));
  }
}

TEST(FindShowTrailerTest, TrailerMustLieInsideTheFile) {
  // size - 8 = EndPos for the executable form; the package length L decides the base.
  auto executable = [](int64_t length) {
    // The marker fills bytes 28 to 31 of 40, which puts EndPos at 32, and the last eight bytes
    // hold L. The base is EndPos - L: 32 gives 0, 12 gives 20, and 33 would give -1 and is
    // refused. An L of 11 is too short for the position and the marker.
    Bytes b(40, 0);
    std::memcpy(b.data() + 28, ".dne", 4);
    PatchInt64(b, 0, length);
    return b;
  };
  // When both places hold a marker, the one at the very end wins and the file counts as a show
  // file: the second row expects EndPos 12, not 4.
  struct Case {
    const char* what;
    Bytes bytes;
    bool found;
    int64_t endPos, base;
  } cases[] = {
      {"show file of twelve bytes", TextBytes("12345678.dne"), true, 12, 0},
      {"show file with an executable marker too", TextBytes("\x2e\x64\x6e\x65xxxx.dne"), true, 12, 0},
      {"show file too short for the position", TextBytes("1234567.dne"), false, 0, 0},
      {"executable, L from the first byte", executable(32), true, 32, 0},
      {"executable, L leaves just the trailer", executable(12), true, 32, 20},
      {"executable, L shorter than the trailer", executable(11), false, 0, 0},
      {"executable, L past the file's start", executable(33), false, 0, 0},
      {"executable, negative L", executable(-1), false, 0, 0},
      {"executable, largest L", executable(kMax64), false, 0, 0},
      {"executable, smallest L", executable(kMin64), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = MakeRef<TProbeStream>(c.bytes);
    int64_t endPos = -7, base = -7;
    ASSERT_EQ(FindShowTrailer(*s, endPos, base), c.found);
    if (c.found) {
      EXPECT_EQ(endPos, c.endPos);
      EXPECT_EQ(base, c.base);
    }
  }
}

TEST_F(ShowPackageTest, DirectoryPositionOutsideThePackageIsNoPackage) {
  for (bool executable : {false, true}) {
    Bytes good = qelpack::BuildPackage(SampleEntries(), Key, executable ? RandomBytes(300, 11) : Bytes{});
    // The directory position ends 4 (show file) or 12 (executable) bytes before the end.
    size_t fieldFromEnd = executable ? 12 : 4;
    int64_t base = executable ? 300 : 0;
    int64_t endPos = static_cast<int64_t>(good.size()) - (executable ? 8 : 0);
    // The directory must start no later than the position field, 12 bytes before EndPos, and its
    // position counts from the base. One more would start it inside the trailer.
    int64_t lastValid = endPos - 12 - base;
    // With a base of 300, kMax64 overflows once the base is added, whereas kMax64 - base lands
    // exactly on kMax64. Both have to be refused.
    for (int64_t bad : {int64_t{-1}, lastValid + 1, kMax64, kMin64, kMax64 - base}) {
      SCOPED_TRACE(testing::Message() << (executable ? "executable " : "show file ") << bad);
      Bytes bytes = good;
      PatchInt64(bytes, fieldFromEnd, bad);
      UString file = WritePackage("bad.bin", bytes);
      auto unpack = MakeRef<TQelUnpack>(file);
      EXPECT_FALSE(unpack->IsOpen());
      EXPECT_EQ(unpack->ErrorText(), u"");
    }
  }
}

// The trailer stays acceptable here, so the reader gets as far as inflating the directory. The
// constructor then raises, while IsShowPackage turns the same failure into false.
TEST_F(ShowPackageTest, DamagedDirectoryRaisesAndIsNoShowPackage) {
  Bytes good = qelpack::BuildPackage(SampleEntries(), Key);
  // A show file: the directory block ends 12 bytes before the end, its position field is the
  // int64 that ends 4 bytes before it.
  struct Case {
    const char* what;
    // Each damage works on a fresh copy. A position of size - 12 is the last one the bounds check
    // accepts and leaves a block of zero bytes. Erasing the five bytes before the trailer keeps
    // the position valid but cuts off the block's end.
    std::function<void(Bytes&)> damage;
  } cases[] = {
      // Every byte 0xFF starts a block of the reserved type.
      {"block of 0xFF",
       [](Bytes& b) {
         int64_t start = 0;
         std::memcpy(&start, b.data() + b.size() - 12, 8);
         std::fill(b.begin() + start, b.end() - 12, 0xFF);
       }},
      {"empty block", [](Bytes& b) { PatchInt64(b, 4, static_cast<int64_t>(b.size()) - 12); }},
      {"block that ends early", [](Bytes& b) { b.erase(b.end() - 17, b.end() - 12); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    c.damage(bytes);
    UString file = WritePackage("damaged.bin", bytes);
    EXPECT_THROW(MakeRef<TQelUnpack>(file), EZDecompressionError);
    EXPECT_FALSE(IsShowPackage(file));
  }
}

// ---- entries that do not fit ----------------------------------------------------------------------

TEST_F(ShowPackageTest, EntryOutsideTheFileIsNotFound) {
  std::ostringstream out(std::ios::binary);
  qelpack::PackageWriter writer(out);
  writer.Add("real.bin", RandomBytes(1000, 12));
  struct Case {
    std::string name;
    std::optional<std::string> pos, size;
    bool found;
  };
  // "END" stands for the file's size, which is known only once the directory is written.
  std::vector<Case> cases = {
      {"negative position", "-1", "10", false},
      {"negative size", "0", "-1", false},
      {"no size", "0", std::nullopt, false},
      {"no position", std::nullopt, "10", false},
      {"malformed position", "12x", "10", false},
      {"position beyond int64", "9223372036854775808", "1", false},
      {"largest position", std::to_string(kMax64), "1", false},
      {"largest size", "1", std::to_string(kMax64), false},
      {"both largest", std::to_string(kMax64), std::to_string(kMax64), false},
      {"smallest position", std::to_string(kMin64), "5", false},
      {"end of file", "END", "0", true},
      {"one byte past the end", "END-5", "6", false},
      {"last five bytes", "END-5", "5", true},
      {"empty at the start", "0", "0", true},
  };
  for (const Case& c : cases) writer.Sections.push_back({c.name, c.pos, c.size, "0"});
  // Written again with the size of the last pass until the size settles.
  std::string bytes;
  int64_t size = 0;
  // The positions written for END are part of the directory, so their digits can change the very
  // file size they describe. The first pass assumes size 0, each later one the size the pass
  // before produced, until two agree or ten passes are done.
  for (int pass = 0; pass < 10 && (pass == 0 || static_cast<int64_t>(bytes.size()) != size); ++pass) {
    size = static_cast<int64_t>(bytes.size());
    std::ostringstream again(std::ios::binary);
    // The first writer is not finished, so out holds just the content of real.bin, and each pass
    // adds a directory of its own.
    again << out.str();
    qelpack::PackageWriter w(again);
    w.Sections = writer.Sections;
    for (auto& section : w.Sections) {
      if (section.Pos == "END") section.Pos = std::to_string(size);
      if (section.Pos == "END-5") section.Pos = std::to_string(size - 5);
    }
    w.Finish(false);
    bytes = std::move(again).str();
  }
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), size) << "the file size did not settle";
  auto unpack = MakeRef<TQelUnpack>(WritePackage("bounds.bin", Bytes(bytes.begin(), bytes.end())));
  ASSERT_TRUE(unpack->IsOpen());
  EXPECT_EQ(ReadEntry(*unpack, u"real.bin"), RandomBytes(1000, 12));
  // An entry may touch the end of the file but not cross it: size - 5 with 5 bytes is found, with
  // 6 it is not, and zero bytes at the very end are found.
  for (const Case& c : cases) EXPECT_EQ(Found(*unpack, Utf8ToU(c.name)), c.found) << c.name;
}

// A window of 51 bytes from offset 50 needs 101 bytes, one more than the source has. The three
// methods must refuse it with the same message, so the check comes before any decoding. A null
// source gives a null stream instead of an exception.
TEST_F(ShowPackageTest, WindowOutsideTheSourceIsRefusedAndAnOwnedSourceReleased) {
  EXPECT_EQ(OpenPackedEntry(nullptr, 0, 0, 0, Key), nullptr);
  for (int32_t method : {0, 1, 2}) {
    auto source = MakeRef<TProbeStream>(RandomBytes(100, 13));
    EXPECT_EQ(RaisedMessage<EStreamError>([&] { OpenPackedEntry(std::move(source), 50, 51, method, Key); }),
              "Insufficient Source Size");
    // The leak check of the fixture sees whether the owned source went.
  }
}

// ---- size limits ----------------------------------------------------------------------------------

TEST_F(ShowPackageTest, DeflatedEntryLargerThanTheLimitIsADecompressionError) {
  Bytes big = CompressibleBytes(3 << 20, 14);
  auto unpack = MakeRef<TQelUnpack>(
      WritePackage("bomb.qlshow", qelpack::BuildPackage({{"Project.qel", big, qelpack::kDeflated}})));
  ASSERT_TRUE(unpack->IsOpen());
  // The reader is already open, so the limit takes effect when an entry is opened: 1 MiB refuses
  // the 3 MiB entry, and the same reader returns it once the limit is 3 MiB. A size equal to the
  // limit is accepted.
  SetPackEntrySizeLimit(1 << 20);
  std::string message = RaisedMessage<EZDecompressionError>([&] { ReadEntry(*unpack, u"Project.qel"); });
  EXPECT_TRUE(Contains(message, "size limit")) << message;
  SetPackEntrySizeLimit(3 << 20);
  EXPECT_EQ(ReadEntry(*unpack, u"Project.qel"), big);
}

TEST_F(ShowPackageTest, DirectoryLargerThanItsLimitIsADecompressionError) {
  std::vector<qelpack::Entry> many;
  // The shortest names have 27 characters, so 2000 of them take over 54,000 bytes, well past the
  // limit of 16 << 10 = 16,384. The number in each name keeps the entries distinct, which the
  // final count needs.
  for (int i = 0; i < 2000; ++i) many.push_back({"C:\\Shows\\Trip\\picture-" + std::to_string(i) + ".jpg", {}, 0});
  UString file = WritePackage("many.qlshow", qelpack::BuildPackage(many));
  SetPackDirectorySizeLimit(16 << 10);
  EXPECT_THROW(MakeRef<TQelUnpack>(file), EZDecompressionError);
  EXPECT_FALSE(IsShowPackage(file));
  SetPackDirectorySizeLimit(kDefaultPackDirectoryLimit);
  auto unpack = MakeRef<TQelUnpack>(file);
  EXPECT_EQ(unpack->Directory()->Entries().size(), many.size());
}

TEST_F(ShowPackageTest, DamagedDeflatedEntryRaisesWhenOpened) {
  std::ostringstream out(std::ios::binary);
  qelpack::PackageWriter writer(out);
  Bytes content = CompressibleBytes(50'000, 15);
  writer.Add("cut.txt", content, qelpack::kDeflated);
  // Halving the recorded size makes the window end in the middle of the deflated data, so the
  // decoder runs out of input and raises instead of returning a short result.
  writer.Sections.back().Size = std::to_string(std::stoll(*writer.Sections.back().Size) / 2);
  // Every byte 0xFF starts a block of the reserved type.
  std::string invalid(300, '\xFF');
  // Added as stored so that the writer leaves the bytes alone, then relabelled as method 1 so that
  // the reader tries to inflate them.
  writer.Add("invalid.txt", {reinterpret_cast<const uint8_t*>(invalid.data()), invalid.size()}, qelpack::kStored);
  writer.Sections.back().Method = "1";
  writer.Finish(false);
  std::string bytes = std::move(out).str();
  auto unpack = MakeRef<TQelUnpack>(WritePackage("broken.qlshow", Bytes(bytes.begin(), bytes.end())));
  ASSERT_TRUE(unpack->IsOpen());
  EXPECT_EQ(RaisedMessage<EZDecompressionError>([&] { ReadEntry(*unpack, u"cut.txt"); }), "buffer error");
  EXPECT_EQ(RaisedMessage<EZDecompressionError>([&] { ReadEntry(*unpack, u"invalid.txt"); }), "data error");
}

// ---- duplicates -----------------------------------------------------------------------------------

TEST_F(ShowPackageTest, DuplicateSectionsAreLoggedAndDisagreeingOnesNotOpened) {
  std::ostringstream out(std::ios::binary);
  qelpack::PackageWriter writer(out);
  // Escaping turns pic[1].jpg into pic<1>.jpg, and lookup ignores case, so the first two pairs
  // each meet under one name with different contents.
  writer.Add("pic[1].jpg", TextBytes("first"));
  writer.Add("pic<1>.jpg", TextBytes("second"));
  writer.Add("Photo.JPG", TextBytes("upper"));
  writer.Add("photo.jpg", TextBytes("lower"));
  writer.Add("same.bin", TextBytes("same"));
  // A section copied whole names the same bytes with the same method. It is logged as a duplicate
  // too but stays readable, since both copies agree.
  writer.Sections.push_back(writer.Sections.back());
  // Copies that differ only in the method: one says nothing (stored), the other enciphered.
  writer.Add("method.bin", TextBytes("method"));
  writer.Sections.push_back(writer.Sections.back());
  writer.Sections.end()[-2].Method.reset();
  writer.Sections.back().Method = "2";
  writer.Add("alone.bin", TextBytes("alone"));
  writer.Finish(false);
  std::string bytes = std::move(out).str();
  auto unpack = MakeRef<TQelUnpack>(WritePackage("dups.qlshow", Bytes(bytes.begin(), bytes.end())));
  ASSERT_TRUE(unpack->IsOpen());

  std::vector<std::string> log = CapturedLog::Take();
  ASSERT_EQ(log.size(), 4u);
  // The document merges the copies under the first one's name.
  for (const char* name : {"pic<1>.jpg", "Photo.JPG", "same.bin", "method.bin"}) {
    bool logged = std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return Contains(line, "duplicate directory entry") && Contains(line, std::string("\"") + name + "\"") &&
             Contains(line, "dups.qlshow");
    });
    EXPECT_TRUE(logged) << name;
  }
  for (const char16_t* name : {u"pic[1].jpg", u"pic<1>.jpg", u"PHOTO.jpg", u"photo.jpg", u"method.bin"})
    EXPECT_FALSE(Found(*unpack, name));
  EXPECT_EQ(unpack->Directory()->FindEntry(u"pic[1].jpg"), nullptr);
  EXPECT_EQ(ReadEntry(*unpack, u"same.bin"), TextBytes("same"));
  EXPECT_EQ(ReadEntry(*unpack, u"alone.bin"), TextBytes("alone"));
  EXPECT_NE(unpack->Directory()->FindEntry(u"ALONE.bin"), nullptr);
}

// ---- the show-data key ----------------------------------------------------------------------------

TEST_F(ShowPackageTest, WithoutTheKeySettingOnlyEncipheredEntriesFail) {
  UString file = WritePackage("show.qlshow", qelpack::BuildPackage(SampleEntries(), Key));
  for (std::optional<std::string> setting : {std::optional<std::string>(), std::optional<std::string>("not-a-key")}) {
    qeltest::ScopedEnv noKey(kShowKeyVariable, setting);
    auto unpack = MakeRef<TQelUnpack>(file);
    ASSERT_TRUE(unpack->IsOpen());
    EXPECT_EQ(unpack->ShowKey(), "");
    // The directory and stored entries need no key. The error comes when an enciphered entry is
    // read, and it has to name the variable to set.
    EXPECT_EQ(ReadEntry(*unpack, u"ExeGUID"), SampleEntries()[1].Content);
    std::string message = RaisedMessage<EStreamError>([&] { ReadEntry(*unpack, u"C:\\Shows\\Trip\\beach[1].jpg"); });
    EXPECT_TRUE(Contains(message, "QEL_SHOW_KEY")) << message;
  }
}

// The package is enciphered with a key other than the one the reader finds. Nothing raises: the
// wrong key simply yields wrong bytes, so callers cannot tell from the stream that the key did not
// fit.
TEST_F(ShowPackageTest, AnotherKeyGivesOtherBytes) {
  UString file = WritePackage("show.qlshow", qelpack::BuildPackage(SampleEntries(), GeneratedShowKey(32)));
  auto unpack = MakeRef<TQelUnpack>(file);
  EXPECT_EQ(unpack->ShowKey(), Key);
  EXPECT_NE(ReadEntry(*unpack, u"C:\\Shows\\Trip\\beach[1].jpg"), SampleEntries()[2].Content);
}

// ---- handles, threads and large files -------------------------------------------------------------

// The same fixture for the tests that start threads (the ThreadSanitizer run takes them).
class ShowPackageTestThreaded : public ShowPackageTest {};

TEST_F(ShowPackageTestThreaded, EntriesOpenOnTwoThreadsAtOnce) {
  auto entries = SampleEntries();
  auto unpack = MakeRef<TQelUnpack>(WritePackage("show.qlshow", qelpack::BuildPackage(entries, Key)));
  ASSERT_TRUE(unpack->IsOpen());
  std::atomic<int> mismatches{0};
  {
    // The inner block ends the life of threads before mismatches is read and before the variables
    // captured by reference go away.
    TestThreads threads;
    for (size_t which : {size_t{2}, size_t{3}}) {
      threads.Start([&, which] {
        for (int round = 0; round < 20; ++round) {
          int64_t pos = 0, size = 0;
          int32_t method = 0;
          if (!LookupPackedEntry(unpack.get(), Utf8ToU(entries[which].Name), pos, size, method)) ++mismatches;
          // Every round opens a file stream of its own, so the threads share the directory and the
          // key but no file position.
          auto s = OpenPackedEntry(std::move(unpack->OpenFileStream()), pos, size, method, unpack->ShowKey());
          if (ReadToEnd(*s, {4093}) != entries[which].Content) ++mismatches;
        }
      });
    }
  }
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ShowPackageTest, PositionsBeyondFourGigabytesReadBack) {
  // A sparse file: the executable part is a hole of 5 GiB, so nothing of it is written.
  constexpr int64_t kHole = int64_t{5} << 30;
  std::vector<qelpack::Entry> entries = {
      {"Project.qel", TextBytes("[Main]\r\n"), qelpack::kDeflated},
      {"far.bin", RandomBytes(100'000, 16), qelpack::kEnciphered},
      {"stored.bin", RandomBytes(3000, 17), qelpack::kStored},
  };
  {
    // The block closes the file before the reader opens it. 5 GiB is 5,368,709,120, above 2^32, so
    // an offset cut to 32 bits would come out as 1,073,741,824 and miss the data.
    std::ofstream out(Native("big.exe"), std::ios::binary);
    out.seekp(kHole);
    qelpack::PackageWriter writer(out, Key);
    writer.AddExecutablePart("player.exe");
    for (const auto& e : entries) writer.Add(e.Name, e.Content, e.Method);
    writer.Finish(true);
    ASSERT_TRUE(out.good());
  }
  auto unpack = MakeRef<TQelUnpack>(At("big.exe"));
  ASSERT_TRUE(unpack->IsOpen());
  EXPECT_EQ(unpack->Base(), kHole);
  EXPECT_GT(unpack->Directory()->Entries()[2].Pos, kHole);
  for (const auto& e : entries) EXPECT_EQ(ReadEntry(*unpack, Utf8ToU(e.Name)), e.Content) << e.Name;
}

}  // namespace
