// The commands of qelpack, the show packer used by tests and the demo:
//   qelpack create OUT SOURCE... [--exe STUB] [--method NAME=M]... [--key HEX32]
//     writes a show file, or with --exe a show executable (STUB's bytes, then the package), from
//     the files of each SOURCE folder (entry names: paths relative to it with "\" separators) and
//     each SOURCE file (entry name: its file name). "Project.qel" is deflated (method 1), the rest
//     stored (0), unless --method says otherwise; NAME "*" sets the method of all others. Method 2
//     enciphers with --key, else with the QEL_SHOW_KEY setting.
//   qelpack list SHOW       one line per directory section: name, method, stored size (tabs)
//   qelpack cat SHOW NAME   the entry's content, read through the player's own file sources
// Exit status 0, 1 with a one-line error on stderr, 2 for a malformed command line.
// The commands run in-process so that tests call them as they are; the caller starts the units.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/UString.h"
#include "foundation/zuExceptions.h"
#include "package/kvQelShowLocator.h"
#include "package/kvQelUnpack.h"
#include "foundation/kvStreamUtils.h"
#include "platform/os/environment.h"
#include "qelpack/ShowPackWriter.h"

namespace qelpack {

namespace detail {

namespace fs = std::filesystem;

struct Failure {
  std::string Text;
};

// A command line that does not make sense.
struct UsageError {
  std::string Text;
};

constexpr const char* kUsage =
    "usage: qelpack create OUT SOURCE... [--exe STUB] [--method NAME=0|1|2]... [--key HEX32]\n"
    "       qelpack list SHOW\n"
    "       qelpack cat SHOW NAME\n";

inline Bytes ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{path.string() + ": cannot be read"};
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure{path.string() + ": cannot be read"};
  return bytes;
}

inline bool IsShowKey(const std::string& key) {
  return key.size() == qel::kShowKeyLength &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Entry name to file, in name order.
inline std::map<std::string, fs::path> CollectSources(const std::vector<std::string>& sources) {
  std::map<std::string, fs::path> files;
  auto add = [&](std::string name, const fs::path& path) {
    if (!files.emplace(name, path).second) throw Failure{"two files would be the entry \"" + name + "\""};
  };
  for (const std::string& source : sources) {
    fs::path root(source);
    if (fs::is_directory(root)) {
      for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        std::string name = fs::relative(item.path(), root).generic_string();
        std::replace(name.begin(), name.end(), '/', '\\');
        add(name, item.path());
      }
    } else if (fs::is_regular_file(root)) {
      add(root.filename().string(), root);
    } else {
      throw Failure{source + ": no such file or folder"};
    }
  }
  return files;
}

inline int Create(const std::vector<std::string>& args) {
  std::string out, stub, key;
  std::vector<std::string> sources;
  std::map<std::string, int> methods;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--exe" && hasValue) {
      stub = args[++i];
    } else if (a == "--key" && hasValue) {
      key = args[++i];
    } else if (a == "--method" && hasValue) {
      const std::string& option = args[++i];
      size_t eq = option.rfind('=');
      std::string m = eq == std::string::npos ? "" : option.substr(eq + 1);
      if (m.size() != 1 || m[0] < '0' || m[0] > '9')
        throw UsageError{"--method wants NAME=digit, not \"" + option + "\""};
      methods[option.substr(0, eq)] = m[0] - '0';
    } else if (a.starts_with("--")) {
      throw UsageError{"unknown option " + a};
    } else if (out.empty()) {
      out = a;
    } else {
      sources.push_back(a);
    }
  }
  if (out.empty() || sources.empty()) throw UsageError{"create needs OUT and at least one SOURCE"};

  std::map<std::string, fs::path> files = CollectSources(sources);
  auto methodOf = [&](const std::string& name) {
    if (auto m = methods.find(name); m != methods.end()) return m->second;
    if (auto all = methods.find("*"); all != methods.end()) return all->second;
    return name == "Project.qel" ? kDeflated : kStored;
  };
  for (const auto& [name, method] : methods)
    if (name != "*" && !files.contains(name)) throw Failure{"--method names no entry: \"" + name + "\""};
  bool enciphers =
      std::any_of(files.begin(), files.end(), [&](const auto& f) { return methodOf(f.first) == kEnciphered; });
  if (enciphers) {
    if (key.empty()) {
      if (std::string setting; plat::GetEnv(qel::kShowKeyVariable, setting)) key = setting;
    }
    if (!IsShowKey(key)) throw Failure{"method 2 needs --key or QEL_SHOW_KEY: 32 upper-case hexadecimal characters"};
  }

  Bytes executablePart = stub.empty() ? Bytes{} : ReadWholeFile(stub);
  try {
    std::ofstream target(out, std::ios::binary | std::ios::trunc);
    if (!target) throw Failure{out + ": cannot be written"};
    target.write(reinterpret_cast<const char*>(executablePart.data()),
                 static_cast<std::streamsize>(executablePart.size()));
    PackageWriter writer(target, key);
    if (!stub.empty()) writer.AddExecutablePart(stub);
    for (const auto& [name, path] : files) writer.Add(name, ReadWholeFile(path), methodOf(name));
    writer.Finish(!stub.empty());
    target.close();
    if (!target) throw Failure{out + ": cannot be written"};
  } catch (...) {
    std::error_code ec;
    fs::remove(out, ec);
    throw;
  }
  return 0;
}

inline qel::Ref<qel::TQelUnpack> OpenShow(const std::string& path) {
  auto unpack = qel::MakeRef<qel::TQelUnpack>(qel::Utf8ToU(path));
  if (!unpack->IsOpen())
    throw Failure{path + ": " +
                  (unpack->ErrorText().empty() ? "not a show package" : qel::UToUtf8(unpack->ErrorText()))};
  return unpack;
}

inline int List(const std::string& show, std::ostream& out) {
  auto unpack = OpenShow(show);
  for (const qel::TPackDirEntry& e : unpack->Directory()->Entries())
    out << qel::UToUtf8(e.Name) << '\t' << e.Method << '\t' << e.Size << '\n';
  return 0;
}

// Read as the player reads a show's files: through a packed file source and its accessor.
inline int Cat(const std::string& show, const std::string& name, std::ostream& out) {
  qel::UString error;
  qel::Ref<qel::TFileAccessor> files = qel::OpenPackage(qel::Utf8ToU(show), error);
  if (!files) throw Failure{show + ": " + (error.empty() ? "not a show package" : qel::UToUtf8(error))};
  qel::Ref<qel::TStream> entry = files->OpenStream(qel::Utf8ToU(name));
  if (!entry) throw Failure{name + ": no such entry in " + show};
  Bytes buffer(65536);
  for (int32_t got; (got = entry->Read(buffer, static_cast<int32_t>(buffer.size()))) > 0;)
    out.write(reinterpret_cast<const char*>(buffer.data()), got);
  if (!out) throw Failure{"the entry could not be written out"};
  return 0;
}

}  // namespace detail

inline int QelPackMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    const std::string command = args.empty() ? "" : args[0];
    std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (command == "create") return detail::Create(rest);
    if (command == "list" && rest.size() == 1) return detail::List(rest[0], out);
    if (command == "cat" && rest.size() == 2) return detail::Cat(rest[0], rest[1], out);
    err << detail::kUsage;
    return 2;
  } catch (const detail::UsageError& u) {
    err << "qelpack: " << u.Text << '\n' << detail::kUsage;
    return 2;
  } catch (const detail::Failure& f) {
    err << "qelpack: " << f.Text << '\n';
  } catch (const std::exception& e) {
    err << "qelpack: " << e.what() << '\n';
  }
  return 1;
}

}  // namespace qelpack
