// Private temporary folders: each a new "[GUID]" folder under a per-user root, guarded by a
// "[GUID].lock" file beside it that stays open and unshared while the program uses the folder.
// Folders are deleted at program end; those a crashed program left behind (their lock files no
// longer held) are deleted by the next program that asks for a temporary folder.
// Called from the UI thread only.
#pragma once

#include <cstdint>

#include "foundation/UString.h"

namespace qel {

// The shared root's name under the per-user folder. Empty: folders go straight into the
// per-user folder and no lock files are used.
extern UString TempRootName;

// This user's folder for the program's run-time files, which nobody else may enter:
// XDG_RUNTIME_DIR when it is such a folder, else "lumetrix-" and the user id in the temporary
// folder, made private. Empty when neither can be had.
UString GetUserRuntimeDir(bool withDelimiter);
// The root with a trailing separator: made and cleaned of stale folders on the first call.
// Assertion failures when it cannot be made ("VendorTemp Create Error: ") or found ("Temp Path
// not Found").
UString GetTempRoot();
// A new empty folder, absolute, deleted at program end. EFolderError when no folder can be made
// in the root; EFileOpenError when its lock file cannot be (the folder then stays).
void NewTempFolder(UString& path, bool withDelimiter);
// Deletes the "[GUID]" folders of the root whose "[GUID].lock" file no process holds, together
// with the lock files; other names are never touched. A folder that will not go gets its lock
// file back for a later run. Answers the number of folders deleted.
int32_t DeleteStaleTempFolders(const UString& root);

void TempManagerInit();
// Deletes every folder handed out and its lock file.
void TempManagerDone();

}  // namespace qel
