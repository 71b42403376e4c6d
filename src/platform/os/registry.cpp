/*
 * Keeps registry keys and values in text files: one store for the user and a read-only one for
 * HKEY_LOCAL_MACHINE. Calls other than RegCloseKey go through OnKey, which takes g_lock and turns
 * the handle into a path, and the path picks the store. Lookups reload the key map when the file's
 * stamp has changed. Changes go through Store::Modify, which locks the store's folder against
 * other processes, reloads, applies the change and replaces the whole file. Handles hold paths and
 * not pointers, so a reload or a deletion leaves none dangling.
 */
#include "platform/os/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/os/codepage.h"
#include "platform/os/environment.h"
#include "platform/os/files.h"
#include "platform/os/os.h"

namespace plat {

namespace {

// A larger store is not read (and so never overwritten).
constexpr int64_t kMaxStoreSize = 64 << 20;
// How long a change waits for another process that is writing the store.
constexpr uint32_t kStoreLockWaitMs = 5000;

constexpr const char* kStoreFolderName = "lumetrix";
constexpr const char* kStoreFileName = "registry.ini";

struct RootName {
  RegKey Key;
  const char* Name;
};
constexpr RootName kRoots[] = {
    {kRegClassesRoot, "HKEY_CLASSES_ROOT"}, {kRegCurrentUser, "HKEY_CURRENT_USER"},
    {kRegLocalMachine, "HKEY_LOCAL_MACHINE"}, {kRegUsers, "HKEY_USERS"},
    {kRegCurrentConfig, "HKEY_CURRENT_CONFIG"},
};
// Must stay equal to the folded HKEY_LOCAL_MACHINE entry of kRoots, because IsMachine compares it
// with a folded name.
constexpr std::string_view kMachineRoot = "hkey_local_machine";

// Folds ASCII letters only, byte for byte, so the length never changes; RegEnumKey relies on that
// to cut a name out of the unfolded path. Accented letters in UTF-8 stay as they are, so names
// that differ only in their case are different names.
std::string Folded(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && Folded(a) == Folded(b); }

const char* RootNameOf(RegKey key) {
  for (const RootName& r : kRoots)
    if (r.Key == key) return r.Name;
  return nullptr;
}

// Matches without regard to case but returns the spelling in kRoots, so a section header written
// in lower case ends up under the same root name.
const char* RootByName(std::string_view name) {
  for (const RootName& r : kRoots)
    if (SameName(name, r.Name)) return r.Name;
  return nullptr;
}

// The non-empty parts of a path split at "\"; false when a part holds a control character.
bool SplitPath(std::string_view path, std::vector<std::string>& parts) {
  // Parts are appended to what the caller already has, which lets PathBelow extend an open key's
  // path. "Software\\App\" adds just Software and App, since empty parts are dropped. Control
  // characters are refused because RenderKey writes paths into section headers unescaped, where a
  // line break would split the header.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    for (unsigned char c : part)
      if (c < 0x20 || c == 0x7F) return false;
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return true;
}

std::string JoinParts(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    if (i) path += '\\';
    path += parts[i];
  }
  return path;
}

// ---- the text of a store ------------------------------------------------------------------------

struct Value {
  // An empty name is the key's default value, written as "@" in the file.
  std::string Name;
  uint32_t Type = kRegNone;
  std::vector<uint8_t> Data;
};

struct Key {
  std::string Path;  // as first written
  // The order here is the index order of RegEnumValue; removing a value moves the later ones down
  // by one.
  std::vector<Value> Values;
  // Lines of the section that do not parse as values, such as notes added by hand. They are
  // written back after the values, so a save does not lose them.
  std::vector<std::string> KeptLines;

  Value* FindValue(std::string_view name) {
    for (Value& v : Values)
      if (SameName(v.Name, name)) return &v;
    return nullptr;
  }
};

using KeyMap = std::map<std::string, Key>;  // by folded path

constexpr char kHex[] = "0123456789abcdef";

// Keeps a name or text on one line and lets a quoted name contain quotes: a line feed becomes
// \x0a, and a quote gets a backslash in front. Bytes from 0x80 up pass through, so UTF-8 stays
// readable.
std::string Escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HexByte(std::string_view s, size_t pos, uint8_t& byte) {
  if (pos + 2 > s.size()) return false;
  int hi = HexDigit(s[pos]), lo = HexDigit(s[pos + 1]);
  if (hi < 0 || lo < 0) return false;
  byte = static_cast<uint8_t>(hi << 4 | lo);
  return true;
}

// Reads escaped text from pos up to a closing quote (stopAtQuote) or the end; pos ends after it.
bool Unescape(std::string_view s, size_t& pos, bool stopAtQuote, std::string& out) {
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"' && stopAtQuote) return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A lone backslash at the end is an error, as is an unknown escape below; ParseValue then
    // fails and Parse keeps the line untouched.
    if (pos >= s.size()) return false;
    char e = s[pos++];
    if (e == '\\' || e == '"') {
      out += e;
    } else if (e == 'x') {
      uint8_t b;
      if (!HexByte(s, pos, b)) return false;
      out += static_cast<char>(b);
      pos += 2;
    } else {
      return false;
    }
  }
  // Running out of text is the normal end of a value but means a missing closing quote for a name.
  return !stopAtQuote;
}

// The UTF-16 text of a string value without its terminating zero, when the data is exactly one
// well-formed text with one terminating zero; otherwise the value is written as bytes.
bool PlainText(const std::vector<uint8_t>& data, std::u16string& text) {
  // The shortest accepted data is the two zero bytes of an empty string. An odd length or a
  // missing terminator would not come back the same from the text form, which always adds one
  // terminator.
  if (data.size() < 2 || data.size() % 2 || data[data.size() - 1] || data[data.size() - 2]) return false;
  size_t units = data.size() / 2 - 1;
  text.resize(units);
  for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  for (size_t i = 0; i < units; ++i) {
    char16_t u = text[i];
    // A zero inside the text, as in a list of strings, sends the value to the byte form.
    if (u == 0) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate needs a low one right after it; an unpaired half has no valid UTF-8 form.
      if (i + 1 >= units || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// Picks the most readable form that ParseValue turns back into the same bytes. Anything irregular,
// such as a dword that is not four bytes long or a string without its terminator, falls through to
// the hex form, which keeps the type number and the raw bytes.
std::string RenderValue(const Value& v) {
  std::string line = v.Name.empty() ? std::string("@") : "\"" + Escape(v.Name) + "\"";
  line += '=';
  std::u16string text;
  std::string utf8;
  if ((v.Type == kRegSz || v.Type == kRegExpandSz) && PlainText(v.Data, text) &&
      Utf16ToCharset("UTF-8", text, utf8)) {
    line += v.Type == kRegSz ? "sz:" : "expand:";
    line += Escape(utf8);
  } else if (v.Type == kRegDword && v.Data.size() == 4) {
    // The data is little-endian and the text is an ordinary number: bytes 1f 00 00 00 give
    // dword:0000001f. With the ending zero that is 15 characters, which fits the buffer.
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x",
                  static_cast<unsigned>(v.Data[0] | v.Data[1] << 8 | v.Data[2] << 16 | v.Data[3] << 24));
    line += buf;
  } else {
    line += "hex(" + std::to_string(v.Type) + "):";
    for (size_t i = 0; i < v.Data.size(); ++i) {
      if (i) line += ',';
      line += kHex[v.Data[i] >> 4];
      line += kHex[v.Data[i] & 15];
    }
  }
  return line;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Reads what RenderValue writes. On failure v may be partly filled, so the caller must discard it.
bool ParseValue(std::string_view line, Value& v) {
  size_t pos = 0;
  if (StartsWith(line, "@=")) {
    pos = 1;
  } else {
    if (!StartsWith(line, "\"")) return false;
    pos = 1;
    // An empty quoted name is refused because the default value is spelled "@".
    if (!Unescape(line, pos, true, v.Name) || v.Name.empty()) return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  std::string_view data = line.substr(pos + 1);
  for (auto [prefix, type] : {std::pair{"sz:", kRegSz}, std::pair{"expand:", kRegExpandSz}}) {
    if (!StartsWith(data, prefix)) continue;
    std::string utf8;
    size_t at = std::strlen(prefix);
    std::u16string text;
    if (!Unescape(data, at, false, utf8) || !CharsetToUtf16("UTF-8", utf8, text)) return false;
    v.Type = type;
    // Stores each unit low byte first and then adds the terminator that PlainText took off, so an
    // empty "sz:" gives two zero bytes.
    for (char16_t u : text) {
      v.Data.push_back(static_cast<uint8_t>(u & 0xFF));
      v.Data.push_back(static_cast<uint8_t>(u >> 8));
    }
    v.Data.insert(v.Data.end(), {0, 0});
    return true;
  }
  if (StartsWith(data, "dword:")) {
    std::string_view digits = data.substr(6);
    if (digits.size() != 8) return false;
    uint8_t b[4];
    // The last digit pair is the lowest byte: for 0000001f, b[0] reads position 6 and gets 1f,
    // while b[3] reads position 0.
    for (int i = 0; i < 4; ++i)
      if (!HexByte(digits, static_cast<size_t>(2 * (3 - i)), b[i])) return false;
    v.Type = kRegDword;
    v.Data.assign(b, b + 4);
    return true;
  }
  if (!StartsWith(data, "hex(")) return false;
  size_t close = data.find("):");
  // The digits start at position 4, so this allows one to ten of them. That is enough for
  // 4294967295 and too few to overflow the 64-bit sum before the range check.
  if (close == std::string_view::npos || close == 4 || close > 14) return false;
  uint64_t type = 0;
  for (char c : data.substr(4, close - 4)) {
    if (c < '0' || c > '9') return false;
    type = type * 10 + static_cast<uint64_t>(c - '0');
  }
  if (type > 0xFFFFFFFFu) return false;
  std::string_view bytes = data.substr(close + 2);
  // Each step takes two digits and a comma. "01,ff" reads 01 at 0, finds the comma at 2 and reads
  // ff at 3. A comma at the very end passes this loop and is refused after it.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint8_t b;
    if (!HexByte(bytes, i, b) || (i + 2 < bytes.size() && bytes[i + 2] != ',')) return false;
    v.Data.push_back(b);
  }
  if (!bytes.empty() && bytes.back() == ',') return false;
  v.Type = static_cast<uint32_t>(type);
  return true;
}

std::string RenderKey(const Key& key) {
  std::string text = "[" + key.Path + "]\n";
  for (const Value& v : key.Values) text += RenderValue(v) + "\n";
  for (const std::string& line : key.KeptLines) text += line + "\n";
  return text + "\n";
}

// ---- stores ------------------------------------------------------------------------------------

struct FileStamp {
  bool Exists = false;
  uint64_t Device = 0, Inode = 0;
  int64_t Size = 0, ModifiedNs = 0;
  // Two stamps of a missing file are equal, so an absent store is not loaded again on every call.
  // The inode matters because Save puts a new file in place, which may have the same size as the
  // old one.
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& file) {
  FileStamp stamp;
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return stamp;
  stamp.Exists = true;
  stamp.Device = st.st_dev;
  stamp.Inode = st.st_ino;
  stamp.Size = st.st_size;
  stamp.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

bool ReadWholeFile(const std::string& file, std::string& text) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The file may have grown since its size was taken, so the limit is checked again for each
    // block before it is appended.
    if (n < 0 || static_cast<int64_t>(text.size()) + n > kMaxStoreSize) {
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

bool WriteAll(int fd, std::string_view text) {
  // write may take only part of the text, so the rest is offered again. A result of zero counts as
  // failure, which keeps the loop from spinning.
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The store's folder is the user's alone; folders missing on the way are made so too.
bool MakeFolders(const std::string& folder) {
  // Starts at 1 to skip the leading slash. For /a/b/c this makes /a and /a/b, and the last folder
  // is left to MakePrivateFolder.
  for (size_t pos = 1; pos < folder.size(); ++pos) {
    if (folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return MakePrivateFolder(folder);
}

class Store {
 public:
  explicit Store(bool machine) : machine_(machine) {}

  KeyMap Keys;

  // The key of the first count parts, made with every missing key between it and the root; the
  // root gets a section only when it is the key asked for (it holds values).
  Key& ForceKey(const std::vector<std::string>& parts, size_t count) {
    // count must be at least 1, or there is no key to return. Parents are made too, so RegEnumKey
    // can reach a deep key level by level even when the file lists only the deepest section.
    // Existing keys keep their first spelling, and map entries do not move, so earlier references
    // stay valid.
    Key* key = nullptr;
    for (size_t n = 1; n <= count; ++n) {
      std::string path = JoinParts(parts, n);
      if (n == 1 && count > 1) continue;
      auto [it, added] = Keys.try_emplace(Folded(path));
      if (added) it->second.Path = path;
      key = &it->second;
    }
    return *key;
  }

  // Reads the file again when it moved or changed since it was last read.
  void Refresh() {
    std::string file = FileName();
    // The stamp is taken before the read. If another process replaces the file in between, the
    // stamp kept is the older one and the next call loads again.
    FileStamp stamp = file.empty() ? FileStamp() : StampOf(file);
    if (loaded_ && file == file_ && stamp == stamp_) return;
    file_ = file;
    stamp_ = stamp;
    loaded_ = true;
    unreadable_ = false;
    // This frees every Key, so pointers from FindKey must not be kept across a refresh.
    Keys.clear();
    foreign_.clear();
    if (!stamp.Exists) return;
    std::string text;
    if (stamp.Size > kMaxStoreSize || !ReadWholeFile(file, text)) {
      // Lookups then see an empty store, while Modify refuses to run, so the file's contents are
      // not replaced by that empty state.
      unreadable_ = true;
      return;
    }
    Parse(text);
  }

  // Runs the change under the store's folder lock on the file as it is now, and writes the
  // result. On any failure the file is left as it was and the next call reads it again.
  template <class Change>
  int32_t Modify(Change change) {
    if (machine_) return kRegAccessDenied;
    std::string file = FileName();
    if (file.empty()) return kRegIoFailed;
    std::string folder = file.substr(0, file.rfind('/'));
    if (!MakeFolders(folder)) return kRegIoFailed;
    // The lock is on the folder and not on the file, because Save renames a new file over the old
    // one and a lock on the old file would no longer keep others out.
    int lockFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd < 0) return kRegIoFailed;
    int32_t result = kRegIoFailed;
    if (LockFolder(lockFd)) {
      // Must happen under the lock: another process may have written the store since the last
      // read, and saving the older map would undo its change.
      Refresh();
      if (!unreadable_) {
        bool changed = false;
        result = change(changed);
        if (result == kRegSuccess && changed && !Save(folder)) result = kRegIoFailed;
        // The change may already have altered Keys before the save failed; clearing the flag makes
        // the next Refresh drop it.
        if (result != kRegSuccess) loaded_ = false;
      }
      flock(lockFd, LOCK_UN);
    }
    close(lockFd);
    return result;
  }

  // The text of the key at the folded path and of every key below it; an empty path is all.
  std::string Render(const std::string& folded) const {
    std::string text;
    std::string prefix;
    if (!folded.empty()) {
      auto self = Keys.find(folded);
      if (self != Keys.end()) text += RenderKey(self->second);
      prefix = folded + "\\";
    }
    // The map is sorted, so all paths with the prefix lie together from lower_bound on. The prefix
    // ends in a backslash, which keeps "software2" out of the output for "software"; an empty
    // prefix matches every key.
    for (auto it = Keys.lower_bound(prefix); it != Keys.end() && StartsWith(it->first, prefix); ++it)
      text += RenderKey(it->second);
    return text;
  }

  bool HasSubkeys(const std::string& folded) const {
    auto it = Keys.lower_bound(folded + "\\");
    return it != Keys.end() && StartsWith(it->first, folded + "\\");
  }

 private:
  bool Save(const std::string& folder) {
    std::string text;
    // These lines have to come first: after a known section's header they would be read as part of
    // that section.
    for (const std::string& line : foreign_) text += line + "\n";
    if (!foreign_.empty()) text += "\n";
    text += Render(std::string());
    // The temporary file sits in the same folder because rename replaces a file in one step only
    // within a file system. Readers see either the old store or the complete new one.
    std::string temp = folder + "/." + kStoreFileName + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The data is forced to disk before the rename, so that a crash does not leave the store's
    // name on a file whose contents never arrived.
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), file_.c_str()) != 0) {
      unlink(temp.c_str());
      return false;
    }
    // Keys already matches the new file, so taking its stamp spares the next Refresh a reload.
    stamp_ = StampOf(file_);
    return true;
  }

  std::string FileName() const {
    if (!machine_) {
      std::string config = UserConfigFolder();
      return config.empty() ? std::string() : config + "/" + kStoreFolderName + "/" + kStoreFileName;
    }
    std::vector<std::string> folders = SystemConfigFolders();
    // The first folder that has a store file wins; the stores of several folders are not merged.
    for (const std::string& folder : folders) {
      std::string file = folder + "/" + kStoreFolderName + "/" + kStoreFileName;
      if (StampOf(file).Exists) return file;
    }
    return folders.front() + "/" + kStoreFolderName + "/" + kStoreFileName;
  }

  static bool LockFolder(int fd) {
    // Tries every 10 ms for about five seconds. The caller holds g_lock meanwhile, so registry
    // calls on other threads wait as well.
    for (uint32_t waited = 0;; waited += 10) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (waited >= kStoreLockWaitMs) return false;
      SleepMs(10);
    }
  }

  void Parse(std::string_view text) {
    if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    Key* current = nullptr;
    bool inForeign = false;
    while (!text.empty()) {
      size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Blanks at the end belong to a value's text, but not to a section header.
      std::string_view trimmed = line;
      while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
      if (trimmed.empty()) continue;
      if (trimmed.front() == '[' && trimmed.back() == ']') {
        line = trimmed;
        std::vector<std::string> parts;
        const char* root = nullptr;
        if (SplitPath(line.substr(1, line.size() - 2), parts) && !parts.empty() && (root = RootByName(parts[0]))) {
          // Puts the standard spelling of the root in place, whatever case the file used.
          parts[0] = root;
          current = &ForceKey(parts, parts.size());
          inForeign = false;
          continue;
        }
        current = nullptr;
        inForeign = true;
      }
      Value v;
      if (current && ParseValue(line, v)) {
        // A repeated name replaces the earlier value in its place, so the last line wins.
        if (Value* old = current->FindValue(v.Name)) *old = std::move(v);
        else current->Values.push_back(std::move(v));
      } else if (current) {
        current->KeptLines.emplace_back(line);
      } else {
        // Text above the first section and sections of roots this store does not know.
        if (inForeign && line.front() == '[') foreign_.emplace_back();
        foreign_.emplace_back(line);
      }
    }
  }

  bool machine_;
  bool loaded_ = false;
  bool unreadable_ = false;
  std::string file_;
  FileStamp stamp_;
  std::vector<std::string> foreign_;
};

// ---- handles ------------------------------------------------------------------------------------

struct OpenKey {
  std::vector<std::string> Parts;  // the root's name first
  // Settled when the handle is opened; later calls check it and not the access asked for.
  bool Write = false;
};

std::mutex g_lock;
Store g_userStore(false);
Store g_machineStore(true);
std::unordered_map<RegKey, OpenKey> g_handles;
RegKey g_nextHandle = 1;

// Only the low 16 bits of kRegKeyWrite count, so a request that shares nothing but higher bits
// with it opens for reading.
bool IsWriteAccess(uint32_t access) { return (access & (kRegKeyWrite & 0xFFFF)) != 0; }

bool IsMachine(const std::vector<std::string>& parts) { return Folded(parts[0]) == kMachineRoot; }

// Only HKEY_LOCAL_MACHINE has a store of its own; every other root shares the user's file.
Store& StoreOf(const std::vector<std::string>& parts) { return IsMachine(parts) ? g_machineStore : g_userStore; }

// Runs body on the open key of a handle (a root included) under the registry lock.
template <class Body>
int32_t OnKey(RegKey key, Body body) {
  // The mutex is not re-entrant, so body must not call a public Reg function. It may add handles,
  // since a rehash of the map leaves references to its entries valid.
  std::lock_guard guard(g_lock);
  if (const char* root = RootNameOf(key)) {
    // Roots have no entry in g_handles; they get a temporary one, writable except for the machine
    // root.
    OpenKey rootKey{{root}, key != kRegLocalMachine};
    return body(rootKey);
  }
  auto it = g_handles.find(key);
  return it == g_handles.end() ? kRegInvalidHandle : body(it->second);
}

// The path below an open key; false for a bad subkey.
bool PathBelow(const OpenKey& open, std::string_view subkey, std::vector<std::string>& parts) {
  parts = open.Parts;
  return SplitPath(subkey, parts);
}

// The key at the path in its store, freshly read; nil when missing. The root always exists, with
// or without a section of its own.
Key* FindKey(const std::vector<std::string>& parts, bool& exists) {
  Store& store = StoreOf(parts);
  store.Refresh();
  auto it = store.Keys.find(Folded(JoinParts(parts, parts.size())));
  // A root without a section gives exists true together with a null result, so callers have to
  // check both. The pointer is good only until the next Refresh and under g_lock.
  exists = it != store.Keys.end() || parts.size() == 1;
  return it == store.Keys.end() ? nullptr : &it->second;
}

RegKey NewHandle(std::vector<std::string> parts, bool write) {
  RegKey handle = g_nextHandle++;
  g_handles[handle] = OpenKey{std::move(parts), write};
  return handle;
}

// Copies data out by the Windows rules.
int32_t CopyData(const Value& v, uint32_t* type, uint8_t* data, uint32_t* size) {
  // On entry size is the room in data, on return the bytes needed. With 4 bytes of room for a
  // 10-byte value, size becomes 10, type is set, data stays untouched and the result is
  // kRegMoreData. Without data this is a plain size query.
  if (data && !size) return kRegInvalidParameter;
  if (type) *type = v.Type;
  uint32_t needed = static_cast<uint32_t>(v.Data.size());
  if (!data) {
    if (size) *size = needed;
    return kRegSuccess;
  }
  if (*size < needed) {
    *size = needed;
    return kRegMoreData;
  }
  if (needed) std::memcpy(data, v.Data.data(), needed);
  *size = needed;
  return kRegSuccess;
}

}  // namespace

int32_t RegOpenKey(RegKey key, std::string_view subkey, uint32_t access, RegKey& result) {
  return OnKey(key, [&](const OpenKey& open) {
    std::vector<std::string> parts;
    if (!PathBelow(open, subkey, parts)) return kRegInvalidParameter;
    bool write = IsWriteAccess(access);
    if (write && IsMachine(parts)) return kRegAccessDenied;
    bool exists;
    FindKey(parts, exists);
    if (!exists) return kRegNotFound;
    result = NewHandle(std::move(parts), write);
    return kRegSuccess;
  });
}

int32_t RegCreateKey(RegKey key, std::string_view subkey, uint32_t access, RegKey& result) {
  return OnKey(key, [&](const OpenKey& open) {
    std::vector<std::string> parts;
    if (!PathBelow(open, subkey, parts)) return kRegInvalidParameter;
    bool exists;
    FindKey(parts, exists);
    // Only a missing key needs a writable parent; an existing one is just opened, as RegOpenKey
    // does.
    if (!exists) {
      if (!open.Write) return kRegAccessDenied;
      Store& store = StoreOf(parts);
      int32_t made = store.Modify([&](bool& changed) {
        // Modify has reloaded the file by now, so another process may have made the key already;
        // ForceKey then simply finds it.
        store.ForceKey(parts, parts.size());
        changed = true;
        return kRegSuccess;
      });
      if (made != kRegSuccess) return made;
    }
    bool write = IsWriteAccess(access);
    if (write && IsMachine(parts)) return kRegAccessDenied;
    result = NewHandle(std::move(parts), write);
    return kRegSuccess;
  });
}

int32_t RegCloseKey(RegKey key) {
  std::lock_guard guard(g_lock);
  if (RootNameOf(key)) return kRegSuccess;
  return g_handles.erase(key) ? kRegSuccess : kRegInvalidHandle;
}

int32_t RegDeleteKey(RegKey key, std::string_view subkey) {
  return OnKey(key, [&](const OpenKey& open) {
    std::vector<std::string> parts;
    if (!PathBelow(open, subkey, parts)) return kRegInvalidParameter;
    // An empty subkey means the open key itself, which may be deleted unless it is a root.
    if (!open.Write || parts.size() == 1) return kRegAccessDenied;
    Store& store = StoreOf(parts);
    std::string folded = Folded(JoinParts(parts, parts.size()));
    return store.Modify([&](bool& changed) {
      auto it = store.Keys.find(folded);
      if (it == store.Keys.end()) return kRegNotFound;
      // Subkeys have to be deleted first, so no key is left without its parent. Handles to a
      // deleted key stay open, and lookups through them report kRegNotFound.
      if (store.HasSubkeys(folded)) return kRegAccessDenied;
      store.Keys.erase(it);
      changed = true;
      return kRegSuccess;
    });
  });
}

int32_t RegEnumKey(RegKey key, uint32_t index, std::string& name) {
  return OnKey(key, [&](const OpenKey& open) {
    bool exists;
    FindKey(open.Parts, exists);
    if (!exists) return kRegNotFound;
    std::string prefix = Folded(JoinParts(open.Parts, open.Parts.size())) + "\\";
    const KeyMap& keys = StoreOf(open.Parts).Keys;
    uint32_t n = 0;
    for (auto it = keys.lower_bound(prefix); it != keys.end() && StartsWith(it->first, prefix); ++it) {
      // Skips deeper levels. Below HKEY_CURRENT_USER the prefix is 18 long, so
      // "hkey_current_user\software" counts, while "hkey_current_user\software\app" has another
      // backslash at 26 and does not.
      if (it->first.find('\\', prefix.size()) != std::string::npos) continue;
      if (n++ == index) {
        name = it->second.Path.substr(prefix.size());
        return kRegSuccess;
      }
    }
    return kRegNoMoreItems;
  });
}

int32_t RegQueryValue(RegKey key, std::string_view name, uint32_t* type, uint8_t* data, uint32_t* size) {
  return OnKey(key, [&](const OpenKey& open) {
    bool exists;
    Key* k = FindKey(open.Parts, exists);
    const Value* v = k ? k->FindValue(name) : nullptr;
    return v ? CopyData(*v, type, data, size) : kRegNotFound;
  });
}

int32_t RegEnumValue(RegKey key, uint32_t index, std::string& name, uint32_t* type, uint8_t* data, uint32_t* size) {
  return OnKey(key, [&](const OpenKey& open) {
    bool exists;
    Key* k = FindKey(open.Parts, exists);
    if (!exists) return kRegNotFound;
    if (!k || index >= k->Values.size()) return kRegNoMoreItems;
    const Value& v = k->Values[index];
    int32_t result = CopyData(v, type, data, size);
    // The name is also given when the buffer was too small, so the caller knows which value needs
    // the larger one.
    if (result == kRegSuccess || result == kRegMoreData) name = v.Name;
    return result;
  });
}

int32_t RegSetValue(RegKey key, std::string_view name, uint32_t type, const uint8_t* data, uint32_t size) {
  return OnKey(key, [&](const OpenKey& open) {
    if (!open.Write) return kRegAccessDenied;
    if (!data && size) return kRegInvalidParameter;
    Store& store = StoreOf(open.Parts);
    return store.Modify([&](bool& changed) {
      auto it = store.Keys.find(Folded(JoinParts(open.Parts, open.Parts.size())));
      if (it == store.Keys.end() && open.Parts.size() > 1) return kRegNotFound;
      // A root has no section until its first value is set, so it is made here. Any other key that
      // has gone missing is an error and is not made again.
      Key& k = it != store.Keys.end() ? it->second : store.ForceKey(open.Parts, 1);
      Value* v = k.FindValue(name);
      if (!v) {
        k.Values.push_back(Value{std::string(name), kRegNone, {}});
        v = &k.Values.back();
      }
      // Only type and data are replaced; an existing value keeps its place and the spelling of its
      // name.
      v->Type = type;
      v->Data.assign(data, data + size);
      changed = true;
      return kRegSuccess;
    });
  });
}

int32_t RegDeleteValue(RegKey key, std::string_view name) {
  return OnKey(key, [&](const OpenKey& open) {
    if (!open.Write) return kRegAccessDenied;
    Store& store = StoreOf(open.Parts);
    std::string folded = Folded(JoinParts(open.Parts, open.Parts.size()));
    return store.Modify([&](bool& changed) {
      auto it = store.Keys.find(folded);
      if (it == store.Keys.end()) return kRegNotFound;
      std::vector<Value>& values = it->second.Values;
      for (auto v = values.begin(); v != values.end(); ++v) {
        if (!SameName(v->Name, name)) continue;
        // erase invalidates the iterator, so the loop must end here. The key remains even when
        // this was its last value.
        values.erase(v);
        changed = true;
        return kRegSuccess;
      }
      return kRegNotFound;
    });
  });
}

int32_t RegSaveKey(RegKey key, const std::string& file) {
  std::string text;
  int32_t found = OnKey(key, [&](const OpenKey& open) {
    bool exists;
    FindKey(open.Parts, exists);
    if (!exists) return kRegNotFound;
    // The text is built under the registry lock and written after it is released, so a slow disk
    // does not hold up other calls. Lines of unknown roots are not part of it.
    text = StoreOf(open.Parts).Render(Folded(JoinParts(open.Parts, open.Parts.size())));
    return kRegSuccess;
  });
  if (found != kRegSuccess) return found;
  // O_EXCL refuses a file that already exists, so the unlink below can only remove one made by
  // this call.
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? kRegAlreadyExists : kRegIoFailed;
  bool ok = WriteAll(fd, text);
  ok = close(fd) == 0 && ok;
  if (!ok) unlink(file.c_str());
  return ok ? kRegSuccess : kRegIoFailed;
}

}  // namespace plat
