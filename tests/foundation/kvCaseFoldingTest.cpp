/*
 * Compares the unit's simple case folding with a second one built at run time from the Unicode
 * data files. Reference loads those files once and every later use shares the result. The tests
 * then go from the stored run tables to the lookup pages built from them, and on to the comparison
 * and folding functions on top. Random texts finally check that the comparisons and the folding
 * agree with each other and with the reference. The lookup pages are global, so the test that
 * releases them has to build them again.
 */
#include "foundation/kvCaseFolding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "foundation/RandomText.h"
#include "foundation/zuExceptions.h"

using namespace qel;

namespace {

// The simple folding read straight from the character database, as an independent reference:
// statuses C and S of characters assigned by Unicode 6.1.
class ReferenceFolding {
 public:
  // The age file must be read first, because the folding handler consults the assigned flags it
  // sets.
  ReferenceFolding() {
    std::vector<bool> assigned(kMaxCodePoint + 1);
    ForEachLine("DerivedAge.txt", [&](const std::vector<std::string>& f) {
      // The first field is either one code point or a range such as 0041..005A. Without dots, the
      // range ends where it starts.
      auto dots = f[0].find("..");
      char32_t lo = std::stoul(f[0].substr(0, dots), nullptr, 16);
      char32_t hi = dots == std::string::npos ? lo : std::stoul(f[0].substr(dots + 2), nullptr, 16);
      // stoi stops at the point, so "6.1" gives major 6, and the text after the point gives minor
      // 1.
      int major = std::stoi(f[1]), minor = std::stoi(f[1].substr(f[1].find('.') + 1));
      if (major < 6 || (major == 6 && minor <= 1))
        for (char32_t c = lo; c <= hi; ++c) assigned[c] = true;
    });
    ForEachLine("CaseFolding.txt", [&](const std::vector<std::string>& f) {
      char32_t cp = std::stoul(f[0], nullptr, 16);
      // Full (F) and Turkic (T) mappings are skipped, as simple folding maps one code point to
      // exactly one. The bound keeps the index inside assigned.
      if ((f[1] == "C" || f[1] == "S") && cp <= kMaxCodePoint && assigned[cp]) {
        Map[cp] = std::stoul(f[2], nullptr, 16);
        ++(f[1] == "C" ? CountC : CountS);
      }
    });
  }

  // A code point without an entry folds to itself.
  char32_t Fold(char32_t cp) const {
    auto it = Map.find(cp);
    return it == Map.end() ? cp : it->second;
  }

  std::map<char32_t, char32_t> Map;
  int CountC = 0, CountS = 0;
  bool Loaded = false;

 private:
  // Calls handle with the trimmed fields of each data line, leaving out comments and lines with
  // fewer than two fields.
  template <class F>
  void ForEachLine(const char* name, F&& handle) {
    std::ifstream in(std::string("/usr/share/unicode/") + name);
    Loaded = in.good();
    std::string line;
    while (std::getline(in, line)) {
      // When there is no "#", find returns npos and substr keeps the whole line.
      line = line.substr(0, line.find('#'));
      std::vector<std::string> fields;
      std::stringstream ss(line);
      for (std::string f; std::getline(ss, f, ';');) {
        f.erase(0, f.find_first_not_of(' '));
        // For a field of blanks the erase above has already removed everything; find_last_not_of
        // then gives npos, and adding 1 wraps to 0, which is still a valid position.
        f.erase(f.find_last_not_of(' ') + 1);
        fields.push_back(f);
      }
      if (fields.size() >= 2 && !fields[0].empty()) handle(fields);
    }
  }
};

// The local static is built on first use, so the files are read only if a test needs them.
const ReferenceFolding& Reference() {
  static const ReferenceFolding ref;
  return ref;
}

// Fold-then-compare, written apart from the unit: code points of each side (pairs combined
// inside the range), folded through the reference, first difference wins.
int ReferenceCompare(UStringView a, UStringView b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca, cb;
    i += CodePointAt(a, i, ca);
    j += CodePointAt(b, j, cb);
    ca = Reference().Fold(ca);
    cb = Reference().Fold(cb);
    // Two sides that advance by different amounts, a pair against a single unit, have different
    // code points and leave here, so i and j stay in step.
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
  }
  // Running out of text counts as equal. Callers cut both sides to the same number of units and
  // judge the lengths themselves.
  return 0;
}

int CountMappings(std::span<const TCaseRun> runs) {
  int n = 0;
  // Count carries a sign as well as a size; only its size says how many code points the run maps.
  for (const TCaseRun& r : runs) n += r.Count < 0 ? -r.Count : r.Count;
  return n;
}

}  // namespace

TEST(CaseFolding, RunTablesHoldTheUnicode61SimpleFolding) {
  EXPECT_EQ(CaseFoldRunsC.size(), 218u);
  EXPECT_EQ(CountMappings(CaseFoldRunsC), 1027);
  EXPECT_EQ(CaseFoldRunsS.size(), 10u);
  EXPECT_EQ(CountMappings(CaseFoldRunsS), 28);
  EXPECT_EQ(CaseFoldRunsC[0].Step, 65);
  EXPECT_EQ(CaseFoldRunsC[1].Count, 25);
  // The folded form is the code point minus Delta: 7838 - 7615 = 223, which is U+1E9E folding to
  // U+00DF.
  EXPECT_EQ(CaseFoldRunsS[0].Step, 7838);
  EXPECT_EQ(CaseFoldRunsS[0].Delta, 7615);
  EXPECT_EQ(CaseFoldRunsS[0].Count, -1);
}

TEST(CaseFolding, PagesAgreeWithTheCharacterDatabaseForEveryCodePoint) {
  const ReferenceFolding& ref = Reference();
  // Without the files the reference map would be empty and fold every code point to itself, so the
  // comparison would mean nothing.
  ASSERT_TRUE(ref.Loaded) << "the unicode-data package is missing (tools/setup.sh installs it)";
  EXPECT_EQ(ref.CountC, 1027);
  EXPECT_EQ(ref.CountS, 28);
  int pages = 0;
  for (char32_t cp = 0; cp <= kMaxCodePoint; ++cp) {
    if (FoldCodePoint(cp) != ref.Fold(cp)) FAIL() << "U+" << std::hex << static_cast<uint32_t>(cp);
    // Each page covers 256 code points, so it is counted once, at its first. A null page means
    // nothing there folds.
    if ((cp & 0xFF) == 0 && CaseFoldPages.Pages[cp >> 8]) ++pages;
  }
  EXPECT_LT(pages, 64);
  EXPECT_EQ(FoldCodePoint(0x110000), 0x110000u);
}

TEST(CaseFolding, FoldedComparisonCases) {
  EXPECT_FALSE(SameTextFolded(u"Straße", u"STRASSE"));
  EXPECT_TRUE(SameTextFolded(u"ΣΊΣΥΦΟΣ", u"σίσυφος"));
  EXPECT_TRUE(SameTextFolded(u"\u1E9E", u"\u00DF"));
  EXPECT_FALSE(SameTextFolded(u"\u0130", u"i"));
  EXPECT_TRUE(SameTextFolded(u"\U00010400", u"\U00010428"));
  EXPECT_TRUE(SameTextFolded(u"", u""));
  EXPECT_FALSE(SameTextFolded(u"a", u"A "));
  // Three matching letters leave the length difference, 3 - 4 = -1. In the next case the start -7
  // clamps to 1 and the counts of 99 to what is left.
  EXPECT_EQ(CompareTextFolded(u"abc", u"ABCD", 1, 1, 3, 4), -1);
  EXPECT_EQ(CompareTextFolded(u"xabc", u"ABC", 2, -7, 99, 99), 0);
  EXPECT_EQ(CompareTextFolded(u"b", u"A", 1, 1, 1, 1), 1);
  EXPECT_EQ(CompareFoldedRange(u"xAy", u"xaz", 1, 2), 0);
  EXPECT_EQ(CompareFoldedRange(u"xAy", u"xaz", 1, 3), 'y' - 'z');
  // Takes a separate start for each side: "Ab" from position 3 against "aB" from position 1.
  EXPECT_EQ(CompareFoldedRanges(u"__Ab", u"aB", 3, 1, 2), 0);
}

// U+10400 is D801 DC00 and U+10428 is D801 DC28. A loop that skips the equal high halves and then
// folds the low halves alone would see a difference where there is none.
TEST(CaseFolding, PairsWithEqualHighHalvesCompareWhole) {
  // Deseret capital and small letters share their high surrogate.
  EXPECT_EQ(CompareFoldedRange(u"a\U00010400", u"a\U00010428", 1, 3), 0);
  // U+10401 folds to U+10429, one above U+10428.
  EXPECT_EQ(CompareFoldedRange(u"\U00010401", u"\U00010428", 1, 2), 1);
  // A pair against a lone high half: the code points differ.
  EXPECT_GT(CompareFoldedRange(u"\U00010400", UString({0xD801, u'x'}), 1, 2), 0);
  // A pair cut by the range is compared as its high half alone.
  EXPECT_EQ(CompareFoldedRange(u"\U00010400", u"\U00010428", 1, 1), 0);
}

TEST(CaseFolding, FoldBufferKeepsPairsWholeAndRangeWorksInPieces) {
  char16_t buf[4];
  int written = 0;
  // Room for two units takes "a" and leaves one, too little for the pair, so only one source unit
  // is consumed. The second call goes on from written instead of starting over.
  EXPECT_EQ(CaseFoldBuffer(u"A\U00010400", 1, 3, buf, written, 2), 1);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(CaseFoldBuffer(u"A\U00010400", 2, 2, buf, written, 4), 2);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(UStringView(buf, 3), u"a\U00010428");

  UString longText;
  // Each round adds three units, so round 342 starts at index 1023 and its pair covers 1023 and
  // 1024, across the first piece's border.
  for (int i = 0; i < 700; ++i) longText += u"\U00010400\u00C0";  // pairs straddle 1024-unit pieces
  UString expected;
  for (int i = 0; i < 700; ++i) expected += u"\U00010428\u00E0";
  EXPECT_EQ(CaseFoldRange(longText, 1, longText.size()), expected);
  EXPECT_EQ(CaseFoldRange(u"ABC", 0, 2), u"ab");
  EXPECT_EQ(CaseFoldRange(u"ABC", 5, 2), u"");
}

TEST(CaseFolding, UnitEndReleasesEveryPageAndStartBuildsThemAgain) {
  // The live object count is taken while the pages exist; its drop after the release is the number
  // of pages freed.
  size_t live = LiveObjectCount();
  CaseFoldingDone();
  EXPECT_EQ(CaseFoldPages.Head, nullptr);
  EXPECT_EQ(CaseFoldPages.Pages[0], nullptr);
  size_t pages = live - LiveObjectCount();
  EXPECT_GT(pages, 10u);
  // With the pages gone, folding leaves every code point as it is instead of failing.
  EXPECT_EQ(FoldCodePoint('A'), U'A');
  // Later tests in the same process rely on these pages, so they must be restored here.
  CaseFoldingInit();
  EXPECT_EQ(LiveObjectCount(), live);
  EXPECT_EQ(FoldCodePoint('A'), U'a');
}

// 100,000 random pairs of texts, the second mostly a re-cased copy of the first: the folded
// comparisons agree with fold-then-compare.
TEST(CaseFolding, RandomComparisonsAgreeWithFoldThenCompare) {
  const ReferenceFolding& ref = Reference();
  ASSERT_TRUE(ref.Loaded);
  std::multimap<char32_t, char32_t> cased;  // folded form -> every code point folding to it
  for (auto [from, to] : ref.Map) cased.emplace(to, from);

  std::mt19937 rng(7);
  for (int i = 0; i < 100000; ++i) {
    UString a = qeltest::RandomText(rng, 16);
    UString b;
    for (size_t k = 0; k < a.size();) {
      char32_t cp;
      k += CodePointAt(a, k, cp);
      // Finds every code point that shares this one's folded form. The folded form itself isn't
      // among them, as the map holds only characters that change.
      auto [lo, hi] = cased.equal_range(ref.Fold(cp));
      size_t choices = std::distance(lo, hi);
      if (choices && rng() % 2) cp = std::next(lo, rng() % choices)->second;
      qeltest::AppendCodePoint(b, cp);
    }
    // Overwriting a random unit can split a surrogate pair, which brings lone halves into the
    // comparison.
    if (rng() % 4 == 0 && !b.empty()) b[rng() % b.size()] = static_cast<char16_t>(rng());
    if (rng() % 8 == 0) b.resize(rng() % (b.size() + 1));

    size_t n = std::min(a.size(), b.size());
    // Both sides are cut at n units, possibly through a pair, just as the count passed below cuts
    // them.
    int expected = ReferenceCompare(UStringView(a).substr(0, n), UStringView(b).substr(0, n));
    ASSERT_EQ(CompareFoldedRange(a, b, 1, n), expected) << i;
    // The length in units matters only when the common part is equal, so a difference in the text
    // always wins.
    int whole = expected != 0 ? expected : static_cast<int>(a.size()) - static_cast<int>(b.size());
    ASSERT_EQ(CompareTextFolded(a, b, 1, 1, a.size(), b.size()), whole) << i;
    ASSERT_EQ(SameTextFolded(a, b), whole == 0) << i;
    // Equal folded texts and a zero comparison must go together in both directions, which ties the
    // folding functions to the comparing ones.
    ASSERT_EQ(CaseFoldRange(a, 1, a.size()) == CaseFoldRange(b, 1, b.size()), whole == 0) << i;
  }
}
