// Case-insensitive comparison of UTF-16 text: code points are compared after Unicode simple case
// folding (Unicode 6.1), never after upper-casing both sides. Also the page tables behind it,
// which the display case mapping of zuStringUtils shares.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/SysObj.h"
#include "foundation/UString.h"

namespace qel {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr int kCharPageCount = 4352;  // one page per 256 code points up to U+10FFFF

// One run of a mapping table: repeat |Count| times { code += Step; code maps to code + Delta, or
// to code - Delta when Count is negative }, on a running code point that starts at 0.
struct TCaseRun {
  uint16_t Step;
  uint16_t Delta;
  int8_t Count;
};

// The generated run tables (kvCaseTables.cpp, made by tools/gen_casefold.py).
extern const std::span<const TCaseRun> CaseFoldRunsC;  // simple folding, status C
extern const std::span<const TCaseRun> CaseFoldRunsS;  // simple folding, status S
extern const std::span<const TCaseRun> UpperCaseRuns;  // simple uppercase mapping
extern const std::span<const TCaseRun> LowerCaseRuns;  // simple lowercase mapping

struct TCharPageTable;

// The mapping of the 256 code points of one page. A mapping never leaves its plane, so an entry
// holds the low 16 bits of the target and PlaneBase adds the rest back.
class TCharPage : public TRefObject {
  QEL_CLASS(TCharPage, TRefObject)
 public:
  // Starts as the identity, at the head of the table's page list and in the table's slot for cp.
  TCharPage(TCharPageTable& table, char32_t cp);

  uint16_t Entries[256];
  TCharPage* Next = nullptr;  // the page created before this one; released with it
  int32_t PageIndex = 0;
  int32_t PlaneBase = 0;

 protected:
  void Dispose() override;
};

// A code-point mapping held as pages, nil where nothing maps. Built by a unit's start step and
// read afterwards from any thread without locks.
struct TCharPageTable {
  TCharPage* Pages[kCharPageCount] = {};
  TCharPage* Head = nullptr;

  void AddRuns(std::span<const TCaseRun> runs);
  // Releases every page.
  void Clear();

  char32_t Map(char32_t cp) const {
    if (cp > kMaxCodePoint) return cp;
    const TCharPage* page = Pages[cp >> 8];
    return page ? page->Entries[cp & 0xFF] + page->PlaneBase : cp;
  }
  // Maps the code points of range (pairs combined) into buffer from `written` while it stays
  // below min(limit, buffer size); a pair that does not fit stops the loop before it. Answers
  // the units consumed.
  size_t MapBuffer(UStringView range, std::span<char16_t> buffer, int& written, int limit) const;
  UString MapText(UStringView range) const;
};

extern TCharPageTable CaseFoldPages;

inline char32_t FoldCodePoint(char32_t cp) { return CaseFoldPages.Map(cp); }

// Folds units [start, start + count) (1-based, clamped) into buffer at `written`; see
// TCharPageTable::MapBuffer. Answers the units consumed.
int CaseFoldBuffer(UStringView text, int64_t start, int64_t count, std::span<char16_t> buffer, int& written,
                   int limit);
// The folded copy of units [start, start + count) (1-based, clamped): keys of folded lookups.
UString CaseFoldRange(UStringView text, int64_t start, int64_t count);

// Compare units [start, start + count) of a and b position by position, by folded code points.
// Answers first minus second at the first difference, 0 when equal.
int CompareFoldedRange(UStringView a, UStringView b, int64_t start, int64_t count);
int CompareFoldedRanges(UStringView a, UStringView b, int64_t startA, int64_t startB, int64_t count);

bool SameTextFolded(UStringView a, UStringView b);
// Starts below 1 count as 1, counts are cut to the units left. Over the shorter count; when that
// is equal, countA - countB.
int CompareTextFolded(UStringView a, UStringView b, int64_t startA, int64_t startB, int64_t countA,
                      int64_t countB);

void CaseFoldingInit();
void CaseFoldingDone();

}  // namespace qel
