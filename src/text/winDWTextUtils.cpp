/*
 * Reads a font's character ranges and stores them as 256-bit pages. FontCoverage passes each range
 * to AddRange, which cuts it at page borders for SetPageRange; wholly covered pages share one
 * object, held from DWTextUtilsInit to DWTextUtilsDone.
 */
#include "text/winDWTextUtils.h"

#include "platform/gdi/gditext.h"
#include "text/winFontUtils.h"

namespace qel {

namespace {
// The largest code point that has a page.
constexpr uint32_t kLastCodePoint = 0x10FFFF;
}  // namespace

void TFontUnicodeChars::AddRange(uint32_t first, uint32_t last) {
  last = std::min(last, kLastCodePoint);
  if (first > last) return;
  // 0x1F0 to 0x310 gives page 1 bits 240-255, page 2 whole, page 3 bits 0-16.
  for (uint32_t p = first >> 8; p <= last >> 8; ++p)
    SetPageRange(p, p == first >> 8 ? int32_t(first & 255) : 0, p == last >> 8 ? int32_t(last & 255) : 255);
}

void TFontUnicodeChars::SetPageRange(uint32_t page, int32_t low, int32_t high) {
  if (page >= Pages.size()) {
    // Doubles until the page fits: page 9 in an empty set takes 4 to 16.
    size_t capacity = Pages.empty() ? 4 : Pages.size();
    while (capacity <= page) capacity *= 2;
    Pages.resize(capacity);
  }
  Ref<TFontBitSet>& slot = Pages[page];
  if (!slot) {
    if (low == 0 && high == 255)
      if (Ref<TFullBitSet> full = SharedFullBitSet()) {
        slot = std::move(full);
        return;
      }
    // Also reached for a whole page while the shared one is nil; the loop below then sets all its
    // bits.
    slot = MakeRef<TFontBitSet>();
  }
  // A full page is shared by every face that covers it, and has nothing to add.
  if (slot->Is<TFullBitSet>()) return;
  for (int32_t i = low; i <= high; ++i) slot->Bits[i >> 5] |= 1u << (i & 31);
}

bool FontCoverage(const TFontParams& font, TFontUnicodeChars& set) {
  TScreenFont s(font);
  uint32_t count = 0;
  // The first call, without a buffer, only asks for the count.
  plat::GetFontUnicodeRanges(s.DC(), 0, nullptr, count);
  std::vector<plat::UnicodeRange> ranges(count);
  if (!plat::GetFontUnicodeRanges(s.DC(), count, ranges.data(), count)) return false;
  for (const plat::UnicodeRange& r : ranges) set.AddRange(r.First, r.Last);
  return true;
}

namespace {
LockedRef<TFullBitSet> g_full;
}

Ref<TFullBitSet> SharedFullBitSet() { return g_full.Get(); }

void DWTextUtilsInit() {
  if (!g_full.Get()) g_full.Set(MakeRef<TFullBitSet>());
}

void DWTextUtilsDone() { g_full.Set(nullptr); }

}  // namespace qel
