// Splits and files arbitrary UTF-16 command lines under both quoting rules, and checks that
// joining the tokens gives a text that splits back into the same tokens.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/Units.h"
#include "foundation/kvCommandLine.h"

using namespace qel;

namespace {

std::vector<UString> Tokens(TStringList& list) {
  std::vector<UString> v;
  for (int32_t i = 0; i < list.GetCount(); ++i) v.push_back(list.GetString(i));
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitAllUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UString text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);

  for (TQuoteRule rule : {TQuoteRule::Plain, TQuoteRule::BackslashEscapes}) {
    auto list = MakeRef<TStringList>();
    auto storage = MakeRef<TCommandsStorage>();
    ParseCommandLine(text, list.get(), storage.get(), rule);

    std::vector<UString> tokens = Tokens(*list);
    auto again = MakeRef<TStringList>();
    SplitCommandLine(JoinCommandLine(tokens), again.get(), TQuoteRule::BackslashEscapes);
    if (Tokens(*again) != tokens) __builtin_trap();
  }
  return 0;
}
