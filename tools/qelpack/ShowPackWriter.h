// Writes show packages for tests and the demo: the entries, stored, deflated or enciphered, then
// the raw-deflated ini directory and the trailer, in the show-file or the executable form. It
// stands apart from the player's reader (only the standard library and zlib), so that reading
// what it writes checks the reader against an independent account of the format.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelpack {

using Bytes = std::vector<uint8_t>;

constexpr int kStored = 0;
constexpr int kDeflated = 1;
constexpr int kEnciphered = 2;

// The section name of an entry name (UTF-8): "[" as "<", "]" as ">", bytes below 32 as "#" and
// two upper-case hex digits. UTF-8 keeps those characters single bytes, so bytes will do.
inline std::string EscapeName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '[') {
      escaped += '<';
    } else if (c == ']') {
      escaped += '>';
    } else if (c < 32) {
      escaped += {'#', kHex[c >> 4], kHex[c & 15]};
    } else {
      escaped += ch;
    }
  }
  return escaped;
}

// Raw deflate (no zlib header, no checksum).
inline Bytes RawDeflate(std::span<const uint8_t> in) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// Byte i of an entry is XORed with key byte i mod the key's length.
inline void Encipher(Bytes& data, std::string_view key) {
  if (key.empty()) throw std::runtime_error("an enciphered entry needs the show-data key");
  for (size_t i = 0; i < data.size(); ++i) data[i] ^= static_cast<uint8_t>(key[i % key.size()]);
}

// One directory section as written; a missing value leaves its key out. Values are text so that
// tests can write malformed ones.
struct Section {
  std::string Name;  // the entry name; escaped when written
  std::optional<std::string> Pos, Size, Method;
};

// UTF-8 with a byte-order mark, CR LF lines, a blank line after each section.
inline std::string DirectoryText(const std::vector<Section>& sections) {
  std::string text = "\xEF\xBB\xBF";
  for (const Section& s : sections) {
    text += '[';
    text += EscapeName(s.Name);
    text += "]\r\n";
    if (s.Pos) text += "_ps=" + *s.Pos + "\r\n";
    if (s.Size) text += "_sz=" + *s.Size + "\r\n";
    if (s.Method) text += "_pm=" + *s.Method + "\r\n";
    text += "\r\n";
  }
  return text;
}

inline void PutInt64(std::ostream& out, int64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  out.write(b, 8);
}

// Writes a package into out from its current position, which may follow an executable part.
class PackageWriter {
 public:
  // The key (32 upper-case hex characters as the player expects) is needed by enciphered entries.
  explicit PackageWriter(std::ostream& out, std::string key = {})
      : Out(out), Key(std::move(key)), Start(static_cast<int64_t>(out.tellp())) {}

  // The first section of a show executable: the executable part, from the file's start to where
  // the package begins, named by its path. No "_pm".
  void AddExecutablePart(const std::string& name) { Sections.push_back({name, "0", std::to_string(Start), {}}); }

  // Methods other than 1 and 2 store the bytes as they are, under that method number.
  void Add(const std::string& name, std::span<const uint8_t> content, int method = kStored) {
    Bytes stored(content.begin(), content.end());
    if (method == kDeflated) stored = RawDeflate(content);
    if (method == kEnciphered) Encipher(stored, Key);
    auto pos = static_cast<int64_t>(Out.tellp());
    Out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
    Sections.push_back({name, std::to_string(pos), std::to_string(stored.size()), std::to_string(method)});
  }

  // The directory and the trailer. The executable form counts the directory position and the
  // package length from base (by default where the package began; 0 counts from the file's start).
  void Finish(bool executableForm, std::optional<int64_t> base = {}) {
    int64_t from = executableForm ? base.value_or(Start) : 0;
    auto directoryPos = static_cast<int64_t>(Out.tellp());
    std::string text = DirectoryText(Sections);
    Bytes block = RawDeflate({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    Out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    PutInt64(Out, directoryPos - from);
    Out.write(".dne", 4);
    if (executableForm) PutInt64(Out, static_cast<int64_t>(Out.tellp()) - from);
    if (!Out) throw std::runtime_error("the package could not be written");
  }

  // The directory as it will be written; tests may change it before Finish.
  std::vector<Section> Sections;

 private:
  std::ostream& Out;
  std::string Key;
  int64_t Start;
};

struct Entry {
  std::string Name;
  Bytes Content;
  int Method = kStored;
};

// A whole package in memory: the executable part (when not empty, the executable form with its
// section named "player.exe"), then the entries.
inline Bytes BuildPackage(const std::vector<Entry>& entries, const std::string& key = {},
                          const Bytes& executablePart = {}) {
  std::ostringstream out(std::ios::binary);
  out.write(reinterpret_cast<const char*>(executablePart.data()), static_cast<std::streamsize>(executablePart.size()));
  PackageWriter writer(out, key);
  bool executable = !executablePart.empty();
  if (executable) writer.AddExecutablePart("player.exe");
  for (const Entry& e : entries) writer.Add(e.Name, e.Content, e.Method);
  writer.Finish(executable);
  std::string s = std::move(out).str();
  return Bytes(s.begin(), s.end());
}

}  // namespace qelpack
