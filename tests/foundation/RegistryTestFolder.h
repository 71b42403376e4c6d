// A test folder that also holds the registry stand-in's stores: the user's under config/, the
// machine's under machine/.
#pragma once

#include <memory>

#include "FileTestFolder.h"

namespace qeltest {

class RegistryTestFolder : public FileTestFolder {
 protected:
  void SetUp() override {
    FileTestFolder::SetUp();
    config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (Root / "config").string());
    machine_ = std::make_unique<ScopedEnv>("XDG_CONFIG_DIRS", (Root / "machine").string());
  }
  void TearDown() override {
    machine_.reset();
    config_.reset();
    FileTestFolder::TearDown();
  }

 private:
  std::unique_ptr<ScopedEnv> config_, machine_;
};

}  // namespace qeltest
