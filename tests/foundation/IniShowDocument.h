// A generated show description in ini text: sections Main, Tracks, slides, Effects, Times and
// FileMap, object blocks nested four deep, comments, blank lines, duplicate keys and every
// character in Windows-1252 as well, so one document can be saved in each of the encodings the
// reader takes. The lines are in the form the writer produces (two spaces of indent per object
// level), so a read document must write back the same lines.
#pragma once

#include <string>
#include <vector>

namespace qeltest {

inline std::vector<std::string> ShowDocumentLines(int slides) {
  std::vector<std::string> l;
  auto add = [&l](std::string s) { l.push_back(std::move(s)); };
  add("; Lumetrix show description");
  add("Version=7");
  add("");
  add("[Main]");
  add("Title=Sommerfest \xE2\x80\x93 Caf\xC3\xA9 & B\xC3\xBChne");
  add("Width=1920");
  add("Height=1080");
  add("Loop=1");
  add("Loop=0");
  add("Speed=1.5");
  add("Password=");
  add("");
  add("[Tracks]");
  add("; music under the show");
  add("Count=2");
  add("Track1=music\\F\xC3\xAAte.mp3");
  add("Track2=music\\Stra\xC3\x9F" "e \xE2\x82\xAC" "5.mp3");
  add("");
  add("[slides]");
  add("Count=" + std::to_string(slides));
  for (int i = 1; i <= slides; ++i) {
    std::string n = std::to_string(i);
    add("object Slide:" + n);
    add("  Duration=" + std::to_string(4000 + i % 7 * 250));
    add("  Name=Folie " + n + " \xE2\x80\x93 Gr\xC3\xBC\xC3\x9F" "e");
    add("  object Frame:main");
    add("    Left=" + std::to_string(i % 100));
    add("    Top=-" + std::to_string(i % 50));
    add("    object Box:inner");
    add("      ; the caption box");
    add("      Color=#FF88" + std::to_string(10 + i % 90));
    add("      Color=255,128,0");
    add("      object Text:caption");
    add("        Text=Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC" + n + " = gut");
    add("        Font=Arial,12,bold");
    add("        Scale=0.75");
    add("      end");
    add("    end");
    add("    object Image");
    add("      File=images\\photo" + n + ".jpg");
    add("    end");
    add("  end");
    add("end");
  }
  add("");
  add("[Effects]");
  add("object Fade:1");
  add("  Duration=800");
  add("end");
  add("object Push:left");
  add("  Duration=1200");
  add("  Direction=2");
  add("end");
  add("");
  add("[Times]");
  for (int i = 1; i <= slides; ++i) add("Slide" + std::to_string(i) + "=" + std::to_string((i - 1) * 5000));
  add("");
  add("[FileMap]");
  add("; packed name = original name");
  for (int i = 1; i <= slides; ++i)
    add("photo" + std::to_string(i) + ".jpg=C:\\Bilder\\Urlaub M\xC3\xA4rz\\IMG_" + std::to_string(1000 + i) + ".JPG");
  add("Last=end of map");
  return l;
}

// The lines joined with the four kinds of line break in turn (CR LF, LF, CR, LF CR). A blank
// line repeats the break before it, so that two breaks never merge into one; the last line has
// no break at all.
inline std::string JoinMixedBreaks(const std::vector<std::string>& lines) {
  static const char* const kBreaks[] = {"\r\n", "\n", "\r", "\n\r"};
  std::string text;
  size_t kind = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 == lines.size()) break;
    if (!lines[i].empty()) kind = (kind + 1) % 4;
    text += kBreaks[kind];
  }
  return text;
}

// What the writer gives for those lines: every line ends with CR LF.
inline std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace qeltest
