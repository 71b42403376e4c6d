/*
 * Reads IPTC datasets from a stream, or from the first APP13 block of a JPEG that holds them, and
 * turns their raw bytes into strings, dates and codes. TIPTCData owns nine sections, one per
 * record number; ReadDatasets appends a tag to the matching section for each dataset. Tags keep
 * their bytes undecoded, and text is converted when asked for, by the UTF-8 state of the owning
 * TIPTCData. A section's Sorted flag lets Find stop early, so whatever changes the order of tags
 * must keep that flag true to the list.
 */
#include "imaging/TrvExifIPTC.h"

#include <algorithm>
#include <exception>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvDateUtils.h"
#include "foundation/zuStringUtils.h"
#include "imaging/TrvExifJpegUtils.h"

namespace qel {

namespace {

constexpr uint8_t kTagMarker = 0x1C;
constexpr uint8_t kRecordEnvelope = 1;
constexpr uint8_t kCodedCharacterSet = 90;  // 1:90
// ESC % G: the ISO 2022 designation of UTF-8.
constexpr uint8_t kUtf8Designation[3] = {0x1B, 0x25, 0x47};

// The text must contain %d, since the replacement starts where it is found.
UString Format(const char* text, int32_t value) {
  UString s = AsciiToU(text);
  s.replace(s.find(u"%d"), 2, IntToText(value));
  return s;
}

bool AllDigits(UStringView text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Expects digits only and has no overflow check; the callers pass at most nine, which fit an
// int32_t.
int32_t DigitsValue(UStringView text) {
  int32_t v = 0;
  for (char16_t c : text) v = v * 10 + (c - u'0');
  return v;
}

}  // namespace

// ---- TIPTCTag -----------------------------------------------------------------------------------

void TIPTCTag::Dispose() {
  // Leaves the section's list first, so that no entry for a disposed tag stays behind. A tag that
  // was already detached has no Section and skips this.
  if (Section) Section->Detach(this);
  inherited::Dispose();
}

void TIPTCTag::LoadData(int32_t size, TStream& stream) {
  // A negative size counts as 0. The old bytes are gone before the read, so a short read raises
  // with the tag already changed.
  Data.assign(static_cast<size_t>(std::max(size, 0)), 0);
  DataSize = static_cast<int32_t>(Data.size());
  if (stream.Read(Data, DataSize) != DataSize) throw EStreamReadError();
  if (Section) Section->Modified = true;
}

bool TIPTCTag::IsNumericDataset() const {
  if (!Section) return false;
  switch (Section->Record) {
    case 1: return TagNum == 0 || TagNum == 20 || TagNum == 22 || TagNum == 120 || TagNum == 122;
    case 2: return TagNum == 0;
    default: return false;
  }
}

UString TIPTCTag::AsString() const {
  if (IsNumericDataset()) {
    // Numbers are big-endian: the bytes 0x01 0x02 give 258. A numeric dataset of another length,
    // such as 3, is shown as text.
    switch (DataSize) {
      case 1: return IntToText(Data[0]);
      case 2: return IntToText((Data[0] << 8) | Data[1]);
      case 4: return IntToText(static_cast<int32_t>(ReadUInt32BE(Data.data(), 0)));
      default: break;
    }
  }
  return DecodeString();
}

UString TIPTCTag::DecodeString() const {
  // A tag without a section or an owner has no encoding to ask for and is read in the system's
  // ANSI code page.
  bool utf8 = Section && Section->Owner && Section->Owner->UTF8Encoded();
  return MultiByteToUnicode(Data, 0, DataSize, utf8 ? CP_UTF8 : CP_ACP);
}

// ---- TEnumerator1 -------------------------------------------------------------------------------

bool TEnumerator1::MoveNext() {
  // At the end Index stays on the last tag instead of moving past it.
  if (Index + 1 >= Section->Count()) return false;
  ++Index;
  return true;
}

TIPTCTag* TEnumerator1::GetCurrent() const { return Section->GetTag(Index); }

// ---- TIPTCSection -------------------------------------------------------------------------------

TIPTCSection::TIPTCSection(TIPTCData* owner, uint8_t record)
    : Record(record), Owner(owner), Tags(MakeRef<TList>()) {}

void TIPTCSection::Dispose() {
  Clear();
  Tags.reset();
  inherited::Dispose();
}

TIPTCTag* TIPTCSection::Add(uint8_t tag) { return Insert(Count(), tag); }

TIPTCTag* TIPTCSection::Insert(int32_t index, uint8_t tag) {
  // An index equal to Count() is allowed and appends.
  if (index < 0 || index > Count()) return nullptr;
  auto* item = new TIPTCTag(this, tag);
  if (!Tags->Insert(index, item)) {
    // The tag never got into the list, so its Dispose must not try to detach it.
    item->Section = nullptr;
    TRefObject::Release(item);
    return nullptr;
  }
  TIPTCTag* before = GetTag(index - 1);
  TIPTCTag* after = GetTag(index + 1);
  // Comparing with the two neighbours is enough while the list is in order: 25 between 20 and 40
  // keeps Sorted, 5 after 40 clears it. Equal numbers count as sorted, and the flag is never set
  // back to true here.
  if ((before && before->TagNum > tag) || (after && after->TagNum < tag)) Sorted = false;
  Modified = true;
  return item;
}

// Gives the first of several tags with the same number. In a sorted list of 5, 20, 40 a search for
// 25 ends at 40.
TIPTCTag* TIPTCSection::Find(uint8_t tag) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TIPTCTag* t = GetTag(i);
    if (t->TagNum == tag) return t;
    if (Sorted && t->TagNum > tag) break;
  }
  return nullptr;
}

// Only unlinks: releasing the tag and setting Modified are left to the caller.
void TIPTCSection::Detach(TIPTCTag* tag) {
  Tags->Remove(tag);
  tag->Section = nullptr;
}

void TIPTCSection::Delete(int32_t index) {
  TIPTCTag* tag = GetTag(index);
  if (!tag) return;
  Detach(tag);
  Modified = true;
  // One tag or none is in order by itself; a longer list that was unsorted stays marked so, even
  // if the removal happened to put it in order.
  if (Count() <= 1) Sorted = true;
  TRefObject::Release(tag);
}

void TIPTCSection::Clear() {
  // Runs from the end, so a deletion does not shift the indexes still to come.
  for (int32_t i = Count() - 1; i >= 0; --i) Delete(i);
}

UString TIPTCSection::GetStringValue(uint8_t tag) const {
  TIPTCTag* t = Find(tag);
  return t ? t->AsString() : UString();
}

TIPTCStrings TIPTCSection::GetRepeatableValues(uint8_t tag) const {
  TIPTCStrings values;
  // Goes through the whole list, so repeated tags are found in list order even when it is
  // unsorted.
  for (int32_t i = 0; i < Count(); ++i)
    if (GetTag(i)->TagNum == tag) values.push_back(GetTag(i)->AsString());
  return values;
}

void TIPTCSection::GetValues(uint8_t tag, TStringList* list, bool clear) const {
  if (clear) ClearTargetStrings(list);
  for (const UString& v : GetRepeatableValues(tag)) AddTargetString(list, v);
}

void TIPTCSection::GetValuePairs(uint8_t tagA, uint8_t tagB, TStringList* list, bool clear) const {
  if (clear) ClearTargetStrings(list);
  TIPTCStrings a = GetRepeatableValues(tagA);
  TIPTCStrings b = GetRepeatableValues(tagB);
  // The shorter list is filled up with empty strings: values x, y against a single 1 give "x=1"
  // and "y=".
  size_t n = std::max(a.size(), b.size());
  a.resize(n);
  b.resize(n);
  for (size_t i = 0; i < n; ++i) AddTargetString(list, a[i] + u"=" + b[i]);
}

TIPTCPriority TIPTCSection::GetPriorityValue(uint8_t tag) const {
  // The position plus one is the enum value: '8' gives 1, '1' gives 8, '9' gives 9 and '0' gives
  // 10.
  static constexpr char16_t kCodes[] = u"8765432190";  // ipLowest .. ipReserved
  UString text = GetStringValue(tag);
  if (text.size() != 1) return TIPTCPriority::ipTagMissing;
  for (size_t i = 0; i < 10; ++i)
    if (kCodes[i] == text[0]) return static_cast<TIPTCPriority>(i + 1);
  return TIPTCPriority::ipTagMissing;
}

// Expects year, month and day as eight digits and ignores what follows them. A missing or
// impossible date, such as 20230229, gives 0.
double TIPTCSection::GetDateValue(uint8_t tag) const {
  UString text = GetStringValue(tag);
  if (text.size() < 8) return 0;
  UStringView v(text);
  if (!AllDigits(v.substr(0, 4)) || !AllDigits(v.substr(4, 2)) || !AllDigits(v.substr(6, 2))) return 0;
  int32_t year = DigitsValue(v.substr(0, 4));
  int32_t month = DigitsValue(v.substr(4, 2));
  int32_t day = DigitsValue(v.substr(6, 2));
  // The month is checked before it serves as an index into MonthDays.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > MonthDays[IsLeapYear(year) ? 1 : 0][month - 1])
    return 0;
  // Days are counted from 30 December 1899, so 19000101 gives 2.
  return DayNumber(year, month, day) - DayNumber(1899, 12, 30);
}

// ---- TIPTCData ----------------------------------------------------------------------------------

TIPTCData::TIPTCData() {
  for (int32_t i = 0; i < 9; ++i) Sections[i] = MakeRef<TIPTCSection>(this, static_cast<uint8_t>(i + 1));
}

void TIPTCData::Dispose() {
  for (auto& s : Sections) s.reset();
  inherited::Dispose();
}

TIPTCSection* TIPTCData::Section(int32_t record) const {
  return record >= 1 && record <= 9 ? Sections[record - 1].get() : nullptr;
}

void TIPTCData::Clear() {
  for (auto& s : Sections) s->Clear();
}

bool TIPTCData::IsEmpty() const {
  return std::all_of(std::begin(Sections), std::end(Sections),
                     [](const Ref<TIPTCSection>& s) { return s->Count() == 0; });
}

void TIPTCData::LoadFromJPEG(TStream& stream) {
  try {
    TJPEGMarkers app13;
    app13.set(kMarkerAPP13);
    Ref<TJPEGHeaderParser> parser = JPEGHeader(&stream, app13);
    while (parser->MoveNext()) {
      Ref<TAdobeApp13Enumerator> blocks = parser->GetCurrent()->GetEnumerator();
      while (blocks->MoveNext()) {
        // The first block with IPTC data ends the search; later ones are not merged in.
        if (!blocks->Current->HasIPTCData()) continue;
        LoadFromStream(*blocks->Current->GetData());
        return;
      }
    }
  } catch (const std::exception&) {
    // Metadata is optional: a damaged file simply has none.
  }
  // Reached when no block was found and also after a caught exception, so neither earlier tags nor
  // those read before the failure remain.
  Clear();
}

void TIPTCData::LoadFromStream(TStream& stream) {
  Clear();
  // The encoding belongs to the tags: if the stream yields none, the earlier setting is put back.
  bool remembered = utf8Encoded_;
  utf8Encoded_ = AlwaysAssumeUTF8Encoding;
  bool any = false;
  try {
    any = ReadDatasets(stream);
  } catch (...) {
    // Tags read before the failure stay, and then so does the encoding found with them.
    if (IsEmpty()) utf8Encoded_ = remembered;
    throw;
  }
  if (!any) utf8Encoded_ = remembered;
  for (auto& s : Sections) {
    // Adding and filling the tags has set Modified, but freshly loaded data counts as unchanged.
    s->Modified = false;
    s->Sorted = true;
    for (int32_t i = 1; i < s->Count(); ++i)
      if (s->GetTag(i)->TagNum < s->GetTag(i - 1)->TagNum) s->Sorted = false;
  }
}

bool TIPTCData::ReadDatasets(TStream& stream) {
  bool any = false;
  // Five bytes are the smallest dataset: marker, record, tag number and a two-byte size.
  while (stream.GetPosition() <= stream.GetSize() - 5) {
    if (stream.ReadByte() != kTagMarker) {
      // The foreign byte is given back, so the stream rests right behind the last dataset.
      stream.SetPosition(stream.GetPosition() - 1);
      break;
    }
    uint8_t record = stream.ReadByte();
    if (record == 0 || record > 9) throw EInvalidIPTCData(Format("Invalid IPTC record number (%d)", record));
    uint8_t tagNum = stream.ReadByte();
    int64_t size = stream.ReadWordBE();
    // With the high bit set, the low 15 bits tell how many bytes of size follow: 0x8004 and then
    // 00 01 00 00 means 65536 bytes.
    if (size & 0x8000) {
      int32_t n = static_cast<int32_t>(size & 0x7FFF);
      if (n != 1 && n != 2 && n != 4) throw EInvalidIPTCData(Format("Invalid IPTC tag size field (%d)", n));
      size = 0;
      for (int32_t i = 0; i < n; ++i) size = (size << 8) | stream.ReadByte();
    }
    // A size that claims more than the block holds is cut to what is there.
    size = std::min(size, std::max<int64_t>(stream.GetSize() - stream.GetPosition(), 0));
    TIPTCTag* tag = Sections[record - 1]->Add(tagNum);
    try {
      tag->LoadData(static_cast<int32_t>(size), stream);
    } catch (...) {
      // The tag is already in its section; its Dispose takes it out again.
      TRefObject::Release(tag);
      throw;
    }
    any = true;
    // The length is tested first because the comparison runs over the tag's bytes, and the
    // designation has only three. The switch also holds for tags read earlier, as they are decoded
    // on request.
    if (record == kRecordEnvelope && tagNum == kCodedCharacterSet && tag->DataSize == 3 &&
        std::equal(tag->Data.begin(), tag->Data.end(), kUtf8Designation))
      utf8Encoded_ = true;
  }
  return any;
}

double TIPTCData::GetDateValue(int32_t record, uint8_t tag) const {
  TIPTCSection* s = Section(record);
  return s ? s->GetDateValue(tag) : 0;
}

TIPTCActionAdvised TIPTCData::GetActionAdvised() const {
  UString text = GetString(42);
  // Nine digits at most keep the value within int32_t before the range is tested.
  if (!AllDigits(text) || text.size() > 9) return TIPTCActionAdvised::iaTagMissing;
  int32_t v = DigitsValue(text);
  return v >= 1 && v <= 99 ? static_cast<TIPTCActionAdvised>(v) : TIPTCActionAdvised::iaTagMissing;
}

char16_t TIPTCData::GetImageOrientation() const {
  // Index 1 is record 2. The letter comes back in upper case, and 0 stands for a missing tag or
  // one not exactly a byte long.
  TIPTCTag* t = Sections[1]->Find(131);
  if (!t || t->DataSize != 1) return 0;
  UString c = UpperCaseStr(t->AsString());
  return c.size() == 1 ? c[0] : 0;
}

// ---- trimming -----------------------------------------------------------------------------------

UString TrimValue(UStringView text) {
  // Characters below 33 are the space and the control characters; a text made of nothing else
  // becomes empty.
  size_t first = 0, last = text.size();
  while (first < last && text[first] < 33) ++first;
  while (last > first && text[last - 1] < 33) --last;
  return UString(text.substr(first, last - first));
}

UString TrimFirstValue(const TIPTCStrings& values) { return values.empty() ? UString() : TrimValue(values[0]); }

}  // namespace qel
