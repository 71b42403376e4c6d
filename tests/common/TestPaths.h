// Where the test data and the built player are. Every test source sees this header first (the
// build forces it in), so that these absolute paths, which differ between clones of the
// repository, are compiled into one file per test binary and the rest of the tests compile the
// same in every clone, and come from the compiler cache.
#pragma once

namespace qeltest {

const char* TestDataDir();
// Only in the binary of the player's tests.
const char* PlayerExe();

}  // namespace qeltest

#define QEL_TEST_DATA (::qeltest::TestDataDir())
#define QEL_PLAYER_EXE (::qeltest::PlayerExe())
