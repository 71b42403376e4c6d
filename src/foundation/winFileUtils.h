// Where the icon and the display name of a file type or a customised folder come from: the
// folder's "desktop.ini" and the DefaultIcon keys of the registry. Answers are icon locations in
// the shell's form: a module path, optionally a comma and an icon index or negative resource id.
// Nothing here raises: a missing file, key, value or module gives an empty text or nil.
#pragma once

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvIni.h"

namespace qel {

// The drive letter of the system folder; "C" when the system folder has none.
char16_t GetSystemDriveLetter();

// The folder's "desktop.ini", read only when the folder carries the read-only or the system
// attribute (a folder the owner may not write, here); nil otherwise.
Ref<TIniFile> LoadFolderDesktopIni(const UString& folder);
// From ".ShellClassInfo": "IconResource", else "IconFile" with "," and "IconIndex" when there is
// one, else the default icon of the "CLSID" class; empty when none gives anything.
UString GetDesktopIniIconLocation(TIniFile* ini);
// "LocalizedResourceName" of ".ShellClassInfo". A value beginning with "@" names a string in a
// Windows module's resources, which this system cannot read: it gives an empty text.
UString GetDesktopIniLocalizedName(TIniFile* ini);
// The default value of HKEY_CLASSES_ROOT\CLSID\<clsid>\DefaultIcon.
UString GetClsidIconLocation(UStringView clsid);
// The DefaultIcon location of a file name, an extension or a programmatic identifier, looked up
// under HKEY_CLASSES_ROOT and then HKEY_LOCAL_MACHINE\SOFTWARE\Classes. A module named without a
// folder is placed in "%SystemRoot%\system32\". Found locations are kept for the life of the
// process. Thread-safe.
UString GetFileTypeIconLocation(UStringView name);

// Start: the cache lock. End: the cache is emptied.
void WinFileUtilsInit();
void WinFileUtilsDone();

}  // namespace qel
