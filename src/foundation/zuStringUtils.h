// Code-page conversion of UTF-16 text, upper- and lower-case copies for display, and the plain
// comparison of texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/UString.h"
#include "foundation/kvUTF8.h"

namespace qel {

// ---- code pages ---------------------------------------------------------------------------------
// Windows code page numbers: 0 is the ANSI code page, 1 the OEM code page (437), 65001 UTF-8.

constexpr uint32_t CP_ACP = 0;
constexpr uint32_t CP_OEMCP = 1;
constexpr uint32_t CP_UTF8 = 65001;

// Windows-1252 unless set otherwise. Set it before other threads convert.
uint32_t AnsiCodePage();
void SetAnsiCodePage(uint32_t codePage);

// These never raise: a failure (an unknown code page included) gives an empty result. Bytes that
// are invalid in the code page become U+FFFD; characters it cannot hold become "?".

// Bytes [start, start + count) of buffer (start from 0, clamped).
UString MultiByteToUnicode(std::span<const uint8_t> buffer, int64_t start, int64_t count, uint32_t codePage);
TBytes UnicodeBufToMultiByte(std::span<const char16_t> units, uint32_t codePage);
// Units [start, start + count) of text (start from 1, clamped).
TBytes UnicodeToMultiByte(UStringView text, int64_t start, int64_t count, uint32_t codePage);

std::string UnicodeToAnsi(UStringView text);
std::string UnicodeToAnsiRange(UStringView text, int64_t start, int64_t count);
UString AnsiToUnicode(std::string_view s);
// Bytes [start, start + count), start counted from 1.
UString AnsiToUnicodeRange(std::string_view s, int64_t start, int64_t count);

// ---- case mapping -------------------------------------------------------------------------------

// ASCII tables built by the unit's start step: identity except a-z up (UpperTable) or A-Z down.
extern uint8_t UpperTable[128];
extern uint8_t LowerTable[128];

constexpr int kCaseUpper = 0;
constexpr int kCaseLower = 1;

// Units [start, start + count) (1-based, clamped) in upper (mode 0) or lower (mode 1) case: a
// leading ASCII run through the tables, the rest through the Unicode 6.1 simple case mapping,
// independent of any locale. Another mode is an assertion failure.
UString ChangeCaseRange(UStringView text, int64_t start, int64_t count, int mode);
UString UpperCaseStr(UStringView text);
UString UpperCaseLeft(UStringView text, int64_t count);
UString UpperCaseRange(UStringView text, int64_t start, int64_t count);
UString LowerCaseStr(UStringView text);
UString LowerCaseRange(UStringView text, int64_t start, int64_t count);

// ---- comparison ---------------------------------------------------------------------------------

// With ignoreCase the folded comparison of the whole texts; without, the first differing unit
// (as unsigned 16-bit values), else the lengths. Answers below 0, 0 or above 0.
int CompareStrings(UStringView a, UStringView b, bool ignoreCase);
// Units [startA, startA + count) of a against [startB, startB + count) of b (1-based, clamped).
int CompareUnits(UStringView a, UStringView b, int64_t startA, int64_t startB, int64_t count);

void StringUtilsInit();
void StringUtilsDone();

}  // namespace qel
