// Every test binary runs the units' start steps first, as the player does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <dlfcn.h>

#include "foundation/SanitizerOptions.h"
#include "foundation/SysObj.h"
#include "foundation/Units.h"

#if defined(__SANITIZE_THREAD__)
#define QEL_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QEL_TEST_TSAN 1
#endif
#endif

namespace {

void* volatile g_leaked = nullptr;

// What the leak check's own test asks of a child: a block of ours lost, a pattern fontconfig made
// for us lost, or nothing lost ("none").
int __attribute__((noinline)) LeakOnPurpose(const char* what) {
  if (std::strcmp(what, "new") == 0) {
    g_leaked = new char[4096];
  } else if (std::strcmp(what, "fontconfig") == 0) {
    // Through dlsym: the tests include no fontconfig header.
    void* lib = dlopen("libfontconfig.so.1", RTLD_NOW);
    auto create = lib ? reinterpret_cast<void* (*)()>(dlsym(lib, "FcPatternCreate")) : nullptr;
    if (!create) return 2;
    g_leaked = create();
  } else if (std::strcmp(what, "none") == 0) {
    char* p = new char[4096];
    g_leaked = p;
    delete[] p;
  } else {
    return 2;
  }
  g_leaked = nullptr;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* leak = std::getenv("QEL_TEST_LEAK")) return LeakOnPurpose(leak);
  // No test needs a screen or a sound card unless it asks for one; run by ctest or by hand alike.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // The tests' files go under the build's own folder unless the caller names one: two builds (the
  // sanitizers' runs, two clones) testing at once would otherwise share /tmp's fixed names.
  if (!std::getenv("TEST_TMPDIR")) {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path tmp = exe.parent_path() / "test-tmp";
    if (!error) std::filesystem::create_directories(tmp, error);
    if (!error) setenv("TEST_TMPDIR", (tmp.string() + "/").c_str(), 0);
  }
#ifdef QEL_TEST_TSAN
  // The software driver's own rasterizer threads synchronise in code ThreadSanitizer does not see.
  setenv("LP_NUM_THREADS", "0", 0);
#endif
  testing::InitGoogleTest(&argc, argv);
  qel::InitAllUnits();
  // Tests leave objects behind on purpose (a failed release keeps its memory).
  qel::LeakReportOff = true;
  int rc = RUN_ALL_TESTS();
  qel::DoneAllUnits();
  return rc;
}
