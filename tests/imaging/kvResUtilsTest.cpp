/*
 * Builds resource containers in memory or in a test folder and checks how they are opened,
 * searched by type and name, and turned into icons and images. A container holds the magic KVRES0,
 * then blobs that each start with a 4-byte length, then a text index of blob offsets by section,
 * and the index length in its last 4 bytes. The in-memory tests open such bytes through OpenBytes
 * and read them back through DataOf and NamesOf. The file-based tests reach the same containers by
 * path or by "RES:" name, which depends on a program-wide container path.
 */
#include "imaging/kvResUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/FileTestFolder.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvImage.h"
#include "imaging/kvImageLoaders.h"
#include "common/KvResTestData.h"
#include "common/ScopedHook.h"

namespace qel {
namespace {

using qeltest::BlueOf;
using qeltest::GroupBytes;
using qeltest::KvResBytes;
using qeltest::OnePixelDib;
using qeltest::Put16;
using qeltest::Put32;
using qeltest::TBlob;

// A failed open is only recorded as a test failure; the caller still gets the unopened source
// back.
Ref<TKvResSource> OpenBytes(const std::string& bytes) {
  auto source = MakeRef<TKvResSource>();
  EXPECT_TRUE(source->Open(MakeRef<TStringStream>(bytes)));
  return source;
}

// A missing resource and an empty blob both come back as an empty string, so an expected "" does
// not tell them apart.
std::string DataOf(TResSource& source, const TResType& type, UStringView name) {
  TByteDynArray bytes;
  source.GetData(bytes, type, name);
  return {bytes.begin(), bytes.end()};
}

// A null list and an empty one both become an empty vector.
std::vector<UString> NamesOf(TResSource& source, const TResType& type) {
  Ref<TResList> list = source.GetNames(type, 100);
  return list ? list->Names : std::vector<UString>{};
}

// One leading underscore is dropped from a stored name, so "_12" answers to "12" and "__x" to
// "_x". Section "10" holds the ResTypeRCData resources, and "LOGO" finds "logo" because case is
// ignored.
TEST(ResSource, ContainerGivesBlobsByTypeAndName) {
  Ref<TKvResSource> source = OpenBytes(KvResBytes({{"icon", "_12", "twelve"},
                                                   {"icon", "__x", "underscore"},
                                                   {"icon", "plain", ""},
                                                   {"10", "logo", "bytes of a logo"}}));
  EXPECT_EQ(DataOf(*source, ResTypeIcon, u"12"), "twelve");
  EXPECT_EQ(DataOf(*source, ResTypeIcon, u"_x"), "underscore");
  EXPECT_EQ(DataOf(*source, ResTypeRCData, u"LOGO"), "bytes of a logo");
  EXPECT_EQ(DataOf(*source, ResTypeIcon, u"logo"), "");
  EXPECT_EQ(DataOf(*source, ResTypeIconGroup, u"12"), "");
  EXPECT_EQ(NamesOf(*source, ResTypeIcon), (std::vector<UString>{u"12", u"_x", u"plain"}));
  EXPECT_EQ(NamesOf(*source, ResTypeIconGroup), std::vector<UString>{});
  UString name;
  // Indexes count from 0 within one type: of the three icons, 1 is the second and 3 is past the
  // end.
  EXPECT_TRUE(source->GetName(name, ResTypeIcon, 1));
  EXPECT_EQ(name, u"_x");
  EXPECT_FALSE(source->GetName(name, ResTypeIcon, 3));
  // The empty blob is listed among the names, yet opening it gives null rather than a stream of
  // size 0.
  EXPECT_FALSE(source->OpenStream(ResTypeIcon, u"plain"));
  Ref<TMemStream> stream = source->OpenStream(ResTypeIcon, u"12");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetSize(), 6);
  EXPECT_EQ(stream->GetPosition(), 0);
}

TEST(ResSource, MalformedContainersDoNotOpen) {
  std::string valid = KvResBytes({{"icon", "a", "x"}});
  // S is where the index starts: the file size minus 4 minus the stored length. A low byte of 0x7F
  // makes that length larger than this small file, while four 0xFF bytes read as -1 and put S at
  // size - 3.
  std::string shortIndex = valid, longIndex = valid;
  shortIndex[shortIndex.size() - 4] = 0x7F;  // S below 6
  longIndex.replace(longIndex.size() - 4, 4, std::string("\xFF\xFF\xFF\xFF", 4));  // S past size - 4
  struct Case {
    const char* Why;
    std::string Bytes;
  } cases[] = {
      {"13 bytes", std::string("KVRES0") + std::string(7, '\0')},
      {"wrong magic", "KVRES1" + valid.substr(6)},
      {"index starts before the blobs", shortIndex},
      {"negative index length", longIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    auto source = MakeRef<TKvResSource>();
    EXPECT_FALSE(source->Open(MakeRef<TStringStream>(c.Bytes)));
    // A refused open leaves neither index nor stream behind, so later lookups answer null.
    EXPECT_FALSE(source->Index);
    EXPECT_FALSE(source->Stream);
    EXPECT_FALSE(source->GetNames(ResTypeIcon, 10));
  }
  // The smallest valid container: magic, no blob, an empty index.
  Ref<TKvResSource> empty = OpenBytes(std::string("KVRES0") + std::string(8, '\0'));
  EXPECT_EQ(NamesOf(*empty, ResTypeIcon), std::vector<UString>{});
}

TEST(ResSource, BlobFieldsPointingOutsideTheFileGiveNoData) {
  // At 6 a 3-byte blob, at 13 a length of -1, at 17 a length of 80 that runs past the file.
  std::string blobs = "KVRES0";
  Put32(blobs, 3);
  blobs += "abc";
  Put32(blobs, 0xFFFFFFFF);
  Put32(blobs, 80);
  // The blobs end at 21, the index takes 67 bytes and its length 4, so the file has 92 bytes.
  // Offset 900 lies past that, and the blob at 17 would end at 17 + 4 + 80 = 101.
  const std::string index = "[icon]\r\nzero=0\r\nminus=-6\r\npast=900\r\nnegative=13\r\ntoolong=17\r\nok=6\r\n";
  std::string bytes = blobs + index;
  Put32(bytes, uint32_t(index.size()));
  Ref<TKvResSource> source = OpenBytes(bytes);
  for (const char16_t* name : {u"zero", u"minus", u"past", u"negative", u"toolong", u"missing"})
    EXPECT_EQ(DataOf(*source, ResTypeIcon, name), "") << UToUtf8(name);
  // Bad offsets do not stop the container from opening, and they leave the good entry readable.
  EXPECT_EQ(DataOf(*source, ResTypeIcon, u"ok"), "abc");
}

// ---- icon groups ---------------------------------------------------------------------------------

TEST(ResIconGroup, BestIconIsChosenBySizeThenDepth) {
  // Each entry gives width, height, depth and icon id; in the icon format a size of 0 means 256.
  std::vector<TBlob> blobs{
      {"icogrp", "main", GroupBytes({{16, 16, 32, 1}, {32, 32, 8, 2}, {32, 32, 32, 3}, {48, 48, 32, 4}, {0, 0, 32, 5}})}};
  // The id doubles as the pixel's blue value, which shows later which icon was picked.
  for (int id = 1; id <= 5; ++id) blobs.push_back({"icon", "_" + std::to_string(id), OnePixelDib(uint8_t(id))});
  auto group = MakeRef<TResIconGroup>(std::move(OpenBytes(KvResBytes(blobs))));
  ASSERT_TRUE(group->Load(u"MAIN"));
  EXPECT_EQ(group->Count, 5);
  // Depth settles equal sizes, so 32 gives id 3 and not the 8-bit id 2. 24 is midway between 16
  // and 32 and takes the larger; 300 exceeds every entry and takes the 256 one.
  struct Case {
    int32_t Size;
    uint8_t Id;
  } cases[] = {{32, 3}, {24, 3}, {16, 1}, {40, 4}, {200, 5}, {300, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    Ref<TImage> image = group->GetBestIcon(c.Size, c.Size);
    ASSERT_TRUE(image);
    EXPECT_EQ(BlueOf(image.get()), c.Id);
  }
}

TEST(ResIconGroup, IncompleteGroupsDoNotLoad) {
  std::string trailing = GroupBytes({{16, 16, 32, 1}}) + "x";
  std::string cut = GroupBytes({{16, 16, 32, 1}, {32, 32, 32, 2}});
  cut.resize(cut.size() - 3);
  // Type 2 marks a cursor group. "tiny" is one byte short of the 6-byte group header, and its
  // explicit length keeps the embedded zero bytes.
  Ref<TKvResSource> source = OpenBytes(KvResBytes({{"icogrp", "cursor", GroupBytes({{16, 16, 32, 1}}, 2)},
                                                   {"icogrp", "none", GroupBytes({})},
                                                   {"icogrp", "trailing", trailing},
                                                   {"icogrp", "cut", cut},
                                                   {"icogrp", "tiny", std::string("\0\0\1\0\1", 5)},
                                                   {"icogrp", "noicon", GroupBytes({{16, 16, 32, 9}})}}));
  auto group = MakeRef<TResIconGroup>(source.get());
  for (const char16_t* name : {u"cursor", u"none", u"trailing", u"cut", u"tiny", u"missing", u""}) {
    SCOPED_TRACE(UToUtf8(name));
    EXPECT_FALSE(group->Load(name));
    EXPECT_EQ(group->Count, 0);
    EXPECT_FALSE(group->GetBestIcon(16, 16));
  }
  // Complete, but its icon resource is missing.
  EXPECT_TRUE(group->Load(u"noicon"));
  EXPECT_FALSE(group->GetBestIcon(16, 16));
}

// ---- opening sources, embedded resources, icon locations -----------------------------------------

using ResFiles = qeltest::FileTestFolder;

TEST_F(ResFiles, OpenResSourceTakesContainersByExtension) {
  MakeFile("icons.KVRES", KvResBytes({{"icon", "a", "x"}}));
  MakeFile("broken.kvres", "KVRES0 but nothing more");
  Ref<TResSource> source = OpenResSource(At("icons.KVRES"));
  ASSERT_TRUE(As<TKvResSource>(source.get()));
  EXPECT_EQ(DataOf(*source, ResTypeIcon, u"a"), "x");

  // Being static, the list can be used by the lambda without a capture; it also outlives the test
  // body, hence the clear.
  static std::vector<UString> asked;
  asked.clear();
  {
    qeltest::ScopedSetHook<TModuleSourceHook> hook(SetModuleSourceHook, [](const UString& name) -> Ref<TResSource> {
      asked.push_back(name);
      return nullptr;
    });
    EXPECT_FALSE(OpenResSource(At("shell.dll")));
    // A file with the container extension that fails to open is still offered to the module hook.
    EXPECT_FALSE(OpenResSource(At("broken.kvres")));
  }
  EXPECT_EQ(asked, (std::vector<UString>{At("shell.dll"), At("broken.kvres")}));
}

// "RES:" names read the container beside the program, by name without the extension, in any case.
TEST_F(ResFiles, ResNamesReadTheProgramContainer) {
  // A one-pixel 24-bit bitmap: 14 bytes of file header, 40 of info header, then 3 colour bytes
  // padded to a 4-byte row, with the pixels at offset 54.
  std::string bmp = "BM";
  Put32(bmp, 14 + 40 + 4);
  Put32(bmp, 0);
  Put32(bmp, 54);
  for (uint32_t v : {40u, 1u, 1u}) Put32(bmp, v);
  Put16(bmp, 1);
  Put16(bmp, 24);
  bmp += std::string(24, '\0') + std::string("\x01\x02\x03\x00", 4);
  MakeFile("player.kvres", KvResBytes({{"10", "logo", bmp}}));
  // The path is shared by the whole program, so it is kept here and put back at the end for the
  // other tests.
  const UString before = ProgramResourceFile();
  SetProgramResourceFile(At("player.kvres"));

  Ref<TStream> stream = ReadFile(u"RES:logo.bmp");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetSize(), int64_t(bmp.size()));
  Ref<TImage> image = LoadImageFromFile(u"res:LOGO.bmp");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.Size, (TPoint{1, 1}));
  EXPECT_FALSE(ReadFile(u"RES:other.bmp"));
  // Without its extension this name is empty, which finds nothing.
  EXPECT_FALSE(ReadFile(u"RES:.bmp"));

  // The next read follows the new path; nothing is served from the earlier container.
  SetProgramResourceFile(At("missing.kvres"));
  EXPECT_FALSE(ReadFile(u"RES:logo.bmp"));
  SetProgramResourceFile(before);
}

// Splitting at the last comma keeps commas in folder names. A tail that is no number, or does not
// fit in 32 bits, is still cut from the path and gives index 0.
TEST(IconLocation, SplitTakesTheTextAfterTheLastComma) {
  struct Case {
    UString Location, Path;
    int32_t Index;
  } cases[] = {
      {u"/a/b.ico,-16", u"/a/b.ico", -16}, {u"/a/b.ico", u"/a/b.ico", 0},       {u"/a/b.ico,x", u"/a/b.ico", 0},
      {u"/a,b/c.ico,3", u"/a,b/c.ico", 3}, {u"/a/b.ico,", u"/a/b.ico", 0},       {u",5", u"", 5},
      {u"/a.ico,99999999999", u"/a.ico", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UToUtf8(c.Location));
    UString path;
    // No case expects 7, so an index left unwritten would show.
    int32_t index = 7;
    SplitIconLocation(c.Location, path, index);
    EXPECT_EQ(path, c.Path);
    EXPECT_EQ(index, c.Index);
  }
  EXPECT_FALSE(LoadIconFromLocation(u"/a/b.ico,0", 70000, 16));
}

}  // namespace
}  // namespace qel
