// The address sanitizer's start options of our programs and test binaries. Included by each
// program's main file alone: it defines the function the runtime asks for them.
#pragma once

// The leak check at exit stops every thread and reads their memory, dynamic thread-local blocks
// included. The runtime of this compiler takes a dynamic block whose address ends in the size of
// an old C library's block header for one that has the header, and reads a made-up range from
// the words before it: the check then crashes, in whichever process happens to place a block
// there (the same process does so on every run, so a second run does not help). Without tracking
// those blocks the check reads only what each thread really has.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
