// Turning the file names of settings, command lines and shows into absolute paths: separators
// made native, %NAME% path macros replaced (built-in folders, a user table, then the
// environment), and relative paths resolved against the program's folder.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "foundation/zuFileUtilsEx.h"

namespace qel {

// The separator NormalizePath writes.
constexpr char16_t kNativePathDelimiter = u'/';

// One user macro; Name is stored as "%NAME%".
struct TEnvItem {
  UString Name;
  UString Value;
};

// Separators become "/", every resolvable macro is expanded, and the result is made absolute
// against ExeDir.
void NormalizePath(UString& path);
// A copy passed through NormalizePath.
UString ExpandPath(UStringView path);
// Replaces every resolvable %NAME% (only one at the very start when asked); values are not
// expanded again and unresolvable macros stay as written. True when something was replaced.
bool ExpandPathMacros(UString& text, bool onlyAtStart);
// The value of one macro, given as NAME or %NAME% in any letter case: a built-in, else a user
// macro, else the environment variable. Empty when it cannot be resolved; otherwise with or
// without a trailing separator as asked.
UString ExpandPathMacro(UStringView name, bool withDelimiter);
// Finds the next %NAME% from a 1-based position (below 2 counts as 1). With search off only a
// macro at position 1 counts. On success name holds it with both "%" (case-folded when asked)
// and position is just past it; without a closing "%" position goes past the end.
bool FindPathMacro(UStringView text, int32_t& position, UString& name, bool foldCase, bool search);
// Sets a user macro (name with or without its "%"). With expand the value goes through
// ExpandPath, loses a trailing separator and must name an existing folder. False for an empty
// name or a value refused.
bool RegisterPathMacro(UStringView name, UStringView value, bool expand);
bool GetUserMacro(UStringView name, UString& value);

// CombinePath (ExeDir, path, delimiter).
UString CombineWithBaseDir(UStringView path, char16_t delimiter);
// The relative path resolved against the base, written with the given separator throughout
// ("\" and "/" both count as separators in either input). A path with a drive part or beginning
// with a separator is absolute and comes back as it is. Leading "../" groups walk up the base
// but never past its root.
UString CombinePath(UStringView base, UStringView relative, char16_t delimiter);
// True for a root alone: "/", "C:", "C:\", "\\server\share" with or without one trailing
// separator.
bool IsPathRoot(UStringView path);
// "/" when the path begins with "/", else "\".
char16_t PathDelimiterOf(UStringView path);
// Copies the source with every old character replaced by the new one; false (result untouched)
// when the source holds none.
bool ReplaceChar(UStringView source, char16_t newChar, char16_t oldChar, UString& result);

void PathMacrosInit();
void PathMacrosDone();

}  // namespace qel
