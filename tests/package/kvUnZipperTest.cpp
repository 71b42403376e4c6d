/*
 * Extracts ready-made archives from the test data folder into "out" below a scratch folder and
 * compares the files, their dates and attributes and the raised errors with what is expected of
 * each archive. Unzip runs the extraction and turns an exception into text, so a test checks one
 * string and then looks at the disk through ReadAll or Listing. Two tests drive TUnZipper directly
 * to reach its entry list, name filter and stream events. The last three check the name, attribute
 * and date helpers without an archive.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "PackageTestSupport.h"
#include "foundation/FileTestFolder.h"
#include "foundation/winFileAPI.h"
#include "foundation/zuFileUtils.h"
#include "package/kvFileUnzipper.h"
#include "foundation/kvInflate.h"
#include "package/kvUnZipper.h"

using namespace qel;
using namespace pkgtest;

namespace {

namespace fs = std::filesystem;

// The contents tests/data/zip/make.py puts into its archives.
const std::string kStored = "stored entry\n";
const std::string kNested = "nested\n";
// The literal is split after \x9F because a hex escape takes in all hex digits that follow, and
// the next letter, e, is one.
const std::string kUtf8 = "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x97\xA5\xE6\x9C\xAC\n";
const std::string kUtf8Name = "bilder/Gr\xC3\xBC\xC3\x9F" "e_\xE6\x97\xA5\xE6\x9C\xAC.txt";

// 400 times 15 characters make 6000 bytes, a size that other tests state as a number.
std::string DeflatedContent() {
  std::string s;
  for (int i = 0; i < 400; ++i) s += "deflated entry ";
  return s;
}

UString ZipFixture(const std::string& name) { return Utf8ToU(std::string(QEL_TEST_DATA) + "/zip/" + name); }

class UnZipperTest : public qeltest::FileTestFolder {
 protected:
  void SetUp() override {
    FileTestFolder::SetUp();
    // Counted after the base SetUp and compared before the base TearDown, so objects the base
    // class itself may hold do not look like leaks.
    live_ = LiveObjectCount();
  }
  void TearDown() override {
    // The limit outlives a test, so one that lowers it would otherwise make later ones refuse
    // entries.
    SetZipEntrySizeLimit(kDefaultZipEntrySizeLimit);
    EXPECT_EQ(LiveObjectCount(), live_) << "an object leaked";
    FileTestFolder::TearDown();
  }

  // Extracts a fixture into "out"; the message of what it raised, empty when it succeeded.
  std::string Unzip(const std::string& fixture) {
    try {
      UnzipArchiveFile(nullptr, ZipFixture(fixture), At("out"));
    } catch (const Exception& e) {
      return std::string(e.ClassName()) + ": " + e.what();
    }
    return {};
  }

  // Every path below the scratch folder, relative to it.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(Root)) names.push_back(fs::relative(entry.path(), Root).string());
    // Directory iteration has no fixed order; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  size_t live_ = 0;
};

// ---- archives that extract -------------------------------------------------------------------------

TEST_F(UnZipperTest, EveryEntryOfAnArchiveExtractsIntoTheFolder) {
  // A plain archive with a comment, the same archive behind a program stub (offsets counted from
  // the file's start), an archive whose every size and offset sits in zip64 fields, and one whose
  // zip64 blocks hold only the header positions.
  for (const char* fixture : {"everyday.zip", "stub_adjusted.zip", "zip64.zip", "zip64_offsets_only.zip"}) {
    SCOPED_TRACE(fixture);
    fs::remove_all(Native("out"));
    ASSERT_EQ(Unzip(fixture), "");
    EXPECT_EQ(ReadAll("out/stored.txt"), kStored);
    EXPECT_EQ(ReadAll("out/deflated.txt"), DeflatedContent());
    if (std::string(fixture).starts_with("zip64")) continue;
    EXPECT_TRUE(fs::is_directory(Native("out/docs")));
    EXPECT_EQ(ReadAll("out/docs/deep/nested.txt"), kNested);
    EXPECT_EQ(ReadAll("out/" + kUtf8Name), kUtf8);
    // A backslash in a stored name separates folders as "/" does.
    EXPECT_EQ(ReadAll("out/sub/inner.txt"), kNested);
    EXPECT_TRUE(fs::is_regular_file(Native("out/empty.txt")));
    EXPECT_EQ(fs::file_size(Native("out/empty.txt")), 0u);
  }
}

TEST_F(UnZipperTest, FilesTakeTheEntryDateAndTheReadOnlyMark) {
  ASSERT_EQ(Unzip("everyday.zip"), "");
  // Months count from 0 here, so 5 is June. The stamp in a ZIP entry is plain local time, so
  // tm_isdst is -1 to let mktime decide about summer time. Stamps hold seconds in steps of two,
  // which 44 meets exactly.
  std::tm local{};
  local.tm_year = 2021 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 15;
  local.tm_hour = 12;
  local.tm_min = 30;
  local.tm_sec = 44;
  local.tm_isdst = -1;
  std::time_t expected = std::mktime(&local);
  // readonly.txt is in the list because the read-only mark must not keep the date from being set.
  for (const char* name : {"out/stored.txt", "out/deflated.txt", "out/readonly.txt"}) {
    auto stamp = std::chrono::file_clock::to_sys(fs::last_write_time(Native(name)));
    EXPECT_EQ(std::chrono::system_clock::to_time_t(stamp), expected) << name;
  }
  auto writable = [&](const char* name) {
    return (fs::status(Native(name)).permissions() & fs::perms::owner_write) != fs::perms::none;
  };
  EXPECT_FALSE(writable("out/readonly.txt"));
  EXPECT_TRUE(writable("out/stored.txt"));
  EXPECT_TRUE(writable("out/docs"));
}

TEST_F(UnZipperTest, EntriesWithDataDescriptorsKeepTheCentralSizes) {
  // The local headers of these entries hold zeros for sizes and CRC.
  ASSERT_EQ(Unzip("data_descriptor.zip"), "");
  EXPECT_EQ(ReadAll("out/streamed_stored.txt"), kStored);
  EXPECT_EQ(ReadAll("out/streamed_deflated.txt"), DeflatedContent());
}

TEST_F(UnZipperTest, AnArchiveWithoutEntriesExtractsNothing) {
  MakeFile("out/keep.txt", "k");
  ASSERT_EQ(Unzip("no_entries.zip"), "");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"out", "out/keep.txt"}));
}

TEST_F(UnZipperTest, AnExistingOutputFileIsReplacedWhole) {
  // The old file is much longer than the 13 new bytes, so an overwrite without truncation would
  // leave a tail of x.
  MakeFile("out/stored.txt", std::string(5000, 'x'));
  ASSERT_EQ(Unzip("everyday.zip"), "");
  EXPECT_EQ(ReadAll("out/stored.txt"), kStored);
}

TEST_F(UnZipperTest, SymbolicLinkEntriesAreLeftOut) {
  // The link's own entry writes nothing; an entry below its name then makes an ordinary folder.
  ASSERT_EQ(Unzip("symlink.zip"), "");
  // Had the link been created, through.txt would have been written to wherever it points.
  // is_symlink looks at the path itself without following it.
  EXPECT_FALSE(fs::is_symlink(Native("out/link")));
  EXPECT_TRUE(fs::is_directory(Native("out/link")));
  EXPECT_EQ(ReadAll("out/link/through.txt"), kStored);
  EXPECT_EQ(ReadAll("out/after.txt"), kStored);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"out", "out/after.txt", "out/link", "out/link/through.txt"}));
}

TEST_F(UnZipperTest, DarwinModesCountAsUnixModes) {
  ASSERT_EQ(Unzip("darwin_host.zip"), "");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"out", "out/locked.txt"}));
  EXPECT_EQ(fs::status(Native("out/locked.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
}

// ---- refusals --------------------------------------------------------------------------------------

TEST_F(UnZipperTest, HostileNamesAreRefusedAndNothingLandsOutsideTheFolder) {
  for (const char* fixture : {"unsafe_parent.zip", "unsafe_inner_parent.zip", "unsafe_backslash_parent.zip",
                              "unsafe_absolute.zip", "unsafe_absolute_backslash.zip", "unsafe_drive.zip",
                              "unsafe_drive_relative.zip", "unsafe_share.zip"}) {
    SCOPED_TRACE(fixture);
    fs::remove_all(Native("out"));
    std::string raised = Unzip(fixture);
    EXPECT_TRUE(Contains(raised, "EZipError: Cannot unzip item \"")) << raised;
    EXPECT_TRUE(Contains(raised, "\" : the name leads outside the output folder.")) << raised;
    // The entry before the hostile one stays.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"out", "out/first.txt"}));
  }
}

TEST_F(UnZipperTest, DamagedAndUnsupportedArchivesRaiseClearErrors) {
  struct Case {
    const char* fixture;
    std::string raised;
  } cases[] = {
      // The CRC is checked for stored entries as for deflated ones.
      {"bad_crc_stored.zip", "EZipError: Invalid CRC checksum while unzipping stored.txt."},
      {"bad_crc_deflated.zip", "EZipError: Invalid CRC checksum while unzipping deflated.txt."},
      {"encrypted.zip", "EZipError: Cannot unzip item \"secret.txt\" : encryption is not supported."},
      {"unsupported_method.zip", "EZipError: Unsupported compression format 12"},
      {"split_disks.zip", "EZipError: A central directory split over multiple disks is unsupported."},
      // An entry that inflates past its stated size stops one byte past it.
      {"understated_size.zip", "EZipError: Invalid size while unzipping bomb.bin."},
      {"states_4gb.zip", "EZipError: Cannot unzip item \"big.bin\" : its size of 4294967280 bytes exceeds the "
                         "limit of 1073741824 bytes."},
      {"offset_beyond_int64.zip", "EZipError: Position/offset 18446744073709551360 is larger than maximum "
                                  "supported 9223372036854775807."},
      // Sizes, offsets and counts that reach past the end of the file, a directory cut short, and
      // an archive merely appended to a program, whose offsets all miss.
      {"overstated_stored.zip", "EZipError: Corrupt ZIP file "},
      {"offset_beyond_file.zip", "EZipError: Corrupt ZIP file "},
      {"count_too_high.zip", "EZipError: Corrupt ZIP file "},
      {"truncated_directory.zip", "EZipError: Corrupt ZIP file "},
      {"stub_concatenated.zip", "EZipError: Corrupt ZIP file "},
      {"missing.zip", "EFileOpenError: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    fs::remove_all(Native("out"));
    std::string raised = Unzip(c.fixture);
    // Just as many characters as the expected text has are compared, so a row may end before a
    // part that varies.
    EXPECT_EQ(raised.substr(0, c.raised.size()), c.raised);
    // Nothing of a refused entry stays behind, not even a half-written file.
    auto listing = Listing();
    // The output folder itself may or may not exist by the time of the refusal.
    EXPECT_TRUE(listing.empty() || listing == std::vector<std::string>{"out"}) << testing::PrintToString(listing);
  }
}

TEST_F(UnZipperTest, TheEntrySizeLimitIsASetting) {
  // The limit applies to each entry by itself: stored.txt with 13 bytes passes and stays,
  // deflated.txt with 6000 is refused and leaves no file.
  SetZipEntrySizeLimit(1000);
  EXPECT_EQ(Unzip("everyday.zip"),
            "EZipError: Cannot unzip item \"deflated.txt\" : its size of 6000 bytes exceeds the limit of 1000 bytes.");
  EXPECT_EQ(ReadAll("out/stored.txt"), kStored);
  EXPECT_FALSE(fs::exists(Native("out/deflated.txt")));
}

TEST_F(UnZipperTest, DamagedDeflateDataRaisesTheDecoderError) {
  Bytes archive;
  {
    std::ifstream in(UToUtf8(ZipFixture("bad_crc_deflated.zip")), std::ios::binary);
    archive.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The first deflate block header sits right after the 30-byte local header and the name;
  // type 3 is reserved.
  archive[30 + 12] |= 0x06;
  // The name deflated.txt has 12 characters, hence 30 + 12 above. 0x06 sets both type bits of the
  // block header and keeps the lowest bit, the last-block flag. The damaged copy stays in memory:
  // it is passed in as the source, so no file called "held" has to exist.
  auto stream = MakeRef<TMemoryStream>();
  stream->Write(archive, static_cast<int32_t>(archive.size()));
  auto source = MakeRef<TFileUnzipper>(stream);
  std::string raised = RaisedMessage<EZDecompressionError>([&] { UnzipArchiveFile(source.get(), u"held", At("out")); });
  EXPECT_EQ(raised, "data error");
  EXPECT_FALSE(fs::exists(Native("out/deflated.txt")));
}

// ---- the reader and its events ---------------------------------------------------------------------

TEST_F(UnZipperTest, ReaderListsEntriesKeepsTheCommentAndExtractsChosenNames) {
  TUnZipper reader;
  reader.SetArchiveName(ZipFixture("everyday.zip"));
  reader.SetOutputFolder(At("out"));
  // The names in Files select what is extracted and ignore case. Entries still lists all eight
  // entries of the archive afterwards.
  reader.Files()->Add(u"DEFLATED.txt");
  reader.Files()->Add(Utf8ToU(kUtf8Name));
  reader.ExtractAllEntries();
  EXPECT_EQ(reader.ArchiveComment(), std::string(100, 'C'));
  EXPECT_FALSE(reader.Extracting());
  ASSERT_EQ(reader.Entries().size(), 8u);
  // The archive name keeps its slash as stored, while the disk name uses backslashes.
  const TFullZipFileEntry& folder = reader.Entries()[2];
  EXPECT_EQ(folder.ArchiveFileName, u"docs/");
  EXPECT_EQ(folder.DiskFileName, u"docs\\");
  EXPECT_TRUE(folder.IsDirectory());
  const TFullZipFileEntry& deflated = reader.Entries()[1];
  EXPECT_EQ(deflated.Size, 6000);
  EXPECT_EQ(deflated.CompressMethod, 8);
  EXPECT_EQ(deflated.OS, kZipHostUnix);
  EXPECT_EQ(deflated.Attributes, 0100644u);
  // bilder is made as the parent of a chosen file; docs has an entry of its own but was not
  // chosen.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"out", "out/bilder", "out/" + kUtf8Name, "out/deflated.txt"}));
}

TEST_F(UnZipperTest, EventsSupplyTheStreamsAndSettingsAreLockedWhileExtracting) {
  Bytes archive;
  {
    std::ifstream in(UToUtf8(ZipFixture("zip64.zip")), std::ios::binary);
    archive.assign(std::istreambuf_iterator<char>(in), {});
  }
  TUnZipper reader;
  std::vector<std::string> created, done, refusals;
  bool closed = false;
  auto open = [&](const UString& name) -> Ref<TStream> {
    EXPECT_EQ(name, u"in memory");
    auto s = MakeRef<TMemoryStream>();
    s->Write(archive, static_cast<int32_t>(archive.size()));
    return s;
  };
  // The stream comes by reference, so the handler can record that it was still there and then
  // clear the caller's reference.
  auto close = [&](Ref<TStream>& s) {
    closed = s != nullptr;
    s = nullptr;
  };
  auto create = [&](const UString& name, uint32_t disposition) -> Ref<TStream> {
    EXPECT_EQ(disposition, CREATE_ALWAYS);
    created.push_back(UToUtf8(ExtractNamePart(name)));
    // This handler runs in the middle of an extraction, the moment at which both setters must
    // raise.
    refusals.push_back(RaisedMessage<EZipError>([&] { reader.SetOutputFolder(u"elsewhere"); }));
    refusals.push_back(RaisedMessage<EZipError>([&] { reader.SetArchiveName(u"elsewhere"); }));
    return MakeRef<TMemoryStream>();
  };
  auto finish = [&](Ref<TStream>& s, const TFullZipFileEntry& entry) {
    // The cast holds because create handed out a TMemoryStream. Its size shows how much had been
    // written by the time the entry was done.
    auto* memory = static_cast<TMemoryStream*>(s.get());
    done.push_back(UToUtf8(entry.ArchiveFileName) + ":" + std::to_string(memory->GetSize()));
  };
  // The events take the address of a lambda, so the four lambdas must live until ExtractAllEntries
  // has returned.
  reader.OnOpenArchive = TZipOpenArchiveEvent::Callable(&open);
  reader.OnCloseArchive = TZipCloseArchiveEvent::Callable(&close);
  reader.OnCreateOutput = TZipCreateOutputEvent::Callable(&create);
  reader.OnDoneOutput = TZipDoneOutputEvent::Callable(&finish);
  reader.SetArchiveName(u"in memory");
  reader.SetOutputFolder(At("out"));
  reader.ExtractAllEntries();
  EXPECT_TRUE(closed);
  EXPECT_EQ(created, (std::vector<std::string>{"stored.txt", "deflated.txt"}));
  EXPECT_EQ(done, (std::vector<std::string>{"stored.txt:13", "deflated.txt:6000"}));
  for (const std::string& r : refusals) EXPECT_EQ(r, "Changing output file name is not allowed while (un)zipping.");
  reader.SetOutputFolder(u"elsewhere");
  EXPECT_EQ(reader.OutputFolder(), u"elsewhere");
}

// ---- names, attributes and dates -------------------------------------------------------------------

TEST(ZipEntryNames, OnlyNamesThatStayInsideTheFolderAreSafe) {
  // A part that is exactly two dots is refused whatever the path would resolve to: a/../b stays
  // inside and is still unsafe, whereas ..a and c... are ordinary names. Both slashes separate
  // parts. A leading slash or a drive letter is refused too, even in the relative form c:a.
  struct Case {
    const char16_t* name;
    bool safe;
  } cases[] = {
      {u"a.txt", true},          {u"docs\\deep\\a.txt", true}, {u"docs\\", true},
      {u"..a\\b..\\c...", true}, {u".\\a.txt", true},           {u"", true},
      {u"..", false},            {u"..\\a", false},             {u"a\\..\\..\\b", false},
      {u"a/../b", false},        {u"a\\..", false},             {u"\\a", false},
      {u"/a", false},            {u"C:\\a", false},             {u"c:a", false},
      {u"\\\\server\\share\\a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeZipEntryName(c.name), c.safe) << UToUtf8(c.name);
  // The length is passed so that the zero character stays in the name; functions that take C
  // strings would cut the name there.
  EXPECT_FALSE(IsSafeZipEntryName(UString(u"a\0b", 3)));
}

TEST(ZipEntryAttributes, HostAttributesBecomeFileAttributes) {
  // FAT and NTFS values pass through. A Unix mode is translated into Windows bits: 0x20 is the
  // base, 0x10 marks a folder, 0x400 a link, 0x04 a fifo, 0x01 a missing owner write bit and 0x02
  // a last name part that starts with a dot, except for ".." itself. Thus 0100444 gives 0x20 +
  // 0x01 = 0x21. The unknown host 2 gives 0.
  struct Case {
    uint8_t host;
    uint32_t attributes;
    const char16_t* name;
    uint32_t expected;
  } cases[] = {
      {kZipHostFat, 0x21, u"a.txt", 0x21},
      {kZipHostNtfs, 0x12, u"a\\", 0x12},
      {kZipHostUnix, 0100644, u"a.txt", 0x20},
      {kZipHostUnix, 0100444, u"a.txt", 0x21},
      {kZipHostUnix, 040755, u"d\\.hidden\\", 0x20 | 0x10 | 0x02},
      {kZipHostUnix, 0120777, u"link", 0x20 | 0x400},
      {kZipHostUnix, 010644, u"fifo", 0x20 | 0x04},
      {kZipHostUnix, 0100644, u"..", 0x20},
      {kZipHostDarwin, 0100444, u"a", 0x21},
      {2, 0x21, u"a", 0},
  };
  for (const Case& c : cases) {
    TZipFileEntry entry;
    entry.OS = c.host;
    entry.Attributes = c.attributes;
    entry.DiskFileName = c.name;
    // int() prints the host as a number; a uint8_t would come out as a character.
    EXPECT_EQ(ZipEntryFileAttributes(entry), c.expected) << int(c.host) << " " << c.attributes;
  }
}

TEST(ZipEntryDates, DosStampsReadAsCalendarTimes) {
  // The date packs years since 1980, month and day; the time packs hours, minutes and seconds
  // halved. So 41 gives 2021 and 22 gives 44 seconds.
  TSystemTime t = DosDateTimeToSystemTime((41 << 9) | (6 << 5) | 15, (12 << 11) | (30 << 5) | 22);
  EXPECT_EQ((std::vector<int>{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second}),
            (std::vector<int>{2021, 6, 15, 12, 30, 44}));
  // Month and day 0 read as 1.
  t = DosDateTimeToSystemTime(0, 0);
  EXPECT_EQ((std::vector<int>{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second}),
            (std::vector<int>{1980, 1, 1, 0, 0, 0}));
}

}  // namespace
