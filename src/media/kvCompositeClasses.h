// The composite music description: a timed mix of sound files with volume envelopes, held in
// memory and read from and written to its text form, a fixed GUID text followed by an ini
// document in one-line value-text form. Several descriptions may follow one another in one text;
// they play one after the other.
//
// The text is accepted wherever a sound file name is; times are milliseconds (signed: an item
// may begin before the mix does), volumes thousandths (1000 unchanged).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "media/kvCompositeAudioSource.h"

namespace qel {

// The 36 characters every description text begins with.
extern const UStringView kCompositeGuidText;

// Not empty and beginning with the GUID text.
bool IsCompositeFile(UStringView name);

class TVolumeItem : public TRefObject {
  QEL_CLASS(TVolumeItem, TRefObject)

 public:
  TVolumeItem(int32_t time, int32_t volume) : Time(time), Volume(volume) {}
  int32_t Time;    // ms from the item's TimeLine
  int32_t Volume;  // thousandths
};

// One envelope: points in the order added.
class TVolumeParams : public TRefObject {
  QEL_CLASS(TVolumeParams, TRefObject)

 public:
  void AddPoint(int32_t time, int32_t volume);
  // (Time, Volume / divisor) pairs; the volume as it is for a divisor below 2.
  std::vector<TEnvelopePair> ToEnvelope(int32_t divisor) const;

  std::vector<Ref<TVolumeItem>> Points;

 protected:
  void Dispose() override;
};

class TVolumeParamsList : public TRefObject {
  QEL_CLASS(TVolumeParamsList, TRefObject)

 public:
  TVolumeParams* Add();

  std::vector<Ref<TVolumeParams>> Params;

 protected:
  void Dispose() override;
};

class TCompositeItem : public TRefObject {
  QEL_CLASS(TCompositeItem, TRefObject)

 public:
  TCompositeItem();

  // A new empty envelope of the item.
  TVolumeParams* AddVolumeParams();
  // Points from a list "A:B,A:B,..." of positions in samples at 44,100 Hz and 16.16 gains, moved
  // back by offsetMs, into one new envelope; a point at or past Duration is put at Duration with
  // the volume interpolated there, and ends the list.
  void SetVolumeText(UStringView text, int32_t offsetMs);

  int32_t BeginTime = 0;  // ms into the file
  Ref<TVolumeParamsList> Envelopes;
  UString FileName;
  int32_t TimeLine = 0;  // ms on the mix
  int32_t Duration = 0;  // ms on the mix

 protected:
  void Dispose() override;
};

class TCompositeParams : public TRefObject {
  QEL_CLASS(TCompositeParams, TRefObject)

 public:
  TCompositeParams();

  virtual Ref<TCompositeItem> NewItem();
  // BeginTime and Duration are the caller's to set. The item belongs to the description.
  TCompositeItem* AddItem(const UString& fileName, int32_t timeLine);
  void RemoveItem(TCompositeItem* item);
  // Creates MainVolume when needed.
  TVolumeParams* AddMainVolume();
  void Clear();

  // The GUID text and the document; empty when the document cannot be written.
  UString SaveToText() const;
  // True when Duration ≥ 1 and at least one item was read.
  bool LoadFromName(UStringView text);

  std::vector<Ref<TCompositeItem>> Items;
  int32_t Duration = 0;  // the whole mix, ms
  Ref<TVolumeParamsList> MainVolume;

 protected:
  void Dispose() override;
};

}  // namespace qel
