// The show's password prompt through a scripted box, and printing a slide through a stand-in
// print command first in PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/ProcessTempDir.h"
#include "foundation/IniTestSupport.h"
#include "imaging/SysBitmap.h"
#include "player/kvQelDialogUtils.h"
#include "player/kvRunCommands.h"

namespace {

using namespace qel;

// What the scripted box saw: the number of calls and the texts of the latest one.
struct Asked {
  int Times = 0;
  TPasswordBoxTexts Texts;
};

// The box answers typed (or cancels when typed is null); refusal messages are kept.
struct ScriptedPrompt {
  // Setting a hook hands back the one it replaces, which is kept for the destructor. Both lambdas
  // hold this, so they must not stay installed once the object is gone.
  explicit ScriptedPrompt(const char16_t* typed) {
    oldBox = SetPasswordBox([this, typed](const TPasswordBoxTexts& texts, UString& text) {
      ++asked.Times;
      asked.Texts = texts;
      if (!typed) return false;
      text = typed;
      return true;
    });
    oldMessage = SetAccessMessage([this](const UString& text, const UString&) { messages.push_back(text); });
  }
  ~ScriptedPrompt() {
    SetPasswordBox(std::move(oldBox));
    SetAccessMessage(std::move(oldMessage));
  }
  Asked asked;
  std::vector<UString> messages;
  TPasswordBox oldBox;
  TAccessMessage oldMessage;
};

// PasswordPrompt returns true for a refusal, CheckShowAccess true for permission. Only
// opt_usepass=1 asks at all; with it, a different case or a trailing space is refused. A show that
// demands a password but has none is refused with a message and without opening the box.
TEST(PasswordPrompt, TheShowsPasswordIsComparedExactlyAndAShowWithoutOneIsRefused) {
  struct {
    const char* main;
    const char16_t* typed;  // null: cancelled
    bool refused;
    int asked;
    bool message;
  } cases[] = {
      {"", u"x", false, 0, false},
      {"opt_usepass=2\nopt_pass=Secret\n", u"x", false, 0, false},
      {"opt_usepass=0\nopt_pass=Secret\n", u"x", false, 0, false},
      {"opt_usepass=1\nopt_pass=Secret Word\n", u"Secret Word", false, 1, false},
      {"opt_usepass=1\nopt_pass=Secret Word\n", u"secret word", true, 1, false},
      {"opt_usepass=1\nopt_pass=Secret Word\n", u"Secret Word ", true, 1, false},
      {"opt_usepass=1\nopt_pass=Secret Word\n", nullptr, true, 1, false},
      {"opt_usepass=1\n", u"", true, 0, true},
      {"opt_usepass=1\nopt_pass=\n", u"", true, 0, true},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so the counter and the messages start empty.
    ScriptedPrompt prompt(c.typed);
    Ref<TIniFile> show = qeltest::ParseIni(std::string("[Main]\n") + c.main);
    EXPECT_EQ(PasswordPrompt(show.get()), c.refused) << c.main;
    EXPECT_EQ(CheckShowAccess(show.get()), !c.refused) << c.main;
    // Both calls above ask on their own, so one expected box per check makes two in total.
    EXPECT_EQ(prompt.asked.Times, c.asked * 2) << c.main;
    EXPECT_EQ(!prompt.messages.empty(), c.message) << c.main;
    if (c.message) EXPECT_EQ(prompt.messages[0], kNoPasswordMessage);
  }
  EXPECT_FALSE(CheckShowAccess(nullptr));
}

TEST(PasswordPrompt, TheBoxShowsTheShowsTextsAndTheTypedTextIsNeverLogged) {
  ScriptedPrompt prompt(u"Typed Guess");
  qeltest::LogCapture log;
  Ref<TIniFile> show = qeltest::ParseIni(
      "[Main]\nopt_usepass=1\nopt_pass=Hidden Word\nopt_lng_password_label=Kennwort:\n"
      "opt_lng_password_caption=Geschützt\nopt_lng_button_ok=Gut\n");
  EXPECT_TRUE(PasswordPrompt(show.get()));
  EXPECT_EQ(prompt.asked.Texts.Label, u"Kennwort:");
  EXPECT_EQ(prompt.asked.Texts.Caption, u"Geschützt");
  EXPECT_EQ(prompt.asked.Texts.Ok, u"Gut");
  // The show sets no text for this button, so the default remains.
  EXPECT_EQ(prompt.asked.Texts.Cancel, u"Cancel");
  // Neither the guess nor the show's own password may turn up in a log line, even though the guess
  // was wrong.
  for (const UString& line : log.Lines) {
    EXPECT_EQ(line.find(u"Typed Guess"), UString::npos);
    EXPECT_EQ(line.find(u"Hidden Word"), UString::npos);
  }
  // Nobody to ask: refused, and said so.
  TPasswordBox none = SetPasswordBox(nullptr);
  // The message hook is still the scripted one, so the refusal for want of a box lands in
  // messages.
  EXPECT_TRUE(PasswordPrompt(show.get()));
  SetPasswordBox(std::move(none));
  ASSERT_FALSE(prompt.messages.empty());
  EXPECT_EQ(prompt.messages.back(), kNoPasswordBoxMessage);
}

// ---- printing -----------------------------------------------------------------------------------

// A print command that keeps a copy of the file it is given in Received, first in PATH.
class FakePrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(received);
    const std::string script = bin + "/lp";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it can be run.
    std::ofstream(script) << "#!/bin/sh\ncp \"$1\" \"" << received << "/\"\n";
    chmod(script.c_str(), 0755);
    // Copied at once, because setenv may invalidate the pointer from getenv, and a string must not
    // be built from null.
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The folder goes in front so that this lp is found first; the old path stays behind it
    // because the script needs cp.
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    oldMessage = SetRunMessage([this](const UString& text, const UString&) { messages.push_back(text); });
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    SetRunMessage(std::move(oldMessage));
  }
  // The order of the files is unspecified, so callers should not rely on it.
  std::vector<std::filesystem::path> Received() const {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(received)) files.push_back(e.path());
    return files;
  }
  static Ref<TImage> Slide(int32_t w, int32_t h) {
    Ref<TSysBitmap> b = CreateSysBitmap(w, h, pfA8R8G8B8);
    b->FillRect({0, 0, w, h}, 0xFF2080C0);
    return ImageFromBitmap(Ref<TBitmap>(std::move(b)), {});
  }

  std::string bin = qeltest::ProcessTempDir() + "fake_lp_bin";
  std::string received = qeltest::ProcessTempDir() + "fake_lp_received";
  std::string oldPath;
  TRunMessage oldMessage;
  std::vector<UString> messages;
};

TEST_F(FakePrinter, TheSlideReachesThePrintCommandAsABmpAndIsNotLeftBehind) {
  // SetUp creates the folder but does not empty it, and copies from an earlier run would upset the
  // count below. It must exist again before printing, as cp copies into it.
  std::filesystem::remove_all(received);
  std::filesystem::create_directories(received);
  ASSERT_TRUE(PrintSlideImage(Slide(64, 36).get()));
  // The same slide printed again must get a new name, or the second copy would overwrite the
  // first.
  ASSERT_TRUE(PrintSlideImage(Slide(64, 36).get()));
  const std::vector<std::filesystem::path> files = Received();
  ASSERT_EQ(files.size(), 2u);  // one folder, two names
  for (const auto& f : files) {
    EXPECT_EQ(f.extension(), ".bmp");
    // 32 hex digits, 4 hyphens and 2 braces make 38.
    EXPECT_EQ(f.stem().string().size(), 38u);  // a GUID in braces
    std::ifstream in(f, std::ios::binary);
    // Just enough of a BMP for its size: the width is at byte 18 and the height at 22, four bytes
    // each, so 22 + 4 = 26.
    char header[26];
    in.read(header, sizeof header);
    EXPECT_EQ(std::string(header, 2), "BM");
    int32_t w, h;
    std::memcpy(&w, header + 18, 4);
    std::memcpy(&h, header + 22, 4);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 36);
    // The copy has arrived and the original is already gone, so the file is removed only after the
    // command has read it.
    EXPECT_FALSE(std::filesystem::exists(UToUtf8(PrintFolder()) + f.filename().string()));
  }
  EXPECT_TRUE(std::filesystem::is_empty(UToUtf8(PrintFolder())));
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(PrintSlideImage(nullptr));
}

TEST_F(FakePrinter, WithoutAPrintCommandTheViewerIsToldPrintingIsNotAvailable) {
  // Replaces the whole path instead of adding to it, so a print command installed on the system is
  // not found either. TearDown puts the old path back.
  setenv("PATH", (testing::TempDir() + "no_such_bin").c_str(), 1);
  EXPECT_FALSE(PrintSlideImage(Slide(8, 8).get()));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(u"not available"), UString::npos);
  // A failed print must not leave its picture behind either.
  EXPECT_TRUE(std::filesystem::is_empty(UToUtf8(PrintFolder())));
}

}  // namespace
