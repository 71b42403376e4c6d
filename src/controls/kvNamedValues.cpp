/*
 * Scans the list in order and splits each item at its colons until a name matches.
 */
#include "controls/kvNamedValues.h"

namespace qel {

TByteString LookupNamedValue(const TCommaList& list, const TByteString& name) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    TCommaList parts;
    parts.Split(list.GetItem(i), ':');
    int32_t start = 0, length = 0;
    // Gives the name's place inside parts.Text, so it is compared without a copy.
    parts.GetItemRange(0, start, length);
    if (name.CompareRangeCI(parts.Text, start, length) == 0) return parts.GetItem(1);
  }
  return {};
}

}  // namespace qel
