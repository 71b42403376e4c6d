/*
 * Builds small shows in a temporary folder, as packages or as unpacked project folders, opens them
 * through the show locator and checks what its accessor then delivers. A request for a picture
 * passes the show's file map or path macros, the opened entry or disk file, the decoder and the
 * image cache, and several tests follow that whole path. Opening a show also changes process-wide
 * state (path modifiers, output profile, colour flags), which the fixture puts back after each
 * test. Two line parsers of the description are tested on their own with tables of cases. The last
 * tests cover the choice of output profile and the colour tables a show carries.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ShowFilesTestSupport.h"
#include "foundation/zuStringUtils.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvImageLoaders.h"
#include "package/kvQelShowLocator.h"
#include "slides/kvQelSource.h"
#include "common/ScopedHook.h"
#include "imaging/DeflateTestBytes.h"
#include "imaging/GfxTestBytes.h"

namespace pkgtest {
namespace {

using qel::MakeRef;
using qel::Ref;
using qel::UString;

// The photo is reached through the map, since the package holds it only under its "Converted"
// name. The loop-a and loop-b lines point at each other and the self line at itself, to give the
// lookup cycles it has to leave. Code 2 for the photo is one the rotation parser drops, so that
// picture must come out unturned.
const char kDescription[] =
    "[Main]\r\n"
    "QelVersion=9.1\r\n"
    "minorversion=34\r\n"
    "[Times]\r\n"
    "opt_slidescount=1\r\n"
    "opt_synchpos1=5000\r\n"
    "[FileMap]\r\n"
    ";\"C:\\Shows\\photo.tpx\" = \"C:\\Converted\\photo.tpx\"\r\n"
    ";\"C:\\Shows\\loop-a.tpx\"=\"C:\\Shows\\loop-b.tpx\"\r\n"
    ";\"C:\\Shows\\loop-b.tpx\"=\"C:\\Shows\\loop-a.tpx\"\r\n"
    ";\"C:\\Shows\\self.tpx\"=\"C:\\Shows\\self.tpx\"\r\n"
    "[RotationState]\r\n"
    ";\"C:\\Shows\\turned.tpx\"=6\r\n"
    ";\"C:\\Shows\\photo.tpx\"=2\r\n";

// Level 0 as straight ARGB words, row by row.
std::vector<qel::TFColorA> Argb(qel::TBitmap* bitmap) {
  // Both sides of a comparison go through the same 32-bit format, so bitmaps decoded into
  // different pixel formats can be compared by value.
  auto straight = qel::TBitmap::CreateCopy(bitmap, qel::pfA8R8G8B8, nullptr, {});
  std::vector<qel::TFColorA> pixels(size_t(bitmap->Width) * size_t(bitmap->Height));
  // Row y is written from index y * Width, so the rows lie in the vector without gaps whatever the
  // bitmap's own row layout is.
  for (int32_t y = 0; y < bitmap->Height; ++y)
    straight->GetPixels32(pixels, y * bitmap->Width, 0, y, bitmap->Width);
  return pixels;
}

class ShowLocatorTest : public StoreFolderTest {
 protected:
  void SetUp() override {
    // A placeholder's fill leaves a pixel converter cached for the process. Made here, before the
    // base class starts its leak count, it is not taken for a leak of the test.
    qel::CreatePlaceholderImage(u"warm-up", false, false);
    StoreFolderTest::SetUp();
  }

  // These settings belong to the process, not to the show, so they would carry over into the next
  // test. The shows held by the test body's own references are already released when this runs.
  void TearDown() override {
    qel::SetCurrentShowLocator(nullptr);
    qel::InstallPathModifiers(qel::DefaultPathModifiers());
    qel::SetOutputColorProfile(nullptr);
    StoreFolderTest::TearDown();
  }

  // What a test may change of the show-wide settings, put back when it ends.
  qeltest::ScopedHook<qel::UString> exeName_{qel::PreviewExeName};
  qeltest::ScopedHook<qel::UString> projectPath_{qel::PreviewProjectPath};
  // Opening a show can set both flags from its ColorManagement line, so a test may change them
  // without ever naming them.
  qeltest::ScopedHook<std::atomic<bool>> disabled_{qel::ColorManagementDisabled};
  qeltest::ScopedHook<std::atomic<bool>> embeddedOff_{qel::EmbeddedTransformsOff};

  // The three pictures are enciphered or stored and the description is deflated, so one show
  // covers each of these storage methods. No entry exists for loop-b or self, while loop-a does
  // have one: a lookup that ignored the map would find it.
  std::vector<qelpack::Entry> ShowEntries(const std::string& description = kDescription) const {
    return {
        {"Project.qel", TextBytes(description), qelpack::kDeflated},
        {"C:\\Converted\\photo.tpx", TextBytes(TpxBytes(3, 2, 50)), qelpack::kEnciphered},
        {"C:\\Shows\\turned.tpx", TextBytes(TpxBytes(3, 2, 0)), qelpack::kStored},
        {"C:\\Shows\\loop-a.tpx", TextBytes(TpxBytes(1, 1)), qelpack::kStored},
    };
  }

  TpxLoaderScope Loader;
};

// The same show is opened twice, once as a bare package and once behind 3000 bytes that stand for
// an executable, so the package must also be found when it does not begin at the start of the
// file.
TEST_F(ShowLocatorTest, PackedShowOpensWithItsDescriptionAndPictures) {
  for (bool executable : {false, true}) {
    SCOPED_TRACE(executable ? "appended to an executable" : "show file");
    UString path = WritePackage(executable ? "bin/show.exe" : "bin/show.qel",
                                qelpack::BuildPackage(ShowEntries(), Key, executable ? RandomBytes(3000, 9) : Bytes{}));
    // Starts with text so that the check below proves a successful open clears the error, and does
    // not merely leave it alone.
    UString error = u"unchanged";
    Ref<qel::TQelShowLocator> show = qel::OpenShow(path, error);
    ASSERT_TRUE(show);
    EXPECT_EQ(error, u"");
    EXPECT_TRUE(show->Packed);
    EXPECT_EQ(show->DescriptionName, u"Project.qel");
    EXPECT_EQ(show->VersionText, u"9.1");
    EXPECT_EQ(show->MinorVersion, 34);
    // The local folder is that of the show file and keeps its trailing separator.
    EXPECT_EQ(show->Accessor()->LocalFolder, At("bin/"));
    qel::TQelSource* source = qel::ShowSource(*show);
    // Asking twice must give the same source object, which shares the show's accessor and
    // description instead of having its own.
    EXPECT_EQ(source, qel::ShowSource(*show));
    EXPECT_EQ(source->Accessor.get(), show->Accessor());
    EXPECT_EQ(source->Description.get(), show->Description());

    // Named as the show names it, found through the file map, deciphered, decoded.
    qel::TFileAccessor* files = show->Accessor();
    // The case differs from the map's line on purpose. The pixels count up from 50 row by row, so
    // (2, 1) in a picture 3 wide is 50 + 3 + 2 = 55; mirrored by the dropped code 2 it would be
    // 53.
    Ref<qel::TImage> photo = qel::TFileAccessor::GetImage(files, u"c:\\shows\\PHOTO.tpx");
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->Params.Size.X, 3);
    EXPECT_EQ(GreyAt(*photo, 2, 1), 55);
    // Orientation 6: a quarter turn clockwise, so the size swaps and the bottom-left pixel comes up
    // to the top-left.
    Ref<qel::TImage> turned = qel::TFileAccessor::GetImage(files, u"C:\\Shows\\turned.tpx");
    EXPECT_EQ(turned->Params.Size.X, 2);
    EXPECT_EQ(turned->Params.Size.Y, 3);
    EXPECT_EQ(GreyAt(*turned, 0, 0), 3);
    Ref<qel::TImage> missing = qel::TFileAccessor::GetImage(files, u"C:\\Shows\\absent.tpx");
    EXPECT_TRUE(IsPlaceholder(*missing));
    // The count runs on over both rounds: photo and turned are decoded once for each opened show,
    // and the missing file adds nothing. That gives 2 after the first round and 4 after the
    // second, as the second show does not share the first one's cached images.
    EXPECT_EQ(g_tpxDecodes, executable ? 4 : 2);
  }
}

// The road of a real picture: packed (stored or deflated) in a show, named as the show names it,
// decoded by the program's own loaders through the image cache, once, and shared.
TEST_F(ShowLocatorTest, PicturesOfEveryKindDecodeOnceThroughTheCache) {
  struct Case {
    const char* fixture;
    const char* name;
    int method;
  } cases[] = {
      {"png/ct6_d8_i1.png", "C:\\Shows\\a.png", qelpack::kDeflated},
      {"jpeg/b420.jpg", "C:\\Shows\\b.jpg", qelpack::kDeflated},
      {"bmp/rle8.bmp", "C:\\Shows\\c.bmp", qelpack::kStored},
      {"gif/p_transparent.gif", "C:\\Shows\\d.gif", qelpack::kEnciphered},
  };
  auto fixturePath = [](const char* f) { return std::string(QEL_TEST_DATA) + "/" + f; };
  // The description has no file map and no rotation lines, so each picture is found directly under
  // its entry name and its pixels stay as decoded.
  std::vector<qelpack::Entry> entries{
      {"Project.qel", TextBytes("[Main]\r\nQelVersion=9.1\r\nminorversion=34\r\n"), qelpack::kDeflated}};
  for (const Case& c : cases) {
    std::ifstream in(fixturePath(c.fixture), std::ios::binary);
    entries.push_back({c.name, Bytes(std::istreambuf_iterator<char>(in), {}), c.method});
  }
  UString error;
  Ref<qel::TQelShowLocator> show = qel::OpenShow(WritePackage("show.qel", qelpack::BuildPackage(entries, Key)), error);
  ASSERT_TRUE(show);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // The fixture loaded straight from disk is the reference: reading it through the package must
    // not change a pixel.
    Ref<qel::TImage> direct = qel::LoadImageFromFile(qel::Utf8ToU(fixturePath(c.fixture)));
    ASSERT_TRUE(direct);
    const UString name = qel::Utf8ToU(c.name);
    Ref<qel::TImage> first = qel::TFileAccessor::GetImage(show->Accessor(), name);
    Ref<qel::TImage> again = qel::TFileAccessor::GetImage(show->Accessor(), name);
    ASSERT_TRUE(first && again);
    EXPECT_FALSE(IsPlaceholder(*first));
    // An equal Store means the second request was served from the cache entry of the first, not by
    // another decode.
    EXPECT_EQ(first->Store, again->Store);
    EXPECT_EQ(Argb(first->GetBitmap()), Argb(direct->GetBitmap()));
  }
}

// loop-a leads to loop-b and back, and self leads to itself. The lookup has to end with no stream,
// even for loop-a, which has an entry in the package, and the image request then falls back to a
// placeholder.
TEST_F(ShowLocatorTest, FileMapCyclesEndAsMissingFiles) {
  UString error;
  Ref<qel::TQelShowLocator> show =
      qel::OpenShow(WritePackage("show.qel", qelpack::BuildPackage(ShowEntries(), Key)), error);
  ASSERT_TRUE(show);
  for (const char16_t* name : {u"C:\\Shows\\loop-a.tpx", u"C:\\Shows\\loop-b.tpx", u"C:\\Shows\\self.tpx"}) {
    EXPECT_FALSE(show->Accessor()->OpenStream(name)) << qel::UToUtf8(name);
    EXPECT_TRUE(IsPlaceholder(*qel::TFileAccessor::GetImage(show->Accessor(), name)));
  }
}

// A missing file and a package without a description each have their own message. A file that is
// no package at all fails with an empty error, so callers must test the returned reference and not
// the text to learn whether the open worked.
TEST_F(ShowLocatorTest, FailuresToOpenAreToldApart) {
  MakeFile("plain.txt", "no package here");
  WritePackage("nodescription.qel", qelpack::BuildPackage({{"other.tpx", TextBytes("x")}}));
  struct Case {
    std::string file;
    const char16_t* error;
  } cases[] = {
      {"absent.qel", u"Slideshow File not Found"},
      {"plain.txt", u""},
      {"nodescription.qel", u"Executable SlideShow Open Error"},
  };
  for (const Case& c : cases) {
    UString error = u"unchanged";
    EXPECT_FALSE(qel::OpenShow(At(c.file), error)) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
  }
}

// In ;"a=b.jpg"="c.jpg" the first "=" lies inside quotes and belongs to the name, so the split
// comes at the second one. The leading ";" is optional here, blanks around unquoted names are
// trimmed, and an empty name or target rejects the line.
TEST(FileMapLineTest, LinesSplitAtTheFirstEqualsOutsideQuotes) {
  struct Case {
    const char16_t* line;
    bool ok;
    const char16_t *name, *target;
  } cases[] = {
      {u";\"C:\\a.jpg\" = \"C:\\b.jpg\"", true, u"C:\\a.jpg", u"C:\\b.jpg"},
      {u"\"a.jpg\"=\"b.jpg\"", true, u"a.jpg", u"b.jpg"},  // without the ";"
      {u";\"a=b.jpg\"=\"c.jpg\"", true, u"a=b.jpg", u"c.jpg"},
      {u";\"a=b.jpg\"", false, u"", u""},  // the only "=" is quoted
      {u";\"a.jpg\"=", false, u"", u""},
      {u"; \"\" = \"b.jpg\"", false, u"", u""},
      {u";  plain.jpg = other.jpg  ", true, u"plain.jpg", u"other.jpg"},
  };
  for (const Case& c : cases) {
    UString name, target;
    EXPECT_EQ(qel::ParseFileMapLine(c.line, name, target), c.ok) << qel::UToUtf8(c.line);
    // The contents of name and target are left unchecked after a rejected line, so callers should
    // not rely on them.
    if (!c.ok) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(target, c.target);
  }
}

// Codes 1, 3, 6 and 8 come back as they are; 0 means the line is ignored. The 66 case shows that
// the whole number counts, not its first digit. Unlike a file map line, a rotation line without
// the leading ";" is rejected.
TEST(RotationLineTest, OnlyCodesThatActOrMeanUnchangedAreKept) {
  struct Case {
    const char16_t* line;
    uint8_t code;
  } cases[] = {
      {u";\"C:\\a.jpg\"=6", 6}, {u";\"b.jpg\"=3", 3}, {u";\"b.jpg\"=8", 8}, {u";\"b.jpg\"=1", 1},
      {u";\"b.jpg\"=2", 0},     {u";\"b.jpg\"=7", 0}, {u";\"b.jpg\"=66", 0}, {u"\"b.jpg\"=6", 0},
      {u";\"\"=6", 0},          {u";\"b.jpg\" 6", 0},
  };
  for (const Case& c : cases) {
    UString name;
    EXPECT_EQ(qel::ParseRotationLine(c.line, name), c.code) << qel::UToUtf8(c.line);
  }
  // The name comes back in upper case, so a lookup by it has to use an upper-cased name too.
  UString name;
  qel::ParseRotationLine(u";\"C:\\Dir\\a.jpg\"=6", name);
  EXPECT_EQ(name, u"C:\\DIR\\A.JPG");
}

// The project names its media in three ways: by a macro with a path of its own, by the store macro
// and by an old absolute path in the file map. The file s.tpx exists only under B, the second
// store path, so the search must go on past A.
TEST_F(ShowLocatorTest, UnpackedProjectReadsItsMediaThroughMacrosStoresAndTheFileMap) {
  MakeFile("media/m.tpx", TpxBytes(2, 2, 20));
  MakeFile("B/s.tpx", TpxBytes(4, 1, 30));
  MakeFile("photos/real.tpx", TpxBytes(1, 3, 40));
  std::string description = "[Main]\r\nopt_exefn=" + qel::UToUtf8(At("out/show.exe")) +
                            "\r\nColorManagement=\r\n"
                            "[FileMap]\r\n\"C:\\old.tpx\"=\"" + qel::UToUtf8(At("photos/real.tpx")) +
                            "\"\r\n"
                            "[PathModifiers]\r\nCount=1\r\nEnv0=%media%\r\nPath0=" + qel::UToUtf8(At("media")) +
                            "\r\nDef0=1\r\nstorepaths=" + qel::UToUtf8(At("A")) + "|" + qel::UToUtf8(At("B")) + "\r\n";
  MakeFile("project/Project.qel", description);

  // The player opened the project and names the show it would make.
  qel::PreviewExeName = At("out/show.exe");
  // Both settings are needed for the redirect: the first is the name that is asked for, the second
  // the folder that is opened in its place. No file is written at out/show.exe.
  qel::PreviewProjectPath = At("project");
  UString error;
  // Asked for in another letter case, it opens the project instead of a package.
  Ref<qel::TQelShowLocator> project = qel::OpenShow(qel::UpperCaseStr(At("out/show.exe")), error);
  ASSERT_TRUE(project);
  EXPECT_FALSE(project->Packed);
  // The local folder comes from the show to be made, out/, and not from the project folder that
  // holds the description.
  EXPECT_EQ(project->Accessor()->LocalFolder, At("out/"));
  // The ColorManagement key is present but empty, which turns colour management off.
  EXPECT_TRUE(qel::ColorManagementDisabled);
  qel::TFileAccessor* files = project->Accessor();
  struct Case {
    const char16_t* name;
    int width;
    uint8_t grey;
  } cases[] = {
      {u"%media%\\m.tpx", 2, 20},
      {u"%store%\\s.tpx|frame 1", 4, 30},  // the part before the "|" is opened
      {u"C:\\OLD.tpx", 1, 40},  // mapped, without the ";"
  };
  for (const Case& c : cases) {
    Ref<qel::TImage> image = qel::TFileAccessor::GetImage(files, c.name);
    ASSERT_TRUE(image) << qel::UToUtf8(c.name);
    EXPECT_EQ(image->Params.Size.X, c.width) << qel::UToUtf8(c.name);
    EXPECT_EQ(GreyAt(*image, 0, 0), c.grey) << qel::UToUtf8(c.name);
  }
  EXPECT_FALSE(qel::OpenMappedProject(At("nowhere")));
}

// An unpacked project names its media relative to its own folder: opened by its folder or its
// description, by an absolute path or one relative to the working folder, it finds its pictures,
// its files and the sounds it reads from the disk beside it, never a file of the same name in
// the working folder.
TEST_F(ShowLocatorTest, AnUnpackedProjectFindsItsMediaInItsOwnFolderWhereverItIsOpenedFrom) {
  MakeFile("show/Project.qel", "[Main]\r\nColorManagement=\r\n");
  MakeFile("show/pictures/p.tpx", TpxBytes(2, 1, 60));
  MakeFile("show/music.wav", "beside the show");
  MakeFile("elsewhere/pictures/p.tpx", TpxBytes(5, 1, 90));
  MakeFile("elsewhere/music.wav", "in the working folder");
  // The old folder is saved by the member initializer before the constructor body changes it. The
  // destructor restores it even when an ASSERT leaves the test early; otherwise later tests would
  // run in a folder of this test.
  struct InFolder {
    std::filesystem::path was = std::filesystem::current_path();
    explicit InFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
    ~InFolder() { std::filesystem::current_path(was); }
  } cwd(Native("elsewhere"));
  auto text = [](qel::TStream* stream) {
    if (!stream) return std::string("(none)");
    std::vector<uint8_t> bytes(size_t(stream->GetSize()));
    stream->Read(bytes, int32_t(bytes.size()));
    return std::string(bytes.begin(), bytes.end());
  };
  // The relative forms start from "elsewhere", the working folder, so "../show" names the same
  // project as the absolute forms.
  for (const UString& path : {At("show"), At("show/Project.qel"), UString(u"../show"), UString(u"../show/Project.qel")}) {
    SCOPED_TRACE(qel::UToUtf8(path));
    Ref<qel::TQelShowLocator> project = qel::OpenMappedProject(path);
    ASSERT_TRUE(project);
    qel::TFileAccessor* files = project->Accessor();
    // Both separators must work, as a project may name its media with either one.
    for (const char16_t* name : {u"pictures/p.tpx", u"pictures\\p.tpx"}) {
      Ref<qel::TImage> image = qel::TFileAccessor::GetImage(files, name);
      ASSERT_TRUE(image);
      // Width 2 and grey 60 belong to the picture in the show folder; 5 and 90 would mean that the
      // one in the working folder was taken.
      EXPECT_EQ(image->Params.Size.X, 2);
      EXPECT_EQ(GreyAt(*image, 0, 0), 60);
    }
    EXPECT_EQ(text(files->OpenStream(u"music.wav").get()), "beside the show");
    EXPECT_EQ(text(files->OpenLocalFile(u"music.wav").get()), "beside the show");
    UString found = u"music.wav";
    ASSERT_TRUE(files->ResolveLocalFile(found));
    // Compared as files and not as text, since the resolved path may be spelled differently when
    // the project was opened by a relative path.
    EXPECT_TRUE(std::filesystem::equivalent(qel::UToUtf8(found), Native("show/music.wav"))) << qel::UToUtf8(found);
    // Absolute names stay where they are.
    EXPECT_EQ(text(files->OpenStream(At("elsewhere/music.wav")).get()), "in the working folder");
  }
}

// Each row reopens the show with another choice. An unknown profile file does not make the open
// fail but falls back to sRGB. Embedded transforms go off for Adobe RGB yet stay on for "*",
// although that also selects an output other than sRGB, so the flag cannot be derived from the
// output profile alone.
TEST_F(ShowLocatorTest, ColorManagementChoosesTheOutputProfile) {
  struct Case {
    const char* choice;
    qel::TColorProfile* (*expected)();
    bool embeddedOff;
  } cases[] = {
      {"sRGB", qel::DefaultSRGBProfile, false},
      {"adobergb", qel::AdobeRGBProfile, true},
      {"*", qel::FunkyRGBProfile, false},
      {"?", qel::DefaultSRGBProfile, false},  // the monitor's profile, "sRGB" by default
      {"/no/such/profile.icc", qel::DefaultSRGBProfile, false},
  };
  for (const Case& c : cases) {
    std::string description = std::string("[Main]\r\nColorManagement=") + c.choice + "\r\n";
    UString error;
    Ref<qel::TQelShowLocator> show = qel::OpenShow(
        WritePackage("cm.qel", qelpack::BuildPackage({{"Project.qel", TextBytes(description), qelpack::kDeflated}})),
        error);
    ASSERT_TRUE(show) << c.choice;
    EXPECT_FALSE(qel::ColorManagementDisabled) << c.choice;
    EXPECT_EQ(qel::GetOutputColorProfile(), c.expected()) << c.choice;
    EXPECT_EQ(qel::EmbeddedTransformsOff, c.embeddedOff) << c.choice;
  }
}

// A packed show's profile comes from inside the show or beside it, never from another file of the
// machine that the show names.
TEST_F(ShowLocatorTest, PackedShowReadsItsProfileOnlyFromItselfOrBesideIt) {
  // The Adobe profile's own bytes serve as the file. A successful read then gives an output other
  // than the sRGB fallback, which is how the checks below tell read from refused.
  const auto& adobe = qel::AdobeRGBProfile()->Data;
  const std::string icc(reinterpret_cast<const char*>(adobe.Data()), size_t(adobe.Length()));
  MakeFile("elsewhere/other.icc", icc);
  MakeFile("shows/beside.icc", icc);
  struct Case {
    std::string choice;
    bool read;
  } cases[] = {{qel::UToUtf8(At("elsewhere/other.icc")), false},
               {"../elsewhere/other.icc", false},
               {"inside.icc", true},
               {"beside.icc", true}};
  for (const Case& c : cases) {
    std::string description = "[Main]\r\nColorManagement=" + c.choice + "\r\n";
    UString error;
    Ref<qel::TQelShowLocator> show = qel::OpenShow(
        WritePackage("shows/cm.qel", qelpack::BuildPackage({{"Project.qel", TextBytes(description), qelpack::kDeflated},
                                                            {"inside.icc", TextBytes(icc), qelpack::kStored}})),
        error);
    ASSERT_TRUE(show) << c.choice;
    EXPECT_EQ(qel::GetOutputColorProfile() != qel::DefaultSRGBProfile(), c.read) << c.choice;
    EXPECT_EQ(qel::EmbeddedTransformsOff, c.read) << c.choice;
  }
}

// A show's own colour-space table, end to end: read from the package, the identity added to the
// differences it stores, and applied to a picture (the lattice colour conversion works through).
TEST_F(ShowLocatorTest, EmbeddedColourTableIsLoadedCompletedAndApplied) {
  // The table has 32 x 32 x 32 cells, laid out as a bitmap 32 wide and 1024 high. A row takes 32 *
  // 3 = 96 bytes, a multiple of four, so the pixel data needs no padding. The explicit length of 3
  // keeps the zero bytes, at which a plain C string would end.
  constexpr int32_t kSide = 32;
  // Every cell differs from the identity by 16 in its first byte.
  std::string rows;
  for (int32_t r = 0; r < kSide * kSide; ++r)
    for (int32_t k = 0; k < kSide; ++k) rows += std::string("\x10\x00\x00", 3);
  const std::string bmp = qel::bmptest::BmpBytes({.Width = kSide, .Height = kSide * kSide, .Pixels = rows});
  const std::string table = qel::bmptest::GfxBytes(
      {{"File", "table.bmp"}, {"Width", "32"}, {"Height", "1024"}, {"OriginalSize", "1"}}, qel::bmptest::RawDeflate(bmp));
  std::vector<qelpack::Entry> entries = ShowEntries();
  entries.push_back({"ColorSpaceExe_AdobeRGB].KVGFX", TextBytes(table), qelpack::kStored});
  UString error;
  Ref<qel::TQelShowLocator> show = qel::OpenShow(WritePackage("show.qel", qelpack::BuildPackage(entries, Key)), error);
  ASSERT_TRUE(show);
  // The embedded transform is looked up in the current show, and only while the flag is off, so
  // both are set before it is created.
  qel::SetCurrentShowLocator(show.get());
  qel::EmbeddedTransformsOff = false;

  Ref<qel::TColorTransform> transform =
      qel::CreateEmbeddedColorTransform(qel::AdobeRGBProfile(), qel::DefaultSRGBProfile());
  ASSERT_TRUE(transform && transform->Is<qel::TEmbededColorTransform>());
  Ref<qel::TSysBitmap> picture = qel::CreateSysBitmap(kSide, kSide * kSide, qel::pfR8G8B8);
  transform->Apply(picture.get());
  // Spreads 0..31 over 0..255: step(5) = 40 + 1 = 41 and step(31) = 248 + 7 = 255.
  auto step = [](int32_t n) { return uint8_t(8 * n + n / 4); };
  for (int32_t i : {0, 5, 31})
    for (int32_t j : {0, 17, 31})
      for (int32_t k : {0, 9, 31}) {
        // Cell (i, j, k) lies in row i * 32 + j at pixel k. For (5, 17, 9) that is row 177, byte
        // 27, with the values 16 + 41 = 57, 140 and 74. The sum wraps and does not saturate: for i
        // = 31 it is 271, stored as 15.
        const uint8_t* cell = picture->Row8(i * kSide + j) + 3 * k;
        EXPECT_EQ(cell[0], uint8_t(16 + step(i))) << i << " " << j << " " << k;
        EXPECT_EQ(cell[1], step(j)) << i << " " << j << " " << k;
        EXPECT_EQ(cell[2], step(k)) << i << " " << j << " " << k;
      }
}

TEST_F(ShowLocatorTest, RunningPackedShowSuppliesColourTablesOnlyForTheDefaultOutput) {
  std::vector<qelpack::Entry> entries = ShowEntries();
  // Not a picture any loader takes: a damaged table.
  entries.push_back({"ColorSpaceExe_AdobeRGB].KVGFX", TextBytes("not a table"), qelpack::kStored});
  UString error;
  Ref<qel::TQelShowLocator> show = qel::OpenShow(WritePackage("show.qel", qelpack::BuildPackage(entries, Key)), error);
  ASSERT_TRUE(show);
  std::vector<UString> opened;
  // The hook runs only for files that were really opened, so a table the show does not have leaves
  // no name in the list.
  auto record = [&](const UString& name, Ref<qel::TStream>&) { opened.push_back(name); };
  show->Accessor()->OpenedFile = qel::TFileAccessor::TOpenedFileProc::Callable(&record);
  qel::SetCurrentShowLocator(show.get());
  qel::TColorProfile* output = qel::DefaultSRGBProfile();

  // No table for the profile in the show: the identity.
  Ref<qel::TColorTransform> identity = qel::CreateEmbeddedColorTransform(qel::FunkyRGBProfile(), output);
  ASSERT_TRUE(identity);
  // A transform without a source profile is the identity. A table that is present but cannot be
  // decoded gives no transform at all, so the two cases stay distinct for the caller.
  EXPECT_EQ(identity->SourceProfile, nullptr);
  EXPECT_FALSE(qel::CreateEmbeddedColorTransform(qel::AdobeRGBProfile(), output));
  // The single name is the damaged Adobe table; the request for the other profile found nothing to
  // open.
  EXPECT_EQ(opened.size(), 1u);

  // Another output profile in force: the show's tables are never opened.
  qel::EmbeddedTransformsOff = true;
  Ref<qel::TColorTransform> other = qel::CreateEmbeddedColorTransform(qel::AdobeRGBProfile(), output);
  // With the flag on, a transform may or may not be made by other means, so both results are
  // accepted. What counts is that the list still holds just the one name from before.
  EXPECT_TRUE(!other || other->SourceProfile.get() == qel::AdobeRGBProfile());
  EXPECT_EQ(opened, std::vector<UString>{u"ColorSpaceExe_AdobeRGB].KVGFX"});
}

}  // namespace
}  // namespace pkgtest
