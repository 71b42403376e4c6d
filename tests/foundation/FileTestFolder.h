// A private scratch folder per test, made and removed with the standard library so that the file
// code under test never cleans up after itself; and environment variables set for one test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "foundation/UString.h"
#include "platform/os/environment.h"

namespace qeltest {

namespace fs = std::filesystem;

class FileTestFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    Root = fs::temp_directory_path() / ("qel-files-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(Root);
  }

  void TearDown() override {
    std::error_code ec;
    // Permissions taken away by a test would stop the removal.
    fs::permissions(Root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(Root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(Root, ec);
  }

  // The path of a name inside the folder, as the system's text.
  qel::UString At(const std::string& relative) const { return qel::Utf8ToU((Root / relative).string()); }
  fs::path Native(const std::string& relative) const { return Root / relative; }

  void MakeFile(const std::string& relative, const std::string& content = "x") const {
    fs::create_directories((Root / relative).parent_path());
    std::ofstream(Root / relative, std::ios::binary) << content;
  }

  std::string ReadAll(const std::string& relative) const {
    std::ifstream in(Root / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path Root;
};

// Sets (or with nullopt removes) an environment variable and puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    std::string old;
    if (plat::GetEnv(name_, old)) old_ = old;
    if (value) plat::SetEnv(name_, *value);
    else plat::UnsetEnv(name_);
  }
  ~ScopedEnv() {
    if (old_) plat::SetEnv(name_, *old_);
    else plat::UnsetEnv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qeltest
