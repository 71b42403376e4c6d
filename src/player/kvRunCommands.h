// Everything the player hands to the system to run: web sites and e-mail addresses (opened with
// xdg-open), programs named by a show (started from an argument vector, never through a shell,
// after the prohibited-program check and the person's confirmation), and printing a file. UI
// thread only.
#pragma once

#include <functional>
#include <vector>

#include "foundation/UString.h"

namespace qel {

extern const char16_t kProhibitedCommandMessage[];

// The commands of a command line: one without a comma is one command; otherwise it is split at
// commas outside double quotes (the quotes stay) and each piece is trimmed of blanks.
std::vector<UString> SplitCommands(UStringView commandLine);
// False when the command's program name is one of the prohibited programs.
bool IsAllowedProgram(UStringView command);
// True (with the refusal shown) when any command of the line names a prohibited program.
bool IsProhibitedCommand(UStringView commandLine);
// The argument vector of one command: the program (its double quotes removed, "\" read as "/")
// and the parameters split at blanks outside double quotes.
std::vector<UString> CommandToArgs(UStringView command);
// "http://", "https://" and "mailto:" addresses, compared without regard to case.
bool IsWebAddress(UStringView text);

// Runs a command line: an address as one whole argument of xdg-open (never split at commas);
// otherwise each command as a program, none of them unless every command passes the check and
// every program is confirmed. A program that cannot be started as named is tried once more in
// baseFolder (when given).
void RunCommands(UStringView commandLine, UStringView baseFolder);
void RunCommandLineNoOwner(UStringView commandLine);
// Hands the file to the system's print command ("lp", without a shell) and waits until the
// command has taken it: true when it accepted the file. When the command cannot be started, a
// message says that printing is not available.
bool PrintFile(UStringView fileName);

// ---- the hooks the player wires and tests replace ------------------------------------------
// Starts argv without a shell; false when the program could not be started.
using TProgramStarter = std::function<bool(const std::vector<UString>& argv)>;
// Asks the person whether program may run with these arguments; false refuses. Asked once per
// program per run; without a confirmer no program runs.
using TProgramConfirmer = std::function<bool(const UString& program, const std::vector<UString>& args)>;
// Shows a message (text, caption) with one OK button.
using TRunMessage = std::function<void(const UString& text, const UString& caption)>;

// Each setter returns the hook it replaces; an empty function restores the default (the
// system's process start, no confirmer, a log line).
TProgramStarter SetProgramStarter(TProgramStarter starter);
TProgramConfirmer SetProgramConfirmer(TProgramConfirmer confirmer);
TRunMessage SetRunMessage(TRunMessage message);
// Forgets the programs confirmed so far (a new run).
void ForgetConfirmedPrograms();

}  // namespace qel
