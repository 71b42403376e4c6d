// Asks another process whether a file's lock is free: util-linux's flock, started without a shell,
// tries the lock without waiting.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "foundation/kvCommandLine.h"
#include "foundation/winExec.h"

namespace qeltest {

constexpr const char* kFlockProgram = "/usr/bin/flock";
constexpr uint32_t kHeldExitCode = 3;

inline bool HaveFlockProgram() { return std::filesystem::exists(kFlockProgram); }

// True when another process holds the file's lock; the probe's exit code says which.
inline bool HeldForOtherProcesses(const qel::UString& path) {
  std::vector<qel::UString> args = {qel::Utf8ToU(kFlockProgram), u"-n", u"-E", u"3", path, u"/bin/true"};
  uint32_t code = 99;
  EXPECT_TRUE(qel::RunProgram(qel::JoinCommandLine(args), true, qel::kShowDefault, &code));
  EXPECT_TRUE(code == 0 || code == kHeldExitCode) << code;
  return code == kHeldExitCode;
}

}  // namespace qeltest
