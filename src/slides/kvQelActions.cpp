/*
 * Turns the action text of a slide object into a word kind, a player action code and an argument.
 * ParseAction lets ParseActionWord recognise the word and cut out its argument, then looks up the
 * code by kind and fills the record. The two constant tables hold the whole vocabulary, so a new
 * word needs a row there with a kind of its own.
 */
#include "slides/kvQelActions.h"

#include "foundation/kvStringUtils.h"
#include "foundation/zuStringUtils.h"

namespace qel {

namespace {

struct WholeWord {
  const char16_t* Word;
  int32_t Kind;
  int32_t Code;
};

constexpr WholeWord kWholeWords[] = {
    {u"exit", 1, kActExit},           {u"nextslide", 2, kActNextSlide},   {u"prevslide", 3, kActPrevSlide},
    {u"help", 4, kActHelp},           {u"gotofirstslide", 5, kActGoToSlide}, {u"pause", 7, kActPause},
    {u"print", 11, kActPrint},        {u"stop", 14, kActStop},            {u"closedialog", 17, kActCloseDialog},
    {u"saveslide", 18, kActSaveSlide}, {u"changeprinter", 19, kActChangePrinter},
};

struct PrefixWord {
  const char16_t* Prefix;
  int32_t Kind;
  int32_t Code;
};

// Tried in this order, after the whole words; "runappandexit(" is not shadowed by "runapp(" since
// the parenthesis is part of each prefix.
constexpr PrefixWord kPrefixWords[] = {
    {u"gotoslide(", 6, kActGoToSlide},   {u"openwebsite(", 8, kActOpenWebSite},
    {u"writeemail(", 9, kActWriteEmail}, {u"runapp(", 10, kActRunApp},
    {u"runappandexit(", 12, kActRunAppAndExit}, {u"runpresentation(", 13, kActRunShow},
    {u"runpresentationandreturn(", 15, kActRunShowAndReturn}, {u"opendialog(", 16, kActOpenDialog},
};

constexpr int32_t kGoToSlideKind = 6;

// Kinds are unique across both tables, so the order of the two loops does not affect the result.
int32_t CodeOfKind(int32_t kind) {
  for (const WholeWord& w : kWholeWords)
    if (w.Kind == kind) return w.Code;
  for (const PrefixWord& w : kPrefixWords)
    if (w.Kind == kind) return w.Code;
  return kActNone;
}

}  // namespace

TActionWord ParseActionWord(UStringView text) {
  // Lower case serves the matching only; the argument is cut from text itself, so its capitals
  // survive.
  const UString lower = LowerCaseStr(text);
  for (const WholeWord& w : kWholeWords)
    if (lower == w.Word) return {w.Kind, {}};
  for (const PrefixWord& w : kPrefixWords) {
    const UStringView prefix(w.Prefix);
    if (UStringView(lower).substr(0, prefix.size()) != prefix) continue;
    // The closing parenthesis, and for quoted arguments the quotes around them.
    const size_t head = prefix.size() + (w.Kind == kGoToSlideKind ? 0 : 1);
    const size_t tail = w.Kind == kGoToSlideKind ? 1 : 2;
    // The argument stays empty when the text is too short for both cuts, which also keeps the
    // unsigned subtraction from wrapping. For gotoslide(12) head is 10 and tail 1, so 13 - 10 - 1
    // = 2 characters remain: 12.
    UString argument;
    if (text.size() >= head + tail) argument = UString(text.substr(head, text.size() - head - tail));
    return {w.Kind, std::move(argument)};
  }
  return {};
}

void ParseAction(TQelActionInfo& action, UStringView text) {
  TActionWord word = ParseActionWord(text);
  action = TQelActionInfo{};
  if (word.Kind == 0) return;
  action.Code = CodeOfKind(word.Kind);
  if (word.Kind == kGoToSlideKind) {
    // A slide number that does not parse reaches Param as -1, while Text still gets the argument
    // as written.
    int32_t number = -1;
    if (!TryStrToDecimal32(word.Argument, number)) number = -1;
    action.Param = number;
  }
  action.Text = std::move(word.Argument);
}

}  // namespace qel
