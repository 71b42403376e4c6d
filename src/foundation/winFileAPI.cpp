/*
 * Carries out the file-system calls on top of the platform layer and converts names between UTF-16
 * text and the bytes on disk. Paths from callers pass through NativeFileName, which turns the
 * separators, encodes the text and looks for a case-insensitive match only when the exact name
 * does not exist; names from the disk come back through DecodeName, the reverse of EncodeName.
 * Folder searches are kept in a map behind a lock and known to callers by number: FindFirstFile
 * registers one once it has a first result, FindNextFile continues it and FindClose frees it.
 */
#include "foundation/winFileAPI.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/kvCaseFolding.h"
#include "platform/os/environment.h"

namespace qel {

namespace {

// ---- names on disk --------------------------------------------------------------------------

constexpr char16_t kEscapeBase = 0xDC00;

// A low surrogate counts as an escaped byte only when it stands alone. After a high surrogate it
// is the second half of a pair: U+1F680 is D83D DE80, while a lone DCFF means the byte FF.
bool IsEscapedByte(UStringView text, size_t i) {
  char16_t u = text[i];
  return u >= 0xDC80 && u <= 0xDCFF && !(i > 0 && IsHighSurrogate(text[i - 1]));
}

// The lead byte carries the length and the top bits, each later byte six more bits. U+20AC takes
// the three-byte form: 20AC >> 12 is 2, giving E2, then 82 and AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Escaped bytes must be tested before CodePointAt sees them, because they go out as one raw byte
// and not as the UTF-8 form of a code point. U+DCE9 minus the base is the single byte E9.
std::string EncodeName(UStringView text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (IsEscapedByte(text, i)) {
      out += static_cast<char>(text[i] - kEscapeBase);
      ++i;
      continue;
    }
    char32_t cp;
    i += CodePointAt(text, i, cp);
    AppendUtf8(out, cp);
  }
  return out;
}

// Length of the well-formed UTF-8 sequence at s[i] and its code point; 0 when it is not one.
size_t Utf8SequenceAt(std::string_view s, size_t i, char32_t& cp) {
  // Bytes are read as unsigned, since a plain char may be negative and would fail the range tests
  // below.
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t lead = b(i);
  size_t n;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // Leads C0 and C1 are left out because they could only begin overlong forms. For C3 A9 the
    // lead gives 3, and 3 << 6 | 29 (hex) is U+00E9.
    n = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the name is malformed; testing this first keeps the loop
  // inside the text.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  // Overlong forms, encoded surrogates and values past U+10FFFF are refused. If they were decoded,
  // EncodeName would write other bytes than those on disk and the file could no longer be opened
  // by its listed name.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Only the one byte at i is escaped on a malformed sequence, and decoding starts again at the
// next, so valid text after a bad byte stays readable. The bytes 61 FF 62 become "a", U+DCFF, "b".
UString DecodeName(std::string_view name) {
  UString out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    char32_t cp;
    size_t n = Utf8SequenceAt(name, i, cp);
    if (n == 0) {
      out += static_cast<char16_t>(kEscapeBase + static_cast<uint8_t>(name[i]));
      ++i;
    } else if (cp >= 0x10000) {
      // Code points above U+FFFF need a surrogate pair. For U+1F600 the rest is F600: its upper
      // ten bits give D83D and its lower ten DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      i += n;
    } else {
      out += static_cast<char16_t>(cp);
      i += n;
    }
  }
  return out;
}

// CaseFoldRange is given the first position as 1 and the length as the last one, so the whole text
// is folded.
UString Folded(UStringView text) { return CaseFoldRange(text, 1, static_cast<int64_t>(text.size())); }

// The entry of a folder whose name matches case-insensitively; the smallest such name when there
// are several, so the choice does not depend on the listing order. Empty when none.
std::string FindEntryIgnoringCase(const std::string& folder, UStringView name) {
  plat::DirReader reader;
  // An empty folder is the start of a relative path and means the current directory.
  if (!reader.Open(folder.empty() ? "." : folder)) return {};
  UString wanted = Folded(name);
  std::string best, entry;
  while (reader.Next(entry)) {
    UString decoded = DecodeName(entry);
    // Comparing lengths first spares folding most entries, and a match must have as many UTF-16
    // units as the wanted name. Ties go by byte order: with "README" and "Readme" present,
    // "readme" finds "README".
    if (decoded.size() == wanted.size() && Folded(decoded) == wanted && (best.empty() || entry < best)) best = entry;
  }
  return best;
}

// Walks the path from the left, keeping each part that exists as written and replacing a missing
// one by its match. The text must not be empty, since its first and last characters are read at
// once. When only "/data/Docs" exists, "/Data/docs/new.txt" becomes "/data/Docs/new.txt".
std::string ResolveIgnoringCase(const std::string& exact) {
  bool absolute = exact[0] == '/';
  bool trailing = exact.back() == '/';
  std::vector<std::string> parts;
  for (size_t start = 0; start < exact.size();) {
    size_t end = exact.find('/', start);
    if (end == std::string::npos) end = exact.size();
    // Empty parts are dropped, so doubled slashes collapse; the leading and trailing ones are
    // remembered separately above.
    if (end > start) parts.push_back(exact.substr(start, end - start));
    start = end + 1;
  }
  std::string resolved = absolute ? "/" : "";
  size_t i = 0;
  for (; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string candidate = resolved + part;
    // "." and ".." are steps, not names to look up, and pass through unchanged.
    if (part != "." && part != ".." && !plat::EntryExists(candidate)) {
      std::string match = FindEntryIgnoringCase(resolved, DecodeName(part));
      if (match.empty()) break;
      candidate = resolved + match;
    }
    resolved = candidate + "/";
  }
  // The rest does not exist in any case; it stays as given.
  for (; i < parts.size(); ++i) resolved += parts[i] + "/";
  // Each part was added with a slash after it. The last slash is removed unless the caller wrote
  // one, and a bare "/" is kept.
  if (!trailing && resolved.size() > 1) resolved.pop_back();
  return resolved;
}

// ---- searches -----------------------------------------------------------------------------------

// Both texts folded. "*" matches any run of characters, "?" one character.
bool MatchMask(UStringView name, UStringView mask) {
  if (mask == u"*.*") return true;
  // starM and starN remember the latest star and where its run began, so a mismatch lets that star
  // take one more character and tries again from there. With "a*bd" against "abcbd", the first "b"
  // fails at "c", the star grows to "bc", and "bd" then matches.
  size_t n = 0, m = 0, starM = UString::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
      ++n, ++m;
    } else if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (starM != UString::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  // With the name used up, whatever is left of the mask besides stars has nothing to match: "a?"
  // does not match "a".
  return m == mask.size();
}

bool HasWildcards(UStringView mask) { return mask.find_first_of(u"*?") != UStringView::npos; }

void FillFindData(const plat::EntryInfo& info, UString name, TFindData& data) {
  data.FileAttributes = info.Attributes;
  data.CreationTime = info.CreationTime;
  data.LastAccessTime = info.LastAccessTime;
  data.LastWriteTime = info.LastWriteTime;
  data.FileSize = info.Size;
  data.FileName = std::move(name);
  // The caller may pass the same record to several calls, so the field is cleared explicitly.
  data.AlternateFileName.clear();
}

// State of one open search. It is owned by g_searches from registration to FindClose; a search
// that fails before that is freed with its unique_ptr.
struct TSearch {
  plat::DirReader Reader;
  std::string Folder;  // native, ending in "/"
  UString FoldedMask;
  bool Listing = false;  // false: a search for one named entry, already answered
};

// Handles stay valid numbers even when misused: an unknown one fails instead of crashing.
std::mutex g_searchLock;
std::map<THandle, std::unique_ptr<TSearch>> g_searches;
// Numbers count up from 1 and are not handed out again, so a closed handle does not come to mean a
// later search.
THandle g_nextSearch = 1;

THandle RegisterSearch(std::unique_ptr<TSearch> search) {
  std::lock_guard<std::mutex> lock(g_searchLock);
  THandle handle = g_nextSearch++;
  g_searches.emplace(handle, std::move(search));
  return handle;
}

// The lock covers only the map lookup. The pointer stays valid until FindClose takes the entry
// out.
TSearch* FindSearch(THandle handle) {
  std::lock_guard<std::mutex> lock(g_searchLock);
  auto it = g_searches.find(handle);
  return it == g_searches.end() ? nullptr : it->second.get();
}

// The next listed entry that matches; false with the reader's code at the end.
bool NextMatch(TSearch& search, TFindData& data) {
  std::string entry;
  while (search.Reader.Next(entry)) {
    UString name = DecodeName(entry);
    if (!MatchMask(Folded(name), search.FoldedMask)) continue;
    plat::EntryInfo info;
    // An entry removed since it was listed is passed over.
    if (!plat::GetEntryInfo(search.Folder + entry, info)) continue;
    FillFindData(info, std::move(name), data);
    return true;
  }
  return false;
}

// Quotes one argument so that the Windows command-line splitting rules give it back unchanged.
UString QuoteArgument(UStringView arg) {
  // An empty argument must be quoted too, or it would vanish between its neighbours when the line
  // is split.
  if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == UStringView::npos) return UString(arg);
  UString out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a double quote, so they are held back until the next
    // character is known. One backslash before a quote becomes three: two for itself and one for
    // the quote.
    out.append(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, u'\\');
  return out + u"\"";
}

TFileAPI g_systemFileAPI;

}  // namespace

TFileAPI* FileAPIClass = &g_systemFileAPI;

std::string NativeFileName(UStringView path) {
  UString slashed(path);
  std::replace(slashed.begin(), slashed.end(), u'\\', u'/');
  std::string exact = EncodeName(slashed);
  // An exact name wins over any other case and needs no folder listing. The empty test also keeps
  // the precondition of ResolveIgnoringCase.
  if (exact.empty() || plat::EntryExists(exact)) return exact;
  // The code is saved here because the folder listings made while resolving can overwrite it.
  int err = plat::LastError();
  std::string resolved = ResolveIgnoringCase(exact);
  // Callers read the code of the failed exact lookup when nothing else is found.
  if (resolved == exact) plat::SetLastError(err);
  return resolved;
}

UString FileNameFromNative(std::string_view name) { return DecodeName(name); }

// ---- TFileAPI -------------------------------------------------------------------------------

UString TFileAPI::GetModuleFileName(void* module) { return DecodeName(plat::ModuleFileName(module)); }

UString TFileAPI::GetCommandLine() {
  UString line;
  for (const std::string& arg : plat::CommandLineArgs()) {
    // Even an empty argument adds two quotes, so the line is empty only before the first argument.
    if (!line.empty()) line += u' ';
    line += QuoteArgument(DecodeName(arg));
  }
  return line;
}

UString TFileAPI::GetCurrentDirectory() {
  std::string path;
  return plat::GetCurrentDirectory(path) ? DecodeName(path) : UString();
}

bool TFileAPI::SetCurrentDirectory(const UString& path) { return plat::SetCurrentDirectory(NativeFileName(path)); }

THandle TFileAPI::FindFirstFile(const UString& pattern, TFindData& data) {
  size_t sep = pattern.find_last_of(u"\\/");
  UString folder = sep == UString::npos ? UString() : pattern.substr(0, sep + 1);
  UString mask = sep == UString::npos ? pattern : pattern.substr(sep + 1);
  std::string nativeFolder = folder.empty() ? std::string() : NativeFileName(folder);
  if (!nativeFolder.empty() && nativeFolder.back() != '/') nativeFolder += '/';
  auto search = std::make_unique<TSearch>();
  search->Folder = nativeFolder;
  if (!HasWildcards(mask)) {
    plat::EntryInfo info;
    std::string native = NativeFileName(pattern);
    if (mask.empty() || !plat::GetEntryInfo(native, info)) {
      // The code of the failed lookup is taken before the folder is examined, as that call may
      // replace it.
      int err = plat::LastError();
      plat::EntryInfo folderInfo;
      bool folderThere = nativeFolder.empty() || (plat::GetEntryInfo(nativeFolder, folderInfo) &&
                                                  (folderInfo.Attributes & FILE_ATTRIBUTE_DIRECTORY));
      // For "docs/a.txt" the answer is path not found when "docs" is missing or is not a folder,
      // and file not found when only "a.txt" is missing. A refused access is passed on as such.
      plat::SetLastError(!folderThere ? plat::kErrorPathNotFound
                         : err == plat::kErrorAccessDenied ? err
                                                           : plat::kErrorFileNotFound);
      return INVALID_HANDLE_VALUE;
    }
    size_t slash = native.find_last_of('/');
    // The name reported is the one on disk, which may differ in case from the pattern.
    FillFindData(info, DecodeName(slash == std::string::npos ? native : native.substr(slash + 1)), data);
    return RegisterSearch(std::move(search));
  }
  search->Listing = true;
  search->FoldedMask = Folded(mask);
  if (!search->Reader.Open(nativeFolder.empty() ? "." : nativeFolder)) return INVALID_HANDLE_VALUE;
  // The first match is fetched before registering, so a search without results leaves no handle to
  // close.
  if (!NextMatch(*search, data)) {
    if (plat::LastError() == plat::kErrorNoMoreFiles) plat::SetLastError(plat::kErrorFileNotFound);
    return INVALID_HANDLE_VALUE;
  }
  return RegisterSearch(std::move(search));
}

bool TFileAPI::FindNextFile(THandle handle, TFindData& data) {
  TSearch* search = FindSearch(handle);
  if (!search) {
    plat::SetLastError(plat::kErrorAccessDenied);
    return false;
  }
  // A search for one named entry gave its only result in FindFirstFile.
  if (!search->Listing) {
    plat::SetLastError(plat::kErrorNoMoreFiles);
    return false;
  }
  return NextMatch(*search, data);
}

bool TFileAPI::FindClose(THandle handle) {
  // Declared outside the locked block, so the search and its directory reader are destroyed after
  // the lock is released.
  std::unique_ptr<TSearch> search;
  {
    std::lock_guard<std::mutex> lock(g_searchLock);
    auto it = g_searches.find(handle);
    // Closing an unknown handle, or the same one twice, answers false.
    if (it == g_searches.end()) return false;
    search = std::move(it->second);
    g_searches.erase(it);
  }
  return true;
}

uint32_t TFileAPI::GetFileAttributes(const UString& path) {
  plat::EntryInfo info;
  return plat::GetEntryInfo(NativeFileName(path), info) ? info.Attributes : INVALID_FILE_ATTRIBUTES;
}

bool TFileAPI::SetFileAttributes(const UString& path, uint32_t attributes) {
  // A value without the read-only bit, such as FILE_ATTRIBUTE_NORMAL, asks for the mark to be
  // removed; the other bits are ignored.
  return plat::SetReadOnly(NativeFileName(path), attributes & FILE_ATTRIBUTE_READONLY);
}

bool TFileAPI::CreateDirectory(const UString& path, uint32_t mode) {
  return plat::MakeDirectory(NativeFileName(path), mode);
}

bool TFileAPI::RemoveDirectory(const UString& path) { return plat::RemoveDirectory(NativeFileName(path)); }

THandle TFileAPI::CreateFile(const UString& path, uint32_t access, uint32_t shareMode, uint32_t disposition) {
  // Resolving comes before creating: where "Notes.txt" exists and "notes.txt" does not, a request
  // for "notes.txt" addresses the existing file. A new name keeps the case given.
  return plat::OpenFile(NativeFileName(path), access, shareMode, disposition);
}

int64_t TFileAPI::GetFileSize(THandle handle) { return plat::FileSize(handle); }

bool TFileAPI::CloseHandle(THandle handle) { return plat::CloseFile(handle); }

bool TFileAPI::MoveFileEx(const UString& from, const UString& to, uint32_t flags) {
  return plat::MoveFile(NativeFileName(from), NativeFileName(to), flags & MOVEFILE_REPLACE_EXISTING);
}

bool TFileAPI::DeleteFile(const UString& path) { return plat::DeleteFile(NativeFileName(path)); }

uint32_t TFileAPI::GetFileVersion(const UString&) { return 0xFFFFFFFFu; }

bool TFileAPI::GetShortPathName(const UString& path, std::string& shortPath) {
  shortPath = NativeFileName(path);
  return plat::EntryExists(shortPath);
}

int64_t TFileAPI::SetFilePointer(THandle handle, int64_t distance, uint32_t method) {
  return plat::SeekFile(handle, distance, method);
}

bool TFileAPI::SetEndOfFile(THandle handle) { return plat::TruncateFile(handle); }

bool TFileAPI::ReadHandle(THandle handle, void* buffer, int32_t count, int32_t& transferred) {
  return plat::ReadFile(handle, buffer, count, transferred);
}

bool TFileAPI::WriteHandle(THandle handle, const void* buffer, int32_t count, int32_t& transferred) {
  return plat::WriteFile(handle, buffer, count, transferred);
}

}  // namespace qel
