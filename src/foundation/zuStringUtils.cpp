/*
 * Converts text between UTF-16 and Windows code pages, changes its case and compares it. The
 * public conversions cut out their range and pass it to DecodeCodePage or EncodeCodePage, which
 * settle the code page number and then use the UTF-8 routines or the platform's charset converter.
 * The case functions all end in ChangeCaseRange, which reads tables that StringUtilsInit must have
 * filled first. The ANSI code page is shared by all threads and read anew at each conversion that
 * asks for CP_ACP.
 */
#include "foundation/zuStringUtils.h"

#include <algorithm>
#include <atomic>

#include "foundation/kvCaseFolding.h"
#include "foundation/zuExceptions.h"
#include "platform/os/codepage.h"

namespace qel {

static constexpr const char* kUnitName = "zuStringUtils";

// ---- code pages ---------------------------------------------------------------------------------

static std::atomic<uint32_t> g_ansiCodePage{1252};

// Relaxed order is enough because the number stands alone: no other data is published through it.
uint32_t AnsiCodePage() { return g_ansiCodePage.load(std::memory_order_relaxed); }
void SetAnsiCodePage(uint32_t codePage) { g_ansiCodePage.store(codePage, std::memory_order_relaxed); }

namespace {

// CP_ACP and CP_OEMCP are placeholders, not real pages, so they are replaced before a charset name
// is built; CP_ACP would otherwise become "CP0".
uint32_t ResolveCodePage(uint32_t codePage) {
  if (codePage == CP_ACP) return AnsiCodePage();
  if (codePage == CP_OEMCP) return 437;
  return codePage;
}

// The iconv name of a Windows code page other than UTF-8.
std::string CharsetName(uint32_t codePage) {
  switch (codePage) {
    case 10000: return "MACINTOSH";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 50220: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    default: break;
  }
  // The ISO 8859 parts are numbered in sequence from 28591: 28605 - 28590 = 15 gives
  // "ISO-8859-15".
  if (codePage >= 28591 && codePage <= 28605) return "ISO-8859-" + std::to_string(codePage - 28590);
  return "CP" + std::to_string(codePage);
}

UString DecodeCodePage(std::span<const uint8_t> bytes, uint32_t codePage) {
  codePage = ResolveCodePage(codePage);
  // Empty input returns before the converter is called, so an empty result means either no input
  // or a failed conversion.
  if (bytes.empty()) return {};
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (codePage == CP_UTF8) return Utf8ToU(view);
  UString out;
  // A failed conversion may have left part of the text in out; clearing it keeps the result all or
  // nothing.
  if (!plat::CharsetToUtf16(CharsetName(codePage).c_str(), view, out)) out.clear();
  return out;
}

std::string EncodeCodePage(UStringView text, uint32_t codePage) {
  codePage = ResolveCodePage(codePage);
  if (text.empty()) return {};
  if (codePage == CP_UTF8) return UnicodeToUtf8(text);
  std::string out;
  if (!plat::Utf16ToCharset(CharsetName(codePage).c_str(), text, out)) out.clear();
  return out;
}

TBytes ToBytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

}  // namespace

UString MultiByteToUnicode(std::span<const uint8_t> buffer, int64_t start, int64_t count, uint32_t codePage) {
  // The range is clamped first because subspan has undefined behaviour when the offset or count
  // lies outside the buffer.
  ClampedRange r = ClampRange0(buffer.size(), start, count);
  return DecodeCodePage(buffer.subspan(r.Offset, r.Count), codePage);
}

TBytes UnicodeBufToMultiByte(std::span<const char16_t> units, uint32_t codePage) {
  return ToBytes(EncodeCodePage(UStringView(units.data(), units.size()), codePage));
}

TBytes UnicodeToMultiByte(UStringView text, int64_t start, int64_t count, uint32_t codePage) {
  return ToBytes(EncodeCodePage(TextRange1(text, start, count), codePage));
}

std::string UnicodeToAnsi(UStringView text) { return EncodeCodePage(text, CP_ACP); }

std::string UnicodeToAnsiRange(UStringView text, int64_t start, int64_t count) {
  return EncodeCodePage(TextRange1(text, start, count), CP_ACP);
}

UString AnsiToUnicode(std::string_view s) { return DecodeCodePage(AsBytes(s), CP_ACP); }

UString AnsiToUnicodeRange(std::string_view s, int64_t start, int64_t count) {
  ClampedRange r = ClampRange1(s.size(), start, count);
  return DecodeCodePage(AsBytes(s).subspan(r.Offset, r.Count), CP_ACP);
}

// ---- case mapping -------------------------------------------------------------------------------

uint8_t UpperTable[128];
// Both tables hold zeros until StringUtilsInit runs; before that each ASCII unit would be mapped
// to 0.
uint8_t LowerTable[128];

// The Unicode simple case mappings that stand in for the operating system's.
static TCharPageTable g_upperPages;
static TCharPageTable g_lowerPages;

UString ChangeCaseRange(UStringView text, int64_t start, int64_t count, int mode) {
  if (mode != kCaseUpper && mode != kCaseLower) AssertFailed("", kUnitName, 222);
  UStringView range = TextRange1(text, start, count);
  const uint8_t* ascii = mode == kCaseUpper ? UpperTable : LowerTable;
  UString out;
  out.reserve(range.size());
  size_t i = 0;
  // The quick loop ends at the first unit of 128 or more and does not resume. For "aéb" only "a"
  // goes through the ASCII table; "éb" goes to MapText, so the page tables decide the case of the
  // later ASCII letters.
  for (; i < range.size() && range[i] < 128; ++i) out.push_back(ascii[range[i]]);
  if (i < range.size()) out += (mode == kCaseUpper ? g_upperPages : g_lowerPages).MapText(range.substr(i));
  return out;
}

UString UpperCaseStr(UStringView text) { return ChangeCaseRange(text, 1, text.size(), kCaseUpper); }
UString UpperCaseLeft(UStringView text, int64_t count) { return ChangeCaseRange(text, 1, count, kCaseUpper); }
UString UpperCaseRange(UStringView text, int64_t start, int64_t count) {
  return ChangeCaseRange(text, start, count, kCaseUpper);
}
UString LowerCaseStr(UStringView text) { return ChangeCaseRange(text, 1, text.size(), kCaseLower); }
UString LowerCaseRange(UStringView text, int64_t start, int64_t count) {
  return ChangeCaseRange(text, start, count, kCaseLower);
}

// ---- comparison ---------------------------------------------------------------------------------

static int CompareUnitViews(UStringView a, UStringView b) {
  // Units are compared, not code points: a surrogate pair (units from 0xD800) sorts below U+FF21,
  // although its code point is higher. When one text begins with the other, the shorter is less:
  // "ab" against "abc" gives 2 - 3 = -1.
  size_t n = std::min(a.size(), b.size());
  auto [pa, pb] = std::mismatch(a.begin(), a.begin() + n, b.begin());
  if (pa != a.begin() + n) return static_cast<int>(*pa) - static_cast<int>(*pb);
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

int CompareStrings(UStringView a, UStringView b, bool ignoreCase) {
  if (ignoreCase) return CompareTextFolded(a, b, 1, 1, a.size(), b.size());
  return CompareUnitViews(a, b);
}

int CompareUnits(UStringView a, UStringView b, int64_t startA, int64_t startB, int64_t count) {
  // Each range is clamped to its own text, so one cut short compares as a shorter text: 4 units
  // from the start of "abc" and "abcd" give 3 - 4 = -1.
  return CompareUnitViews(TextRange1(a, startA, count), TextRange1(b, startB, count));
}

// ---- unit start and end -------------------------------------------------------------------------

void StringUtilsInit() {
  for (int c = 0; c < 128; ++c) {
    // Upper and lower ASCII letters lie 32 apart: 'a' is 97 and becomes 65, 'A'.
    UpperTable[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    LowerTable[c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  g_upperPages.AddRuns(UpperCaseRuns);
  g_lowerPages.AddRuns(LowerCaseRuns);
}

// Only the page tables are emptied; the ASCII tables keep their contents.
void StringUtilsDone() {
  g_upperPages.Clear();
  g_lowerPages.Clear();
}

}  // namespace qel
