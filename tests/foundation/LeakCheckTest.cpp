// The leak check at exit is live in the test binaries: a child that leaks on purpose is reported,
// a block fontconfig hands us included (only fontconfig's own process-long allocations are
// passed over).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include <sys/wait.h>

#if defined(__SANITIZE_ADDRESS__)
#define QEL_LEAK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_LEAK_TEST_ASAN 1
#endif
#endif

namespace {

struct ChildRun {
  int Status = -1;
  std::string Output;
};

// This binary again, told by test_main.cpp's QEL_TEST_LEAK to leak what the value names.
ChildRun RunLeakingChild(const char* what) {
  ChildRun run;
  const std::string cmd = std::string("QEL_TEST_LEAK=") + what +
                          " ASAN_OPTIONS=detect_leaks=1 /proc/" + std::to_string(getpid()) + "/exe 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return run;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) run.Output.append(buf.data(), n);
  run.Status = pclose(p);
  return run;
}

}  // namespace

TEST(LeakCheck, AChildThatLeaksIsReported) {
#ifndef QEL_LEAK_TEST_ASAN
  GTEST_SKIP() << "the leak check comes with the address sanitizer";
#else
  struct Case {
    const char* what;
    const char* frame;  // a frame the report must name
  } cases[] = {{"new", "LeakOnPurpose"}, {"fontconfig", "FcPatternCreate"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildRun run = RunLeakingChild(c.what);
    ASSERT_TRUE(WIFEXITED(run.Status)) << run.Output;
    EXPECT_NE(WEXITSTATUS(run.Status), 0) << run.Output;
    EXPECT_NE(run.Output.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find(c.frame), std::string::npos) << run.Output;
  }
  // And a child that frees what it takes ends cleanly.
  const ChildRun clean = RunLeakingChild("none");
  ASSERT_TRUE(WIFEXITED(clean.Status)) << clean.Output;
  EXPECT_EQ(WEXITSTATUS(clean.Status), 0) << clean.Output;
#endif
}
