/*
 * Turns a command line into the player's start-up options and then installs the colour-management
 * choice among them. ParsePlayerArgs splits one text into raw tokens and switches; small lookup
 * helpers search either form, and ReadPlayerOptions combines them by a fixed precedence into a
 * TPlayerOptions. SetupColorManagement takes that result and writes colour settings shared by the
 * whole player. ResolveShowPath stands apart: it probes the disk to turn a show name into a file
 * to open.
 */
#include "player/kvQelCommandLine.h"

#include "foundation/kvCaseFolding.h"
#include "foundation/kvFileUtils.h"
#include "foundation/kvStringUtils.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuStringUtils.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvMonitorProfile.h"
#include "package/kvQelShowLocator.h"

namespace qel {

namespace {

// Sizes are compared first, so texts of different length are unequal without any folding.
bool SameNoCase(UStringView a, UStringView b) {
  return a.size() == b.size() && CaseFoldRange(a, 1, int64_t(a.size())) == CaseFoldRange(b, 1, int64_t(b.size()));
}

// The text after the last dot of the name's last path element; false when it has none.
bool ExtensionOf(UStringView name, UStringView& extension) {
  // A dot before the last slash belongs to a folder: "a.b/show" has its dot at 1 and its slash at
  // 3, so the name has no extension.
  const size_t slash = name.find_last_of(u"/\\");
  const size_t dot = name.rfind(u'.');
  if (dot == UStringView::npos || (slash != UStringView::npos && dot < slash)) return false;
  // "show." yields an empty extension and still true; it matches no list item, because NextToken
  // yields no empty tokens.
  extension = name.substr(dot + 1);
  return true;
}

// The switches whose next token is their value rather than a show's name.
bool TakesValue(UStringView token) {
  if (token.size() < 2 || token[0] != u'-') return false;
  const UString name = LowerCaseStr(token.substr(1));
  // Keep this list in step with the switches read through GetOptionValue. A value switch missing
  // here would have its value mistaken for the show's name by ShowParameterIndex.
  for (const char16_t* s : {u"slide", u"time", u"display", u"icc", u"filename", u"exename"})
    if (name == s) return true;
  return false;
}

std::vector<UString> ListItems(UStringView list) {
  std::vector<UString> items;
  size_t position = 0, start = 0, length = 0;
  while (NextToken(list, position, start, length)) items.emplace_back(list.substr(start, length));
  return items;
}

}  // namespace

TParsedCommandLine ParsePlayerArgs(UStringView commandLine) {
  TParsedCommandLine line{MakeRef<TStringList>(), MakeRef<TCommandsStorage>()};
  ParseCommandLine(commandLine, line.Params.get(), line.Commands.get());
  return line;
}

// The search starts at token 0, so the program's own token is compared as well.
bool HasParam(const TParsedCommandLine& line, UStringView text) {
  for (int32_t i = 0; i < line.Params->GetCount(); ++i)
    if (line.Params->GetString(i) == text) return true;
  return false;
}

bool HasOption(const TParsedCommandLine& line, UStringView name) {
  return line.Commands->FindCommand(LowerCaseStr(name)) != nullptr;
}

// False covers both an absent switch and one without an item at index. value is then left
// untouched, so callers can rely on what they put in it beforehand.
bool GetOptionValue(const TParsedCommandLine& line, UStringView name, int32_t index, UString& value) {
  TCommand* command = line.Commands->FindCommand(LowerCaseStr(name));
  if (!command) return false;
  TCommandItem* item = command->GetItem(index);
  if (!item) return false;
  value = item->Value;
  return true;
}

bool HasExtensionIn(UStringView name, UStringView list) { return ExtensionIndex(name, list) >= 0; }

UString NormalizeSlashes(UStringView path) {
  UString result(path);
  for (char16_t& c : result)
    if (c == u'\\') c = u'/';
  return result;
}

// With "qelav qlshow exe" and position 0 the first call gives start 0, length 5 and position 5;
// the second skips the blank and gives start 6, length 6 and position 12. When nothing is left,
// start and length keep their old values.
bool NextToken(UStringView text, size_t& position, size_t& start, size_t& length) {
  while (position < text.size() && text[position] < 33) ++position;
  if (position >= text.size()) return false;
  start = position;
  while (position < text.size() && text[position] > 32) ++position;
  length = position - start;
  return true;
}

std::vector<UString> SplitExtensions(UStringView list, UStringView prefix) {
  std::vector<UString> items = ListItems(list);
  for (UString& item : items) item = UString(prefix) + item;
  return items;
}

// "Show.EXE" against "qelav qlshow exe" gives 2. If the list holds an extension twice, the first
// place wins.
int32_t ExtensionIndex(UStringView name, UStringView list) {
  UStringView extension;
  if (!ExtensionOf(name, extension)) return -1;
  const std::vector<UString> items = ListItems(list);
  for (size_t i = 0; i < items.size(); ++i)
    if (SameNoCase(extension, items[i])) return static_cast<int32_t>(i);
  return -1;
}

// For {"player", "-slide", "3", "a.qelav"} the switch at 1 also consumes the "3" at 2, and the
// result is 3. In "-slide -cover a.qelav" nothing is consumed as a value, since the next token
// starts with "-", and the result is 3 again.
int32_t ShowParameterIndex(std::span<const UString> params) {
  for (size_t i = 1; i < params.size(); ++i) {
    const UString& param = params[i];
    if (param.empty()) continue;
    if (param[0] == u'-') {
      if (TakesValue(param) && i + 1 < params.size() && !params[i + 1].empty() && params[i + 1][0] != u'-') ++i;
      continue;
    }
    // The first token that is neither a switch nor a value ends the search either way, so a name
    // after "/s" is not considered.
    return param == u"/s" || param == u"/S" ? -1 : int32_t(i);
  }
  return -1;
}

// Token 0 is copied too, which keeps the returned index valid for line.Params.
int32_t ShowParameterIndex(const TParsedCommandLine& line) {
  std::vector<UString> params;
  for (int32_t i = 0; i < line.Params->GetCount(); ++i) params.push_back(line.Params->GetString(i));
  return ShowParameterIndex(params);
}

// Tokens are compared exactly, case included, and token 0 is skipped.
bool AsksForHelp(std::span<const UString> params) {
  for (size_t i = 1; i < params.size(); ++i)
    for (const char16_t* s : {u"--help", u"-help", u"-h", u"-?"})
      if (params[i] == s) return true;
  return false;
}

// The switches listed are the ones ReadPlayerOptions and AsksForHelp look for; change them
// together.
UString PlayerUsage() {
  return u"Usage: qelplayer [SHOW] [SWITCHES]\n"
         u"Plays a Lumetrix show: a show file (known by its content, whatever its name), a show\n"
         u"appended to the player itself (no SHOW), or an unpacked project (its folder or its\n"
         u"Project.qel).\n"
         u"\n"
         u"Switches:\n"
         u"  -slide N           start at slide N (from 1)\n"
         u"  -time MS           start at MS - 1 milliseconds of show time\n"
         u"  -display N         open the window on monitor N (from 1)\n"
         u"  -desktopalign      the window area is the whole desktop\n"
         u"  -cover             slides fill the window instead of fitting inside it\n"
         u"  -nomouse           the mouse does nothing\n"
         u"  -startup           Enter closes the player\n"
         u"  -log               log to the standard error\n"
         u"  -filelog           log to ~/.local/state/lumetrix/qelplayer.log\n"
         u"  -noicc             no colour management\n"
         u"  -icc [PROFILE]     colour-manage for auto (the monitor), sRGB, AdobeRGB, FunkyRGB or an\n"
         u"                     ICC profile file\n"
         u"  -filename FILE     play the unpacked project whose description FILE is\n"
         u"  -exename FILE      play the show file or player with a show FILE\n"
         u"  /s                 run as the screen saver (a show appended to a .scr player)\n"
         u"  -h, --help         print this text\n"
         u"\n"
         u"Keys (unless the show locks them):\n"
         u"  Esc                          leave\n"
         u"  Space, Pause, Ctrl+P         pause or play on\n"
         u"  Right, Down, Page Down       next slide\n"
         u"  Left, Up, Page Up            previous slide\n"
         u"  Home, End                    first, last slide\n"
         u"  F1                           help\n"
         u"  Alt+Enter                    full screen or window\n"
         u"Mouse: the wheel moves 0.7 s per step, Ctrl+wheel a slide; a double click toggles full\n"
         u"screen where the show allows it; clicks do what the show maps them to.\n";
}

// "-slide 3" gives 2 and "-time 1501" gives 1500 with isTime set. "slide" wins when both are
// present, even if its value is unusable. A bad "time" value gives 0 but still sets isTime.
int32_t GetStartPosition(const TParsedCommandLine& line, bool& isTime) {
  isTime = false;
  UString value;
  int32_t n = 0;
  if (HasOption(line, u"slide")) {
    GetOptionValue(line, u"slide", 0, value);
    return TryStrToDecimal32(value, n) && n >= 1 ? n - 1 : 0;
  }
  if (HasOption(line, u"time")) {
    isTime = true;
    GetOptionValue(line, u"time", 0, value);
    return TryStrToDecimal32(value, n) && n >= 1 ? n - 1 : 0;
  }
  return 0;
}

// May return a name that does not exist, so callers that need a file must test the result.
UString ResolveShowPath(UStringView name, UStringView alreadyOpened) {
  if (!alreadyOpened.empty() && name == alreadyOpened) return UString(name);
  for (const UString& extension : SplitExtensions(kShowExtensions, u".")) {
    // A name that already has this extension is tried as written, keeping its letter case. For
    // "a.exe" the candidates are "a.qelav", "a.qlshow" and then "a.exe" itself, so an existing
    // "a.qelav" is chosen first.
    UString candidate = SameNoCase(ExtractFileExtension(name), extension) ? UString(name)
                                                                          : ChangeFileExtension(name, extension);
    if (FileExists(candidate)) return candidate;
  }
  // "Demo" becomes "Demo.app", and the file looked for is
  // "Demo.app/Contents/Resources/slideshow.dat".
  UString bundle = SameNoCase(ExtractFileExtension(name), u".app") ? UString(name) : ChangeFileExtension(name, u".app");
  if (DirExists(bundle)) {
    UString data = JoinPath(JoinPath(JoinPath(bundle, u"Contents"), u"Resources"), u"slideshow.dat");
    if (FileExists(data)) return data;
  }
  return UString(name);
}

// The show comes from "filename", then "exename", then the first plain parameter, then the
// executable. A "filename" or "exename" switch without a value fails its lookup and passes the
// choice on to the next source.
TPlayerOptions ReadPlayerOptions(const TParsedCommandLine& line, UStringView exeName, UStringView startFolder) {
  TPlayerOptions o;
  UString value;
  if (GetOptionValue(line, u"filename", 0, value)) {
    o.StartedByFileName = true;
    o.ShowNamed = true;
  } else if (GetOptionValue(line, u"exename", 0, value)) {
    o.ShowNamed = true;
  } else if (const int32_t index = ShowParameterIndex(line); index >= 0) {
    value = line.Params->GetString(index);
    o.ShowNamed = true;
  } else {
    value = UString(exeName);
  }
  o.ShowName = CombinePath(startFolder, NormalizeSlashes(value), u'/');
  o.Start = GetStartPosition(line, o.IsTime);
  // A number is stored without a range check, so whoever uses Display must cope with a monitor
  // that is not there.
  if (GetOptionValue(line, u"display", 0, value) && !TryStrToDecimal32(value, o.Display)) o.Display = 0;
  o.DesktopAlign = HasOption(line, u"desktopalign");
  o.Cover = HasOption(line, u"cover");
  // These are matched as raw tokens, so they need exactly this spelling; "-NoMouse" does not
  // count.
  o.NoMouse = HasParam(line, u"-nomouse");
  o.StartupMode = HasParam(line, u"-startup");
  o.ScreenSaverParam = HasParam(line, u"/s") || HasParam(line, u"/S");
  o.FileLog = HasOption(line, u"filelog");
  // File logging wins when both log switches are given, so the two flags are not set together.
  o.Log = !o.FileLog && HasOption(line, u"log");
  // "noicc" wins over "icc" when both are given.
  if (HasOption(line, u"noicc")) {
    o.Icc = TIccChoice::Off;
  } else if (HasOption(line, u"icc")) {
    UString icc;
    GetOptionValue(line, u"icc", 0, icc);
    // A bare "-icc" leaves the text empty and means the monitor. The fixed names are tested before
    // the file case, so a profile file called just "sRGB" is taken as the built-in choice.
    if (icc.empty() || SameNoCase(icc, u"auto"))
      o.Icc = TIccChoice::Monitor;
    else if (SameNoCase(icc, u"sRGB"))
      o.Icc = TIccChoice::SRGB;
    else if (SameNoCase(icc, u"AdobeRGB"))
      o.Icc = TIccChoice::AdobeRGB;
    else if (SameNoCase(icc, u"FunkyRGB"))
      o.Icc = TIccChoice::FunkyRGB;
    else {
      // Unlike ShowName, this path is not combined with startFolder.
      o.Icc = TIccChoice::File;
      o.IccFile = NormalizeSlashes(icc);
    }
  }
  return o;
}

void SetupColorManagement(const TPlayerOptions& options) {
  UString monitor;
  // Done before the choice is looked at, so MonitorProfileName is set even with colour management
  // off or no choice made.
  GetMonitorProfileFileName(monitor, 0);
  MonitorProfileName = monitor;
  if (options.Icc == TIccChoice::Off) {
    ColorManagementOff = true;
    return;
  }
  Ref<TColorProfile> target;
  switch (options.Icc) {
    // Returning here, instead of breaking, leaves the override profile as it was. Off has been
    // dealt with above and is listed to complete the switch.
    case TIccChoice::Default:
    case TIccChoice::Off:
      return;
    case TIccChoice::Monitor:
      if (!monitor.empty()) target = LoadColorProfileFile(monitor);
      break;
    case TIccChoice::SRGB:
      target = Ref<TColorProfile>::Share(DefaultSRGBProfile());
      break;
    case TIccChoice::AdobeRGB:
      target = Ref<TColorProfile>::Share(AdobeRGBProfile());
      break;
    case TIccChoice::FunkyRGB:
      target = Ref<TColorProfile>::Share(FunkyRGBProfile());
      break;
    case TIccChoice::File:
      // A named file that is there but unreadable still asks for colour management: sRGB stands
      // in; a file that is not there asks for nothing.
      if (FileExists(options.IccFile) || DirExists(options.IccFile)) {
        target = LoadColorProfileFile(options.IccFile);
        if (!target) target = Ref<TColorProfile>::Share(DefaultSRGBProfile());
      }
      break;
  }
  // target is null here when the monitor has no profile name, when its profile fails to load, or
  // when the named file is absent; the null is passed on.
  SetOverrideOutputProfile(target.get());
}

}  // namespace qel
