// Show packages made by the packer's writer, written into a scratch folder and read back through
// the player's reader: a generated show-data key, captured reader warnings, settings put back and
// a leak check after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PackageTestSupport.h"
#include "foundation/FileTestFolder.h"
#include "foundation/kvInflate.h"
#include "package/kvQelUnpack.h"
#include "foundation/kvStreamUtils.h"
#include "qelpack/ShowPackWriter.h"

namespace pkgtest {

inline std::string GeneratedShowKey(uint32_t seed) {
  std::mt19937 rng(seed);
  std::string key;
  for (size_t i = 0; i < qel::kShowKeyLength; ++i) key += "0123456789ABCDEF"[rng() % 16];
  return key;
}

inline Bytes TextBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reader warnings, kept while a ShowPackageTest runs.
struct CapturedLog {
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Capture(const qel::UString& line) {
    std::lock_guard guard(Lock());
    Lines().push_back(qel::UToUtf8(line));
  }
  static std::vector<std::string> Take() {
    std::lock_guard guard(Lock());
    return std::exchange(Lines(), {});
  }
};

// Overwrites the little-endian int64 that ends `fromEnd` bytes before the end of the bytes.
inline void PatchInt64(Bytes& bytes, size_t fromEnd, int64_t value) {
  size_t at = bytes.size() - fromEnd - 8;
  for (int i = 0; i < 8; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

class ShowPackageTest : public qeltest::FileTestFolder {
 protected:
  void SetUp() override {
    FileTestFolder::SetUp();
    live_ = qel::LiveObjectCount();
    CapturedLog::Take();
    qel::SetPackageLogHook(CapturedLog::Capture);
  }

  void TearDown() override {
    qel::SetPackageLogHook(nullptr);
    qel::SetPackDirectorySizeLimit(qel::kDefaultPackDirectoryLimit);
    qel::SetPackEntrySizeLimit(qel::kDefaultPackEntryLimit);
    EXPECT_EQ(qel::LiveObjectCount(), live_) << "an object leaked";
    FileTestFolder::TearDown();
  }

  // The package bytes as a file in the scratch folder.
  qel::UString WritePackage(const std::string& name, const Bytes& bytes) {
    MakeFile(name, std::string(bytes.begin(), bytes.end()));
    return At(name);
  }

  // The entry read whole through a stream of its own, as the file sources do.
  static Bytes ReadEntry(qel::TQelUnpack& unpack, qel::UStringView name) {
    int64_t pos = 0, size = 0;
    int32_t method = 0;
    if (!qel::LookupPackedEntry(&unpack, name, pos, size, method)) {
      ADD_FAILURE() << "no entry " << qel::UToUtf8(name);
      return {};
    }
    auto entry = qel::OpenPackedEntry(std::move(unpack.OpenFileStream()), pos, size, method, unpack.ShowKey());
    return ReadToEnd(*entry, {1000, 65536, 7});
  }

  static bool Found(const qel::TQelUnpack& unpack, qel::UStringView name) {
    int64_t pos = 0, size = 0;
    int32_t method = 0;
    return qel::LookupPackedEntry(&unpack, name, pos, size, method);
  }

  const std::string Key = GeneratedShowKey(31);
  qeltest::ScopedEnv KeySetting{qel::kShowKeyVariable, Key};

 private:
  size_t live_ = 0;
};

}  // namespace pkgtest
