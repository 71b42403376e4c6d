// A private X server for the tests of one binary that need real windows and real input (xdotool,
// reading a window's pixels back). Each binary starts its own Xvfb, on a display number Xvfb picks
// itself (-displayfd), so parallel test runs never share or fight over a display.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qeltest {

class XvfbServer {
 public:
  // Starts the server on first use and points DISPLAY at it for this process and the programs it
  // starts. The display name (":N"), or empty when Xvfb is missing or did not come up in time.
  static const std::string& Display() {
    static XvfbServer server;
    return server.display_;
  }

  // The screen size every test can rely on.
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 1024;

 private:
  XvfbServer() {
    // SDL loads the session bus library for its X11 driver, and Mesa's software driver comes with a
    // GL window; both are unloaded again before the process ends. A leak report of what they
    // allocated would then name an unknown module; pinned, it names the library.
    dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NODELETE);
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The parent-death signal follows the thread that forks, not the process: a first Display()
    // from a test's worker thread would take the server down when that worker ends. A thread of
    // the server's own forks it and lives as long as the process.
    std::thread([this, fds] { Start(fds); }).detach();
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Xvfb writes the number and a newline once it accepts connections; the pipe ends early when
    // the fork or the exec fails.
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      Stop();
      return;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
  }

  // Runs on the server's own thread, which then waits for the process to end.
  void Start(const int fds[2]) {
    // Built before the fork: the child of a threaded process may not allocate.
    const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      // A test that dies (a sanitizer's report, a crash) takes its server along; left behind, the
      // server and the programs connected to it would hold the test runner's output open.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(0);
      // Only the write end survives exec, as descriptor 3 for -displayfd.
      dup2(fds[1], 3);
      setpgid(0, 0);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    pid_ = pid;
    close(fds[1]);
    for (;;) pause();
  }

  ~XvfbServer() { Stop(); }

  void Stop() {
    const pid_t pid = pid_.exchange(-1);
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }

  std::atomic<pid_t> pid_{-1};
  std::string display_;
};

}  // namespace qeltest
