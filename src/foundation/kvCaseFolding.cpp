/*
 * Turns run tables into pages of code-point mappings and uses the global table CaseFoldPages to
 * fold and compare UTF-16 text. CaseFoldingInit fills the table, creating a page when a run first
 * touches it, and the folding and comparing functions then only read it. Mapping goes through
 * MapBuffer in bounded pieces. The comparisons cut their ranges first and meet in CompareFolded,
 * which ignores any difference in length, so callers that care about length test it themselves.
 */
#include "foundation/kvCaseFolding.h"

#include <algorithm>
#include <iterator>

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvCaseFolding";

TCharPageTable CaseFoldPages;

TCharPage::TCharPage(TCharPageTable& table, char32_t cp) {
  if (cp > kMaxCodePoint) AssertFailed("", kUnitName, 239);
  PageIndex = static_cast<int32_t>(cp >> 8);
  PlaneBase = static_cast<int32_t>(cp & 0xFF0000);
  // The cast drops the plane: in page 0x104 the entry for U+10428 holds 0x0428, and Map adds
  // PlaneBase 0x10000 back.
  for (int i = 0; i < 256; ++i) Entries[i] = static_cast<uint16_t>(PageIndex * 256 + i);
  Next = table.Head;
  table.Head = this;
  table.Pages[PageIndex] = this;
}

// Each page releases the one created before it, so freeing the table's Head takes down the whole
// chain.
void TCharPage::Dispose() {
  TRefObject::Free(Next);
  Next = nullptr;
  inherited::Dispose();
}

void TCharPageTable::AddRuns(std::span<const TCaseRun> runs) {
  // The code runs on across all runs of one call, so their order matters. Runs {65, 32, 1} and {1,
  // 32, 25} would map A to Z onto a to z.
  char32_t code = 0;
  for (const TCaseRun& run : runs) {
    int n = run.Count < 0 ? -run.Count : run.Count;
    for (int k = 0; k < n; ++k) {
      code += run.Step;
      char32_t target = run.Count < 0 ? code - run.Delta : code + run.Delta;
      // A code beyond kMaxCodePoint must not index Pages; it goes to the TCharPage constructor
      // instead, which asserts on it.
      TCharPage* page = code <= kMaxCodePoint ? Pages[code >> 8] : nullptr;
      if (!page) page = new TCharPage(*this, code);
      page->Entries[code & 0xFF] = static_cast<uint16_t>(target);
    }
  }
}

void TCharPageTable::Clear() {
  TRefObject::Free(Head);
  Head = nullptr;
  // The slots only borrow pages owned through the Head chain. Once they are null, Map answers each
  // code point unchanged.
  std::fill(std::begin(Pages), std::end(Pages), nullptr);
}

size_t TCharPageTable::MapBuffer(UStringView range, std::span<char16_t> buffer, int& written, int limit) const {
  if (written < 0) return 0;
  size_t cap = std::min<size_t>(std::max(limit, 0), buffer.size());
  size_t out = written;
  size_t i = 0;
  while (i < range.size() && out < cap) {
    char32_t cp;
    size_t units = CodePointAt(range, i, cp);
    cp = Map(cp);
    if (cp > 0xFFFF) {
      if (cp > kMaxCodePoint) AssertFailed("Illegal char range for surrogates", kUnitName, 90);
      // Leaves i before the pair, so the returned count excludes it and a caller can resume there
      // with a fresh buffer.
      if (out + 2 > cap) break;
      buffer[out++] = HighSurrogateOf(cp);
      buffer[out++] = LowSurrogateOf(cp);
    } else {
      buffer[out++] = static_cast<char16_t>(cp);
    }
    i += units;
  }
  written = static_cast<int>(out);
  return i;
}

UString TCharPageTable::MapText(UStringView range) const {
  UString result;
  result.reserve(range.size());
  // Any size from 2 up lets each round place at least one code point, pair or not, so the loop
  // always moves forward.
  char16_t piece[1024];
  while (!range.empty()) {
    int written = 0;
    size_t used = MapBuffer(range, piece, written, 1024);
    result.append(piece, written);
    range.remove_prefix(used);
  }
  return result;
}

int CaseFoldBuffer(UStringView text, int64_t start, int64_t count, std::span<char16_t> buffer, int& written,
                   int limit) {
  return static_cast<int>(CaseFoldPages.MapBuffer(TextRange1(text, start, count), buffer, written, limit));
}

UString CaseFoldRange(UStringView text, int64_t start, int64_t count) {
  return CaseFoldPages.MapText(TextRange1(text, start, count));
}

namespace {

int CompareFolded(UStringView a, UStringView b) {
  size_t n = std::min(a.size(), b.size());
  // Skips the part that is equal unit for unit, so identical text never reaches the folding table.
  size_t i = std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin();
  if (i == n) return 0;
  // A pair is compared whole, also when its high halves were equal.
  if (i > 0 && IsHighSurrogate(a[i - 1])) --i;
  // Both sides end at the common length, so a pair cut by it is read as a lone half on either
  // side.
  a = a.substr(0, n);
  b = b.substr(0, n);
  while (i < n) {
    char32_t ca, cb;
    size_t ua = CodePointAt(a, i, ca);
    size_t ub = CodePointAt(b, i, cb);
    ca = FoldCodePoint(ca);
    cb = FoldCodePoint(cb);
    // The order is that of folded values: "B" against "a" gives 98 - 97 = 1, where the raw units
    // would give -31.
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    i += std::min(ua, ub);
  }
  return 0;
}

}  // namespace

int CompareFoldedRanges(UStringView a, UStringView b, int64_t startA, int64_t startB, int64_t count) {
  return CompareFolded(TextRange1(a, startA, count), TextRange1(b, startB, count));
}

int CompareFoldedRange(UStringView a, UStringView b, int64_t start, int64_t count) {
  return CompareFoldedRanges(a, b, start, start, count);
}

// Folding maps one code point to one in the same plane and so keeps the unit count; texts of
// different length can be refused without folding.
bool SameTextFolded(UStringView a, UStringView b) { return a.size() == b.size() && CompareFolded(a, b) == 0; }

int CompareTextFolded(UStringView a, UStringView b, int64_t startA, int64_t startB, int64_t countA,
                      int64_t countB) {
  UStringView ra = TextRange1(a, startA, countA);
  UStringView rb = TextRange1(b, startB, countB);
  size_t n = std::min(ra.size(), rb.size());
  int diff = CompareFolded(ra.substr(0, n), rb.substr(0, n));
  return diff != 0 ? diff : static_cast<int>(ra.size()) - static_cast<int>(rb.size());
}

// Both calls write into the same table, the second extending pages the first made. Until this has
// run, every code point maps to itself and the comparisons here are case-sensitive.
void CaseFoldingInit() {
  CaseFoldPages.AddRuns(CaseFoldRunsC);
  CaseFoldPages.AddRuns(CaseFoldRunsS);
}

// No other thread may still be folding, since the pages it reads are released here.
void CaseFoldingDone() { CaseFoldPages.Clear(); }

}  // namespace qel
