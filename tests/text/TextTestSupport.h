// Fonts and helpers the text tests share. The faces are the Debian packages' files that setup.sh
// installs; numbers the tests compare come from those files' own tables, read here.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/kvFontParams.h"
#include "text/winFontSubstitute.h"

namespace qel::texttest {

inline constexpr const char* kLiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

inline TFontParams Font(const char16_t* name, float size, uint8_t style = 0, bool transparent = true) {
  TFontParams f{};
  MakeFontParams(f, name, size, style, TFColor{0, 0, 0}, TFColor{255, 255, 255}, transparent);
  return f;
}

// The tables of a TrueType file that metrics come from.
struct FontTables {
  int Upem = 0, WinAscent = 0, WinDescent = 0, UnderlinePosition = 0, UnderlineThickness = 0;
  int StrikeoutSize = 0, StrikeoutPosition = 0;
};

inline FontTables ReadFontTables(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](size_t o) { return (uint8_t(d[o]) << 8) | uint8_t(d[o + 1]); };
  auto s16 = [&](size_t o) { return int(int16_t(uint16_t(u16(o)))); };
  auto u32 = [&](size_t o) { return uint32_t(u16(o)) << 16 | uint32_t(u16(o + 2)); };
  FontTables t;
  if (d.size() < 12) return t;
  for (size_t i = 0, n = size_t(u16(4)); i < n; ++i) {
    const size_t rec = 12 + 16 * i;
    const std::string tag = d.substr(rec, 4);
    const size_t off = u32(rec + 8);
    if (tag == "head") t.Upem = u16(off + 18);
    if (tag == "OS/2") {
      t.StrikeoutSize = s16(off + 26), t.StrikeoutPosition = s16(off + 28);
      t.WinAscent = u16(off + 74), t.WinDescent = u16(off + 76);
    }
    if (tag == "post") t.UnderlinePosition = s16(off + 8), t.UnderlineThickness = s16(off + 10);
  }
  return t;
}

struct ReportedRun {
  int32_t Position, Count;
  UString Face;
  float Size;
  bool Found;
};

// The runs the font fallback reports for a whole text; refuse, when set, refuses covered runs in
// that face.
inline std::vector<ReportedRun> SplitRuns(const UString& text, const TFontParams& font, const UString& refuse = {}) {
  std::vector<ReportedRun> runs;
  GetFontReplacer()->SplitIntoFontRuns(text, 1, int32_t(text.size()), font,
                                       [&](const UString&, int32_t pos, int32_t count, const TFontParams& f,
                                           bool found, bool& accept) {
                                         accept = !(found && f.Name == refuse);
                                         if (accept) runs.push_back({pos, count, f.Name, f.Size, found});
                                       });
  return runs;
}

}  // namespace qel::texttest
