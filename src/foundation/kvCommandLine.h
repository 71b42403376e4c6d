// The command line: splitting a command-line text into tokens, filing the tokens as switches
// ("-name", kept in lower case) and their values, and the process-wide parsed command line.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvHashLists.h"
#include "foundation/kvStrings.h"

namespace qel {

// One token given after a switch.
class TCommandItem : public TRefObject {
  QEL_CLASS(TCommandItem, TRefObject)

  explicit TCommandItem(UStringView value) : Value(value) {}
  // The value as a 32-bit integer; def when it is not one.
  int32_t AsInteger(int32_t def) const;

  UString Value;
};

// One switch, keyed by its lower-case name; its entries are its values (TCommandItem, owned) in
// command-line order.
class TCommand : public TKeyItem {
  QEL_CLASS(TCommand, TKeyItem)

  using TKeyItem::TKeyItem;
  // Nil out of range.
  TCommandItem* GetItem(int32_t i) const { return static_cast<TCommandItem*>(Get(i)); }

 protected:
  void Dispose() override;
};

// The switches of one command line. Names compare exactly, so callers pass lower-case names.
class TCommandsStorage : public THashList {
  QEL_CLASS(TCommandsStorage, THashList)

  static constexpr int32_t kBucketCount = 251;

  explicit TCommandsStorage(int32_t bucketCount = kBucketCount) : THashList(bucketCount) {}

  TKeyItem* CreateKeyItem(THashItem* bucket, UStringView key) override;
  void KeyItemRemoved(TKeyItem* item) override;
  // Never creates one.
  TCommand* FindCommand(UStringView name);

  // Optional list of commands, held without references; emptied whenever a command comes or
  // goes, so it never points at a command that is gone. Nothing here fills it.
  TList* Cache = nullptr;

 protected:
  void Dispose() override;
};

// How a double quote may be written inside a token. Plain: every double quote toggles quoting
// and is dropped, backslashes are ordinary characters; the texts of shows and actions are read
// this way. BackslashEscapes: in addition, 2n backslashes before a double quote stand for n
// backslashes (the quote then toggles) and 2n + 1 for n backslashes and a literal quote, the
// rule JoinCommandLine quotes by.
enum class TQuoteRule { Plain, BackslashEscapes };

// Appends the tokens of the text to the list (nil: nothing appended). Characters up to 32 are
// blanks; blanks inside double quotes belong to the token; an unclosed quote runs to the end.
// Every token is appended, also one that is empty once its quotes are gone.
void SplitCommandLine(UStringView text, TStringList* list, TQuoteRule rule = TQuoteRule::Plain);
// Splits the text into the list and files its tokens into the storage: a token beginning with
// "-" makes the rest of it, lower-cased, the current switch (added even without values); every
// other non-empty token becomes a value of the current switch, which starts as the empty name.
void ParseCommandLine(UStringView text, TStringList* list, TCommandsStorage* storage,
                      TQuoteRule rule = TQuoteRule::Plain);

// One text that SplitCommandLine with BackslashEscapes splits back into exactly these arguments:
// an argument that is empty or holds a blank or a double quote is quoted by the Windows rules.
UString JoinCommandLine(std::span<const UString> args);

// ---- the process's command line ---------------------------------------------------------------
// Filled by the unit's start step before any other thread runs; read-only afterwards.

// The executable's full file name.
const UString& CmdLineExeName();
// The raw command line: the program arguments the program start recorded (the executable's
// name alone when none were), joined by JoinCommandLine.
const UString& CmdLine();
// Every token of CmdLine, token 0 being the program as it was started.
TStringList* CmdLineParams();
TCommandsStorage* CmdLineCommands();

void CommandLineInit();
void CommandLineDone();

}  // namespace qel
