// Where a test leaves pictures for a person to look at: a folder under the test run's temporary
// folder (gtest's TempDir: TEST_TMPDIR or TMPDIR, else /tmp), so that parallel runs and other
// users never share a fixed path.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qeltest {

// The folder, made when missing, ending in "/".
inline std::string ReviewFolder(const std::string& name) {
  const std::string dir = testing::TempDir() + name + "/";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace qeltest
