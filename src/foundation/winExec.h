// Other processes: starting a program from a command line (and waiting for it), the commands to
// start at program end, the bare program name a command line would run, and whether another copy
// of this executable is already running.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/UString.h"

namespace qel {

// How a started program's window is shown. Programs here choose their own windows, so the mode
// is carried for callers but changes nothing.
constexpr uint8_t kShowDefault = 0;
constexpr uint8_t kShowHidden = 1;
constexpr uint8_t kShowMaximized = 2;
constexpr uint8_t kShowMinimized = 3;

// Longest command line the wide path accepts, in UTF-16 units.
constexpr size_t kMaxCommandLineLength = 32768;

// Splits a command line into the program and its arguments by the Windows rules: the program
// runs to the next blank, or when it begins with a double quote to the next one; the arguments
// follow the rules of backslashes before double quotes.
void CommandLineToArgs(UStringView commandLine, std::vector<UString>& args);
// Starts the command line as a new program, with no shell in between: the program is run directly
// with its arguments, looked up in PATH when its name holds no separator. True when it started;
// with wait, only after it has ended, and exitCode (when given) receives its exit code. Never
// raises: a command line that is empty, too long or does not start answers false.
bool RunProgram(const UString& commandLine, bool wait, uint8_t showMode, uint32_t* exitCode = nullptr);
// Commands started (no wait) one after another when the unit ends.
void AddExitCommand(const UString& commandLine);
// The lower-case name of the program a command line would run, without folder and extension;
// ">" for any command line that holds a ">".
UString ExtractCommandName(UStringView commandLine);

// "Instance_ID", the decimal hashes of the program's path, folder and file name, then the file
// name: the name every copy started from that path agrees on.
UString InstanceLockName(const UString& programPath);
// True when another process holds this executable's instance lock. The first copy took it when
// the units started and answers false; so does a later copy once the holder has ended.
bool IsAnotherInstanceRunning();

void ExecInit();
void ExecDone();

}  // namespace qel
