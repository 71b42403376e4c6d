// Linked into every fuzz target: the same sanitizer options and rules as the player and the tests.
#include "foundation/SanitizerOptions.h"
