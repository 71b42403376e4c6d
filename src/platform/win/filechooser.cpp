#include "platform/win/filechooser.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/os/files.h"
#include "platform/os/process.h"

namespace plat {

namespace {

bool RunChooserProcess(const std::vector<std::string>& argv, std::string& output, uint32_t& exitCode) {
  return RunProcessOutput(argv, output, exitCode);
}

std::atomic<FileChooserRunner> g_runner{&RunChooserProcess};
std::atomic<FileChooserPump> g_pump{nullptr};

// The longest a pump waits before it looks again whether the chooser answered: a wake-up message
// that the queue refused would otherwise leave it waiting.
constexpr uint32_t kPumpWaitMs = 50;

// The runner on a thread of its own while the calling thread keeps serving its messages.
bool RunServingMessages(FileChooserRunner runner, const std::vector<std::string>& argv, std::string& output,
                        uint32_t& exitCode) {
  FileChooserPump pump = g_pump.load();
  if (!pump) return runner(argv, output, exitCode);
  struct Outcome {
    std::mutex Lock;
    bool Finished = false;
    bool Ran = false;
    std::exception_ptr Error;
  } outcome;
  std::thread worker([&] {
    bool ran = false;
    std::exception_ptr error;
    try {
      ran = runner(argv, output, exitCode);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard guard(outcome.Lock);
      outcome.Ran = ran;
      outcome.Error = error;
      outcome.Finished = true;
    }
    // Wakes the pump's wait: the answer is taken at once.
    PostMessage(0, 0, 0, 0);
  });
  // However the pump ends (a message handler may raise), the chooser's thread is waited for: it
  // writes into this frame.
  struct Joiner {
    std::thread& Worker;
    ~Joiner() { Worker.join(); }
  } joiner{worker};
  for (;;) {
    {
      std::lock_guard guard(outcome.Lock);
      if (outcome.Finished) break;
    }
    pump(kPumpWaitMs);
  }
  std::lock_guard guard(outcome.Lock);
  if (outcome.Error) std::rethrow_exception(outcome.Error);
  return outcome.Ran;
}

// The owner takes no input while its modal chooser runs, however the run ends.
class OwnerDisabled {
 public:
  explicit OwnerDisabled(WindowId owner) : owner_(owner && IsWindowEnabled(owner) ? owner : 0) {
    if (owner_) EnableWindow(owner_, false);
  }
  ~OwnerDisabled() {
    if (owner_) EnableWindow(owner_, true);
  }
  OwnerDisabled(const OwnerDisabled&) = delete;
  OwnerDisabled& operator=(const OwnerDisabled&) = delete;

 private:
  WindowId owner_;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The chooser matches patterns case-sensitively and splits them at spaces, while the dialogs'
// patterns ignore case and may hold spaces: each letter becomes a class of both cases, a space
// matches any one character, and "[" is kept literal.
std::string ChooserPattern(const std::string& pattern) {
  if (pattern == "*.*") return "*";
  std::string out;
  for (char c : pattern) {
    if (IsAsciiLetter(c)) {
      char lower = static_cast<char>(c | 0x20);
      out += '[';
      out += lower;
      out += static_cast<char>(lower - 0x20);
      out += ']';
    } else if (c == ' ') {
      out += '?';
    } else if (c == '[') {
      out += "[[]";
    } else {
      out += c;
    }
  }
  return out;
}

// "Caption | pattern pattern" per filter pair; pairs without a usable pattern are left out.
std::vector<std::string> ChooserFilters(const std::string& filter, int32_t filterIndex) {
  std::vector<std::string> result;
  if (filter.empty()) return result;
  std::vector<std::string> fields = Split(filter, '|');
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    std::string patterns;
    for (const std::string& p : Split(fields[i + 1], ';')) {
      std::string pattern = Trimmed(p);
      if (pattern.empty()) continue;
      if (!patterns.empty()) patterns += ' ';
      patterns += ChooserPattern(pattern);
    }
    if (patterns.empty()) continue;
    std::string caption = Trimmed(fields[i]);
    if (caption.empty()) caption = fields[i + 1];
    std::string entry = "--file-filter=" + caption + " | " + patterns;
    // The chooser starts on its first filter.
    if (static_cast<int64_t>(i / 2 + 1) == filterIndex)
      result.insert(result.begin(), std::move(entry));
    else
      result.push_back(std::move(entry));
  }
  return result;
}

std::string WithSlash(const std::string& folder) { return folder.back() == '/' ? folder : folder + "/"; }

// A folder ends with "/", so that the chooser opens it instead of selecting it in its parent.
std::string InitialPath(const FileChooserRequest& r) {
  if (!r.FileName.empty() && r.Mode != FileChooserMode::Folder) {
    if (r.FileName[0] == '/' || r.InitialDir.empty()) return r.FileName;
    return WithSlash(r.InitialDir) + r.FileName;
  }
  if (!r.InitialDir.empty()) return WithSlash(r.InitialDir);
  if (!r.FileName.empty()) return WithSlash(r.FileName);
  return {};
}

bool HasExtension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
}

void Deliver(const std::vector<std::string>& chosen, std::vector<std::string>* files, std::string& fileName) {
  if (files) *files = chosen;
  fileName = chosen.front();
}

FileChooserRequest DialogRequest(WindowId owner, FileChooserMode mode, const std::string& filter,
                                 int32_t filterIndex, const std::string& initialDir, const std::string& fileName) {
  FileChooserRequest request;
  request.Owner = owner;
  request.OwnerSystemId = SystemWindowId(owner);
  request.Mode = mode;
  request.Filter = filter;
  request.FilterIndex = filterIndex;
  request.InitialDir = initialDir;
  request.FileName = fileName;
  return request;
}

bool SaveDialog(WindowId owner, int32_t options, const std::string& filter, int32_t filterIndex,
                const std::string& defaultExt, const std::string& initialDir, std::vector<std::string>* files,
                std::string& fileName) {
  FileChooserRequest request = DialogRequest(owner, FileChooserMode::Save, filter, filterIndex, initialDir, fileName);
  request.ConfirmOverwrite = (options & kOfnOverwritePrompt) != 0;
  std::vector<std::string> chosen;
  if (!RunFileChooser(request, chosen)) return false;
  std::string ext = defaultExt;
  while (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (!ext.empty() && !HasExtension(chosen.front())) {
    std::string extended = chosen.front() + "." + ext;
    // The chooser confirmed the name as typed; the extended one it never saw.
    if (!request.ConfirmOverwrite || !EntryExists(extended)) chosen.front() = extended;
  }
  Deliver(chosen, files, fileName);
  return true;
}

bool OpenDialog(WindowId owner, int32_t options, uint32_t extraOptions, const std::string& filter, int32_t filterIndex,
                const std::string& initialDir, std::vector<std::string>* files, std::string& fileName) {
  bool folders = (extraOptions & kFosPickFolders) != 0;
  FileChooserRequest request = DialogRequest(owner, folders ? FileChooserMode::Folder : FileChooserMode::Open,
                                             filter, filterIndex, initialDir, fileName);
  request.Multiple = (options & kOfnAllowMultiSelect) != 0;
  std::vector<std::string> chosen;
  if (!RunFileChooser(request, chosen)) return false;
  Deliver(chosen, files, fileName);
  return true;
}

}  // namespace

std::vector<std::string> FileChooserArguments(const FileChooserRequest& request) {
  std::vector<std::string> argv{"zenity", "--file-selection"};
  switch (request.Mode) {
    case FileChooserMode::Save:
      argv.push_back("--save");
      if (request.ConfirmOverwrite) argv.push_back("--confirm-overwrite");
      break;
    case FileChooserMode::Folder:
      argv.push_back("--directory");
      break;
    case FileChooserMode::Open:
      break;
  }
  if (request.Multiple && request.Mode == FileChooserMode::Open) {
    // The chooser answers absolute, normalised paths of files: "//" never occurs inside one, so a
    // "/" between two paths is the only place it shows, whatever the names hold.
    argv.push_back("--multiple");
    argv.push_back("--separator=/");
  }
  if (!request.Title.empty()) argv.push_back("--title=" + request.Title);
  if (request.OwnerSystemId != 0) {
    argv.push_back("--modal");
    argv.push_back("--attach=" + std::to_string(request.OwnerSystemId));
  }
  std::string initial = InitialPath(request);
  if (!initial.empty()) argv.push_back("--filename=" + initial);
  if (request.Mode != FileChooserMode::Folder)
    for (std::string& f : ChooserFilters(request.Filter, request.FilterIndex)) argv.push_back(std::move(f));
  return argv;
}

std::vector<std::string> ParseFileChooserAnswer(const std::string& output, bool multiple) {
  std::string text = output;
  // One line end closes the answer; a name may itself end in one.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> paths;
  if (text.empty()) return paths;
  if (!multiple) {
    paths.push_back(text);
    return paths;
  }
  size_t start = 0;
  for (;;) {
    size_t end = text.find("//", start);
    std::string path = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Every path but the first lost its leading "/" to the split.
    if (start > 0) path.insert(0, "/");
    if (!path.empty()) paths.push_back(std::move(path));
    if (end == std::string::npos) return paths;
    start = end + 2;
  }
}

bool RunFileChooser(const FileChooserRequest& request, std::vector<std::string>& chosen) {
  chosen.clear();
  std::string output;
  uint32_t exitCode = 1;
  bool ran;
  {
    OwnerDisabled modal(request.Owner);
    ran = RunServingMessages(g_runner.load(), FileChooserArguments(request), output, exitCode);
  }
  if (!ran || exitCode != 0) return false;
  chosen = ParseFileChooserAnswer(output, request.Multiple && request.Mode == FileChooserMode::Open);
  return !chosen.empty();
}

FileChooserRunner SetFileChooserRunner(FileChooserRunner runner) {
  return g_runner.exchange(runner ? runner : &RunChooserProcess);
}

FileChooserPump SetFileChooserPump(FileChooserPump pump) { return g_pump.exchange(pump); }

bool VistaSaveFileDialog(WindowId owner, int32_t options, const std::string& filter, int32_t filterIndex,
                         const std::string& defaultExt, const std::string& initialDir,
                         std::vector<std::string>* files, std::string& fileName) {
  return SaveDialog(owner, options, filter, filterIndex, defaultExt, initialDir, files, fileName);
}

bool VistaOpenFileDialog(WindowId owner, int32_t options, uint32_t extraOptions, const std::string& filter,
                         int32_t filterIndex, const std::string&, const std::string& initialDir,
                         std::vector<std::string>* files, bool, std::string& fileName) {
  return OpenDialog(owner, options, extraOptions, filter, filterIndex, initialDir, files, fileName);
}

bool XPSaveFileDialog(WindowId owner, int32_t options, const std::string& filter, int32_t filterIndex,
                      const std::string& defaultExt, const std::string& initialDir, std::vector<std::string>* files,
                      std::string& fileName) {
  return SaveDialog(owner, options, filter, filterIndex, defaultExt, initialDir, files, fileName);
}

bool XPOpenFileDialog(WindowId owner, int32_t options, const std::string& filter, int32_t filterIndex,
                      const std::string&, const std::string& initialDir, bool, std::vector<std::string>* files,
                      std::string& fileName) {
  return OpenDialog(owner, options, 0, filter, filterIndex, initialDir, files, fileName);
}

bool BrowseForFolder(WindowId owner, const std::string& text, std::string& folder) {
  FileChooserRequest request;
  request.Owner = owner;
  request.OwnerSystemId = SystemWindowId(owner);
  request.Mode = FileChooserMode::Folder;
  request.Title = text;
  request.InitialDir = text;
  std::vector<std::string> chosen;
  if (!RunFileChooser(request, chosen)) return false;
  folder = chosen.front();
  return true;
}

}  // namespace plat
