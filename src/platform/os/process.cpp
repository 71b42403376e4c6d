/*
 * Starts programs with posix_spawn and loads shared libraries with dlopen. SpawnProcess and
 * RunProcessOutput share Spawn, which leaves the reason for a failed start in errno. A pid handed
 * out by SpawnProcess must be collected once, through WaitProcess or ReleaseProcess;
 * RunProcessOutput collects its own child.
 */
#include "platform/os/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace plat {

namespace {

// A signal mask and ignored signals survive exec, so both are reset here. SIGKILL and SIGSTOP
// leave the set because their handling cannot be changed.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// A signal handler may interrupt the wait, so EINTR tries again. It fails when pid is no child or
// was already collected.
bool WaitChild(pid_t pid, int& status) {
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

bool Spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions, pid_t& pid) {
  if (argv.empty() || argv[0].empty()) {
    errno = ENOENT;
    return false;
  }
  // The pointers refer to argv's own strings, so argv must outlive the call; the list ends with a
  // null pointer.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  SpawnAttributes attributes;
  pid_t child = 0;
  bool searchPath = argv[0].find('/') == std::string::npos;
  int rc = searchPath ? posix_spawnp(&child, args[0], actions, &attributes.attr, args.data(), environ)
                      : posix_spawn(&child, args[0], actions, &attributes.attr, args.data(), environ);
  // posix_spawn returns its error code instead of setting errno, hence the copy.
  if (rc != 0) {
    errno = rc;
    return false;
  }
  pid = child;
  return true;
}

// An exit with 3 gives 3; death by SIGKILL (9) gives 137.
uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 0;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

bool SpawnProcess(const std::vector<std::string>& argv, ProcessId& pid) {
  pid_t child = 0;
  if (!Spawn(argv, nullptr, child)) return false;
  pid = child;
  return true;
}

bool RunProcessOutput(const std::vector<std::string>& argv, std::string& output, uint32_t& exitCode,
                      size_t maxOutput) {
  output.clear();
  int fds[2];
  // Close-on-exec keeps both ends out of the child (its copy of the write end is the dup2'ed
  // descriptor 1) and out of any program another thread starts meanwhile.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  FileActions file;
  posix_spawn_file_actions_adddup2(&file.actions, fds[1], STDOUT_FILENO);
  pid_t child = 0;
  bool started = Spawn(argv, &file.actions, child);
  // The close calls below may overwrite errno.
  int spawnError = errno;
  // While this process held a write end open, read would never report the end of the output.
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    errno = spawnError;
    return false;
  }
  bool tooLong = false;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Checked before appending, so output never grows past maxOutput.
    if (output.size() + static_cast<size_t>(n) > maxOutput) {
      tooLong = true;
      break;
    }
    output.append(buffer, static_cast<size_t>(n));
  }
  // This must precede WaitChild: after an early break, a child still writing could fill the pipe
  // and block, and the wait would not end.
  close(fds[0]);
  int status = 0;
  if (!WaitChild(child, status)) return false;
  exitCode = ExitCodeOf(status);
  if (tooLong) {
    output.clear();
    errno = EFBIG;
    return false;
  }
  return true;
}

bool WaitProcess(ProcessId pid, uint32_t& exitCode) {
  int status = 0;
  // To waitpid, 0 and negative numbers mean groups of children, so they are refused.
  if (pid <= 0 || !WaitChild(static_cast<pid_t>(pid), status)) return false;
  exitCode = ExitCodeOf(status);
  return true;
}

void ReleaseProcess(ProcessId pid) {
  if (pid <= 0) return;
  try {
    std::thread([pid] {
      int status;
      WaitChild(static_cast<pid_t>(pid), status);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the finished process stays a zombie until this one ends.
  }
}

void* OpenLibraryFile(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath[0] != '/') return nullptr;
  // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
  // the symbols from libraries loaded later.
  return dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* OpenSystemLibrary(const std::string& soname) {
  if (soname.empty() || soname.find('/') != std::string::npos) return nullptr;
  return dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// dlerror clears the message it returns, so a second call in a row gives an empty text.
std::string LibraryErrorText() {
  const char* text = dlerror();
  return text ? text : "";
}

void CloseLibrary(void* handle) {
  if (handle) dlclose(handle);
}

void* LibrarySymbol(void* handle, const std::string& name) {
  if (!handle) return nullptr;
  return dlsym(handle, name.c_str());
}

}  // namespace plat
