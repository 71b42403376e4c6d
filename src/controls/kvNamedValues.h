// Named values inside a separated list: items of the form "name:value", as the user property
// descriptors of the effect catalogue hold them.
#pragma once

#include "foundation/kvByteString.h"
#include "foundation/kvByteStringLists.h"

namespace qel {

// The value of the first item of list whose name (the text before its first ":") equals name
// case-insensitively; the text between that colon and the next one, so "e:1:2" gives "1". An
// item without a colon matches by its whole text and gives the empty value; no match gives the
// empty value too. The caller has already split list at its own separator.
TByteString LookupNamedValue(const TCommaList& list, const TByteString& name);

}  // namespace qel
