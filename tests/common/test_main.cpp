// Every test binary runs the units' start steps first, as the player does.
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/SanitizerOptions.h"
#include "foundation/SysObj.h"
#include "foundation/Units.h"

// The session bus library and Mesa's software driver keep allocations for the life of the process
// once SDL's X11 driver and a GL window have used them; they are not ours to free (see XvfbServer.h
// for why the libraries stay loaded). fontconfig keeps its configuration the same way.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:swrast_dri.so\nleak:libfontconfig.so\n";
}

// The LLVM that Mesa's software driver compiles shaders with takes its locks in an order that
// ThreadSanitizer reads as a cycle. Races inside the driver are not hidden: with its rasterizer
// threads off (below) every driver call runs on the calling thread, so a race seen there is two
// of our threads inside the device at once. FFmpeg's decoder threads hand frames over through
// reference counts of their own, which ThreadSanitizer does not see.
extern "C" const char* __tsan_default_suppressions() {
  return "deadlock:libLLVM\nrace:libavutil.so\nrace:libavcodec.so\n";
}

#if defined(__SANITIZE_THREAD__)
#define QEL_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QEL_TEST_TSAN 1
#endif
#endif

int main(int argc, char** argv) {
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
