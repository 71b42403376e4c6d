// Other programs and shared libraries: starting a program from an argument vector (never through
// a shell), waiting for it, and loading libraries either from a file named by its full path or,
// through a separate entry point, as a system library by its bare name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// ---- programs ---------------------------------------------------------------------------------

using ProcessId = int64_t;

// Starts argv[0] with the arguments argv[1..], the caller's environment, current folder and
// standard streams; signals the caller ignores or blocks are back to their defaults in the new
// program. A name without "/" is looked up in PATH. False (code in LastError()) when the program
// cannot be started, also when the file exists but cannot be run.
bool SpawnProcess(const std::vector<std::string>& argv, ProcessId& pid);
// Blocks until the started process ends. Its exit code: the program's own, or 128 plus the number
// of the signal that ended it. False when pid is not a running child of this process.
bool WaitProcess(ProcessId pid, uint32_t& exitCode);
// Most bytes RunProcessOutput keeps of a program's standard output.
constexpr size_t kMaxProcessOutput = 16u << 20;
// Starts argv as SpawnProcess does, with its standard output going into output, reads until the
// program closes it and waits for the program to end. False (code in LastError()) when it cannot
// be started, or when it writes more than maxOutput bytes: the pipe is then closed, so a program
// that keeps writing ends on the broken pipe instead of blocking the caller.
bool RunProcessOutput(const std::vector<std::string>& argv, std::string& output, uint32_t& exitCode,
                      size_t maxOutput = kMaxProcessOutput);
// Gives up a started process without waiting; it is reaped in the background when it ends, so no
// finished process lingers.
void ReleaseProcess(ProcessId pid);

// ---- shared libraries ---------------------------------------------------------------------------

// Loads the library file at an absolute path, and nothing else: a relative name fails without
// any search. nullptr when it does not load.
void* OpenLibraryFile(const std::string& absolutePath);
// Loads a system library by its bare name ("libz.so.1") through the system's own search; a name
// with a "/" fails. nullptr when it does not load.
void* OpenSystemLibrary(const std::string& soname);
// Why the last load or lookup on this thread failed; empty when the system gave no reason.
std::string LibraryErrorText();
void CloseLibrary(void* handle);
// nullptr when the library has no such symbol.
void* LibrarySymbol(void* handle, const std::string& name);

}  // namespace plat
