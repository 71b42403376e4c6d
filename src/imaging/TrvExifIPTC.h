// IPTC (IIM) datasets of a JPEG file's Adobe APP13 block: captions, keywords, credits, places and
// the other properties the slides' text macros show. Reading is tolerant: a file without IPTC
// data, or with malformed data, yields no datasets.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvLists.h"
#include "foundation/kvStream.h"
#include "foundation/kvStrings.h"
#include "foundation/zuExceptions.h"

namespace qel {

class EInvalidIPTCData : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EInvalidIPTCData"; }
};

enum class TIPTCPriority : uint8_t {
  ipTagMissing,
  ipLowest,
  ipVeryLow,
  ipLow,
  ipNormal,
  ipNormalHigh,
  ipHigh,
  ipVeryHigh,
  ipHighest,
  ipUserDefined,
  ipReserved,
};

// Datasets hold 1..99; the named values are the ones the standard defines.
enum class TIPTCActionAdvised : uint8_t {
  iaTagMissing,
  iaObjectKill,
  iaObjectReplace,
  iaObjectAppend,
  iaObjectReference,
};

using TIPTCStrings = std::vector<UString>;

class TIPTCData;
class TIPTCSection;

// One dataset.
class TIPTCTag : public TRefObject {
  QEL_CLASS(TIPTCTag, TRefObject)

  TIPTCTag(TIPTCSection* section, uint8_t tagNum) : TagNum(tagNum), Section(section) {}

  // Exactly size bytes from the stream, else the stream's read error.
  void LoadData(int32_t size, TStream& stream);
  // Numeric datasets of 1, 2 or 4 bytes as decimal text, everything else decoded.
  UString AsString() const;
  // UTF-8 when the owning data says so, else the ANSI code page.
  UString DecodeString() const;
  bool IsNumericDataset() const;

  std::vector<uint8_t> Data;
  int32_t DataSize = 0;
  uint8_t TagNum;
  // Nil once the dataset left its section.
  TIPTCSection* Section;

 protected:
  void Dispose() override;
};

// Walks the datasets of a section: MoveNext, then GetCurrent.
class TEnumerator1 {
 public:
  explicit TEnumerator1(TIPTCSection* section) : Section(section) {}
  bool MoveNext();
  TIPTCTag* GetCurrent() const;

  int32_t Index = -1;
  TIPTCSection* Section;
};

// The datasets of one record, in file order.
class TIPTCSection : public TRefObject {
  QEL_CLASS(TIPTCSection, TRefObject)

  TIPTCSection(TIPTCData* owner, uint8_t record);

  // A new dataset at the end; belongs to the section.
  TIPTCTag* Add(uint8_t tag);
  // Index 0..Count; nil outside that range.
  TIPTCTag* Insert(int32_t index, uint8_t tag);
  // The first dataset with the number, or nil.
  TIPTCTag* Find(uint8_t tag) const;
  void Delete(int32_t index);
  void Clear();
  TEnumerator1 GetEnumerator() { return TEnumerator1(this); }
  TIPTCTag* GetTag(int32_t index) const { return static_cast<TIPTCTag*>(Tags->Get(index)); }
  int32_t Count() const { return Tags->Count(); }

  UString GetStringValue(uint8_t tag) const;
  TIPTCStrings GetRepeatableValues(uint8_t tag) const;
  // One line per dataset; the list is cleared first when asked (a nil list is ignored).
  void GetValues(uint8_t tag, TStringList* list, bool clear) const;
  // Line i: the i-th a text, "=", the i-th b text; the shorter side is padded with empty texts.
  void GetValuePairs(uint8_t tagA, uint8_t tagB, TStringList* list, bool clear) const;
  TIPTCPriority GetPriorityValue(uint8_t tag) const;
  // CCYYMMDD as days since 30 December 1899, or 0.
  double GetDateValue(uint8_t tag) const;

  bool Sorted = true;
  uint8_t Record;
  bool Modified = false;
  TIPTCData* Owner;
  Ref<TList> Tags;

 protected:
  void Dispose() override;

 private:
  friend class TIPTCTag;
  friend class TIPTCData;
  // Drops a dataset that leaves the list by itself.
  void Detach(TIPTCTag* tag);
};

class TIPTCData : public TRefObject {
  QEL_CLASS(TIPTCData, TRefObject)

  TIPTCData();

  // The IPTC block of the first APP13 segment that has one; empty on any failure.
  void LoadFromJPEG(TStream& stream);
  // Reads IIM datasets from the stream's position. Raises EInvalidIPTCData for a bad record
  // number or size field; datasets read before stay.
  void LoadFromStream(TStream& stream);
  void Clear();
  bool IsEmpty() const;

  // Records 1 to 9; nil outside.
  TIPTCSection* Section(int32_t record) const;

  // Record 2 unless named otherwise.
  UString GetString(uint8_t tag) const { return Sections[1]->GetStringValue(tag); }
  TIPTCStrings GetRepeatableValues(uint8_t tag) const { return Sections[1]->GetRepeatableValues(tag); }
  UString GetEnvelopeString(uint8_t tag) const { return Sections[0]->GetStringValue(tag); }
  double GetDateValue(int32_t record, uint8_t tag) const;

  void GetKeywords(TStringList* list) const { Sections[1]->GetValues(25, list, true); }
  void GetBylineValues(TStringList* list) const { Sections[1]->GetValuePairs(80, 85, list, true); }
  void GetContentLocationValues(TStringList* list) const { Sections[1]->GetValuePairs(26, 27, list, true); }

  TIPTCPriority GetEnvelopePriority() const { return Sections[0]->GetPriorityValue(60); }
  TIPTCPriority GetUrgency() const { return Sections[1]->GetPriorityValue(10); }
  TIPTCActionAdvised GetActionAdvised() const;
  // The upper-cased character of a one-byte dataset, else 0.
  char16_t GetImageOrientation() const;
  // Whether text datasets are decoded as UTF-8 (else in the ANSI code page).
  bool UTF8Encoded() const { return utf8Encoded_; }

  // The read-only properties.
  UString Destination() const { return GetEnvelopeString(5); }
  UString ServiceIdentifier() const { return GetEnvelopeString(30); }
  UString EnvelopeNumberString() const { return GetEnvelopeString(40); }
  UString ProductID() const { return GetEnvelopeString(50); }
  UString UNOCode() const { return GetEnvelopeString(100); }
  UString ObjectTypeRef() const { return GetString(3); }
  UString ObjectAttributeRef() const { return GetString(4); }
  UString ObjectName() const { return GetString(5); }
  UString EditStatus() const { return GetString(7); }
  UString CategoryCode() const { return GetString(15); }
  UString FixtureIdentifier() const { return GetString(22); }
  UString SpecialInstructions() const { return GetString(40); }
  UString OriginatingProgram() const { return GetString(65); }
  UString ProgramVersion() const { return GetString(70); }
  UString ObjectCycleCode() const { return GetString(75); }
  UString City() const { return GetString(90); }
  UString SubLocation() const { return GetString(92); }
  UString ProvinceOrState() const { return GetString(95); }
  UString CountryCode() const { return GetString(100); }
  UString CountryName() const { return GetString(101); }
  UString OriginalTransmissionRef() const { return GetString(103); }
  UString Headline() const { return GetString(105); }
  UString Credit() const { return GetString(110); }
  UString Source() const { return GetString(115); }
  UString CopyrightNotice() const { return GetString(116); }
  UString CaptionOrAbstract() const { return GetString(120); }
  UString ImageTypeCode() const { return GetString(130); }
  UString LanguageIdentifier() const { return GetString(135); }
  UString AudioTypeCode() const { return GetString(150); }
  TIPTCStrings SubjectRefs() const { return GetRepeatableValues(12); }
  TIPTCStrings SupplementaryCategories() const { return GetRepeatableValues(20); }
  TIPTCStrings Keywords() const { return GetRepeatableValues(25); }
  TIPTCStrings ContentLocationCodes() const { return GetRepeatableValues(26); }
  TIPTCStrings ContentLocationNames() const { return GetRepeatableValues(27); }
  TIPTCStrings Bylines() const { return GetRepeatableValues(80); }
  TIPTCStrings BylineTitles() const { return GetRepeatableValues(85); }
  TIPTCStrings Contacts() const { return GetRepeatableValues(118); }
  TIPTCStrings WritersOrEditors() const { return GetRepeatableValues(122); }
  double DateSent() const { return GetDateValue(1, 70); }
  double ReleaseDate() const { return GetDateValue(2, 30); }
  double ExpirationDate() const { return GetDateValue(2, 37); }
  double DateCreated() const { return GetDateValue(2, 55); }
  double DigitalCreationDate() const { return GetDateValue(2, 62); }
  TIPTCPriority EnvelopePriority() const { return GetEnvelopePriority(); }
  TIPTCPriority Urgency() const { return GetUrgency(); }
  TIPTCActionAdvised ActionAdvised() const { return GetActionAdvised(); }
  char16_t ImageOrientation() const { return GetImageOrientation(); }

  // Nothing sets it: the encoding assumed when loading starts.
  const bool AlwaysAssumeUTF8Encoding = false;
  Ref<TIPTCSection> Sections[9];

 protected:
  void Dispose() override;

 private:
  // Answers whether any dataset was read.
  bool ReadDatasets(TStream& stream);

  bool utf8Encoded_ = true;
};

// Without the characters below 33 at both ends.
UString TrimValue(UStringView text);
// TrimValue of the first text; empty for none.
UString TrimFirstValue(const TIPTCStrings& values);

}  // namespace qel
