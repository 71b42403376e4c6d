// The icon service of the system icon library "%SystemRoot%\system32\imageres.dll": stock icons
// by their resource ids there, icons of paths, folders (with their desktop.ini) and drives, file
// types by the DefaultIcon the registry names. The start step installs it only when the library
// opens as a resource source; where it does not (no module sources here), the default service
// stays.
#pragma once

#include <cstdint>

#include "app/kvIconUtils.h"

namespace qel {

// The library every location of this service names, before the comma.
extern const UStringView kImageResLibrary;  // "%SystemRoot%\system32\imageres.dll"

class TWinIconUtils : public TIconUtils {
  QEL_CLASS(TWinIconUtils, TIconUtils)
  // The source of the icon library, owned; nil serves locations with a path only.
  explicit TWinIconUtils(Ref<TResSource> imageRes);

  // The library with "-98" error, "-84" warning, "-99" question, "-81" information, "-2" file,
  // "-4" folder; empty for kind 0; a kind outside 0..6 is an assertion failure.
  void GetStockIconLocation(UString& location, int32_t kind) override;
  // A root gives its drive's icon, an existing folder the folder lookup's; an existing ".exe",
  // ".scr", ".ico" or ".cur" file is its own location; anything else the icon of its extension.
  void GetPathIconLocation(UString& location, const UString& path) override;
  // The folder lookup: a root gives its drive's icon; a customised folder its desktop.ini icon
  // (and localized name), else the library's "-4". True.
  bool GetFolderIconLocation(const UString& path, UString& location) override;
  bool GetFolderIconAndName(const UString& path, UString& location, UString& name) override;
  // ".exe" and ".scr" give "-15"; others their registered DefaultIcon, else "-2".
  void GetExtIconLocation(UString& location, const UString& extension) override;
  // An ".ico" or ".cur" file's best entry for the size; else the icon group of a resource source
  // (the path's, or the library's for an empty path) named by a negative index as a resource id,
  // by a non-negative one as the index-th group; else the shell's extraction.
  Ref<TImage> LoadIconImage(const UString& location, int32_t width, int32_t height) override;

  Ref<TResSource> ImageRes;

 protected:
  void Dispose() override;

 private:
  void FolderLookup(const UString& path, UString& location, UString* name);
};

// The library's location of an index: kImageResLibrary, "," and the index.
UString ImageResLocation(int32_t index);
// The icon location of a root path: a share "-143"; else by the drive's type, the fixed system
// drive "-36" and other fixed disks "-32".
UString DriveIconLocation(const UString& root);

// Where drive types come from: the file-system stand-in, or a table a test injects. Answers the
// previous source; nil restores the stand-in.
using TDriveTypeSource = uint32_t (*)(const UString& root);
TDriveTypeSource SetDriveTypeSource(TDriveTypeSource source);

// Start: installs a TWinIconUtils when the icon library opens. End: nothing of its own (the
// service unit frees whatever is installed).
void WinIconUtilsInit();

}  // namespace qel
