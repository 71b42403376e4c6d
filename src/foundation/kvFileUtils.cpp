/*
 * Expands %NAME% macros in paths and makes paths absolute against the program's folder.
 * NormalizePath is the centre: it unifies the delimiters, has ExpandPathMacros replace the macros,
 * then lets CombinePath resolve leading ".." groups against ExeDir. A macro's value comes from the
 * built-in table, then from the registered macros, then from the environment. The registered
 * macros are shared between threads under g_macroLock, which must not be held while a path is
 * expanded, because the lookup takes it too.
 */
#include "foundation/kvFileUtils.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/kvCaseFolding.h"

namespace qel {

namespace {

// Registered at start-up and by the UI thread, read from any thread: the lock keeps a reader
// from seeing the table while it grows.
std::mutex g_macroLock;
// Names are kept in the "%NAME%" form and compared without regard to case; a name occurs once,
// since registering it again replaces the value.
std::vector<TEnvItem> g_userMacros;

// "%NAME%" for NAME, %NAME or NAME%.
UString MacroForm(UStringView name) {
  UString form(name);
  if (form.empty() || form.front() != u'%') form.insert(form.begin(), u'%');
  // A lone % is both first and last character, so the size test is what gives it a closing one.
  if (form.size() < 2 || form.back() != u'%') form += u'%';
  return form;
}

UString WithDelimiter(UStringView path, char16_t delimiter) {
  UString s(path);
  for (char16_t& c : s)
    if (IsPathDelimiter(c)) c = delimiter;
  return s;
}

// The part of a path that ".." never climbs out of: a drive or share with the separator after
// it, or a leading separator.
size_t RootLength(UStringView path) {
  size_t drive = static_cast<size_t>(GetDrivePartLength(path));
  if (drive > 0) return drive < path.size() && IsPathDelimiter(path[drive]) ? drive + 1 : drive;
  return !path.empty() && IsPathDelimiter(path[0]) ? 1 : 0;
}

UString AppNameOf(UStringView exeName) { return ChangeFileExtension(ExtractNamePart(exeName), u""); }

using TBuiltinValue = UString (*)();

// The value is a function, so it is worked out at each expansion and not when the table is built.
struct TBuiltinMacro {
  const char16_t* Name;
  TBuiltinValue Value;
};

const TBuiltinMacro kBuiltinMacros[] = {
    {u"%TEMP%", [] { return GetTempDir(false); }},
    {u"%TARGETOS%", [] { return UString(u"Win64"); }},
    {u"%APPNAME%", [] { return AppNameOf(ExeName); }},
    {u"%APPPATH%", [] { return ExtractParentDir(ExeName, false); }},
    {u"%EXENAME%", [] { return ExeName; }},
    {u"%APPDATA%", [] { return GetUserDataFolder(kUserDataRoaming, false); }},
    {u"%LOCALAPPDATA%", [] { return GetUserDataFolder(kUserDataLocal, false); }},
    {u"%PROGRAMDATA%", [] { return GetUserDataFolder(kUserDataCommon, false); }},
    {u"%SYSTEMROOT%", [] { return GetWindowsDir(false); }},
};

}  // namespace

// ---- macros ---------------------------------------------------------------------------------------

bool FindPathMacro(UStringView text, int32_t& position, UString& name, bool foldCase, bool search) {
  // Positions are 1-based and indices 0-based. In "a%TEMP%b" the search stops at p = 2, close is
  // 6, the name is "%TEMP%", and position becomes 8, the "b" after the macro.
  const auto len = static_cast<int32_t>(text.size());
  int32_t p = position < 2 ? 1 : position;
  if (p > len) {
    position = len + 1;
    return false;
  }
  if (search) {
    while (p < len && text[p - 1] != u'%') ++p;
  } else if (p != 1 || text[0] != u'%') {
    return false;
  }
  size_t close = text.find(u'%', static_cast<size_t>(p));
  if (text[p - 1] != u'%' || close == UStringView::npos) {
    position = len + 1;
    return false;
  }
  name = UString(text.substr(p - 1, close - (p - 1) + 1));
  if (foldCase) name = CaseFoldRange(name, 1, static_cast<int64_t>(name.size()));
  position = static_cast<int32_t>(close) + 2;
  return true;
}

// On false, value is left as it was. The copy is made under the lock, so the caller's text doesn't
// depend on the table afterwards.
bool GetUserMacro(UStringView name, UString& value) {
  if (name.empty()) return false;
  UString form = MacroForm(name);
  std::lock_guard<std::mutex> lock(g_macroLock);
  for (const TEnvItem& item : g_userMacros) {
    if (SameTextFolded(item.Name, form)) {
      value = item.Value;
      return true;
    }
  }
  return false;
}

UString ExpandPathMacro(UStringView name, bool withDelimiter) {
  if (name.empty() || name == u"%") return {};
  UString macro = name.front() != u'%' && name.back() != u'%' ? u"%" + UString(name) + u"%" : UString(name);
  UString value;
  bool builtin = false;
  for (const TBuiltinMacro& m : kBuiltinMacros) {
    if (SameTextFolded(macro, m.Name)) {
      value = m.Value();
      builtin = true;
      break;
    }
  }
  // A built-in name ends the lookup even when its value is empty; a registered macro hides an
  // environment variable of the same name.
  if (!builtin && !GetUserMacro(macro, value)) value = GetEnvVar(macro);
  SetPathDelimiter(value, withDelimiter);
  return value;
}

bool ExpandPathMacros(UString& text, bool onlyAtStart) {
  bool replaced = false;
  int32_t position = 1;
  UString name;
  while (FindPathMacro(text, position, name, false, !onlyAtStart)) {
    UString value = ExpandPathMacro(name, false);
    // A macro without a value stays in the text; position is already past it, so the loop moves
    // on.
    if (value.empty()) continue;
    // Back from the 1-based position after the macro to its 0-based start: 8 - 6 - 1 = 1 for
    // "a%TEMP%b".
    const auto start = static_cast<size_t>(position) - name.size() - 1;
    text.replace(start, name.size(), value);
    // Going on after the inserted value means macros inside it are not expanded, so a value that
    // names itself cannot loop. With onlyAtStart it also ends the search, as position is now above
    // 1.
    position = static_cast<int32_t>(start + value.size()) + 1;
    replaced = true;
  }
  return replaced;
}

bool RegisterPathMacro(UStringView name, UStringView value, bool expand) {
  if (name.empty()) return false;
  UString stored(value);
  if (expand) {
    // This must come before the lock is taken: expanding reaches GetUserMacro, which locks the
    // same non-recursive mutex. A folder that doesn't exist leaves an earlier registration in
    // place.
    stored = ExcludePathDelimiter(ExpandPath(stored));
    if (!DirExists(stored)) return false;
  }
  UString form = MacroForm(name);
  std::lock_guard<std::mutex> lock(g_macroLock);
  auto it = std::find_if(g_userMacros.begin(), g_userMacros.end(),
                         [&](const TEnvItem& item) { return SameTextFolded(item.Name, form); });
  if (it != g_userMacros.end()) it->Value = std::move(stored);
  else g_userMacros.push_back({std::move(form), std::move(stored)});
  return true;
}

// ---- normalisation --------------------------------------------------------------------------------

UString CombinePath(UStringView base, UStringView relative, char16_t delimiter) {
  UString b = WithDelimiter(base, delimiter);
  UString r = WithDelimiter(relative, delimiter);
  // A path with its own drive, share or leading delimiter ignores the base.
  if (GetDrivePartLength(r) > 0 || (!r.empty() && r[0] == delimiter)) return r;

  size_t i = 0;
  int groups = 0;
  while (r.size() - i >= 3 && r[i] == u'.' && r[i + 1] == u'.' && r[i + 2] == delimiter) {
    i += 3;
    ++groups;
  }
  if (groups > 0 && i < r.size() && r[i] == delimiter) ++i;
  UString rest = r.substr(i);

  // More groups than the base has folders stop at its root: climbing out of it would leave a
  // bare relative path that resolves against whatever the current folder happens to be.
  const size_t root = RootLength(b);
  size_t end = b.size();
  // Otherwise the first group would remove just the trailing delimiter and no folder.
  if (end > root && b[end - 1] == delimiter) --end;
  // With "C:\app\bin" the root is 3 and end is 10. One group cuts at index 6, leaving "C:\app"; a
  // second finds no delimiter above the root and leaves "C:\", where further groups stop.
  for (int g = 0; g < groups && end > root; ++g) {
    size_t cut = root;
    for (size_t k = end; k > root; --k) {
      if (b[k - 1] == delimiter) {
        cut = k - 1;
        break;
      }
    }
    end = std::max(cut, root);
  }
  UString cutBase = b.substr(0, end);
  if (rest.empty()) return ExcludePathDelimiter(cutBase);
  if (!cutBase.empty() && cutBase.back() != delimiter) cutBase += delimiter;
  return cutBase + rest;
}

UString CombineWithBaseDir(UStringView path, char16_t delimiter) { return CombinePath(ExeDir, path, delimiter); }

void NormalizePath(UString& path) {
  std::replace(path.begin(), path.end(), u'\\', kNativePathDelimiter);
  // Macros go before combining, so that one giving a drive makes the path absolute instead of
  // being joined to ExeDir. CombinePath then unifies the delimiters their values bring in.
  ExpandPathMacros(path, false);
  path = CombinePath(ExeDir, path, kNativePathDelimiter);
}

UString ExpandPath(UStringView path) {
  UString result(path);
  NormalizePath(result);
  return result;
}

bool IsPathRoot(UStringView path) {
  const size_t drive = static_cast<size_t>(GetDrivePartLength(path));
  if (drive == 0) return path.size() == 1 && IsPathDelimiter(path[0]);
  return path.size() == drive || (path.size() == drive + 1 && IsPathDelimiter(path[drive]));
}

// The first character alone decides: "a/b" and an empty path both give a backslash.
char16_t PathDelimiterOf(UStringView path) { return !path.empty() && path[0] == u'/' ? u'/' : u'\\'; }

// When oldChar doesn't occur, result is not touched, so the caller must go on using source.
bool ReplaceChar(UStringView source, char16_t newChar, char16_t oldChar, UString& result) {
  if (source.find(oldChar) == UStringView::npos) return false;
  result = UString(source);
  std::replace(result.begin(), result.end(), oldChar, newChar);
  return true;
}

// ---- unit -------------------------------------------------------------------------------------------

void PathMacrosInit() {
#ifndef NDEBUG
  // A development tree's libraries; release builds take no folder from the environment here.
  if (!GetEnvVar(u"KVROOT").empty()) RegisterPathMacro(u"%LIBPATH%", u"%KVROOT%/lib", true);
#endif
}

// Afterwards names that were registered are looked up in the environment again.
void PathMacrosDone() {
  std::lock_guard<std::mutex> lock(g_macroLock);
  g_userMacros.clear();
  g_userMacros.shrink_to_fit();
}

}  // namespace qel
