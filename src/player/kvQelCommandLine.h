// What the player's command line asks for: the show to open and how (a show file or executable,
// or an unpacked project), where to start, the monitor, colour management, logging, and the
// start-up, mouse and screen-saver switches. UI thread, at start-up and when a command opens
// another show.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/UString.h"
#include "foundation/kvCommandLine.h"
#include "foundation/kvStrings.h"

namespace qel {

// The extensions a show file may have, in the order a name without one is tried.
constexpr char16_t kShowExtensions[] = u"qelav qlshow exe";

// One parsed command line: its raw tokens (token 0 the program) and its switches.
struct TParsedCommandLine {
  Ref<TStringList> Params;
  Ref<TCommandsStorage> Commands;
};
TParsedCommandLine ParsePlayerArgs(UStringView commandLine);

// A raw parameter equal to the text (case counts).
bool HasParam(const TParsedCommandLine& line, UStringView text);
// The value at index of the switch (name lower-cased); false when absent.
bool GetOptionValue(const TParsedCommandLine& line, UStringView name, int32_t index, UString& value);
bool HasOption(const TParsedCommandLine& line, UStringView name);
// The text after the name's last dot equals one of the blank-separated list, ignoring case.
bool HasExtensionIn(UStringView name, UStringView list);
// Every "\" becomes "/": the paths a show or a person writes either way, in this system's form.
UString NormalizeSlashes(UStringView path);
// After the previous token (from position), skips characters below 33 and takes the run of
// characters above 32; false when none is left. position is 0-based, advanced past the token.
bool NextToken(UStringView text, size_t& position, size_t& start, size_t& length);
// Each item of a blank-separated list with the prefix in front.
std::vector<UString> SplitExtensions(UStringView list, UStringView prefix);
// The 0-based place of the name's extension in a blank-separated list, ignoring case; -1 when
// the name has none or it is not listed.
int32_t ExtensionIndex(UStringView name, UStringView list);

// The place in the raw parameters (token 0 the program) of the one that names the show: the first
// that is no switch ("-...") and no value of a switch that takes one ("slide", "time", "display",
// "icc", "filename", "exename"), whatever its extension: a show file is known by its bytes, not
// by its name. -1 when there is none, or when it is "/s" or "/S": a screen saver the system
// starts plays its own show.
int32_t ShowParameterIndex(std::span<const UString> params);
int32_t ShowParameterIndex(const TParsedCommandLine& line);

// A parameter asks for the usage: "--help", "-help", "-h" or "-?".
bool AsksForHelp(std::span<const UString> params);
// What the player reads from its command line and its keys, for a person at a terminal.
UString PlayerUsage();

// The start position: with "slide" a slide index (n - 1 for n >= 1, else 0); otherwise with
// "time" a time in ms (n - 1, else 0) and isTime set; else 0.
int32_t GetStartPosition(const TParsedCommandLine& line, bool& isTime);

// The file to open for a show name: the name when it is the file already opened; else the first
// existing file of the name with the extensions "qelav", "qlshow", "exe" in turn; else the
// "Contents/Resources/slideshow.dat" of a ".app" folder; else the name.
UString ResolveShowPath(UStringView name, UStringView alreadyOpened = {});

// What colour management the command line asks for.
enum class TIccChoice { Default, Off, Monitor, SRGB, AdobeRGB, FunkyRGB, File };

struct TPlayerOptions {
  // The show: a package (show file or executable) unless StartedByFileName, when it is an
  // unpacked project's description file. Absolute.
  UString ShowName;
  bool StartedByFileName = false;
  // The command line names the show; otherwise the show is the one appended to the executable.
  bool ShowNamed = false;
  int32_t Start = 0;
  bool IsTime = false;
  // 1-based monitor; 0 when not given or not a number.
  int32_t Display = 0;
  bool DesktopAlign = false;
  bool Cover = false;
  bool NoMouse = false;
  bool StartupMode = false;
  bool ScreenSaverParam = false;
  bool FileLog = false;
  bool Log = false;
  TIccChoice Icc = TIccChoice::Default;
  UString IccFile;
};

// exeName: the executable's full name, the show when nothing else names one; startFolder: what a
// relative show name is taken against.
TPlayerOptions ReadPlayerOptions(const TParsedCommandLine& line, UStringView exeName, UStringView startFolder);

// Before a show opens: the monitor's profile becomes the one a show's automatic choice takes, and
// the command line's choice, when it makes one, overrides every show's.
void SetupColorManagement(const TPlayerOptions& options);

}  // namespace qel
