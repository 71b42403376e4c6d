/*
 * Feeds one table of action texts to both parsers: ParseActionWord must name the word, ParseAction
 * must fill the whole record. Words match in either letter case but must fit exactly, so a stray
 * space gives no action. Failed expectations don't stop the loop, and each prints its text.
 */
#include "slides/kvQelActions.h"

#include <gtest/gtest.h>

using namespace qel;

TEST(ObjectActions, EveryActionWordGivesItsRecord) {
  struct Case {
    const char16_t* Text;
    // Finer than Code: GoToFirstSlide is 5 and GoToSlide(3) is 6, yet both give kActGoToSlide.
    int32_t Kind;
    int32_t Code;
    // The number in GoToSlide's parentheses, or -1 when they hold no plain decimal, as with
    // "intro", "$1F" or nothing; 0 for other words.
    int32_t Param;
    // Loses only the outer quotes and keeps its case: "viewer "a b.txt"" retains the inner pair.
    const char16_t* Argument;
  } cases[] = {
      {u"exit", 1, kActExit, 0, u""},
      {u"NextSlide", 2, kActNextSlide, 0, u""},
      {u"nextslide", 2, kActNextSlide, 0, u""},
      {u"PrevSlide", 3, kActPrevSlide, 0, u""},
      {u"Help", 4, kActHelp, 0, u""},
      {u"GoToFirstSlide", 5, kActGoToSlide, 0, u""},
      {u"Pause", 7, kActPause, 0, u""},
      {u"Print", 11, kActPrint, 0, u""},
      {u"Stop", 14, kActStop, 0, u""},
      {u"CloseDialog", 17, kActCloseDialog, 0, u""},
      {u"SaveSlide", 18, kActSaveSlide, 0, u""},
      {u"ChangePrinter", 19, kActChangePrinter, 0, u""},
      {u"GoToSlide(3)", 6, kActGoToSlide, 3, u"3"},
      {u"GoToSlide(intro)", 6, kActGoToSlide, -1, u"intro"},
      {u"gotoslide($1F)", 6, kActGoToSlide, -1, u"$1F"},
      {u"GoToSlide()", 6, kActGoToSlide, -1, u""},
      {u"OpenWebSite(\"https://Example.COM/A,b\")", 8, kActOpenWebSite, 0, u"https://Example.COM/A,b"},
      {u"WriteEMail(\"Anna@Example.com\")", 9, kActWriteEmail, 0, u"Anna@Example.com"},
      {u"RunApp(\"viewer \"a b.txt\"\")", 10, kActRunApp, 0, u"viewer \"a b.txt\""},
      {u"RunAppAndExit(\"viewer\")", 12, kActRunAppAndExit, 0, u"viewer"},
      {u"RunPresentation(\"Part 2.qlshow\")", 13, kActRunShow, 0, u"Part 2.qlshow"},
      {u"RunPresentationAndReturn(\"Part 2.qlshow\")", 15, kActRunShowAndReturn, 0, u"Part 2.qlshow"},
      {u"OpenDialog(\"Credits\")", 16, kActOpenDialog, 0, u"Credits"},
      // Too short to hold the quotes and the parenthesis.
      {u"OpenDialog(\")", 16, kActOpenDialog, 0, u""},
      {u"runapp(", 10, kActRunApp, 0, u""},
      // Not words.
      {u"exit ", 0, kActNone, 0, u""},
      {u" exit", 0, kActNone, 0, u""},
      {u"", 0, kActNone, 0, u""},
      {u"next slide", 0, kActNone, 0, u""},
      {u"gotoslide 3", 0, kActNone, 0, u""},
  };
  for (const Case& c : cases) {
    TActionWord word = ParseActionWord(c.Text);
    EXPECT_EQ(word.Kind, c.Kind) << UToUtf8(c.Text);
    // Starts with junk so that a field ParseAction leaves unwritten fails the comparison, also for
    // texts that are no action.
    TQelActionInfo action{99, 99, u"left over"};
    ParseAction(action, c.Text);
    EXPECT_EQ(action, (TQelActionInfo{c.Code, c.Param, c.Argument})) << UToUtf8(c.Text);
  }
}
