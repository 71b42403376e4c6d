#include "foundation/kvIniParser2.h"

#include <vector>

#include "foundation/kvByteStringUtils.h"
#include "foundation/kvIni.h"
#include "foundation/kvIniInterfaces.h"
#include "foundation/kvStringUtils.h"
#include "foundation/kvUTF8.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuStringUtils.h"

namespace qel {

static constexpr const char* kUnitName = "kvIniParser2";

namespace {

// Every byte up to 32 except the line breaks: space, tab and the other control bytes.
constexpr TCharSet kBlanks = TCharSet().AddRange(0, 9).Add(11).Add(12).AddRange(14, 32);
constexpr TCharSet kLineBreaks("\r\n");
constexpr TCharSet kIdentifier =
    TCharSet("_").AddRange('0', '9').AddRange('A', 'Z').AddRange('a', 'z');

const TByteString kStrayEnd("end");

// ---- reading the stream -------------------------------------------------------------------------

// Reads until count bytes are in or the stream runs dry; answers the bytes read.
int32_t ReadFully(TStream& stream, uint8_t* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int32_t n = stream.ReadBytes({buffer, static_cast<size_t>(count)}, done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// UTF-8 the decoders accept, without a malformed sequence.
bool IsWellFormedUtf8(std::span<const uint8_t> data) {
  for (int32_t pos = 0, n = static_cast<int32_t>(data.size()); pos < n;) {
    if (data[static_cast<size_t>(pos)] < 0x80) {
      ++pos;
      continue;
    }
    if (DecodeUtf8Char(data, pos) == kInvalidCodePoint) return false;
  }
  return true;
}

// A text after a UTF-8 mark is taken as it is; a malformed byte becomes U+FFFD, so names and
// values always decode and a saved document is valid UTF-8.
TByteString RepairedUtf8(TByteString text) {
  if (IsWellFormedUtf8(text.Span())) return text;
  return TByteString::FromUnicode(Utf8ToU(text.View()));
}

// ---- scanning -----------------------------------------------------------------------------------

int32_t SkipBlanks(const uint8_t* t, int32_t p, int32_t end) {
  while (p < end && kBlanks.Has(t[p])) ++p;
  return p;
}

// One past the last byte in [from, to) that is not blank.
int32_t TrimRight(const uint8_t* t, int32_t from, int32_t to) {
  while (to > from && kBlanks.Has(t[to - 1])) --to;
  return to;
}

// The keyword in any letter case at p, not followed by an identifier byte, nor (after blanks)
// by "=": then after is where the rest of the line begins.
bool AtKeyword(const uint8_t* t, int32_t p, int32_t lineEnd, std::string_view word, int32_t& after) {
  int32_t n = static_cast<int32_t>(word.size());
  if (lineEnd - p < n) return false;
  for (int32_t i = 0; i < n; ++i)
    if ((t[p + i] | 0x20) != word[static_cast<size_t>(i)]) return false;
  if (p + n < lineEnd && kIdentifier.Has(t[p + n])) return false;
  after = SkipBlanks(t, p + n, lineEnd);
  return after == lineEnd || t[after] != '=';
}

void SetName(TIniParseState& s, int32_t from, int32_t to) {
  s.NameStart = from;
  s.NameLength = to - from;
}

void SetValue(TIniParseState& s, int32_t from, int32_t to) {
  s.ValueStart = from;
  s.ValueLength = to - from;
}

// ---- building -----------------------------------------------------------------------------------

TByteString Span(const TIniParseState& s, int32_t start, int32_t length) {
  TByteString result;
  s.Text.Copy(result, start, length, false);
  return result;
}

void AddItem(TIniList& list, TByteString name, TByteString value) {
  Ref<TIniItem> item = MakeRef<TIniItem>();
  TIniItem::SetNameBytes(item.get(), name);
  item->Value = std::move(value);
  if (list.Add(item.get()) >= 0) item.Detach();
}

// The whole line without its indent and trailing blanks, for a line kept as text.
TByteString WholeLine(const TIniParseState& s) {
  static constexpr int32_t kBreakLength[] = {0, 2, 2, 1, 1};
  int32_t from = s.LineStart + s.Indent;
  int32_t to = TrimRight(s.Text.Data(), from, s.Position - kBreakLength[s.LineBreak]);
  return Span(s, from, to - from);
}

// The section a header names: an existing one of that name (a repeated header continues it),
// else a new one at the end of the document.
TIniList* OpenSection(TIniFile& file, const TIniParseState& s) {
  TIniItem* found = nullptr;
  if (s.NameLength > 0) {
    found = TIniList::FindChildBytes(&file, s.Text, s.NameStart, s.NameLength, TIniSection::StaticClassInfo());
  } else {
    // Unnamed sections are not in the name hash; "[]" headers share one as named ones do.
    for (int32_t i = 0; !found && i < TObjectList::GetCount(file.Sections()); ++i)
      if (TIniSection* section = TSectionList::GetSection(file.Sections(), i); section->Name().IsEmpty())
        found = section;
  }
  if (found) return static_cast<TIniList*>(found);
  Ref<TIniSection> section = MakeRef<TIniSection>(false);
  TIniItem::SetNameBytes(section.get(), Span(s, s.NameStart, s.NameLength));
  TIniSection* result = section.get();
  if (file.Add(section.get()) >= 0) section.Detach();
  return result;
}

}  // namespace

void TIniParseState::Reset(TByteString text) {
  *this = TIniParseState();
  Text = std::move(text);
  TextEnd = Text.Length();
}

// ---- decoding -----------------------------------------------------------------------------------

int DecodeTextWithBom(TByteString& text, TStream& stream, uint32_t codePage) {
  text = TByteString();
  int64_t size = stream.GetSize();
  if (size < 0 || size > kMaxIniTextSize) return kIniDecodeFailed;
  int32_t total = static_cast<int32_t>(size);

  uint8_t head[3] = {};
  int32_t got = ReadFully(stream, head, std::min(total, 3));
  if (got == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    TBytes bytes(static_cast<size_t>(total - 3));
    if (ReadFully(stream, bytes.data(), total - 3) != total - 3) return kIniDecodeFailed;
    text = RepairedUtf8(TByteString(std::span<const uint8_t>(bytes)));
    return kIniDecodedUtf8;
  }
  if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    stream.SetPosition(2);
    int32_t units = (total - 2) / 2;
    TBytes bytes(static_cast<size_t>(units) * 2);
    if (ReadFully(stream, bytes.data(), units * 2) != units * 2) return kIniDecodeFailed;
    UString wide(static_cast<size_t>(units), u'\0');
    for (int32_t i = 0; i < units; ++i)
      wide[static_cast<size_t>(i)] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    text = TByteString::FromUnicode(wide);
    return kIniDecodedUtf16;
  }
  stream.SetPosition(0);
  TBytes bytes(static_cast<size_t>(total));
  if (ReadFully(stream, bytes.data(), total) != total) return kIniDecodeFailed;
  UString wide = MultiByteToUnicode(bytes, 0, total, codePage);
  // The converter answers nothing at all when it cannot convert (an unknown code page).
  if (wide.empty() && total > 0) return kIniDecodeFailed;
  text = TByteString::FromUnicode(wide);
  return kIniDecodedCodePage;
}

bool DecodeStreamText(RefOrBorrow<TStream> stream, TByteString& text) {
  text = TByteString();
  return stream && DecodeTextWithBom(text, *stream, CP_ACP) != kIniDecodeFailed;
}

// ---- scanning -----------------------------------------------------------------------------------

int ParseIniLine(TIniParseState& s) {
  const uint8_t* t = s.Text.Data();
  const int32_t end = s.TextEnd;
  s.NameStart = s.NameLength = s.ValueStart = s.ValueLength = 0;
  s.LineStart = s.Position;
  int32_t p = SkipBlanks(t, s.Position, end);
  s.Indent = p - s.LineStart;
  int32_t lineEnd = p;
  while (lineEnd < end && !kLineBreaks.Has(t[lineEnd])) ++lineEnd;

  int kind = kIniTextLine;
  int32_t after = 0;
  if (p == lineEnd) {
    // a blank line
  } else if (t[p] == ';' || t[p] == '=') {
    SetValue(s, p, TrimRight(t, p, lineEnd));
  } else if (t[p] == '[') {
    int32_t q = SkipBlanks(t, p + 1, lineEnd);
    int32_t close = q;
    while (close < lineEnd && t[close] != ']') ++close;
    if (close < lineEnd) {
      SetName(s, q, TrimRight(t, q, close));
      kind = kIniSectionHeader;
    } else {
      SetValue(s, p, TrimRight(t, p, lineEnd));
    }
  } else if (AtKeyword(t, p, lineEnd, "object", after)) {
    // The last colon splits: a name may hold colons, a value may not.
    int32_t colon = lineEnd;
    for (int32_t i = lineEnd; i > after; --i)
      if (t[i - 1] == ':') {
        colon = i - 1;
        break;
      }
    SetName(s, after, TrimRight(t, after, colon));
    if (colon < lineEnd) {
      int32_t v = SkipBlanks(t, colon + 1, lineEnd);
      SetValue(s, v, TrimRight(t, v, lineEnd));
    }
    kind = kIniObjectHeader;
  } else if (AtKeyword(t, p, lineEnd, "end", after)) {
    kind = kIniEndLine;
  } else {
    int32_t eq = p + 1;
    while (eq < lineEnd && t[eq] != '=') ++eq;
    if (eq < lineEnd) {
      SetName(s, p, TrimRight(t, p, eq));
      QEL_ASSERT(s.NameLength > 0, "");
      int32_t v = SkipBlanks(t, eq + 1, lineEnd);
      SetValue(s, v, TrimRight(t, v, lineEnd));
      kind = kIniKeyLine;
    } else {
      SetValue(s, p, TrimRight(t, p, lineEnd));
      QEL_ASSERT(s.ValueLength > 0, "");
    }
  }

  p = lineEnd;
  if (p >= end) {
    s.LineBreak = kIniBreakEnd;
  } else {
    uint8_t c = t[p];
    QEL_ASSERT(c == 13 || c == 10, "");
    uint8_t pair = c == 13 ? 10 : 13;
    if (p + 1 < end && t[p + 1] == pair) {
      s.LineBreak = c == 13 ? kIniBreakCrLf : kIniBreakLfCr;
      p += 2;
    } else {
      s.LineBreak = c == 13 ? kIniBreakCr : kIniBreakLf;
      p += 1;
    }
  }
  s.Position = p;
  return kind;
}

// ---- building -----------------------------------------------------------------------------------

// Iterative rather than recursive, so the depth of the text costs no stack.
void BuildIniTree(TIniList& list, TIniParseState& s, TIniFile* sectionOwner) {
  std::vector<TIniList*> open;  // the lists the open objects sit in, innermost last
  TIniList* current = &list;
  int32_t keptAsText = 0;  // headers past the depth limit still waiting for their end line
  while (s.Position < s.TextEnd) {
    switch (ParseIniLine(s)) {
      case kIniTextLine:
        AddItem(*current, {}, Span(s, s.ValueStart, s.ValueLength));
        break;
      case kIniKeyLine:
        AddItem(*current, Span(s, s.NameStart, s.NameLength), Span(s, s.ValueStart, s.ValueLength));
        break;
      case kIniSectionHeader:
        if (!sectionOwner) return;
        // A header inside an object that lacks its end line closes the object.
        open.clear();
        keptAsText = 0;
        current = OpenSection(*sectionOwner, s);
        break;
      case kIniObjectHeader: {
        if (static_cast<int32_t>(open.size()) >= kMaxIniObjectDepth) {
          AddItem(*current, {}, WholeLine(s));
          ++keptAsText;
          break;
        }
        Ref<TIniObject> object = MakeRef<TIniObject>();
        TIniItem::SetNameBytes(object.get(), Span(s, s.NameStart, s.NameLength));
        object->Value = Span(s, s.ValueStart, s.ValueLength);
        if (current->Add(object.get()) < 0) break;
        open.push_back(current);
        current = object.Detach();
        break;
      }
      case kIniEndLine:
        if (keptAsText > 0) {
          AddItem(*current, {}, WholeLine(s));
          --keptAsText;
        } else if (!open.empty()) {
          current = open.back();
          open.pop_back();
        } else if (!sectionOwner) {
          return;
        } else {
          // A stray end at section level stays in the document.
          AddItem(*current, {}, kStrayEnd);
        }
        break;
    }
  }
}

void RenderWriterText(TIniParseState& state, TTextWriter& writer) {
  Ref<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  saver->WriteObject(writer);
  saver->Finish();
  state.Reset(TByteString(std::span<const uint8_t>(saver->Buffer)));
}

void ReadBackIniText(TIniList& list, TIniParseState& s) {
  while (s.Position < s.TextEnd) {
    int32_t lineStart = s.Position;
    switch (ParseIniLine(s)) {
      case kIniTextLine:
        continue;
      case kIniKeyLine:
        s.Position = lineStart;
        break;
      case kIniEndLine:
        return;
      default:
        // A section or object header: its contents fill the list.
        break;
    }
    BuildIniTree(list, s, nullptr);
    return;
  }
}

// ---- loading documents --------------------------------------------------------------------------

bool TIniFile::LoadFromStream(TStream& stream) {
  Clear();
  TByteString text;
  if (DecodeTextWithBom(text, stream, CP_ACP) == kIniDecodeFailed) return false;
  TIniParseState state;
  state.Reset(std::move(text));
  BuildIniTree(*this, state, this);
  return true;
}

bool TIniFile::LoadFromFile(const UString& fileName) {
  Ref<TStream> stream = ReadFile(fileName);
  if (!stream) {
    Clear();
    return false;
  }
  return LoadFromStream(*stream);
}

bool TIniFile::LoadFromValueText(const TByteString& bytes) {
  Clear();
  TByteString text;
  if (!UnescapeIniBytes(text, bytes, 0, bytes.Length())) return false;
  TIniParseState state;
  state.Reset(RepairedUtf8(std::move(text)));
  BuildIniTree(*this, state, this);
  return true;
}

}  // namespace qel
