/*
 * Cuts byte strings into lines, separated items and key-value pairs, working on byte ranges of the
 * source text. Line stepping keeps its state in the caller's pos and length, so FirstLine comes
 * first and NextLine continues from what the previous call left. A split list holds the text and
 * its separator positions; its readers derive an item's range from neighbouring positions and then
 * convert it. The pair parser needs its keys added beforehand in rising slot order; a parse clears
 * the target list and stores values by slot.
 */
#include "foundation/kvByteStringLists.h"

#include <algorithm>

#include "foundation/kvUTF8.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvByteStringLists";

namespace {

constexpr int32_t kPackedFields = 5;
// A 6-bit field stores position + 1, so 63 holds position 62 and zero is left to mean an unused
// field.
constexpr int32_t kPackedLargestPosition = 62;
// The sign bit lies above the five fields (bits 0 to 29), so a packed Separators is negative, a
// positive one is the number of entries used in Positions, and zero means no separators.
constexpr uint32_t kPackedFlag = 0x80000000u;
constexpr int32_t kFirstPositionCapacity = 8;
constexpr int32_t kFirstListCapacity = 16;

// Covers control characters, tabs and line breaks as well as the space.
constexpr bool IsBlank(uint8_t b) { return b <= 32; }
constexpr bool IsLineBreak(uint8_t b) { return b == 13 || b == 10; }

}  // namespace

// ---- lines --------------------------------------------------------------------------------------

bool TByteString::FirstLine(int32_t start, int32_t& length) const {
  length = 0;
  int32_t n = Length();
  if (start < 0 || start >= n) return false;
  int32_t end = start;
  while (end < n && !IsLineBreak(ByteAt(end))) ++end;
  length = end - start;
  return true;
}

bool TByteString::NextLine(int32_t& pos, int32_t& length) const {
  int32_t n = Length();
  // Summed in 64 bits because pos + length could overflow 32 before the bounds check.
  int64_t at = int64_t{pos} + length;
  if (pos < 0 || length < 0 || at > n) AssertFailed("", kUnitName, 193);
  if (at == n) {
    pos = n;
    length = 0;
    return false;
  }
  uint8_t brk = ByteAt(at);
  if (!IsLineBreak(brk)) AssertFailed("", kUnitName, 193);
  ++at;
  // Only a different break byte joins the first: in "a" CR LF "b" at goes from 1 to 3, while CR CR
  // leaves the second CR to end an empty line.
  if (at < n && IsLineBreak(ByteAt(at)) && ByteAt(at) != brk) ++at;
  pos = static_cast<int32_t>(at);
  // After a break that ends the text FirstLine answers false with length 0, yet this call answers
  // true: the empty last line counts, and the next call ends the walk.
  FirstLine(pos, length);
  return true;
}

// ---- TCommaList ---------------------------------------------------------------------------------

void TCommaList::Split(const TByteString& text, uint8_t separator) {
  Text = text;
  Separators = 0;
  Positions.clear();
  const uint8_t* bytes = text.Data();
  for (int32_t i = 0, n = text.Length(); i < n; ++i)
    if (bytes[i] == separator) AddSeparator(i);
}

// Positions count UTF-8 bytes here too, not UTF-16 units.
void TCommaList::SplitUnicode(UStringView text, uint8_t separator) {
  Split(TByteString::FromUnicode(text), separator);
}

int32_t TCommaList::SeparatorCount() const {
  if (Separators > 0) return Separators;
  uint32_t fields = static_cast<uint32_t>(Separators);
  // Fields fill from the lowest up and a used one is never zero, so the first zero field ends the
  // count.
  int32_t n = 0;
  while (n < kPackedFields && ((fields >> (6 * n)) & 63)) ++n;
  return n;
}

// Separators at 1 and 3 pack as fields 2 and 4, giving 0x80000102. A sixth separator, or a
// position above 62, switches to the array form until the next Split.
void TCommaList::AddSeparator(int32_t pos) {
  if (Separators <= 0) {
    int32_t n = SeparatorCount();
    if (n < kPackedFields && pos <= kPackedLargestPosition) {
      Separators = static_cast<int32_t>(static_cast<uint32_t>(Separators) | kPackedFlag |
                                        static_cast<uint32_t>(pos + 1) << (6 * n));
      return;
    }
    std::vector<int32_t> unpacked(kFirstPositionCapacity);
    // SeparatorAt still reads the packed fields here, so Separators must not change before this
    // copy is done.
    for (int32_t k = 0; k < n; ++k) unpacked[k] = SeparatorAt(k);
    Positions = std::move(unpacked);
    Separators = n;  // the array form from here on, once the new position is added below
  }
  if (static_cast<size_t>(Separators) == Positions.size()) {
    if (Positions.size() > static_cast<size_t>(MaxInt / 2)) AssertFailed("", kUnitName, 229);
    Positions.resize(Positions.size() * 2);
  }
  Positions[Separators++] = pos;
}

int32_t TCommaList::Count() const { return Text.IsEmpty() ? 0 : SeparatorCount() + 1; }

int32_t TCommaList::SeparatorAt(int32_t i) const {
  if (i < 0) return -1;
  if (Separators > 0) return i < Separators ? Positions[i] : -1;
  if (i >= kPackedFields) return -1;
  int32_t field = (static_cast<uint32_t>(Separators) >> (6 * i)) & 63;
  return field ? field - 1 : -1;
}

// False also for an empty item, though start is set: in "a,,b" item 1 gives start 2, length 0.
bool TCommaList::GetItemRange(int32_t index, int32_t& start, int32_t& length) const {
  start = 0;
  length = 0;
  int32_t separators = SeparatorCount();
  if (Text.IsEmpty() || index < 0) return false;
  if (index > separators) {
    start = Text.Length();
    return false;
  }
  start = index == 0 ? 0 : SeparatorAt(index - 1) + 1;
  length = (index < separators ? SeparatorAt(index) : Text.Length()) - start;
  return length > 0;
}

UString TCommaList::GetUnicode(int32_t index) const {
  int32_t start, length;
  UString text;
  if (GetItemRange(index, start, length)) TryUtf8BufToUnicode(Text.Span(), start, length, text);
  return text;
}

TByteString TCommaList::GetItem(int32_t index) const {
  int32_t start, length;
  if (!GetItemRange(index, start, length)) return EmptyByteString;
  TByteString item;
  Text.Copy(item, start, length, false);
  return item;
}

int32_t TCommaList::GetIntDef(int32_t index, int32_t def) const {
  int32_t start, length;
  return GetItemRange(index, start, length) ? Text.ToIntDef(def, start, length) : def;
}

double TCommaList::GetFloatDef(int32_t index, double def) const {
  int32_t start, length;
  return GetItemRange(index, start, length) ? Text.ToFloatDef(def, start, length) : def;
}

// ---- TByteStringList ----------------------------------------------------------------------------

int32_t TByteStringList::AddSlot() {
  // Items.size() is the capacity; count_ is the number in use.
  if (static_cast<size_t>(count_) == Items.size())
    Items.resize(Items.empty() ? kFirstListCapacity : Items.size() * 2);
  return count_++;
}

int32_t TByteStringList::Add(const TByteString& s) {
  int32_t index = AddSlot();
  Items[index] = s;
  return index;
}

const TByteString& TByteStringList::operator[](int32_t index) const {
  return index >= 0 && index < Count() ? Items[index] : EmptyByteString;
}

void TByteStringList::Reset(int32_t count) {
  // Entries past the count are kept empty, so only the used ones need clearing.
  for (int32_t i = 0; i < Count(); ++i) Items[i] = TByteString();
  count = std::max(count, 0);
  if (static_cast<size_t>(count) > Items.size()) {
    size_t capacity = Items.empty() ? kFirstListCapacity : Items.size();
    while (capacity < static_cast<size_t>(count)) capacity *= 2;
    Items.resize(capacity);
  }
  count_ = count;
}

// ---- TPListParser -------------------------------------------------------------------------------

int32_t TPListParser::SlotOf(int32_t key) const {
  // Keys past the end of Slots use their own index, so Slots stays empty until a slot is skipped.
  return static_cast<size_t>(key) < Slots.size() ? Slots[key] : key;
}

void TPListParser::AddKey(UStringView key, int32_t slot) {
  int32_t index = Keys.Count();
  // Rising slots let Parse size its result from the last key alone.
  if (index > 0 && slot <= SlotOf(index - 1)) AssertFailed("", kUnitName, 720);
  if (slot < 0) AssertFailed("", kUnitName, 720);
  Keys.Add(TByteString::FromUnicode(key));
  if (slot != index) {
    size_t stored = Slots.size();
    Slots.resize(index + 1);
    // Keys with slots 0, 1 and 4 fill Slots only at the third, as {0, 1, 4}.
    for (size_t k = stored; k < static_cast<size_t>(index); ++k) Slots[k] = static_cast<int32_t>(k);
    Slots[index] = slot;
  }
}

int32_t TPListParser::Parse(TByteStringList& values, const TByteString& text, uint8_t keyValueSeparator,
                            uint8_t pairSeparator) const {
  int32_t keys = Keys.Count();
  values.Reset(keys == 0 ? 0 : SlotOf(keys - 1) + 1);
  const int32_t n = text.Length();
  int32_t pos = 0, pairs = 0, key = 0;
  while (pos < n) {
    while (pos < n && IsBlank(text.ByteAt(pos))) ++pos;
    const int32_t keyStart = pos;
    int32_t separator = keyStart;
    while (separator < n && text.ByteAt(separator) != keyValueSeparator) ++separator;
    // The complement makes position 0 into -1, so a failure differs from zero pairs; values stored
    // earlier remain.
    if (separator == n) return ~keyStart;
    int32_t keyEnd = separator;
    while (keyEnd > keyStart && IsBlank(text.ByteAt(keyEnd - 1))) --keyEnd;
    while (key < keys && Keys[key].CompareRangeCI(text, keyStart, keyEnd - keyStart) != 0) ++key;
    // key never moves back, so pairs must follow the order of AddKey. Keys may be left out or
    // repeated in succession.
    if (key == keys) return ~keyStart;

    int32_t pairEnd = separator + 1;
    while (pairEnd < n && text.ByteAt(pairEnd) != pairSeparator) ++pairEnd;
    int32_t valueStart = separator + 1, valueEnd = pairEnd;
    while (valueStart < valueEnd && IsBlank(text.ByteAt(valueStart))) ++valueStart;
    while (valueEnd > valueStart && IsBlank(text.ByteAt(valueEnd - 1))) --valueEnd;
    // An empty value still counts as a pair but leaves its slot unchanged.
    if (valueEnd > valueStart) text.Copy(values.Items[SlotOf(key)], valueStart, valueEnd - valueStart, false);
    ++pairs;
    pos = pairEnd + 1;
  }
  return pairs;
}

}  // namespace qel
