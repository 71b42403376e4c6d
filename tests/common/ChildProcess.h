// A program run as a child process for a test or a benchmark: its standard error (and, when asked,
// its output) in files, its environment the caller's less what would point it elsewhere, killed
// if it is still running when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qeltest {

class ChildProcess {
 public:
  // args[0] is the program. env goes first; then every variable of this process whose name does
  // not start with one of dropped. outFile may be empty (the output is left to this process's).
  ChildProcess(std::vector<std::string> args, std::vector<std::string> env, const std::vector<std::string>& dropped,
               std::string errFile, const std::string& outFile = {})
      : errFile_(std::move(errFile)) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) {
      const std::string s(*e);
      bool drop = false;
      for (const std::string& prefix : dropped) drop = drop || s.starts_with(prefix);
      if (!drop) env.push_back(s);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outFile.empty()) posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Kill(); }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  bool Running() {
    int status = 0;
    if (!exited_ && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return pid_ > 0 && !exited_;
  }

  // The exit code once the program ended within ms; -1 when it is still running, ended by a
  // signal or was never started.
  int WaitExit(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return exited_ ? status_ : -1;
  }

  void Kill() {
    if (pid_ <= 0 || exited_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exited_ = true;
    status_ = -1;
  }

  std::string Stderr() const {
    std::ifstream in(errFile_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // How often the standard error holds the text.
  int Count(const std::string& text) const {
    const std::string all = Stderr();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string errFile_;
};

}  // namespace qeltest
