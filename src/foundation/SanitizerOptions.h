// The sanitizers' start options and the reports they are told to pass over, for every program of
// ours: the player, the tools, the test binaries and the fuzz targets. Included by each program's
// main file alone (the fuzz targets link fuzz/support/SanitizerDefaults.cpp): it defines the
// functions the runtimes ask for them.
//
// The leak check has no rules by name. The libraries we load are built without frame pointers, so
// the stack of a block they allocate ends inside the library and names none of its functions, nor
// the caller: a rule could only name the whole library, and would then hide what we leak through
// it (a pattern of fontconfig's, a GL object, a bus message). Instead, the two process-long starts
// that lose blocks on the way are passed over where we make them, on that thread, for that call
// alone (platform/os/leakcheck.h): fontconfig's configuration load (platform/gdi/gditext.cpp) and
// SDL's start, which opens the session bus (platform/win/win.cpp).
#pragma once

// The leak check at exit stops every thread and reads their memory, dynamic thread-local blocks
// included. The runtime of this compiler takes a dynamic block whose address ends in the size of
// an old C library's block header for one that has the header, and reads a made-up range from
// the words before it: the check then crashes, in whichever process happens to place a block
// there (the same process does so on every run, so a second run does not help). Without tracking
// those blocks the check reads only what each thread really has.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

// FFmpeg's decoder threads hand frames, their buffers and their side data to ours, and are parked
// before a flush, through atomics inside FFmpeg that ThreadSanitizer does not see (the libraries
// are not instrumented). A block one side allocated or wrote inside FFmpeg then reads as racing
// with the other side's free inside FFmpeg. The rules name those frames of FFmpeg's alone (the
// allocation, av_realloc's caller since it is a tail call, the frees), and our two frames that call
// the flush and the decoder's free: a race in our own code on the same memory names our frames on
// both sides.
extern "C" const char* __tsan_default_suppressions() {
  return "race:av_malloc\n"
         "race:av_frame_new_side_data_from_buf\n"
         "race:av_frame_unref\n"
         "race:av_buffer_unref\n"
         "race:FlushDecoderThreads\n"
         "race:FreeDecoderThreads\n";
}
