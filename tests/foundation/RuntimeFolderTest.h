// A scratch folder whose "run" subfolder stands in for the user's private runtime folder
// (XDG_RUNTIME_DIR), with a unit started afresh against it; and a probe that asks another
// process whether a file's lock is free.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "FileTestFolder.h"
#include "foundation/kvCommandLine.h"
#include "foundation/winExec.h"

namespace qeltest {

class RuntimeFolderTest : public FileTestFolder {
 protected:
  using UnitStep = void (*)();
  RuntimeFolderTest(UnitStep init, UnitStep done) : init_(init), done_(done) {}

  void SetUp() override {
    FileTestFolder::SetUp();
    std::filesystem::create_directory(Native("run"));
    std::filesystem::permissions(Native("run"), std::filesystem::perms::owner_all);
    runtime_.emplace("XDG_RUNTIME_DIR", Native("run").string());
    done_();
    init_();
  }
  void TearDown() override {
    done_();
    runtime_.reset();
    init_();
    FileTestFolder::TearDown();
  }

 private:
  UnitStep init_, done_;
  std::optional<ScopedEnv> runtime_;
};

constexpr const char* kFlockProgram = "/usr/bin/flock";
constexpr uint32_t kHeldExitCode = 3;

inline bool HaveFlockProgram() { return std::filesystem::exists(kFlockProgram); }

// True when another process holds the file's lock: util-linux's flock, started without a shell,
// tries the lock without waiting and says by its exit code.
inline bool HeldForOtherProcesses(const qel::UString& path) {
  std::vector<qel::UString> args = {qel::Utf8ToU(kFlockProgram), u"-n", u"-E", u"3", path, u"/bin/true"};
  uint32_t code = 99;
  EXPECT_TRUE(qel::RunProgram(qel::JoinCommandLine(args), true, qel::kShowDefault, &code));
  EXPECT_TRUE(code == 0 || code == kHeldExitCode) << code;
  return code == kHeldExitCode;
}

}  // namespace qeltest
