// Everything the player hands to the system to run: web sites and e-mail addresses (opened with
// xdg-open), programs named by a show (started from an argument vector, never through a shell,
// after the prohibited-program check and the person's confirmation), and printing a file. UI
// thread only.
#pragma once

#include <functional>
#include <vector>

#include "foundation/UString.h"
#include "slides/kvQelInputMapping.h"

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
// every argument vector is confirmed. A program that cannot be started as named is tried once
// more as baseFolder/<its name> (when a folder is given), confirmed again since it is another
// program. An address that the show's timing opens is opened once per run: a repeating show
// would otherwise open it on every pass. True when everything the line names was started.
bool RunCommands(UStringView commandLine, UStringView baseFolder, TActionTrigger trigger = TActionTrigger::Person);
// A command line of the show: the base folder is the player's own (ExeDir), never the show's,
// which may be wherever the show was downloaded to.
bool RunCommandLine(UStringView commandLine, TActionTrigger trigger);
void RunCommandLineNoOwner(UStringView commandLine);
// Hands the file to the system's print command ("lp", without a shell) and waits until the
// command has taken it: true when it accepted the file. When the command cannot be started, a
// message says that printing is not available.
bool PrintFile(UStringView fileName);

// The confirmation's text: the program, then each argument on a line of its own (an empty one
// as ""), control characters written as \xNN and words longer than a line of the box cut into
// pieces, so that the person sees every character that will be passed. Empty when it is too long
// to read in a box: such a program is not offered. For a log line, cutWords false keeps words whole.
UString ProgramConfirmationText(const UString& program, const std::vector<UString>& args, bool cutWords = true);

// ---- the hooks the player wires and tests replace ------------------------------------------
// Starts argv without a shell; false when the program could not be started.
using TProgramStarter = std::function<bool(const std::vector<UString>& argv)>;
// Asks the person whether program may run with these arguments; false refuses. Asked once per
// argument vector per run: the same program with other arguments asks again. Without a
// confirmer no program runs.
using TProgramConfirmer = std::function<bool(const UString& program, const std::vector<UString>& args)>;
// Shows a message (text, caption) with one OK button.
using TRunMessage = std::function<void(const UString& text, const UString& caption)>;

// Each setter returns the hook it replaces; an empty function restores the default (the
// system's process start, no confirmer, a log line).
TProgramStarter SetProgramStarter(TProgramStarter starter);
TProgramConfirmer SetProgramConfirmer(TProgramConfirmer confirmer);
TRunMessage SetRunMessage(TRunMessage message);
// Forgets the argument vectors confirmed and the addresses the show's timing opened (a new run).
void ForgetRunMemory();

}  // namespace qel
