// Test helper: what the localisation start steps set, saved and put back around a test.
#pragma once

#include <algorithm>
#include <cstdint>

#include "foundation/FileTestFolder.h"
#include "foundation/kvDateUtils.h"
#include "foundation/kvLanguageNames.h"
#include "foundation/kvLocal.h"

namespace qel {

class SavedLocaleState {
 public:
  SavedLocaleState() : hook_(TranslatorHook), language_(CurrentLanguage), id_(UserLanguageId) {
    Copy(ShortMonthNames, shortMonths_);
    Copy(LongMonthNames, longMonths_);
    Copy(ShortDayNames, shortDays_);
    Copy(LongDayNames, longDays_);
  }
  ~SavedLocaleState() {
    TranslatorHook = hook_;
    CurrentLanguage = language_;
    UserLanguageId = id_;
    Copy(shortMonths_, ShortMonthNames);
    Copy(longMonths_, LongMonthNames);
    Copy(shortDays_, ShortDayNames);
    Copy(longDays_, LongDayNames);
  }

 private:
  template <size_t N>
  static void Copy(const UString (&from)[N], UString (&to)[N]) {
    std::copy(std::begin(from), std::end(from), to);
  }

  TTranslatorHook hook_;
  UString language_;
  uint32_t id_;
  UString shortMonths_[12], longMonths_[12], shortDays_[7], longDays_[7];
};

// Sets the locale variables for one test (nil unsets one) and puts the old values back.
class LocaleEnvironment {
 public:
  LocaleEnvironment(const char* lcAll, const char* lcMessages, const char* lang)
      : all_("LC_ALL", Value(lcAll)), messages_("LC_MESSAGES", Value(lcMessages)), lang_("LANG", Value(lang)) {}

 private:
  static std::optional<std::string> Value(const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; }
  qeltest::ScopedEnv all_, messages_, lang_;
};

}  // namespace qel
