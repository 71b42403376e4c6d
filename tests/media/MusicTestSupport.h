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

#include <map>
#include <vector>

#include "package/kvFileAccessor.h"
#include "qelmix/ShowMusicRecorder.h"
#include "slides/kvQelSource.h"

namespace qeltest {

// A show source over a description written in the test, its files on the disk.
inline qel::Ref<qel::TQelSource> MakeShowSource(const std::string& description) {
  auto files = qel::MakeRef<qel::TRealFileSource>();
  auto accessor = qel::MakeRef<qel::TFileAccessor>(files.get());
  qel::Ref<qel::TIniFile> ini = ParseIni(description);
  return qel::MakeRef<qel::TQelSource>(accessor.get(), ini.get());
}

// A show description: "[Main]" with its lines, "[Times]" for slides ending at the given times,
// and a section per slide with the lines given for it, if any.
inline std::string ShowText(const std::string& main, std::vector<int> finishes,
                            const std::map<int, std::string>& slides = {}) {
  std::string out = "[Main]\n" + main + "[Times]\nopt_slidescount=" + std::to_string(finishes.size()) + "\n";
  for (size_t n = 1; n <= finishes.size(); ++n)
    out += "opt_synchpos" + std::to_string(n) + "=" + std::to_string(finishes[n - 1]) + "\n";
  for (size_t n = 1; n <= finishes.size(); ++n) {
    out += "[Slide" + std::to_string(n) + "]\n";
    if (auto at = slides.find(int(n)); at != slides.end()) out += at->second;
  }
  return out;
}

}  // namespace qeltest
