// Where a test keeps files it writes and reads back (inputs it makes, a helper program's answer):
// a folder of this process under the test run's temporary folder. The tests of one suite run as
// separate processes side by side, and a fixed name there would hand one test another's file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qeltest {

// The folder, made when missing, ending in "/"; it goes with the process.
inline std::string ProcessTempDir() {
  struct Folder {
    std::string path = testing::TempDir() + "qel-" + std::to_string(getpid()) + "/";
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static Folder folder;
  std::filesystem::create_directories(folder.path);
  return folder.path;
}

}  // namespace qeltest
