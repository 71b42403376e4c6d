// Show descriptions written in the tests' own few lines, and composite descriptions read back into
// one short line per item, so that tables of cases stay readable.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/IniTestSupport.h"
#include "media/kvCompositeClasses.h"

namespace qeltest {

// "object Name: Type", the lines, "end".
inline std::string Block(const std::string& name, const std::string& type, const std::string& lines) {
  return "object " + name + ": " + type + "\n" + lines + (lines.empty() || lines.back() == '\n' ? "" : "\n") + "end\n";
}

inline std::string Item(const std::string& lines) { return Block("Item", "TMusicItem", lines); }
inline std::string Track(const std::string& lines) { return Block("Track", "TMusicTrack", lines); }

// "name@timeline+duration" with "<begin" when the file is entered later, then every envelope as
// "{t:v,...}"; items joined by "; ". Empty for a text that is not a description.
inline std::string Describe(const qel::UString& text, int32_t* duration = nullptr) {
  auto params = qel::MakeRef<qel::TCompositeParams>();
  params->LoadFromName(text);
  if (duration) *duration = params->Duration;
  std::string out;
  for (const auto& item : params->Items) {
    if (!out.empty()) out += "; ";
    out += qel::UToUtf8(item->FileName) + "@" + std::to_string(item->TimeLine) + "+" + std::to_string(item->Duration);
    if (item->BeginTime) out += "<" + std::to_string(item->BeginTime);
    for (const auto& envelope : item->Envelopes->Params) {
      out += " {";
      for (size_t i = 0; i < envelope->Points.size(); ++i)
        out += (i ? "," : "") + std::to_string(envelope->Points[i]->Time) + ":" +
               std::to_string(envelope->Points[i]->Volume);
      out += "}";
    }
  }
  return out;
}

}  // namespace qeltest
