// The session bus library keeps a buffer for the life of the process once SDL's X11 driver has
// asked it about the screen saver; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
