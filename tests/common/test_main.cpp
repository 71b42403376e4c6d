// Every test binary runs the units' start steps first, as the player does.
#include <gtest/gtest.h>

#include "foundation/SysObj.h"
#include "foundation/Units.h"

// The session bus library and Mesa's software driver keep allocations for the life of the process
// once SDL's X11 driver and a GL window have used them; they are not ours to free (see XvfbServer.h
// for why the libraries stay loaded). fontconfig keeps its configuration the same way.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:swrast_dri.so\nleak:libfontconfig.so\n";
}

// Mesa's software rasteriser and the LLVM it compiles shaders with synchronise their threads in
// code ThreadSanitizer does not see, so their own locking shows as races or lock cycles there.
extern "C" const char* __tsan_default_suppressions() {
  return "race:swrast_dri.so\ndeadlock:libLLVM\n";
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qel::InitAllUnits();
  // Tests leave objects behind on purpose (a failed release keeps its memory).
  qel::LeakReportOff = true;
  int rc = RUN_ALL_TESTS();
  qel::DoneAllUnits();
  return rc;
}
