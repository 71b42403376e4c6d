// Texts a show writes for the player to act on: object action words, the command lines of
// run-program actions, and command lines of other shows. Nothing is started: the launcher's starter
// only records, and it must never be handed an empty program, a split address, or a program the
// prohibited list refuses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzUnits.h"
#include "player/kvQelCommandLine.h"
#include "player/kvRunCommands.h"
#include "slides/kvQelActions.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UString text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);

  TQelActionInfo action;
  ParseAction(action, text);
  if (action.Code == kActNone && (action.Param != 0 || !action.Text.empty())) __builtin_trap();

  std::vector<std::vector<UString>> started;
  SetProgramStarter([&started](const std::vector<UString>& argv) {
    started.push_back(argv);
    return true;
  });
  SetProgramConfirmer([](const UString&, const std::vector<UString>&) { return true; });
  SetRunMessage([](const UString&, const UString&) {});
  RunCommands(text, u"/base");
  ForgetRunMemory();
  bool programs = false;
  for (const std::vector<UString>& argv : started) {
    if (argv.empty() || argv[0].empty()) __builtin_trap();
    if (argv[0] == u"xdg-open") {
      if (argv.size() != 2 || !IsWebAddress(argv[1])) __builtin_trap();
    } else {
      programs = true;
    }
  }
  if (programs && IsProhibitedCommand(text)) __builtin_trap();
  SetProgramStarter(nullptr);
  SetProgramConfirmer(nullptr);
  SetRunMessage(nullptr);

  const TPlayerOptions options = ReadPlayerOptions(ParsePlayerArgs(text), u"/opt/qelplayer", u"/shows/");
  if (options.ShowName.empty()) __builtin_trap();
  return 0;
}
