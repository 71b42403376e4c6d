// Text pictures are asked for by name, like picture files: a "Text: " key carries the text's
// parameters and lines, and a shorter "VectTxt2: " key names the text's outlines apart from
// scale and position. Keys travel with their letter case marked, so that names compared without
// regard to case stay distinct. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStrings.h"
#include "text/kvTextElement.h"

namespace qel {

struct TTextParams {
  UString FontName;
  uint8_t Style = 0;      // bit 0 bold, 1 italic, 2 underline, 3 strike-out
  uint8_t Alignment = 0;  // 0 left, 1 centre, 2 right
  int32_t LineSpacing = 0;
  uint32_t Color = 0;  // ARGB; not part of the key, pictures are coloured when drawn
  double Scale = 0;
  double ScaleRatio = 0;
  float OffsetX = 0, OffsetY = 0;
};

inline constexpr UStringView kTextImagePrefix = u"Text: ";
inline constexpr UStringView kVectorTextPrefix = u"VectTxt2: ";

// Lines are marked (MarkUpperCaseRuns) before they go into the key.
UString MakeTextImageKey(TStringList* lines, const TTextParams& params, bool perGlyph);
// An unmarked key; fields that do not convert keep the default values, fields missing from a
// short key leave params as they were. Lines are appended to the list.
void ParseTextImageKey(UStringView key, TStringList* lines, TTextParams& params, bool& perGlyph);
// "VectTxt2: " + font name + ":" + style words + ":" + quoted lines, copied from the key.
UString VectorTextKey(UStringView textImageKey);
void ParseVectorTextKey(UStringView key, TStringList* lines, TTextParams& params);

UString JoinTextLines(TStringList* lines);
// Strips one leading and one trailing double quote, then appends the lines cut at CR, LF, CR LF
// or LF CR.
void SplitTextLines(UStringView text, TStringList* lines);
uint8_t ParseStyleList(UStringView text);
inline UString BoolText(bool flag) { return flag ? u"1" : u"0"; }
inline bool IsOneText(UStringView text) { return text == u"1"; }

// Runs of upper-case letters go between "<" and ">", and literal "<" and ">" are doubled; a new
// list with every line marked.
Ref<TStringList> MarkUpperCaseRuns(TStringList* lines);
UString MarkUpperCaseRuns(UStringView line);
UString UnmarkCaseRuns(UStringView text);

}  // namespace qel
