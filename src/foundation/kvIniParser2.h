// The ini text format: decoding a stream into UTF-8 with byte-order-mark detection, the line
// scanner and the builder of the document tree.
#pragma once

#include <cstdint>

#include "foundation/kvByteString.h"
#include "foundation/kvStream.h"

namespace qel {

class TIniList;
class TIniFile;
class TTextWriter;

// A larger stream is not read.
constexpr int64_t kMaxIniTextSize = 134'217'727;
// Object blocks nest this deep at most; a deeper block is kept as text lines (its header and its
// end line), so a hostile text cannot drive the recursive tree operations out of stack.
constexpr int32_t kMaxIniObjectDepth = 100;

// Results of DecodeTextWithBom.
constexpr int kIniDecodeFailed = 0;
constexpr int kIniDecodedCodePage = 1;
constexpr int kIniDecodedUtf16 = 2;
constexpr int kIniDecodedUtf8 = 3;

// Line kinds of ParseIniLine.
constexpr int kIniTextLine = 0;
constexpr int kIniKeyLine = 1;
constexpr int kIniSectionHeader = 2;
constexpr int kIniObjectHeader = 3;
constexpr int kIniEndLine = 4;

// How a line ended (LineBreak).
constexpr int kIniBreakEnd = 0;
constexpr int kIniBreakCrLf = 1;
constexpr int kIniBreakLfCr = 2;
constexpr int kIniBreakCr = 3;
constexpr int kIniBreakLf = 4;

// The scanner over one text. Spans are byte offsets into Text; a length of 0 is empty.
struct TIniParseState {
  int32_t NameStart = 0;
  int32_t NameLength = 0;
  int32_t ValueStart = 0;
  int32_t ValueLength = 0;
  TByteString Text;
  int32_t Position = 0;
  int32_t TextEnd = 0;
  int32_t LineStart = 0;
  int32_t Indent = 0;  // blank bytes before the line's first character
  int32_t LineBreak = kIniBreakEnd;

  // Scans text from its start.
  void Reset(TByteString text);
};

// The whole stream as UTF-8: after a UTF-8 mark the bytes as they are (a malformed sequence
// replaced by U+FFFD), after a UTF-16LE mark the converted units, otherwise the bytes converted
// from the code page (0: the ANSI code page). Answers one of the kIniDecoded results, or
// kIniDecodeFailed (empty text) for a stream over kMaxIniTextSize, of unknown size, or one that
// delivers fewer bytes than its size.
int DecodeTextWithBom(TByteString& text, TStream& stream, uint32_t codePage);
// DecodeTextWithBom in the ANSI code page; a stream handed over as a Ref goes afterwards.
bool DecodeStreamText(RefOrBorrow<TStream> stream, TByteString& text);

// Scans the line at Position, fills the spans and LineBreak, moves Position to the next line and
// answers the line's kind.
int ParseIniLine(TIniParseState& state);
// Appends the lines from Position on to list. sectionOwner receives sections; without one (the
// text of a list being read back) a section header ends the build, as does an end line that
// closes no object. A section header met inside an unterminated object closes it.
void BuildIniTree(TIniList& list, TIniParseState& state, TIniFile* sectionOwner);

// The text the writer writes, as the state's text from its start.
void RenderWriterText(TIniParseState& state, TTextWriter& writer);
// Fills list with the contents of the written text: leading text lines are skipped, a first
// header is stepped over, an end line ends the text.
void ReadBackIniText(TIniList& list, TIniParseState& state);

}  // namespace qel
