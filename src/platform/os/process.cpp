#include "platform/os/process.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace plat {

namespace {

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

bool WaitChild(pid_t pid, int& status) {
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool SpawnProcess(const std::vector<std::string>& argv, ProcessId& pid) {
  if (argv.empty() || argv[0].empty()) {
    errno = ENOENT;
    return false;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  SpawnAttributes attributes;
  pid_t child = 0;
  bool searchPath = argv[0].find('/') == std::string::npos;
  int rc = searchPath ? posix_spawnp(&child, args[0], nullptr, &attributes.attr, args.data(), environ)
                      : posix_spawn(&child, args[0], nullptr, &attributes.attr, args.data(), environ);
  if (rc != 0) {
    errno = rc;
    return false;
  }
  pid = child;
  return true;
}

bool WaitProcess(ProcessId pid, uint32_t& exitCode) {
  int status = 0;
  if (pid <= 0 || !WaitChild(static_cast<pid_t>(pid), status)) return false;
  if (WIFEXITED(status)) exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
  else if (WIFSIGNALED(status)) exitCode = 128u + static_cast<uint32_t>(WTERMSIG(status));
  else exitCode = 0;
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
  return dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* OpenSystemLibrary(const std::string& soname) {
  if (soname.empty() || soname.find('/') != std::string::npos) return nullptr;
  return dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
}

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
