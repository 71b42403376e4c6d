// The Unicode coverage of a font as 256-code-point pages, read once from the face's own
// character map. A page a font covers completely shares one full page object.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "imaging/kvFontParams.h"

namespace qel {

class TFontBitSet : public TRefObject {
  QEL_CLASS(TFontBitSet, TRefObject)
 public:
  virtual bool Contains(int32_t i) const { return (Bits[i >> 5] >> (i & 31)) & 1; }
  uint32_t Bits[8] = {};
};

class TFullBitSet : public TFontBitSet {
  QEL_CLASS(TFullBitSet, TFontBitSet)
 public:
  TFullBitSet() { std::fill(std::begin(Bits), std::end(Bits), ~0u); }
  bool Contains(int32_t) const override { return true; }
};

// The one shared full page, nil outside the units' life, as a reference of the caller's: a loader
// may be reading a face's coverage while the units end.
Ref<TFullBitSet> SharedFullBitSet();

// The code points a font covers. Filled by one thread, then only read.
class TFontUnicodeChars : public TRefObject {
  QEL_CLASS(TFontUnicodeChars, TRefObject)
 public:
  // Both ends included.
  void AddRange(uint32_t first, uint32_t last);
  void SetPageRange(uint32_t page, int32_t low, int32_t high);
  // Asked for every unit of every layout: inline, and reading the page's bits without its virtual
  // call, since the full page holds every bit set too.
  bool Contains(uint32_t cp) const {
    const uint32_t page = cp >> 8;
    return page < Pages.size() && Pages[page] && ((Pages[page]->Bits[(cp & 255) >> 5] >> (cp & 31)) & 1);
  }
  int32_t Capacity() const { return int32_t(Pages.size()); }

  std::vector<Ref<TFontBitSet>> Pages;
};

// The face's coverage through the text services: true when its ranges were read.
bool FontCoverage(const TFontParams& font, TFontUnicodeChars& set);

void DWTextUtilsInit();
void DWTextUtilsDone();

}  // namespace qel
