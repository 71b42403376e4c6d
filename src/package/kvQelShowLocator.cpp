/*
 * Opens a show, either packed in one file or laid out as a project on disk, and decides how its
 * colours are managed. A TQelShowLocator reads the description through its file accessor; the
 * FileMap and RotationState sections then fill tables in the accessor's source, which later opens
 * of files and images consult. OpenShow and OpenMappedProject finish with ApplyColorManagement,
 * whose flags steer the colour transform factory. That factory works on the current locator, so an
 * opened show takes part only after SetCurrentShowLocator. ShowLocatorInit installs the factory
 * and ShowLocatorDone takes it out again.
 */
#include "package/kvQelShowLocator.h"

#include <algorithm>

#include "foundation/kvCaseFolding.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuStringUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImageLoaders.h"
#include "imaging/kvPixelFormat.h"
#include "package/kvVirtFileSystem.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvQelShowLocator";
// The side of the colour lookup cube a packed show embeds.
constexpr int32_t kLutSide = 32;

// Readers get a counted reference, so a show in use stays alive even when another one is made
// current meanwhile.
LockedRef<TQelShowLocator> g_current;
LockedRef<TColorProfile> g_overrideProfile;
// The factory found by ShowLocatorInit, null if there was none; it answers the requests that are
// not for a packed show.
TColorTransformFactoryProc g_previousFactory = nullptr;

// Only the space character is trimmed, so tabs stay. Text of nothing but spaces gives an empty
// string.
UString Trim(UStringView text) {
  size_t first = text.find_first_not_of(u' ');
  if (first == UStringView::npos) return {};
  size_t last = text.find_last_not_of(u' ');
  return UString(text.substr(first, last - first + 1));
}

// Outer spaces go first, then one pair of quotes; spaces inside the quotes are kept. A lone quote
// stays, because the pair needs at least two characters.
UString StripQuotes(UStringView text) {
  UString s = Trim(text);
  if (s.size() >= 2 && s.front() == u'"' && s.back() == u'"') s = s.substr(1, s.size() - 2);
  return s;
}

// A line of a section as it was written: a kept line whole, a key as name "=" value.
UString LineText(TIniItem* item) {
  if (item->IsKey()) return TIniItem::GetName(item) + u"=" + TIniItem::GetString(item);
  return TIniItem::GetString(item);
}

template <class Each>
void ForEachLine(TIniList* section, Each each) {
  if (!section) return;
  for (int32_t i = 0; i < section->Count(); ++i) {
    TIniItem* item = section->Item(i);
    if (item && !item->Is<TIniList>()) each(LineText(item));
  }
}

// The progress window of an opened entry: the window under a deciphering stream, the window
// itself, or a new one over an inflated entry in memory.
Ref<TStream> WithProgressWindow(Ref<TStream> stream) {
  TPartialStream* window = nullptr;
  if (auto* deciphered = As<TCryptStream>(stream.get())) window = As<TPartialStream>(deciphered->Source());
  else window = As<TPartialStream>(stream.get());
  // Neither place held a window, so the whole stream is wrapped. The size is read before the
  // stream is moved away, and the raw window pointer stays valid because stream then owns the
  // wrapper.
  if (!window) {
    int64_t size = stream->GetSize();
    auto wrapper = MakeRef<TPartialStream>(std::move(stream), 0, size);
    window = wrapper.get();
    stream = std::move(wrapper);
  }
  window->SetProgress(LoadYieldStreamProgress(), kLoadYieldChunk);
  return stream;
}

// Signs are added only where missing: HOME, %HOME and HOME% all become %HOME%. The length test
// keeps a lone % from counting as both ends, so it becomes %%, as does an empty macro.
UString WithPercentSigns(UString macro) {
  if (macro.empty() || macro.front() != u'%') macro.insert(macro.begin(), u'%');
  if (macro.size() < 2 || macro.back() != u'%') macro += u'%';
  return macro;
}

// Empty parts are kept: "a||b" gives "a", "" and "b", and "a|" ends with an empty part. Only
// wholly empty text gives no parts.
std::vector<UString> SplitAtBars(UStringView text) {
  std::vector<UString> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find(u'|', start);
    parts.emplace_back(text.substr(start, bar - start));
    if (bar == UStringView::npos) return parts;
    start = bar + 1;
  }
}

void InstallProjectPathModifiers(TIniList* section) {
  int32_t declared = TIniItem::GetInt(TIniList::FindKey(section, u"Count"), 0);
  // The declared count is trusted no further than the lines present and the table limit. A missing
  // or negative count leaves the loop without a turn, and an empty table is installed.
  int32_t count = std::min({declared, section->Count(), kMaxPathModifiers});
  TPathModifierTable table;
  for (int32_t i = 0; i < count; ++i) {
    UString macro = TIniItem::GetString(TIniList::FindKeyNumbered(section, u"Env", i));
    UString path = TIniItem::GetString(TIniList::FindKeyNumbered(section, u"Path", i));
    bool isDefault = TIniItem::GetBool(TIniList::FindKeyNumbered(section, u"Def", i), false);
    AddPathModifier(table, WithPercentSigns(macro), path, isDefault);
  }
  InstallPathModifiers(std::move(table));
}

Ref<TColorProfile> ColorProfileFromStream(TStream* stream, const UString& name) {
  try {
    if (!stream) return nullptr;
    int64_t size = stream->GetSize();
    // Tested before the buffer is allocated and before the size is narrowed to 32 bits for the
    // read.
    if (size <= 0 || size > kMaxColorProfileFileSize) return nullptr;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (stream->Read(bytes, static_cast<int32_t>(size)) != size) return nullptr;
    return CreateColorProfile(TByteString(std::span<const uint8_t>(bytes)), name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A packed show may come from anyone: it names a profile inside itself or beside it, and never
// makes the player read another file of the machine.
Ref<TColorProfile> LoadShowColorProfile(TQelShowLocator& locator, const UString& name) {
  try {
    TFileAccessor* accessor = locator.Accessor();
    Ref<TStream> stream = accessor->OpenStream(name);
    // The entry inside the show wins; a file beside it is tried only if that is missing and the
    // source keeps to its folder.
    if (!stream && accessor->Source()->KeepsToItsFolder()) stream = accessor->OpenLocalFile(name);
    if (!stream) return nullptr;
    return ColorProfileFromStream(stream.get(), name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

Ref<TColorProfile> LoadColorProfileFile(const UString& path) {
  try {
    return ColorProfileFromStream(OpenSharedFileStream(path, false).get(), path);
  } catch (const std::exception&) {
    return nullptr;
  }
}

UString PreviewExeName;
UString PreviewProjectPath;
UString MonitorProfileName = u"sRGB";
std::atomic<bool> ColorManagementOff{false};
std::atomic<bool> EmbeddedTransformsOff{false};

// ---- TMappedFileSource ----------------------------------------------------------------------------

bool TMappedFileSource::FollowFileMap(const UString& name, bool cutBar, UString& result) const {
  // Each turn makes one replacement or ends the search. The full name, bar included, is looked up
  // before the bar is cut, so a mapping for the longer name wins. Names that map in a circle, such
  // as A to B and B to A, use up the hops and give false.
  UString current = name;
  for (int32_t hop = 0; hop <= kMaxFileMapHops; ++hop) {
    if (auto mapped = FileMap.find(UpperCaseStr(current)); mapped != FileMap.end()) {
      current = mapped->second.front();
    } else if (cutBar && current.find(u'|') != UString::npos) {
      current = CutAtBar(current);
    } else {
      result = std::move(current);
      return true;
    }
  }
  return false;
}

Ref<TStream> TMappedFileSource::OpenStream(const UString& name) {
  UString target;
  if (!FollowFileMap(name, true, target)) return nullptr;
  return OpenSharedFileStream(OnDisk(ExpandShowPath(target)), false);
}

// Names are taken relative to the project folder. Absolute and empty paths pass unchanged, as does
// everything while no folder is set.
UString TMappedFileSource::OnDisk(const UString& path) const {
  if (ProjectFolder.empty() || path.empty() || IsAbsoluteStorePath(path)) return path;
  return JoinPath(ProjectFolder, path);
}

// Targets of a repeated name pile up in order, and FollowFileMap takes the first, so the earliest
// mapping wins.
void TMappedFileSource::AddFileMapping(const UString& name, const UString& target) {
  FileMap[UpperCaseStr(name)].push_back(target);
}

void TMappedFileSource::SetRotation(const UString& name, uint8_t code) {
  // The load method is hooked up with the first rotation only, so a source without rotations keeps
  // the method it had.
  if (RotationMap.empty()) ImageLoadMethod = TLevelHookFactory::Method<&TMappedFileSource::GetImageRotation>(this);
  RotationMap[UpperCaseStr(name)] = code;
}

// Names match whatever their case. For the quarter turns width and height are swapped here, so a
// 640 by 480 picture is announced as 480 by 640 to match the turned rows. A null hook means the
// picture loads as stored.
TLevelHook TMappedFileSource::GetImageRotation(TImageParams& params) {
  auto found = RotationMap.find(UpperCaseStr(params.Name));
  if (found == RotationMap.end()) return nullptr;
  switch (found->second) {
    case 3:
      return Rotate180Hook;
    case 6:
      std::swap(params.Size.X, params.Size.Y);
      return Rotate90CWHook;
    case 8:
      std::swap(params.Size.X, params.Size.Y);
      return Rotate90CCWHook;
    default:
      return nullptr;
  }
}

// ---- TPackedFileSource ----------------------------------------------------------------------------

TPackedFileSource::TPackedFileSource(Ref<TQelUnpack> unpack) : Reader(std::move(unpack)) {}

void TPackedFileSource::Dispose() {
  Reader.reset();
  inherited::Dispose();
}

Ref<TStream> TPackedFileSource::OpenStream(const UString& name) {
  UString target;
  // Unlike the source on disk, the bar is not cut: a name such as "a|b" is looked up in the
  // package whole.
  if (!FollowFileMap(name, false, target)) return nullptr;
  int64_t pos = 0, size = 0;
  int32_t method = 0;
  if (!LookupPackedEntry(Reader.get(), target, pos, size, method)) return nullptr;
  Ref<TStream> file = Reader->OpenFileStream();
  if (!file) return nullptr;
  return WithProgressWindow(OpenPackedEntry(std::move(file), pos, size, method, Reader->ShowKey()));
}

// ---- TQelShowLocator ------------------------------------------------------------------------------

TQelShowLocator::TQelShowLocator(Ref<TFileAccessor> accessor, const UString& name)
    : DescriptionName(name), FileAccessor(std::move(accessor)) {
  QEL_ASSERT(FileAccessor, "TQelShowLocator.Create: no file accessor");
  // A description that can't be loaded leaves this null and the object still gets built, so
  // callers must test Description() before using the locator.
  ShowDescription = LoadIniFromAccessor(FileAccessor.get(), name);
  TIniFile* description = ShowDescription.get();
  VersionText = IniReadString(description, u"Main", u"QelVersion", u"");
  MinorVersion = TIniItem::GetInt(TIniList::FindKey(TIniList::FindSection(description, u"Main"), u"minorversion"), -1);
  auto* mapped = As<TMappedFileSource>(FileAccessor->Source());
  if (description && mapped) {
    ReadFileMap(mapped, TIniList::FindSection(description, u"FileMap"));
    ReadRotationState(mapped, TIniList::FindSection(description, u"RotationState"));
  }
}

void TQelShowLocator::Dispose() {
  ShowModel.reset();
  ShowDescription.reset();
  FileAccessor.reset();
  inherited::Dispose();
}

// The first call makes the model under the lock, so concurrent callers get the same one. A maker
// that returns null is tried again next time. The locator keeps ownership; the pointer is good
// only until Dispose.
TRefObject* TQelShowLocator::Model(TModelMaker make) {
  std::lock_guard guard(ModelLock);
  if (!ShowModel) ShowModel = make(*this);
  return ShowModel.get();
}

// ---- globals --------------------------------------------------------------------------------------

void SetCurrentShowLocator(TQelShowLocator* locator) { g_current.Set(Ref<TQelShowLocator>::Share(locator)); }

Ref<TQelShowLocator> CurrentShowLocator() { return g_current.Get(); }

void SetOverrideOutputProfile(TColorProfile* profile) { g_overrideProfile.Set(Ref<TColorProfile>::Share(profile)); }

Ref<TColorProfile> OverrideOutputProfile() { return g_overrideProfile.Get(); }

// ---- opening --------------------------------------------------------------------------------------

Ref<TIniFile> LoadIniFromAccessor(TFileAccessor* accessor, const UString& name) {
  Ref<TStream> stream = accessor->OpenStream(name);
  if (!stream) return nullptr;
  auto document = MakeRef<TIniFile>();
  if (!document->LoadFromStream(*stream)) return nullptr;
  return document;
}

Ref<TFileAccessor> OpenPackage(const UString& path, UString& errorText) {
  auto unpack = MakeRef<TQelUnpack>(path);
  if (!unpack->IsOpen()) {
    errorText = unpack->ErrorText();
    return nullptr;
  }
  auto source = MakeRef<TPackedFileSource>(unpack);
  errorText.clear();
  return MakeRef<TFileAccessor>(source.get());
}

Ref<TQelShowLocator> OpenShow(const UString& path, UString& errorText) {
  errorText.clear();
  // Asking for the preview program's own name opens the project on disk instead. This route fills
  // in no error text, so a null result comes with an empty one.
  if (!PreviewProjectPath.empty() && SameTextFolded(path, PreviewExeName)) return OpenMappedProject(PreviewProjectPath);
  Ref<TFileAccessor> accessor = OpenPackage(path, errorText);
  if (!accessor) return nullptr;
  accessor->LocalFolder = ExtractParentDir(path, true);
  auto locator = MakeRef<TQelShowLocator>(accessor, kShowDescriptionName);
  if (!locator->Description()) {
    errorText = kShowOpenError;
    return nullptr;
  }
  // Must be set before the colour setup, which reads it to choose between profiles inside the show
  // and files on the machine.
  locator->Packed = true;
  ApplyColorManagement(locator.get());
  return locator;
}

Ref<TFileAccessor> CreateMappedAccessor() {
  auto source = MakeRef<TMappedFileSource>();
  return MakeRef<TFileAccessor>(source.get());
}

Ref<TQelShowLocator> OpenMappedProject(const UString& projectPath) {
  // The path may name the project folder or the description file itself. It is made absolute next,
  // so that OnDisk does not put the project folder in front of it when the locator opens it.
  UString descriptionFile = DirExists(projectPath) ? JoinPath(projectPath, kShowDescriptionName) : projectPath;
  if (!IsAbsoluteStorePath(descriptionFile)) descriptionFile = JoinPath(GetCurrentDirPath(true), descriptionFile);
  Ref<TFileAccessor> accessor = CreateMappedAccessor();
  As<TMappedFileSource>(accessor->Source())->ProjectFolder = ExtractParentDir(descriptionFile, true);
  auto locator = MakeRef<TQelShowLocator>(accessor, descriptionFile);
  TIniFile* description = locator->Description();
  if (!description) return nullptr;
  UString exeName = IniReadString(description, u"Main", u"opt_exefn", u"");
  accessor->LocalFolder = ExtractParentDir(exeName, true);
  TIniList* modifiers = TIniList::FindSection(description, u"PathModifiers");
  if (modifiers) InstallProjectPathModifiers(modifiers);
  SetupStoreChain(SplitAtBars(TIniList::ReadString(modifiers, u"storepaths", u"")), 1);
  ApplyColorManagement(locator.get());
  return locator;
}

// ---- the description's file-access sections -------------------------------------------------------

bool ParseFileMapLine(UStringView text, UString& name, UString& target) {
  // Lines may begin with a semicolon, which is skipped. The separator is the first equals sign
  // outside quotes: ;"a=b.png"="c.png" gives the name a=b.png and the target c.png. On false the
  // outputs may already have been changed.
  size_t start = !text.empty() && text[0] == u';' ? 1 : 0;
  bool quoted = false;
  size_t equals = UStringView::npos;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == u'"') quoted = !quoted;
    else if (text[i] == u'=' && !quoted) {
      equals = i;
      break;
    }
  }
  if (equals == UStringView::npos || equals + 1 >= text.size()) return false;
  name = StripQuotes(text.substr(start, equals - start));
  target = StripQuotes(text.substr(equals + 1));
  return !name.empty() && !target.empty();
}

// Zero means the line is no rotation. ;"Pic.jpg"= 6 gives PIC.JPG and 6: the name ends at the
// first quote followed by an equals sign, and the value must be a single accepted digit once
// spaces are trimmed.
uint8_t ParseRotationLine(UStringView text, UString& name) {
  if (text.size() < 2 || text[0] != u';' || text[1] != u'"') return 0;
  UStringView rest = text.substr(2);
  size_t end = rest.find(u"\"=");
  if (end == UStringView::npos) return 0;
  UString digits = Trim(rest.substr(end + 2));
  if (digits.size() != 1) return 0;
  uint8_t code = 0;
  switch (digits[0]) {
    case u'1': code = 1; break;
    case u'3': code = 3; break;
    case u'6': code = 6; break;
    case u'8': code = 8; break;
    default: return 0;
  }
  name = UpperCaseStr(rest.substr(0, end));
  return name.empty() ? 0 : code;
}

void ReadFileMap(TMappedFileSource* source, TIniList* section) {
  ForEachLine(section, [&](const UString& line) {
    UString name, target;
    if (ParseFileMapLine(line, name, target)) source->AddFileMapping(name, target);
  });
}

// A later line for the same name replaces the earlier code, whereas in the file map the earlier
// line wins.
void ReadRotationState(TMappedFileSource* source, TIniList* section) {
  ForEachLine(section, [&](const UString& line) {
    UString name;
    if (uint8_t code = ParseRotationLine(line, name)) source->SetRotation(name, code);
  });
}

// ---- colour management ----------------------------------------------------------------------------

void ApplyColorManagement(TQelShowLocator* locator) {
  UString choice = IniReadString(locator->Description(), u"Main", u"ColorManagement", u"");
  // The global switch overrides the show, and a show that names no choice gets no colour
  // management.
  if (ColorManagementOff || choice.empty()) {
    EmbeddedTransformsOff = false;
    ColorManagementDisabled = true;
    return;
  }
  ColorManagementDisabled = false;
  // One snapshot of the override for the whole choice.
  Ref<TColorProfile> override = OverrideOutputProfile();
  if (choice == u"*" && !override) {
    EmbeddedTransformsOff = false;
    SetOutputColorProfile(Ref<TColorProfile>::Share(FunkyRGBProfile()));
    return;
  }
  // An override beats whatever the show chose, "*" included. Embedded tables are then switched
  // off, since they are found by source profile alone and could not follow the new output.
  if (override) {
    SetOutputColorProfile(std::move(override));
    EmbeddedTransformsOff = true;
    return;
  }
  Ref<TColorProfile> profile;
  // The monitor's profile is a file of this machine, never one inside the show.
  if (choice == u"?") profile = MonitorProfileName.empty() ? nullptr : LoadColorProfileFile(MonitorProfileName);
  else if (SameTextFolded(choice, u"sRGB")) profile = Ref<TColorProfile>::Share(DefaultSRGBProfile());
  else if (SameTextFolded(choice, u"AdobeRGB")) profile = Ref<TColorProfile>::Share(AdobeRGBProfile());
  else if (SameTextFolded(choice, u"FunkyRGB")) profile = Ref<TColorProfile>::Share(FunkyRGBProfile());
  else if (locator->Packed) profile = LoadShowColorProfile(*locator, choice);
  else profile = LoadColorProfileFile(choice);
  // A profile that is missing, damaged or too large falls back to sRGB instead of failing the
  // open.
  if (!profile) profile = Ref<TColorProfile>::Share(DefaultSRGBProfile());
  // Compared by identity: embedded tables stay on only when the output is the shared default
  // profile, which includes the fallback above. The test comes before the move that empties
  // profile.
  EmbeddedTransformsOff = profile.get() != DefaultSRGBProfile();
  SetOutputColorProfile(std::move(profile));
}

// Turns a table of differences into one of final values by adding each cell's own colour. The cube
// lies flat as 32 slices of 32 rows: i picks the slice, j the row and k the column, so i = 2, j =
// 5 is row 69. Bitmaps of another format or size are left as they are.
void AddIdentityLut(TBitmap* bitmap) {
  auto* table = As<TSysBitmap>(bitmap);
  if (!table || table->PixelFormat != pfR8G8B8 || table->Width != kLutSide || table->Height != kLutSide * kLutSide)
    return;
  // Spreads 0 to 31 over the full byte range: 4 gives 33 and 31 gives 255. The additions below
  // wrap at 256, so a stored 255 acts as minus one: 255 + 33 becomes 32.
  auto step = [](int32_t n) { return static_cast<uint8_t>(8 * n + n / 4); };
  for (int32_t i = 0; i < kLutSide; ++i) {
    for (int32_t j = 0; j < kLutSide; ++j) {
      uint8_t* row = table->Row8(i * kLutSide + j);
      for (int32_t k = 0; k < kLutSide; ++k) {
        uint8_t* pixel = row + 3 * k;
        pixel[0] = static_cast<uint8_t>(pixel[0] + step(i));
        pixel[1] = static_cast<uint8_t>(pixel[1] + step(j));
        pixel[2] = static_cast<uint8_t>(pixel[2] + step(k));
      }
    }
  }
}

TEmbededColorTransform::TEmbededColorTransform(TColorProfile* source, TColorProfile* dest, TImage& image)
    : TColorTransform(source, dest) {
  // The picture is copied into a bitmap of the table's own, so adding the identity leaves the
  // loaded image unchanged.
  LookupTable = CreateSysBitmap(image.Params.Size.X, image.Params.Size.Y, pfR8G8B8);
  LookupTable->Assign(image.GetBitmap());
  AddIdentityLut(LookupTable.get());
}

void TEmbededColorTransform::Dispose() {
  LookupTable.reset();
  inherited::Dispose();
}

// Hands over the finished table instead of converting the bitmap's pixels; a bitmap of another
// class is left alone.
void TEmbededColorTransform::Apply(TBitmap* bitmap) {
  if (auto* table = As<TSysBitmap>(bitmap)) table->Assign(LookupTable.get());
}

Ref<TColorTransform> CreateEmbeddedColorTransform(TColorProfile* source, TColorProfile* dest) {
  // The reference held here keeps the show open while its table loads, even if the current show
  // changes.
  Ref<TQelShowLocator> locator = CurrentShowLocator();
  if (!EmbeddedTransformsOff && locator && locator->Packed && source) {
    // Only the source profile is part of the name: a profile called sRGB looks for
    // "ColorSpaceExe_sRGB].KVGFX", whatever dest is.
    UString name = u"ColorSpaceExe_" + source->Name + u"].KVGFX";
    try {
      Ref<TStream> stream = locator->Accessor()->OpenStream(name);
      // A show without a table for this profile gets the default transform; a table that is
      // present but unreadable gives null.
      if (!stream) return GetDefaultColorTransform();
      Ref<TImage> image = LoadImage(stream.get(), u".KVGFX");
      if (!image || !image->GetBitmap()) return nullptr;
      return MakeRef<TEmbededColorTransform>(source, dest, *image);
    } catch (const std::exception&) {
      // A damaged table: the caller goes without a transform.
      return nullptr;
    }
  }
  return g_previousFactory ? g_previousFactory(source, dest) : nullptr;
}

// ---- unit -----------------------------------------------------------------------------------------

void ShowLocatorInit() {
  // Run this once per ShowLocatorDone: a second run would save this factory as its own
  // predecessor, and the fallback would call itself without end.
  g_previousFactory = ColorTransformFactory;
  ColorTransformFactory = CreateEmbeddedColorTransform;
}

void ShowLocatorDone() {
  // Restored only while this factory is still the installed one, so a factory set later by other
  // code is not thrown out.
  if (ColorTransformFactory == CreateEmbeddedColorTransform) ColorTransformFactory = g_previousFactory;
  SetCurrentShowLocator(nullptr);
  SetOverrideOutputProfile(nullptr);
}

}  // namespace qel
