/*
 * Tests how icon locations are worked out and how they become images, for the default service, the
 * Windows service and the global functions that forward to whichever service is installed.
 * Location tests compare strings such as a group name or a library path with an index; image tests
 * load real or generated containers and check sizes or a marker pixel. The installed service, the
 * monitor source and the drive type source are process-wide, so a test that replaces one puts the
 * old one back before it ends. File-based cases build their input in a test folder.
 */
#include "app/kvIconUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/winIconUtils.h"
#include "app/zuScreen.h"
#include "common/KvResTestData.h"
#include "common/ReviewFolder.h"
#include "common/ScopedHook.h"
#include "foundation/FileTestFolder.h"
#include "foundation/winFileUtils.h"
#include "foundation/zuExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"
#include "platform/os/files.h"
#include "qelfx/PngFile.h"

namespace qel {
namespace {

using qeltest::BlueOf;
using qeltest::GroupBytes;
using qeltest::KvResBytes;
using qeltest::OnePixelDib;
using qeltest::Put16;
using qeltest::Put32;
namespace fs = std::filesystem;

// Puts back the global service a test replaces or ends.
class KeepIconService {
 public:
  KeepIconService() : saved_(GetIconUtils()) {}
  ~KeepIconService() {
    // The start step runs first because the test may have shut the service down. The saved service
    // is set afterwards, so it ends up installed whatever the start step put there.
    IconUtilsInit();
    SetIconUtils(saved_);
  }

 private:
  // Holding a reference keeps the old service alive while another one, or none, is installed.
  Ref<TIconUtils> saved_;
};

// Answers every image request with one image (or none) and notes what was asked.
class RecordingIcons : public TIconUtils {
  QEL_CLASS(RecordingIcons, TIconUtils)
  struct Request {
    UString Location;
    int32_t Width, Height;
    // Lets a test compare the whole list of requests, order included, in one check.
    bool operator==(const Request&) const = default;
  };
  Ref<TImage> LoadIconImage(const UString& location, int32_t width, int32_t height) override {
    // The request is noted before the answer is returned, so requests that yield no image are
    // recorded as well.
    Asked.push_back({location, width, height});
    return Answer;
  }
  std::vector<Request> Asked;
  Ref<TImage> Answer;
};

// Only the dimensions matter to the callers; nothing reads the pixels.
Ref<TImage> BlankImage(int32_t width, int32_t height) {
  return ImageFromBitmap(CreateDirectSysBitmap(width, height, pfA8R8G8B8), u"blank");
}

// A missing image gives -1 x -1, which no real size equals, so the comparison fails with a
// readable value instead of dereferencing null.
TPoint SizeOf(const Ref<TImage>& image) { return image ? image->Params.Size : TPoint{-1, -1}; }

// The stock icon as a PNG in the review folder, to look at.
void WriteIconPng(TImage* image, const std::string& name) {
  // Converting to one known 32-bit format first means the row reads below don't depend on the
  // format the icon was stored in.
  Ref<TBitmap> copy = TBitmap::CreateCopy(image->GetBitmap(), pfA8R8G8B8, nullptr, {});
  std::vector<TFColorA> row(size_t(copy->Width));
  std::string rgba;
  for (int32_t y = 0; y < copy->Height; ++y) {
    copy->GetPixels32(row, 0, 0, y, copy->Width);
    // The writer is told four channels, so each pixel adds exactly four bytes in R, G, B, A order;
    // a 48 x 48 icon gives 9216 bytes.
    for (const TFColorA& c : row) rgba += {char(c.R), char(c.G), char(c.B), char(c.A)};
  }
  EXPECT_TRUE(qelfx::WritePngFile(qeltest::ReviewFolder("qel-icons") + name + ".png", copy->Width, copy->Height, 4, rgba));
}

// ---- stock icons and the default service ----------------------------------------------------------

TEST(IconUtils, StockLocationsOfBothServices) {
  auto def = MakeRef<TDefIconUtils>();
  // No icon library is passed, since working out a stock location loads no image.
  auto win = MakeRef<TWinIconUtils>(nullptr);
  struct Case {
    int32_t Kind;
    const char16_t* Name;
    int32_t Id;
  } cases[] = {{kStockIconNone, u"", 0},
               {kStockIconError, u"dlg_error", -98},
               {kStockIconWarning, u"dlg_warning", -84},
               {kStockIconQuestion, u"dlg_question", -99},
               {kStockIconInformation, u"dlg_information", -81},
               {kStockIconFile, u"file", -2},
               {kStockIconFolder, u"folder", -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    // Starting from a non-empty string shows that the kind without an icon clears the location
    // rather than leaving it untouched.
    UString location = u"stale";
    def->GetStockIconLocation(location, c.Kind);
    EXPECT_EQ(location, c.Name);
    win->GetStockIconLocation(location, c.Kind);
    EXPECT_EQ(location, c.Kind ? ImageResLocation(c.Id) : UString());
  }
  EXPECT_EQ(ImageResLocation(-98), u"%SystemRoot%\\system32\\imageres.dll,-98");
  UString location;
  // The kinds just outside the table are refused with an assertion by both services, not mapped to
  // a fallback icon.
  for (int32_t kind : {-1, 7}) {
    EXPECT_THROW(def->GetStockIconLocation(location, kind), EAssertionFailed);
    EXPECT_THROW(win->GetStockIconLocation(location, kind), EAssertionFailed);
  }
  // The base service has no icons at all.
  auto base = MakeRef<TIconUtils>();
  // The base service clears the name, unlike the default service, which leaves the caller's name
  // alone.
  UString name = u"kept";
  EXPECT_FALSE(base->GetFolderIconAndName(u"/", location, name));
  EXPECT_EQ(location, u"");
  EXPECT_EQ(name, u"");
}

class DefIconUtils : public qeltest::FileTestFolder {};

TEST_F(DefIconUtils, FilesAndFoldersByWhatExists) {
  MakeFile("dir/a.txt");
  auto def = MakeRef<TDefIconUtils>();
  UString location, name = u"kept";
  def->GetPathIconLocation(location, At("dir"));
  EXPECT_EQ(location, u"folder");
  def->GetPathIconLocation(location, At("dir/a.txt"));
  EXPECT_EQ(location, u"file");
  // Only a path that exists as a folder gets the folder icon; one that doesn't exist is treated as
  // a file.
  def->GetPathIconLocation(location, At("missing"));
  EXPECT_EQ(location, u"file");
  // An empty path counts as a folder here, with the same result as a real one.
  for (const UString& folder : {UString(), At("dir")}) {
    EXPECT_TRUE(def->GetFolderIconAndName(folder, location, name));
    EXPECT_EQ(location, u"folder");
    EXPECT_TRUE(def->GetFolderIconLocation(folder, location));
    EXPECT_EQ(location, u"folder");
  }
  // Asking the folder method about a file still succeeds, but reports the file icon. The name,
  // checked after all these calls, was never written.
  EXPECT_TRUE(def->GetFolderIconAndName(At("dir/a.txt"), location, name));
  EXPECT_EQ(location, u"file");
  EXPECT_EQ(name, u"kept");
  def->GetExtIconLocation(location, u".exe");
  EXPECT_EQ(location, u"file");
}

TEST(DefIconUtilsContainer, EveryStockIconAtEverySize) {
  auto def = MakeRef<TDefIconUtils>();
  // Stops the test here, because every lookup below reads from this container.
  ASSERT_TRUE(def->Container()) << "icons.kvres not found";
  // Relies on the stock kinds from error to folder being consecutive numbers.
  for (int32_t kind = kStockIconError; kind <= kStockIconFolder; ++kind) {
    UString location;
    def->GetStockIconLocation(location, kind);
    SCOPED_TRACE(UToUtf8(location));
    // The group holds 16, 32, 48 and 256: a size between them takes the next larger one.
    for (auto [asked, got] : std::vector<std::pair<int32_t, int32_t>>{{16, 16}, {32, 32}, {48, 48}, {256, 256},
                                                                      {24, 32}, {100, 256}, {400, 256}})
      EXPECT_EQ(SizeOf(def->LoadIconImage(location, asked, asked)), (TPoint{got, got})) << asked;
  }
  EXPECT_FALSE(def->LoadIconImage(u"", 32, 32));
  EXPECT_FALSE(def->LoadIconImage(u"no_such_group", 32, 32));

  Ref<TImage> error = def->LoadIconImage(u"dlg_error", 48, 48);
  ASSERT_TRUE(error);
  WriteIconPng(error.get(), "dlg_error-48");
  // A red disc around a white cross: the centre is white, a point inside the ring red, the corner
  // transparent.
  Ref<TBitmap> pixels = TBitmap::CreateCopy(error->GetBitmap(), pfA8R8G8B8, nullptr, {});
  std::vector<TFColorA> p(1);
  // Reads one pixel at x 24, y 24, the middle of the 48 x 48 image. The checks use bounds, not
  // exact colours, to leave room for shading.
  pixels->GetPixels32(p, 0, 24, 24, 1);
  EXPECT_GT(p[0].R, 230);
  EXPECT_GT(p[0].B, 230);
  pixels->GetPixels32(p, 0, 24, 5, 1);
  EXPECT_GT(p[0].R, 150);
  EXPECT_LT(p[0].B, 80);
  pixels->GetPixels32(p, 0, 0, 0, 1);
  EXPECT_EQ(p[0].A, 0);
  WriteIconPng(def->LoadIconImage(u"folder", 256, 256).get(), "folder-256");
}

// ---- the global service and the image requests ----------------------------------------------------

TEST(IconService, DefaultServiceAfterStartAndNoneAfterShutdown) {
  KeepIconService keep;
  // No icon library opens here, so the start step left the default service in place.
  Ref<TIconUtils> service = GetIconUtils();
  ASSERT_TRUE(service);
  EXPECT_TRUE(service->Is<TDefIconUtils>());
  EXPECT_EQ(GetIconUtils(), service);

  // With no service installed, both global requests must answer with an empty result instead of
  // failing.
  IconUtilsDone();
  EXPECT_FALSE(GetIconUtils());
  EXPECT_FALSE(GetIconImageScaled(u"dlg_error", true, 32, 32));
  TIconImageRef ref;
  GetIconImage(ref, u"dlg_error", 32, 32);
  EXPECT_FALSE(ref.Image);
  EXPECT_EQ(ref.Width, 0);
  // The service held before shutdown stays usable by its holder.
  EXPECT_EQ(SizeOf(service->LoadIconImage(u"dlg_error", 32, 32)), (TPoint{32, 32}));
}

TEST(IconService, DefaultSizeFollowsTheScreenDpi) {
  KeepIconService keep;
  auto recorder = MakeRef<RecordingIcons>();
  SetIconUtils(recorder);
  // Static, so the lambda below can read it without a capture.
  static int32_t dpi = 144;
  TMonitorSource previous = SetMonitorSource([] {
    plat::DisplayInfo d;
    d.Right = 1920, d.Bottom = 1080, d.Primary = true, d.DpiX = dpi, d.DpiY = dpi;
    return std::vector<plat::DisplayInfo>{d};
  });
  // Drops the resolution already read, so the next default size comes from the 144 dpi source.
  ScreenDone();  // the screen reads the resolution once

  UString location;
  TDefIconUtils().GetStockIconLocation(location, kStockIconError);
  GetIconImageScaled(location, false, 0, 0);
  GetIconImageScaled(location, true, -1, 20);
  GetIconImageScaled(location, false, 20, 0);
  GetIconImageScaled(u"", false, 0, 0);
  using R = RecordingIcons::Request;
  // A width of zero or less becomes the default, 32 scaled by 144/96 = 48. A height of zero or
  // less takes the resolved width, so 20 x 0 asks for 20 x 20, not 20 x 48. The empty location
  // never reaches the service, which is why four calls leave three requests.
  EXPECT_EQ(recorder->Asked, (std::vector<R>{{u"dlg_error", 48, 48}, {u"dlg_error", 48, 20}, {u"dlg_error", 20, 20}}));

  SetMonitorSource(previous);
  // Needed after the source is restored as well, or later tests would go on with the 144 dpi
  // reading.
  ScreenDone();
}

TEST(IconService, ExactScalingGivesTheRequestedSize) {
  KeepIconService keep;
  SetIconUtils(MakeRef<TDefIconUtils>());
  struct Case {
    int32_t Width, Height;
    // Plain is the size of the entry the container picks, Exact the size after scaling. A request
    // for 20 x 30 picks 32 x 32 and is then stretched to 20 x 30, without keeping the proportions;
    // 300 x 300 enlarges the 256 entry.
    TPoint Plain, Exact;
  } cases[] = {{40, 40, {48, 48}, {40, 40}},
               {20, 30, {32, 32}, {20, 30}},
               {48, 48, {48, 48}, {48, 48}},
               {300, 300, {256, 256}, {300, 300}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Width);
    EXPECT_EQ(SizeOf(GetIconImageScaled(u"dlg_warning", false, c.Width, c.Height)), c.Plain);
    Ref<TImage> exact = GetIconImageScaled(u"dlg_warning", true, c.Width, c.Height);
    EXPECT_EQ(SizeOf(exact), c.Exact);
    if (exact) {
      // Checks the bitmap itself too, because the size in the image's parameters alone wouldn't
      // prove that the pixels were resampled.
      EXPECT_EQ(exact->GetBitmap()->Width, c.Exact.X);
    }
  }
  Ref<TImage> scaled = GetIconImageScaled(u"dlg_question", true, 40, 40);
  ASSERT_TRUE(scaled);
  WriteIconPng(scaled.get(), "dlg_question-40-scaled");
  EXPECT_FALSE(GetIconImageScaled(u"no_such_group", true, 40, 40));
}

TEST(IconService, ImageReferenceTakesTheRequestOrTheImageSize) {
  KeepIconService keep;
  auto recorder = MakeRef<RecordingIcons>();
  // Unequal sides, so that swapping width and height would show.
  recorder->Answer = BlankImage(30, 20);
  SetIconUtils(recorder);
  struct Case {
    // Each side is decided separately: a positive request wins, while zero or less takes the
    // image's own side. So 10 x 0 on the 30 x 20 image gives 10 x 20, and the image itself is not
    // scaled.
    int32_t Width, Height, GotWidth, GotHeight;
  } cases[] = {{0, 0, 30, 20}, {10, 0, 10, 20}, {0, 7, 30, 7}, {-3, -3, 30, 20}, {5, 6, 5, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
    TIconImageRef ref;
    GetIconImage(ref, u"any", c.Width, c.Height);
    EXPECT_EQ(ref.Image, recorder->Answer);
    EXPECT_EQ(ref.Width, c.GotWidth);
    EXPECT_EQ(ref.Height, c.GotHeight);
  }
  recorder->Answer = nullptr;
  // Filled in beforehand to show that a failed request clears the image and both sizes instead of
  // leaving the old ones.
  TIconImageRef ref{BlankImage(1, 1), 5, 5};
  GetIconImage(ref, u"any", 16, 16);
  EXPECT_FALSE(ref.Image);
  EXPECT_EQ(ref.Width, 0);
  EXPECT_EQ(ref.Height, 0);
}

// ---- the Windows service's locations ---------------------------------------------------------------

class WinIconUtils : public qeltest::FileTestFolder {
 protected:
  Ref<TWinIconUtils> Win = MakeRef<TWinIconUtils>(nullptr);

  UString PathLocation(const UString& path) {
    UString location;
    Win->GetPathIconLocation(location, path);
    return location;
  }
};

TEST_F(WinIconUtils, PathLocations) {
  for (const char* name : {"tool.exe", "saver.SCR", "pic.ico", "arrow.cur", "a,b/run.exe"}) MakeFile(name);
  MakeFile("dir/inner.txt");
  struct Case {
    // An existing program, screen saver, icon or cursor file is its own location, whatever the
    // case of its extension. When the file is missing the extension decides: .exe gets its own
    // stock icon, .ico the same one as an unknown or absent extension. The root folder gets a
    // drive icon, not the folder icon.
    UString Path, Location;
  } cases[] = {
      {At("tool.exe"), At("tool.exe")},
      {At("saver.SCR"), At("saver.SCR")},
      {At("pic.ico"), At("pic.ico")},
      {At("arrow.cur"), At("arrow.cur")},
      // The location is split at its last comma, so a path holding one gets its index written out.
      {At("a,b/run.exe"), At("a,b/run.exe") + u",0"},
      {At("missing.exe"), ImageResLocation(-15)},
      {At("missing.ico"), ImageResLocation(-2)},
      {At("notes.qelnone"), ImageResLocation(-2)},
      {At("noext"), ImageResLocation(-2)},
      {At("dir"), ImageResLocation(-4)},
      {u"/", ImageResLocation(-36)},
  };
  for (const Case& c : cases) EXPECT_EQ(PathLocation(c.Path), c.Location) << UToUtf8(c.Path);
  UString location;
  // Works from the extension alone and ignores its case, giving the same icon as the missing .exe
  // above.
  Win->GetExtIconLocation(location, u".EXE");
  EXPECT_EQ(location, ImageResLocation(-15));
}

TEST_F(WinIconUtils, FoldersTakeTheirDesktopIni) {
  MakeFile("plain/desktop.ini", "[.ShellClassInfo]\r\nIconResource=C:\\icons\\a.dll,-5\r\n");
  MakeFile("custom/desktop.ini",
           "[.ShellClassInfo]\r\nIconResource=C:\\icons\\a.dll,-5\r\nLocalizedResourceName=Holiday Shows\r\n");
  MakeFile("bare/desktop.ini", "[.ShellClassInfo]\r\nLocalizedResourceName=Bare\r\n");
  // A folder's desktop.ini counts only when the folder is read-only, so "plain" keeps its write
  // permission and its ini is ignored. The permission goes last, since files can't normally be
  // created in a folder without it.
  for (const char* dir : {"custom", "bare"}) fs::permissions(Native(dir), fs::perms::owner_write, fs::perm_options::remove);
  struct Case {
    const char* Folder;
    UString Location, Name;
  } cases[] = {{"plain", ImageResLocation(-4), u"kept"},
               {"custom", u"C:\\icons\\a.dll,-5", u"Holiday Shows"},
               {"bare", ImageResLocation(-4), u"Bare"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Folder);
    // The name is overwritten only when the ini supplies one, so "plain" must still show this
    // value.
    UString location, name = u"kept";
    EXPECT_TRUE(Win->GetFolderIconAndName(At(c.Folder), location, name));
    EXPECT_EQ(location, c.Location);
    EXPECT_EQ(name, c.Name);
    EXPECT_TRUE(Win->GetFolderIconLocation(At(c.Folder), location));
    EXPECT_EQ(location, c.Location);
    EXPECT_EQ(PathLocation(At(c.Folder)), c.Location);
  }
  UString location, name;
  EXPECT_TRUE(Win->GetFolderIconAndName(u"/", location, name));
  EXPECT_EQ(location, ImageResLocation(-36));
}

TEST(WinDriveIcons, RootsByDriveType) {
  // What this system has: "/" is the fixed system drive, a letter names no root folder.
  EXPECT_EQ(DriveIconLocation(u"/"), ImageResLocation(-36));
  EXPECT_EQ(DriveIconLocation(u"C:\\"), ImageResLocation(-75));
  EXPECT_EQ(DriveIconLocation(u"\\\\server\\share"), ImageResLocation(-143));
  EXPECT_EQ(plat::GetDriveType("/proc"), plat::kDriveFixed);
  // A mount point counts as a root, but a path beneath it doesn't, even though it exists.
  EXPECT_EQ(plat::GetDriveType("/proc/self"), plat::kDriveNoRootDir);
  EXPECT_EQ(plat::GetDriveType("/no/such/folder"), plat::kDriveNoRootDir);

  static uint32_t type = 0;
  // Reports the chosen type for every path, so drives this system lacks can be tested.
  TDriveTypeSource previous = SetDriveTypeSource([](const UString&) { return type; });
  const char16_t system = GetSystemDriveLetter();
  // Setting bit 0x20 makes the letter lower case, 'C' (0x43) to 'c' (0x63), so the system drive
  // must be recognised regardless of case.
  const UString systemRoot = UString(1, char16_t(system | 0x20)) + u":\\";
  // Any letter but the system drive's will do: Q, or R when Q is the system drive.
  const UString otherRoot = UString(1, system == u'Q' ? u'R' : u'Q') + u":\\";
  struct Case {
    uint32_t Type;
    UString Root;
    // A fixed drive gets the system icon only if it is the system root. The unlisted type 99 falls
    // back to the ordinary fixed drive icon, and a network share path gets the share icon even
    // when its type says fixed.
    int32_t Id;
  } cases[] = {{plat::kDriveUnknown, otherRoot, -75}, {plat::kDriveNoRootDir, otherRoot, -75},
               {plat::kDriveRemovable, otherRoot, -35}, {plat::kDriveFixed, systemRoot, -36},
               {plat::kDriveFixed, u"/", -36},          {plat::kDriveFixed, otherRoot, -32},
               {plat::kDriveRemote, otherRoot, -33},    {plat::kDriveCdRom, otherRoot, -30},
               {plat::kDriveRamDisk, otherRoot, -34},   {99, otherRoot, -32},
               {plat::kDriveFixed, u"\\\\server\\share\\", -143}};
  for (const Case& c : cases) {
    type = c.Type;
    EXPECT_EQ(DriveIconLocation(c.Root), ImageResLocation(c.Id)) << c.Type << " " << UToUtf8(c.Root);
  }
  SetDriveTypeSource(previous);
}

// ---- the Windows service's images ------------------------------------------------------------------

// An icon file of one-pixel entries of the given sizes; each entry's blue is its index + 1.
std::string IcoBytes(const std::vector<uint8_t>& sizes) {
  std::string out, images;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, uint32_t(sizes.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per icon; three icons put the
  // first image at 6 + 48 = 54.
  const uint32_t first = uint32_t(6 + 16 * sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string dib = OnePixelDib(uint8_t(i + 1));
    // The entry claims the listed size although its bitmap is a single pixel, so a reader has to
    // choose by the directory, and the blue value reveals its choice.
    out += {char(sizes[i]), char(sizes[i]), 0, 0};
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, uint32_t(dib.size()));
    // Taken before this bitmap is appended, so the offset skips exactly the bitmaps of the earlier
    // entries.
    Put32(out, first + uint32_t(images.size()));
    images += dib;
  }
  return out + images;
}

TEST_F(WinIconUtils, ImagesFromIconFilesAndContainers) {
  // Groups named "5" and "7" by resource id, and "named"; each icon's blue tells which it is.
  MakeFile("lib.kvres", KvResBytes({{"icogrp", "_5", GroupBytes({{16, 16, 32, 1}, {32, 32, 32, 2}})},
                                    {"icogrp", "named", GroupBytes({{16, 16, 32, 3}})},
                                    {"icogrp", "_7", GroupBytes({{16, 16, 32, 9}})},
                                    {"icon", "_1", OnePixelDib(1)},
                                    {"icon", "_2", OnePixelDib(2)},
                                    {"icon", "_3", OnePixelDib(3)}}));
  MakeFile("pic.ico", IcoBytes({16, 32, 48}));
  MakeFile("broken.ico", "not an icon");
  const UString lib = At("lib.kvres");
  struct Case {
    // After the comma, a negative number is a resource id and any other a position, 0 if left out:
    // ",-5" is group "_5", ",1" is "named", and ",3" lies past the three groups. Group "_7" refers
    // to an icon 9 that the container lacks, so it gives nothing. For an .ico file the index has
    // no effect: ",4" at 40 still picks the 48 entry, blue 3.
    UString Location;
    int32_t Size;
    uint8_t Blue;  // 0: no image
  } cases[] = {
      {lib + u",-5", 16, 1},     {lib + u",-5", 24, 2},       {lib + u",0", 32, 2},       {lib + u",1", 16, 3},
      {lib + u",-7", 16, 0},     {lib + u",3", 16, 0},        {lib + u",-6", 16, 0},      {lib, 16, 1},
      {At("pic.ico"), 32, 2},    {At("pic.ico") + u",4", 40, 3}, {At("pic.ico"), 8, 1},  {At("broken.ico"), 16, 0},
      {At("missing.ico"), 16, 0}, {At("missing.kvres") + u",-5", 16, 0}, {u",-5", 16, 0}, {u"", 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UToUtf8(c.Location) + " @" + std::to_string(c.Size));
    Ref<TImage> image = Win->LoadIconImage(c.Location, c.Size, c.Size);
    // Blue values in the test data start at 1, so 0 can stand for no image without ambiguity.
    EXPECT_EQ(image ? BlueOf(image.get()) : 0, c.Blue);
  }
  // An empty path names the icon library's own source.
  auto withLibrary = MakeRef<TWinIconUtils>(OpenResSource(lib));
  // The same location gave no image above, where the service had no library.
  Ref<TImage> image = withLibrary->LoadIconImage(u",-5", 16, 16);
  ASSERT_TRUE(image);
  EXPECT_EQ(BlueOf(image.get()), 1);
}

}  // namespace
}  // namespace qel
