// Where a show is opened: a show file or a show appended to an executable (a packed source over
// the package reader), or an unpacked project whose description and media lie on disk (a mapped
// source). The show locator holds the open show: its description "Project.qel", the file
// accessor every subsystem reads through, and on demand what the slide model makes of it. The
// description's "FileMap" redirects names to other entries, "RotationState" turns pictures, and
// "ColorManagement" chooses the output colour profile.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/kvIni.h"
#include "imaging/kvColorProfile.h"
#include "package/kvFileAccessor.h"
#include "package/kvQelUnpack.h"

namespace qel {

constexpr const char16_t* kShowDescriptionName = u"Project.qel";
constexpr const char16_t* kShowOpenError = u"Executable SlideShow Open Error";

// How many "FileMap" redirections one lookup follows: a name mapped to itself, or a cycle of
// names, then reads as a missing file.
constexpr int32_t kMaxFileMapHops = 16;
// The most "PathModifiers" entries a project may declare; its "Count" is also cut to the keys the
// section holds.
constexpr int32_t kMaxPathModifiers = 1024;
// The largest colour profile file the description may name.
constexpr int64_t kMaxColorProfileFileSize = int64_t{32} << 20;

// An unpacked project's files on disk, by name, through the description's file map; also the
// base of the packed source. The maps are filled while the locator is made and only read after,
// so lookups need no lock.
class TMappedFileSource : public TFileSource {
  QEL_CLASS(TMappedFileSource, TFileSource)

 public:
  // The file map's target (looked up again), else the part before a "|", else the file the show
  // path macros name; nil when there is none.
  Ref<TStream> OpenStream(const UString& name) override;

  // The name after the file map (and, with cutBar, "|" suffixes); false after kMaxFileMapHops.
  bool FollowFileMap(const UString& name, bool cutBar, UString& result) const;

  // A mapping line's two sides; a name mapped twice keeps its first target.
  void AddFileMapping(const UString& name, const UString& target);
  // Stores an orientation code; the first one makes GetImageRotation the image-load method.
  void SetRotation(const UString& name, uint8_t code);
  // The level hook for the picture's orientation (3: half turn, 6 and 8: quarter turns, which
  // swap the size); nil for anything else.
  TLevelHook GetImageRotation(TImageParams& params);

  bool HasFileMap() const { return !FileMap.empty(); }
  bool HasRotationMap() const { return !RotationMap.empty(); }

  // A relative path below the project's folder, once it is set.
  UString OnDisk(const UString& path) const override;

  // An unpacked project's folder, absolute with a trailing separator; empty for a package. Its
  // media are named relative to it, wherever the player was started. Set before the source is
  // shared between threads.
  UString ProjectFolder;

 private:
  // Keys in upper case.
  std::unordered_map<UString, std::vector<UString>> FileMap;
  std::unordered_map<UString, uint8_t> RotationMap;
};

// The entries of a show package.
class TPackedFileSource : public TMappedFileSource {
  QEL_CLASS(TPackedFileSource, TMappedFileSource)

 public:
  explicit TPackedFileSource(Ref<TQelUnpack> unpack);

  // The file map's target, else the package entry of that name (names with "|" are found only
  // through the file map); every entry on a file handle of its own, yielding to the
  // background-load policy. Nil when absent; a damaged entry raises.
  Ref<TStream> OpenStream(const UString& name) override;

  TQelUnpack* Unpack() const { return Reader.get(); }
  // A package may come from anyone: the paths it names (absolute, rooted, "..") open nothing
  // outside the show's folder.
  bool KeepsToItsFolder() const override { return true; }

 protected:
  void Dispose() override;

 private:
  Ref<TQelUnpack> Reader;
};

// The open show.
class TQelShowLocator : public TRefObject {
  QEL_CLASS(TQelShowLocator, TRefObject)

 public:
  // Loads the description through the accessor and, for a mapped source, its file map and
  // rotation state. A nil accessor is an assertion failure.
  TQelShowLocator(Ref<TFileAccessor> accessor, const UString& name);

  // The slide model's show source stands above the package, so the locator keeps it without
  // knowing its type: the first caller's maker makes it, under the locator's lock, and it lives as
  // long as the show. What the maker raises passes through and nothing is kept.
  using TModelMaker = Ref<TRefObject> (*)(TQelShowLocator& show);
  TRefObject* Model(TModelMaker make);

  TFileAccessor* Accessor() const { return FileAccessor.get(); }
  // Nil when missing or unreadable.
  TIniFile* Description() const { return ShowDescription.get(); }

  UString DescriptionName;
  UString VersionText;
  int32_t MinorVersion = -1;
  bool Packed = false;

 protected:
  void Dispose() override;

 private:
  Ref<TFileAccessor> FileAccessor;
  Ref<TIniFile> ShowDescription;
  std::mutex ModelLock;
  Ref<TRefObject> ShowModel;
};

// ---- globals --------------------------------------------------------------------------------------

// The running show; set by the player once it runs, read by the colour transforms on loading
// threads. Nil clears.
void SetCurrentShowLocator(TQelShowLocator* locator);
Ref<TQelShowLocator> CurrentShowLocator();

// An unpacked project the player opened from disk: OpenShow of its executable name opens it.
extern UString PreviewExeName;
extern UString PreviewProjectPath;
// The monitor's colour profile name, "sRGB" until the player sets it.
extern UString MonitorProfileName;
// Colour management switched off on the command line.
extern std::atomic<bool> ColorManagementOff;
// True while an output profile other than the default sRGB one is in force. Read by the colour
// transform factory on loading threads while a show's colour management writes it.
extern std::atomic<bool> EmbeddedTransformsOff;
// The profile in a file of this machine; nil when it cannot be read.
Ref<TColorProfile> LoadColorProfileFile(const UString& path);
// The output profile chosen on the command line; nil for none. Replacing releases the old one;
// a reader holds the profile it got.
void SetOverrideOutputProfile(TColorProfile* profile);
Ref<TColorProfile> OverrideOutputProfile();

// ---- opening --------------------------------------------------------------------------------------

// The player's way to open a show by path. ErrorText is empty on success or for a file that is no
// package, else "Slideshow File not Found" or "Executable SlideShow Open Error". A damaged
// directory raises.
Ref<TQelShowLocator> OpenShow(const UString& path, UString& errorText);
// An accessor over a new packed source, or nil with the reader's error text.
Ref<TFileAccessor> OpenPackage(const UString& path, UString& errorText);
// An unpacked project: its description file, or a folder holding "Project.qel". Nil when the
// description does not read. Installs the project's path macros and media store chain.
Ref<TQelShowLocator> OpenMappedProject(const UString& projectPath);
// An accessor over a new mapped source, which the accessor alone holds.
Ref<TFileAccessor> CreateMappedAccessor();
// The file as a new ini document; nil when it is missing or its text does not decode.
Ref<TIniFile> LoadIniFromAccessor(TFileAccessor* accessor, const UString& name);

// ---- the description's file-access sections -------------------------------------------------------

// A line ';"name" = "target"' (the ";" optional): split at the first "=" outside quotes, each side
// trimmed and unquoted; false without such an "=" before the last character or with an empty
// side.
bool ParseFileMapLine(UStringView text, UString& name, UString& target);
// A line ';"name"=code': the code 1, 3, 6 or 8 with the name in upper case; 0 for anything else.
uint8_t ParseRotationLine(UStringView text, UString& name);
void ReadFileMap(TMappedFileSource* source, TIniList* section);
void ReadRotationState(TMappedFileSource* source, TIniList* section);

// ---- colour management ----------------------------------------------------------------------------

// Chooses the output profile from the description's "ColorManagement" and the command line.
void ApplyColorManagement(TQelShowLocator* locator);

// A colour transform whose table a packed show carries as its "ColorSpaceExe_" entries.
class TEmbededColorTransform : public TColorTransform {
  QEL_CLASS(TEmbededColorTransform, TColorTransform)

 public:
  // The table is the image's first level plus the identity cube; the image is only read.
  TEmbededColorTransform(TColorProfile* source, TColorProfile* dest, TImage& image);

  // Copies the table into the given lookup-table bitmap.
  void Apply(TBitmap* bitmap) override;

  TSysBitmap* Table() const { return LookupTable.get(); }

 protected:
  void Dispose() override;

 private:
  Ref<TSysBitmap> LookupTable;
};

// Adds, byte by byte modulo 256, the 32 x 32 x 32 identity cube to a 32 x 1,024 lookup table in
// the 24-bit format: for row i * 32 + j and column k the pixel's three bytes, in memory order,
// grow by 8i + i/4, 8j + j/4 and 8k + k/4. Other bitmaps are left as they are.
void AddIdentityLut(TBitmap* bitmap);

// Installed as ColorTransformFactory at the unit's start, keeping the factory before it to fall
// back to: a packed running show's embedded table for the source profile, the identity when it
// has none, nil when it does not decode.
Ref<TColorTransform> CreateEmbeddedColorTransform(TColorProfile* source, TColorProfile* dest);

void ShowLocatorInit();
void ShowLocatorDone();

}  // namespace qel
