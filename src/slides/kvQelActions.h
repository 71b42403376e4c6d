// The action words of a slide object's "Action" key and the player action each one gives.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "slides/kvQelInputMapping.h"

namespace qel {

// The recognised word (kind 0 for none) and its argument, cut from the text as written.
struct TActionWord {
  int32_t Kind = 0;
  UString Argument;
};

// Whole words compare after lower-casing; words with an argument by their lower-cased prefix, the
// argument losing the closing parenthesis and, but for "gotoslide(", the quotes around it.
TActionWord ParseActionWord(UStringView text);
// The empty record for an unknown word.
void ParseAction(TQelActionInfo& action, UStringView text);

}  // namespace qel
