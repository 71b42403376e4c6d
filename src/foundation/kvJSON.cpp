/*
 * Parses JSON text into a tree of reference-counted items and edits that tree by index, name or
 * dotted path. The parser walks the bytes once and reports values and container boundaries to a
 * builder, which stores them in the list it currently has open. A list holds one counted reference
 * to each item, while the item points back through a plain Owner and Index, so code that moves
 * items must keep both in step with the list and its Names. Names runs parallel to the items but
 * may be shorter, and whether it is empty decides if a container counts as an object or an array.
 */
#include "foundation/kvJSON.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvJSON";
constexpr int32_t kFirstListCapacity = 8;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// Bytes from 128 up are accepted undecoded, so bare names may hold any non-ASCII letters in UTF-8.
bool IsIdentStart(uint8_t c) { return c == '$' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128; }

// Keywords are ASCII; any letter case is accepted.
bool SameKeyword(const TByteString& ident, std::string_view keyword) {
  // Only the identifier is folded to lower case, so the keyword passed in must already be lower
  // case.
  if (ident.Length() != static_cast<int32_t>(keyword.size())) return false;
  for (int32_t i = 0; i < ident.Length(); ++i) {
    uint8_t c = ident.ByteAt(i);
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
    if (c != static_cast<uint8_t>(keyword[i])) return false;
  }
  return true;
}

// A non-hex digit counts as 0.
uint32_t HexValue(uint8_t c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The caller makes sure four bytes follow pos. "00e9" runs through 0, 0, 14 and 14 * 16 + 9 = 233.
char16_t Hex4(const TByteString& text, int32_t pos) {
  uint32_t unit = 0;
  for (int32_t i = 0; i < 4; ++i) unit = unit * 16 + HexValue(text.ByteAt(pos + i));
  return static_cast<char16_t>(unit);
}

// The parser's tokens are a sign and digits; the only way they fail the strict 32-bit reader is
// by lying outside 32 bits.
bool TryInt32(const TByteString& token, int32_t& value) {
  // Two different defaults tell a real zero from a failure: "0" reads as 0 both times, while
  // "3000000000" gives 0 and then 1, so the answer is false.
  value = token.ToIntDef(0);
  return value != 0 || token.ToIntDef(1) == 0;
}

// An unreadable token becomes NaN, which the parser's finite check rejects together with infinity.
double NumberValue(const TByteString& token) { return token.ToFloatDef(std::numeric_limits<double>::quiet_NaN()); }

// Splits at dots and drops empty parts, so "a..b." gives "a" and "b". The parts are views into
// path and must not outlive its characters.
std::vector<UStringView> PathComponents(UStringView path) {
  std::vector<UStringView> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find(u'.', start);
    if (dot == UStringView::npos) dot = path.size();
    if (dot > start) parts.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

bool IsContainerKind(TJSONKind kind) { return kind == jkArray || kind == jkObject; }

}  // namespace

// ---- items ----------------------------------------------------------------------------------------

void TJSONItem::Dispose() {
  // The list's reference is the one that just went, so nobody is handed the item.
  if (Owner && TJSONList::GetItem(Owner, Index) == this) TJSONList::Unlink(Owner, Index);
  inherited::Dispose();
}

// Takes the item out of its list and hands the list's own reference to the caller, so the count
// doesn't change. An item in no list gives null; an Index that doesn't lead back to the item is an
// assertion failure.
Ref<TJSONItem> TJSONItem::Detach(TJSONItem* item) {
  if (!item || !item->Owner) return nullptr;
  TJSONList* owner = item->Owner;
  if (TJSONList::GetItem(owner, item->Index) != item) AssertFailed("Invalid Item at JSONList", kUnitName, __LINE__);
  return Ref<TJSONItem>::Adopt(TJSONList::Unlink(owner, item->Index));
}

void TJSONItem::GetValueBytes(TJSONItem* item, TByteString& value) { value = item ? item->Text : TByteString(); }

// The back pointer is not counted; a counted one would form a cycle that keeps both alive.
TJSONObject::TJSONObject() : List(MakeRef<TJSONList>()) { List->Owner = this; }

// The kind is computed on each call, not stored: an empty container reads as jkArray, becomes
// jkObject with its first named member, and turns back when the last named one leaves.
TJSONKind TJSONObject::GetKind() { return List && List->Names.Count() > 0 ? jkObject : jkArray; }

void TJSONObject::Dispose() {
  if (List) {
    // Someone else may still hold the list, and it must not keep pointing at an object that is
    // gone.
    List->Owner = nullptr;
    List.reset();
  }
  inherited::Dispose();
}

// ---- lists ----------------------------------------------------------------------------------------

void TJSONList::Dispose() {
  Clear(this);
  inherited::Dispose();
}

int32_t TJSONList::Count(const TJSONList* list) { return list ? list->ItemCount : 0; }

// Any index out of range gives null, which lets FindByName pass on the -1 of a failed lookup
// unchecked.
TJSONItem* TJSONList::GetItem(const TJSONList* list, int32_t i) {
  return list && i >= 0 && i < list->ItemCount ? list->Items[i] : nullptr;
}

void TJSONList::GetName(TJSONList* list, int32_t i, TByteString& name) {
  // Unnamed items at the tail have no entry in Names, so i can be a valid item index and still lie
  // past its end.
  if (list && i >= 0 && i < list->ItemCount && i < list->Names.Count())
    name = list->Names.Strings[i];
  else
    name = TByteString();
}

int32_t TJSONList::IndexOfNameBytes(TJSONList* list, const TByteString& name) {
  // An empty name never matches, so adding with an empty name appends instead of replacing an
  // unnamed item.
  if (!list || name.IsEmpty()) return -1;
  const int32_t i = list->Names.IndexOf(name, false, false);
  return i < list->ItemCount ? i : -1;
}

int32_t TJSONList::IndexOfName(TJSONList* list, UStringView name) {
  if (!list || name.empty()) return -1;
  return IndexOfNameBytes(list, TByteString::FromUnicode(name));
}

TJSONItem* TJSONList::FindByName(TJSONList* list, UStringView name) { return GetItem(list, IndexOfName(list, name)); }

// Answers the container of that name, creating it if needed. A member of another kind is removed
// first, and its replacement goes to the end of the list, not into the old position.
TJSONItem* TJSONList::ForceContainer(TJSONList* list, const TByteString& name) {
  if (!list) return nullptr;
  const int32_t i = IndexOfNameBytes(list, name);
  if (i >= 0) {
    TJSONItem* member = list->Items[i];
    if (IsContainerKind(member->GetKind()) && member->GetList()) return member;
    Extract(list, i);
  }
  Ref<TJSONObject> container = NewJSONObject();
  TJSONObject* result = container.get();
  AddBytes(list, name, std::move(container));
  return result;
}

// Prepares an item for joining list. The walk climbs from the list to the object around it, then
// to the list holding that object, and refuses an item found on the way, since it would end up
// inside itself. Otherwise the item leaves its old list; the reference that list held is dropped
// here, so the caller must hold one of its own.
bool TJSONList::TakeOver(TJSONList* list, TJSONItem* item) {
  if (!list) return false;
  for (const TJSONList* l = list; l && l->Owner; l = l->Owner->Owner)
    if (l->Owner == item) return false;
  TJSONItem::Detach(item);
  return true;
}

// The index must be valid. The list's reference is not released but passes to the caller with the
// raw pointer, to be adopted, unless the item is already being disposed.
TJSONItem* TJSONList::Unlink(TJSONList* list, int32_t i) {
  TJSONItem* item = list->Items[i];
  for (int32_t j = i + 1; j < list->ItemCount; ++j) {
    list->Items[j - 1] = list->Items[j];
    list->Items[j - 1]->Index = j - 1;
  }
  list->Items[--list->ItemCount] = nullptr;
  item->Owner = nullptr;
  TIDList& names = list->Names;
  if (i < names.Count()) {
    names.Delete(i);
    // Keeps "Names is empty exactly when nothing is named", which the kind of an object reads.
    while (names.Count() > 0 && names.Strings[names.Count() - 1].IsEmpty()) names.Delete(names.Count() - 1);
  }
  return item;
}

// Puts the item in at index, from 0 to ItemCount, without a name; the caller has already run
// TakeOver. The array starts with 8 slots and doubles when full, so the ninth item makes it 16.
void TJSONList::Place(TJSONList* list, int32_t index, Ref<TJSONItem> item) {
  if (list->ItemCount >= static_cast<int32_t>(list->Items.size()))
    list->Items.resize(std::max<size_t>(kFirstListCapacity, 2 * static_cast<size_t>(list->ItemCount)));
  // Runs from the end downwards so that no pointer is overwritten before it has moved, and
  // renumbers each shifted item.
  for (int32_t j = list->ItemCount; j > index; --j) {
    list->Items[j] = list->Items[j - 1];
    list->Items[j]->Index = j;
  }
  ++list->ItemCount;
  // Keeps later names beside their items: inserting at 0 before "a" and "b" makes Names "", "a",
  // "b". At or past the end of Names no entry is needed.
  if (index < list->Names.Count()) list->Names.Insert(index, TByteString());
  // The reference held by item becomes the list's own, with no change to the count.
  TJSONItem* raw = item.Detach();
  list->Items[index] = raw;
  raw->Owner = list;
  raw->Index = index;
}

int32_t TJSONList::Add(TJSONList* list, UStringView name, Ref<TJSONItem> item) {
  if (!item) AssertFailed("TJSONList.Add{ID}: Item not Assigned", kUnitName, __LINE__);
  return AddBytes(list, TByteString::FromUnicode(name), std::move(item));
}

int32_t TJSONList::AddBytes(TJSONList* list, const TByteString& name, Ref<TJSONItem> item) {
  if (!item) AssertFailed("TJSONList.Add{ID}: Item not Assigned", kUnitName, __LINE__);
  // Must come before the lookup: if the item already sits in this list, its leaving shifts the
  // indexes and removes its old name.
  if (!TakeOver(list, item.get())) return -1;
  int32_t i = IndexOfNameBytes(list, name);
  if (i < 0) {
    i = list->ItemCount;
    Place(list, i, std::move(item));
    // Names is filled up with empty entries only when a named item arrives: after two unnamed
    // items, adding "x" makes it "", "", "x".
    if (!name.IsEmpty()) {
      while (list->Names.Count() < i) list->Names.Add(TByteString());
      list->Names.Add(name);
    }
    return i;
  }
  // The name exists, so the new item takes over the slot and Names stays as it is. The old item is
  // released last, when the list is consistent again, because its disposal may run at once.
  TJSONItem* old = list->Items[i];
  old->Owner = nullptr;
  TJSONItem* raw = item.Detach();
  list->Items[i] = raw;
  raw->Owner = list;
  raw->Index = i;
  TRefObject::Release(old);
  return i;
}

bool TJSONList::InsertItem(TJSONList* list, int32_t index, Ref<TJSONItem> item) {
  if (!item) AssertFailed("TJSONList.InsertItem: Item not Assigned", kUnitName, __LINE__);
  // The index is checked against the count before the item leaves its old list. With A, B and C,
  // moving A to 3 passes, the count drops to 2, and A lands at index 2, now unnamed.
  if (!list || index < 0 || index > list->ItemCount || !TakeOver(list, item.get())) return false;
  // Leaving this same list may have shortened it.
  Place(list, std::min(index, list->ItemCount), std::move(item));
  return true;
}

int32_t TJSONList::AddItem(TJSONList* list, Ref<TJSONItem> item) {
  if (!item) AssertFailed("TJSONList.AddItem: Item not Assigned", kUnitName, __LINE__);
  if (!TakeOver(list, item.get())) return -1;
  const int32_t i = list->ItemCount;
  Place(list, i, std::move(item));
  return i;
}

// The removed item comes back with the reference the list held; ignoring the result releases it.
Ref<TJSONItem> TJSONList::Extract(TJSONList* list, int32_t i) {
  if (!GetItem(list, i)) return nullptr;
  return Ref<TJSONItem>::Adopt(Unlink(list, i));
}

void TJSONList::Clear(TJSONList* list) {
  if (!list) return;
  // The list is emptied before any item is released, so a disposal that reaches back finds no
  // half-cleared state. Items held elsewhere live on without an owner.
  TJSONItemArray items = std::move(list->Items);
  const int32_t count = list->ItemCount;
  list->Items.clear();
  list->ItemCount = 0;
  list->Names.Clear();
  for (int32_t i = 0; i < count; ++i) {
    items[i]->Owner = nullptr;
    TRefObject::Release(items[i]);
  }
}

// ---- builder --------------------------------------------------------------------------------------

void TJSONBuilder::Dispose() {
  // Current points into the tree without a reference, so it is cleared before Root lets the tree
  // go.
  Current = nullptr;
  Root.reset();
  inherited::Dispose();
}

// At depth 0 the item becomes the root, of which there can be one. Deeper down it joins the open
// list, where a repeated member name replaces the earlier value.
void TJSONBuilder::Store(const TByteString& name, Ref<TJSONItem> item, const char* duplicateText) {
  if (Depth == 0) {
    if (Root) AssertFailed(duplicateText, kUnitName, __LINE__);
    Root = std::move(item);
    return;
  }
  if (!Current) AssertFailed(UStringView(), kUnitName, __LINE__);
  TJSONList::AddBytes(Current, name, std::move(item));
}

void TJSONBuilder::BeginContainer(const TByteString& name, bool /*isObject*/) {
  Ref<TJSONObject> container = NewJSONObject();
  TJSONList* list = container->List.get();
  // Current and Depth still describe the parent here; changing them earlier would store the
  // container inside itself.
  Store(name, std::move(container), "Duplicate JSON List Item");
  Current = list;
  ++Depth;
}

void TJSONBuilder::EndContainer() {
  if (Depth < 1 || !Current) AssertFailed(UStringView(), kUnitName, __LINE__);
  // The list's Owner is its object, and that object's Owner is the enclosing list. The root object
  // has none, so Current ends as null.
  Current = Current->Owner ? Current->Owner->Owner : nullptr;
  --Depth;
}

// Numbers are converted and written out anew, so the item keeps the value and not the spelling:
// "+7" is stored as "7". Containers don't come this way but through BeginContainer.
void TJSONBuilder::AddValue(const TByteString& name, const TByteString& text, TJSONKind kind) {
  Ref<TJSONItem> item;
  int32_t integer;
  switch (kind) {
    case jkNull:
      item = NewJSONNull();
      break;
    case jkBoolean:
      item = NewJSONBool(text.ToBool());
      break;
    case jkString:
      item = NewJSONString(text, jkString);
      break;
    case jkInteger:
      // Beyond 32 bits the value stays a number rather than collapsing to 0.
      item = TryInt32(text, integer) ? NewJSONInteger(integer) : NewJSONNumber(text.ToFloat(), 8);
      break;
    case jkNumber:
      item = NewJSONNumber(text.ToFloat(), 8);
      break;
    default:
      AssertFailed(UStringView(), kUnitName, __LINE__);
  }
  Store(name, std::move(item), "Duplicate JSON Item");
}

// ---- parser ---------------------------------------------------------------------------------------

bool TJSONParser::Fail(const char* message) {
  Error = AsciiToU(message);
  return false;
}

void TJSONParser::SkipBlanks() {
  while (!AtEnd() && Current() <= 32) ++Position;
}

// Reads one value and leaves Position just behind it; what follows is not examined.
bool TJSONParser::Parse(const TByteString& text, TCustomJSONBuilder* builder) {
  Text = text;
  Position = 0;
  TextEnd = text.Length();
  Error.clear();
  Builder = builder;
  // Drops the borrowed builder on each way out, an exception included.
  struct ClearBuilder {
    TJSONParser* Parser;
    ~ClearBuilder() { Parser->Builder = nullptr; }
  } clear{this};
  return ParseValue(TByteString(), 0);
}

// The first byte alone picks the branch, and each branch leaves Position behind what it consumed.
// The name goes to the builder untouched; it is empty for the root and for array elements.
bool TJSONParser::ParseValue(const TByteString& name, int32_t depth) {
  SkipBlanks();
  if (AtEnd()) return Fail("Wait for Value");
  const uint8_t c = Current();
  if (c == '"') {
    TByteString value;
    if (!ParseString(value)) return false;
    Builder->AddValue(name, value, jkString);
    return true;
  }
  if (c == '+' || c == '-' || c == '.' || IsDigit(c)) {
    TByteString token;
    bool isFloat = false;
    if (!ParseNumber(token, isFloat)) return false;
    int32_t integer;
    // A number too large for a double has no value to keep.
    if ((isFloat || !TryInt32(token, integer)) && !std::isfinite(NumberValue(token))) return Fail("Number out of Range");
    // An integer beyond 32 bits is still reported as jkInteger; the builder turns it into a
    // number.
    Builder->AddValue(name, token, isFloat ? jkNumber : jkInteger);
    return true;
  }
  if (c == '{' || c == '[') return ParseContainer(name, depth);
  TByteString ident;
  if (!ParseIdent(ident)) return false;
  if (SameKeyword(ident, "null"))
    Builder->AddValue(name, TByteString(), jkNull);
  else if (SameKeyword(ident, "true"))
    Builder->AddValue(name, TByteString("1"), jkBoolean);
  else if (SameKeyword(ident, "false"))
    Builder->AddValue(name, TByteString("0"), jkBoolean);
  else
    return Fail("Invaliv Value");
  return true;
}

bool TJSONParser::ParseContainer(const TByteString& name, int32_t depth) {
  // Each level recurses, so the depth is bounded to keep hostile text from exhausting the stack.
  if (depth >= kMaxJSONDepth) return Fail("Nesting too Deep");
  const bool isObject = Current() == '{';
  const uint8_t close = isObject ? '}' : ']';
  // A failure further down returns without the matching EndContainer, so after a failed parse the
  // builder is left with containers open.
  Builder->BeginContainer(name, isObject);
  for (;;) {
    ++Position;  // the opening byte or the comma
    SkipBlanks();
    // This check also runs after a comma, so "[1,]" is accepted and holds one element.
    if (!AtEnd() && Current() == close) break;
    if (AtEnd()) return Fail(isObject ? "Wait for Ident or \"}\"" : "Wait for Value or \"]\"");
    TByteString member;
    if (isObject) {
      // A member name may be quoted or a bare identifier.
      if (!(Current() == '"' ? ParseString(member) : ParseIdent(member))) return Fail("Wait Ident");
      SkipBlanks();
      if (AtEnd() || Current() != ':') return Fail("Wait for \":\"");
      ++Position;
    }
    if (!ParseValue(member, depth + 1)) return false;
    SkipBlanks();
    if (!AtEnd() && Current() == ',') continue;
    if (!AtEnd() && Current() == close) break;
    return Fail(isObject ? "Wait for \",\" or \"}\"" : "Wait for \",\" or \"]\"");
  }
  Builder->EndContainer();
  ++Position;
  return true;
}

// Works in two passes: the first finds the closing quote and notes whether there are escapes, the
// second decodes them.
bool TJSONParser::ParseString(TByteString& value) {
  if (AtEnd() || Current() != '"') return Fail("Wait for String");
  const int32_t start = ++Position;
  bool escaped = false;
  for (;;) {
    if (AtEnd()) return Fail("Unterminated String");
    const uint8_t c = Current();
    if (c == '"') break;
    if (c == '\\') {
      if (Position + 1 >= TextEnd) return Fail("Wait for Escaped Char");
      escaped = true;
      // Steps over the escaped byte as well, so the quote in \" doesn't end the string.
      ++Position;
    }
    ++Position;
  }
  const int32_t end = Position++;
  if (!escaped) {
    Text.Copy(value, start, end - start, false);
    return true;
  }
  TByteStringBuilder out;
  int32_t i = start;
  while (i < end) {
    if (Text.ByteAt(i) != '\\') {
      int32_t run = i;
      while (run < end && Text.ByteAt(run) != '\\') ++run;
      out.InsertByteString(-1, Text, i, run - i);
      i = run;
      continue;
    }
    // Reading i + 1 stays inside the string, because the first pass took each backslash together
    // with the byte after it.
    const uint8_t e = Text.ByteAt(i + 1);
    i += 2;
    switch (e) {
      case '0': out.AppendByte(0); break;
      case 'a': out.AppendByte(7); break;
      case 'b': out.AppendByte(8); break;
      case 'e': out.AppendByte(27); break;
      case 'f': out.AppendByte(12); break;
      case 'n': out.AppendByte(10); break;
      case 'r': out.AppendByte(13); break;
      case 't': out.AppendByte(9); break;
      case 'v': out.AppendByte(11); break;
      case 'u': {
        if (end - i < 4) break;  // too short: the escape is dropped
        char16_t units[2] = {Hex4(Text, i), 0};
        i += 4;
        size_t n = 1;
        // A pair of escaped halves is one character, written as one standard sequence.
        if (IsHighSurrogate(units[0]) && end - i >= 6 && Text.ByteAt(i) == '\\' && Text.ByteAt(i + 1) == 'u' &&
            IsLowSurrogate(Hex4(Text, i + 2))) {
          units[1] = Hex4(Text, i + 2);
          i += 6;
          n = 2;
        }
        out.InsertUnicode(-1, UStringView(units, n));
        break;
      }
      // Covers the quote, backslash and slash, and lets an unknown escape stand for its own byte:
      // \q gives "q".
      default: out.AppendByte(e); break;
    }
  }
  out.Extract(value);
  return true;
}

// The count spans both sides of the point, so "5." and ".5" pass while "-" and "." fail. isFloat
// is only ever set to true here, so the caller must start it as false.
bool TJSONParser::ParseNumber(TByteString& token, bool& isFloat) {
  const int32_t start = Position;
  if (Current() == '+' || Current() == '-') ++Position;
  int32_t digits = 0;
  while (!AtEnd() && IsDigit(Current())) ++Position, ++digits;
  if (!AtEnd() && Current() == '.') {
    isFloat = true;
    ++Position;
    while (!AtEnd() && IsDigit(Current())) ++Position, ++digits;
  }
  if (digits == 0) return Fail("Wait for Number");
  if (!AtEnd() && (Current() == 'E' || Current() == 'e')) {
    isFloat = true;
    ++Position;
    if (!AtEnd() && (Current() == '+' || Current() == '-')) ++Position;
    int32_t exponentDigits = 0;
    while (!AtEnd() && IsDigit(Current())) ++Position, ++exponentDigits;
    if (exponentDigits == 0) return Fail("Wait for Exponent");
  }
  Text.Copy(token, start, Position - start, false);
  return true;
}

bool TJSONParser::ParseIdent(TByteString& ident) {
  const int32_t start = Position;
  while (!AtEnd() && (IsIdentStart(Current()) || (Position > start && IsDigit(Current())))) ++Position;
  if (Position == start) return Fail("Wait for Ident");
  Text.Copy(ident, start, Position - start, false);
  return true;
}

// Empty text and malformed text both give null, and the parser's message is lost with the local
// parser.
Ref<TJSONItem> ParseJSON(const TByteString& text) {
  if (text.IsEmpty()) return nullptr;
  Ref<TJSONBuilder> builder = MakeRef<TJSONBuilder>();
  TJSONParser parser;
  // On failure the builder takes what it built with it.
  if (!parser.Parse(text, builder.get())) return nullptr;
  return std::move(builder->Root);
}

// ---- constructors ---------------------------------------------------------------------------------

Ref<TJSONItem> NewJSONNull() { return MakeRef<TJSONItem>(); }

Ref<TJSONItem> NewJSONBool(bool value) { return NewJSONString(TByteString(value ? "1" : "0"), jkBoolean); }

// Every scalar but null is built here: the value is kept as text and kind says how to read it.
Ref<TJSONItem> NewJSONString(const TByteString& text, TJSONKind kind) {
  Ref<TJSONValue> item = MakeRef<TJSONValue>(kind);
  item->Text = text;
  return item;
}

Ref<TJSONItem> NewJSONInteger(int32_t value) { return NewJSONString(IntToByteString(value), jkInteger); }

Ref<TJSONItem> NewJSONNumber(double value, int32_t fractionDigits) {
  return NewJSONString(FloatToByteString(value, fractionDigits), jkNumber);
}

// Both constructors make the same type; the members added later settle the kind.
Ref<TJSONObject> NewJSONArray() { return MakeRef<TJSONObject>(); }
Ref<TJSONObject> NewJSONObject() { return MakeRef<TJSONObject>(); }

// ---- reading --------------------------------------------------------------------------------------

TJSONKind JSONItemKind(TJSONItem* item) { return item ? item->GetKind() : jkNull; }

TJSONList* JSONItemList(TJSONItem* item) { return item ? item->GetList() : nullptr; }

void JSONItemName(TJSONItem* item, TByteString& name) {
  // An item in no list leaves name as the caller passed it.
  if (item && item->Owner) TJSONList::GetName(item->Owner, item->Index, name);
}

UString JSONAsString(TJSONItem* item) { return item ? Utf8ToU(item->Text.View()) : UString(); }

double JSONAsFloat(TJSONItem* item, double def) { return item ? item->Text.ToFloatDef(def) : def; }

int32_t JSONAsInteger(TJSONItem* item, int32_t def) { return item ? item->Text.ToIntDef(def) : def; }

// An empty container reports jkArray although it can still become an object, so it is accepted
// too.
bool JSONCanHoldMembers(TJSONItem* item) {
  const TJSONKind kind = JSONItemKind(item);
  return kind == jkObject || (kind == jkArray && TJSONList::Count(item->GetList()) == 0);
}

// ---- paths ----------------------------------------------------------------------------------------

TJSONItem* JSONFindPath(TJSONItem* item, UStringView path) {
  // Each part is looked up as a member name, never as an index. An empty path answers the item
  // itself.
  for (UStringView name : PathComponents(path)) {
    item = TJSONList::FindByName(JSONItemList(item), name);
    if (!item) return nullptr;
  }
  return item;
}

// Missing steps are created and members that are not containers are replaced, so the call can
// change the tree.
TJSONItem* JSONForcePath(TJSONItem* item, UStringView path) {
  if (!IsContainerKind(JSONItemKind(item))) return nullptr;
  for (UStringView name : PathComponents(path)) {
    item = TJSONList::ForceContainer(JSONItemList(item), TByteString::FromUnicode(name));
    if (!item) return nullptr;
  }
  return item;
}

void JSONSetPath(TJSONItem* root, UStringView path, Ref<TJSONItem> item) {
  TJSONItem* parent = root;
  UStringView last = path;
  // Only the last dot matters here: "a.b.c" forces "a.b" into being and stores the item there as
  // "c". Without a dot the item goes straight into root.
  if (const size_t dot = path.rfind(u'.'); dot != UStringView::npos) {
    parent = JSONForcePath(root, path.substr(0, dot));
    last = path.substr(dot + 1);
  }
  TJSONList* list = JSONItemList(parent);
  if (!list || last.empty()) return;  // the item goes with its reference
  TJSONList::Add(list, last, std::move(item));
}

}  // namespace qel
