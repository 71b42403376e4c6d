/*
 * Packs a text's parameters and lines into a colon-separated key and reads them back.
 * MakeTextImageKey writes ten fields in a fixed order, ParseTextImageKey reads them by position,
 * and VectorTextKey picks three of them for the shorter key that ParseVectorTextKey reads. No
 * field table is shared, so a field added or moved must change in each of these functions. The
 * parsers do not undo case marks, so UnmarkCaseRuns has to run before them.
 */
#include "text/kvTextParams.h"

#include <vector>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvByteString.h"
#include "foundation/kvByteStringLists.h"
#include "foundation/kvStringUtils.h"
#include "foundation/zuStringUtils.h"
#include "text/kvTextProducer.h"
#include "text/winFontUtils.h"

namespace qel {

namespace {

// The fields after the prefix: each ends at the next ":", the last (the lines) runs to the end
// of the key, colons included, so a text may hold ":" but a font name may not.
std::vector<UStringView> SplitKeyFields(UStringView key, size_t prefixLength, size_t fieldCount) {
  std::vector<UStringView> fields;
  // Clamping keeps the searches below in range: a key no longer than the prefix yields one empty
  // field. The prefix itself is not compared. The returned views point into key, whose characters
  // must outlive them.
  size_t pos = std::min(prefixLength, key.size());
  while (fields.size() + 1 < fieldCount && pos <= key.size()) {
    // A ":" appended to the key ends the last field present.
    size_t colon = key.find(u':', pos);
    if (colon == UStringView::npos) colon = key.size();
    fields.push_back(key.substr(pos, colon - pos));
    // After the last field present pos is size + 1, which ends the loop and blocks the push below,
    // so missing fields are absent rather than empty.
    pos = colon + 1;
  }
  if (fields.size() + 1 == fieldCount && pos <= key.size()) fields.push_back(key.substr(pos));
  return fields;
}

double FloatFieldDef(UStringView field, double def) { return TByteString::FromUnicode(field).ToFloatDef(def); }

int32_t IntFieldDef(UStringView field, int32_t def) {
  int32_t value = def;
  return TryStrToDecimal32(field, value) ? value : def;
}

}  // namespace

UString JoinTextLines(TStringList* lines) {
  UString out = u"\"";
  const int32_t n = lines ? lines->GetCount() : 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) out += u"\r\n";
    out += lines->GetString(i);
  }
  return out + u"\"";
}

void SplitTextLines(UStringView text, TStringList* lines) {
  // A lone quote counts as text and stays, while a pair of quotes with nothing between them adds
  // no line.
  if (text.size() > 1) {
    if (text.front() == u'"') text.remove_prefix(1);
    if (!text.empty() && text.back() == u'"') text.remove_suffix(1);
  }
  if (text.empty() || !lines) return;
  // pos and length count within the byte string, so each line is converted back from there and not
  // cut out of text.
  const TByteString bytes = TByteString::FromUnicode(text);
  int32_t pos = 0, length = 0;
  if (!bytes.FirstLine(pos, length)) return;
  do lines->Add(bytes.ToUnicode(pos, length));
  while (bytes.NextLine(pos, length));
}

uint8_t ParseStyleList(UStringView text) {
  // A word's index here is its style bit, so the order is fixed: "Bold,Underline" gives 1 + 4 = 5.
  // The match is exact; unknown words, or a word with a space before it, set nothing.
  static constexpr UStringView kWords[] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  uint8_t style = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(u',', pos);
    if (end == UStringView::npos) end = text.size();
    for (int bit = 0; bit < 4; ++bit)
      if (text.substr(pos, end - pos) == kWords[bit]) style |= uint8_t(1 << bit);
    pos = end + 1;
  }
  return style;
}

// A letter is upper case when lower-casing changes it. "AB<c" becomes "<AB><<c": the open run is
// closed before the doubled bracket, so UnmarkCaseRuns can tell the two apart.
UString MarkUpperCaseRuns(UStringView line) {
  UString out;
  bool run = false;
  for (char16_t c : line) {
    if (c == u'<' || c == u'>') {
      out += run ? (c == u'<' ? u"><<" : u">>>") : (c == u'<' ? u"<<" : u">>");
      run = false;
    } else if (LowerCaseStr(UStringView(&c, 1))[0] != c) {
      if (!run) out += u'<';
      out += c;
      run = true;
    } else {
      if (run) out += u'>';
      out += c;
      run = false;
    }
  }
  if (run) out += u'>';
  return out;
}

Ref<TStringList> MarkUpperCaseRuns(TStringList* lines) {
  auto marked = MakeRef<TStringList>();
  const int32_t n = lines ? lines->GetCount() : 0;
  for (int32_t i = 0; i < n; ++i) marked->Add(MarkUpperCaseRuns(lines->GetString(i)));
  return marked;
}

// The doubled bracket is tested before the run, or "<<" would open one. A run ends at its first
// ">", so "<A>>>" gives "A>"; a run without an end reaches to the end of the text.
UString UnmarkCaseRuns(UStringView text) {
  UString out;
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'<' && i + 1 < text.size() && text[i + 1] == u'<') {
      out += u'<';
      i += 2;
    } else if (c == u'<') {
      size_t close = text.find(u'>', i + 1);
      if (close == UStringView::npos) close = text.size();
      out += text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (c == u'>' && i + 1 < text.size() && text[i + 1] == u'>') {
      out += u'>';
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

UString MakeTextImageKey(TStringList* lines, const TTextParams& params, bool perGlyph) {
  UString key(kTextImagePrefix);
  key += params.FontName;
  key += u":" + FloatToTextTrim(params.Scale, 6);
  key += u":" + FloatToTextTrim(params.OffsetX, 6);
  key += u":" + FloatToTextTrim(params.OffsetY, 6);
  key += u":" + StyleText(params.Style);
  key += u":" + IntToText(params.Alignment);
  key += u":" + FloatToTextTrim(params.ScaleRatio, 6);
  key += u":" + FloatToTextTrim(params.LineSpacing, 2);
  key += u":" + BoolText(perGlyph);
  // The marked list is a temporary that lives until this statement ends, so its bare pointer is
  // valid throughout the join.
  key += u":" + JoinTextLines(MarkUpperCaseRuns(lines).get());
  return key;
}

void ParseTextImageKey(UStringView key, TStringList* lines, TTextParams& params, bool& perGlyph) {
  // The count must equal the number of fields MakeTextImageKey writes, because the last one takes
  // the rest of the key.
  const std::vector<UStringView> f = SplitKeyFields(key, kTextImagePrefix.size(), 10);
  const TTextParams& def = DefaultTextParams;
  const size_t n = f.size();
  // A text's stored glyphs name their face at every glyph: a name no face can have, from a show,
  // is the default family's, which draws it anyway (5,000 characters of name made a text of
  // 200,000 letters write gigabytes and fail).
  if (n > 0) params.FontName = UString(UsableFaceName(f[0]));
  if (n > 1) params.Scale = FloatFieldDef(f[1], def.Scale);
  if (n > 2) params.OffsetX = float(FloatFieldDef(f[2], def.OffsetX));
  if (n > 3) params.OffsetY = float(FloatFieldDef(f[3], def.OffsetY));
  if (n > 4) params.Style = ParseStyleList(f[4]);
  if (n > 5) params.Alignment = uint8_t(IntFieldDef(f[5], def.Alignment));
  if (n > 6) params.ScaleRatio = FloatFieldDef(f[6], 1.0);
  if (n > 7) params.LineSpacing = IntFieldDef(f[7], def.LineSpacing);
  if (n > 8) perGlyph = IsOneText(f[8]);
  if (n > 9) SplitTextLines(f[9], lines);
}

// Picks font name, style and lines by index, so keys that differ in scale, offsets or alignment
// share one outline key. A missing field is written empty, which keeps the other two in place.
UString VectorTextKey(UStringView textImageKey) {
  const std::vector<UStringView> f = SplitKeyFields(textImageKey, kTextImagePrefix.size(), 10);
  auto field = [&](size_t i) { return i < f.size() ? f[i] : UStringView(); };
  UString key(kVectorTextPrefix);
  key += field(0);
  key += u':';
  key += field(4);
  key += u':';
  key += field(9);
  return key;
}

void ParseVectorTextKey(UStringView key, TStringList* lines, TTextParams& params) {
  const std::vector<UStringView> f = SplitKeyFields(key, kVectorTextPrefix.size(), 3);
  if (f.size() > 0) params.FontName = UString(UsableFaceName(f[0]));
  if (f.size() > 1) params.Style = ParseStyleList(f[1]);
  if (f.size() > 2) SplitTextLines(f[2], lines);
}

}  // namespace qel
