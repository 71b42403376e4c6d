// A private X server for the tests of one binary that need real windows and real input (xdotool,
// reading a window's pixels back). Each binary starts its own Xvfb, on a display number Xvfb picks
// itself (-displayfd), so parallel test runs never share or fight over a display.
#pragma once

#include <csignal>
#include <cstdlib>
#include <string>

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
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // A test that dies (a sanitizer's report, a crash) takes its server along; left behind, the
      // server and the programs connected to it would hold the test runner's output open.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(0);
      // Only the write end survives exec, as descriptor 3 for -displayfd.
      dup2(fds[1], 3);
      setpgid(0, 0);
      std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Xvfb writes the number and a newline once it accepts connections.
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      Stop();
      return;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
  }

  ~XvfbServer() { Stop(); }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace qeltest
