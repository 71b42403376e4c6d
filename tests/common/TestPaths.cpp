/*
 * Turns the build's path macros into functions other sources can call.
 */
#include "common/TestPaths.h"

namespace qeltest {

const char* TestDataDir() { return QEL_TEST_DATA_DIR; }

#ifdef QEL_PLAYER_EXE_PATH
const char* PlayerExe() { return QEL_PLAYER_EXE_PATH; }
#endif

}  // namespace qeltest
