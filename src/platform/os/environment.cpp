#include "platform/os/environment.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace plat {

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

static std::vector<std::string> g_arguments;

void SetProgramArguments(int argc, const char* const* argv) {
  g_arguments.clear();
  for (int i = 0; i < argc && argv && argv[i]; ++i) g_arguments.emplace_back(argv[i]);
}

std::vector<std::string> ProgramArguments() { return g_arguments; }

std::string UserLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = EnvironmentValue(name);
    if (value && !value->empty()) return *value;
  }
  return {};
}

namespace {

// The names are wanted in UTF-8 whatever character set the locale name asks for, so the set is
// replaced ("de_CH.ISO-8859-1@euro" is read as "de_CH.UTF-8@euro").
std::string Utf8LocaleName(const std::string& locale) {
  size_t at = locale.find('@');
  std::string base = locale.substr(0, at);
  std::string modifier = at == std::string::npos ? std::string() : locale.substr(at);
  base = base.substr(0, base.find('.'));
  return base + ".UTF-8" + modifier;
}

// Where a language declines month names, the date formats take the genitive and the stand-alone
// (nominative) form is the alternative one; the date unit makes its own genitive from the
// nominative. Locales without an alternative form answer the plain names there.
#ifdef ALTMON_1
constexpr nl_item kLongMonth1 = ALTMON_1;
#else
constexpr nl_item kLongMonth1 = MON_1;
#endif

}  // namespace

bool ReadLocaleDateNames(const std::string& locale, LocaleDateNames& names) {
  if (locale.empty()) return false;
  locale_t loc = newlocale(LC_TIME_MASK, Utf8LocaleName(locale).c_str(), static_cast<locale_t>(0));
  if (!loc) return false;
  for (int m = 0; m < 12; ++m) {
    names.ShortMonths[m] = nl_langinfo_l(static_cast<nl_item>(ABMON_1 + m), loc);
    names.LongMonths[m] = nl_langinfo_l(static_cast<nl_item>(kLongMonth1 + m), loc);
  }
  for (int d = 0; d < 7; ++d) {
    names.ShortDays[d] = nl_langinfo_l(static_cast<nl_item>(ABDAY_1 + d), loc);
    names.LongDays[d] = nl_langinfo_l(static_cast<nl_item>(DAY_1 + d), loc);
  }
  freelocale(loc);
  return true;
}

}  // namespace plat
