// What the process was started with: environment variables, the program arguments and the
// user's locale, as the foundation library reads them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plat {

// The variable's value, UTF-8; none when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

// The program start records its argv here (UTF-8) before the units start; the command-line unit
// reads it. Empty until recorded.
void SetProgramArguments(int argc, const char* const* argv);
std::vector<std::string> ProgramArguments();

// The user's locale for messages and names: the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty, as the C library chooses; empty when none is.
std::string UserLocaleName();

// Day and month names of a locale, UTF-8, Sunday first. An entry the locale does not give stays
// empty.
struct LocaleDateNames {
  std::string ShortMonths[12];
  std::string LongMonths[12];
  std::string ShortDays[7];
  std::string LongDays[7];
};
// False (names untouched) when the locale is not installed.
bool ReadLocaleDateNames(const std::string& locale, LocaleDateNames& names);

}  // namespace plat
