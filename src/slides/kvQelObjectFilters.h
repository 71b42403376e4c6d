// The colour filters of key frames ("Filter" blocks: levels, brightness and contrast, hue,
// saturation and lightness, three colourisations, inversion) and their base, which the value
// modifiers share: identity and revision of the block, the enable switch, the chain, and the
// descriptions of the editable parameters. Filters never touch an image's pixels: a chain runs
// once per change over a look-up table (a 256-entry ramp when every filter maps each channel by
// itself, a 32 x 32 x 32 lattice when one mixes channels), and the renderer recolours through it.
//
// Thread rules: no locks. The registry is filled by the unit's start step and then only read;
// filters are made, attached, applied and asked on the thread that builds and draws their slide.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"
#include "foundation/kvIni.h"
#include "imaging/SysBitmap.h"

namespace qel {

// 0 no filter, 1 value filter (modifiers), 2 channel filter (the ramp), 3 colour filter (the
// lattice).
enum TFilterKind : uint8_t { fk_None = 0, fk_Value = 1, fk_Channel = 2, fk_Color = 3 };

struct TFilterParamInfo {
  TByteString Key;
  UString Caption;
  uint8_t Kind = 0;  // 0 text, 1 integer, 2 float, 3 colour, 4 list
  double Min = 0, Max = 0, Default = 0;
  std::vector<UString> ListValues;
  std::vector<UString> ListCaptions;
};
// Shared and read-only once built: the caches hand out the same array.
using TFilterParamInfoArray = std::shared_ptr<const std::vector<TFilterParamInfo>>;

class TObjectFilter : public TRefObject {
  QEL_CLASS(TObjectFilter, TRefObject)

  // Pixels 0 .. width - 1 of rows 0 .. rows - 1 of a 32-bit work bitmap, in place.
  virtual void Apply(TSysBitmap& bitmap, int32_t width, int32_t rows) {
    (void)bitmap;
    (void)width;
    (void)rows;
  }
  virtual double TransformValue(double value) { return value; }
  virtual void ApplyToGroup(uint32_t group, double value) {
    (void)group;
    (void)value;
  }
  // Reads the filter's keys from Node; false marks the parameters invalid.
  virtual bool ReadParams() = 0;
  virtual uint8_t GetKind() { return fk_Channel; }
  virtual int32_t GetParamCount() { return 0; }
  virtual void GetParamInfo(TFilterParamInfoArray& infos) { infos = nullptr; }
  virtual void GetDisplayName(UString& text) { text = Caption; }
  virtual void GetParamValue(int32_t index, UString& text);
  // 0 nothing changed, positive changed (the block's "$rev" was raised).
  virtual int32_t SetParamValue(int32_t index, UStringView text);

  // Binds the filter to its block and reads the parameters once per revision; false, with nothing
  // changed, when a filter attached before is offered a block of another id or revision.
  static bool Attach(TObjectFilter* filter, TIniObject* node);
  // Whether Attach would keep this filter for the block.
  bool Matches(TIniObject& node) const;
  void BumpRevision();

  TByteString Id;
  TIniObject* Node = nullptr;  // not owned: the show description outlives its filters
  Ref<TObjectFilter> Next;     // releasing the head releases the chain
  int64_t Rev = 0;
  int64_t AppliedRev = 0;  // Rev + 1 once read for that revision
  UString Caption;
  bool ParamsInvalid = false;
  bool Disabled = false;

 protected:
  void Dispose() override;
};

// ---- chains -------------------------------------------------------------------------------------

// Nil when the block's name is not registered.
Ref<TObjectFilter> CreateObjectFilter(TIniObject& node);
using TObjectFilterMaker = Ref<TObjectFilter> (*)();
void RegisterObjectFilter(TObjectFilterMaker maker, UStringView name, UStringView caption);

// The largest kind of the enabled members; a value filter before a larger kind is the assertion
// "Error: Value filters can`t be combined".
uint8_t ChainKind(TObjectFilter* head);
// Tail first, so that a chain built by putting each block in front runs in block order.
void ApplyFilterChain(TObjectFilter* head, TSysBitmap& bitmap, int32_t width, int32_t rows);
// The sum of the members' revisions as decimal text; empty below 1.
TByteString ChainRevisionText(TObjectFilter* head);
Ref<TObjectFilter> ReverseChain(Ref<TObjectFilter> head);
// The head's Next; the head loses its link.
Ref<TObjectFilter> DetachHead(TObjectFilter& head);
// A nil member leaves the chain as it is.
void PutInFront(Ref<TObjectFilter>& chain, Ref<TObjectFilter> member);

// The "Filter" blocks of a key frame's block, reusing the old chain head first while it accepts
// them; the chain's head is the last block.
void ReadFilterChain(Ref<TObjectFilter>& chain, TIniObject& keyFrame);

// ---- the filters --------------------------------------------------------------------------------

class TLinearGenerator : public TObjectFilter {
  QEL_CLASS(TLinearGenerator, TObjectFilter)
  void Apply(TSysBitmap& bitmap, int32_t width, int32_t rows) override;
  bool ReadParams() override;

  float KG = 1, KB = 1, KR = 1;
  float DG = 0, DB = 0, DR = 0;

 protected:
  void SetAll(float k, float d);
};

class TBrightContrastGenerator : public TLinearGenerator {
  QEL_CLASS(TBrightContrastGenerator, TLinearGenerator)
  bool ReadParams() override;
  int32_t GetParamCount() override { return 2; }
  void GetParamInfo(TFilterParamInfoArray& infos) override;
};

class TInvertColor : public TLinearGenerator {
  QEL_CLASS(TInvertColor, TLinearGenerator)
  bool ReadParams() override;
};

class TLevelsGenerator : public TObjectFilter {
  QEL_CLASS(TLevelsGenerator, TObjectFilter)
  void Apply(TSysBitmap& bitmap, int32_t width, int32_t rows) override;
  bool ReadParams() override;
  int32_t GetParamCount() override { return 3; }
  void GetParamInfo(TFilterParamInfoArray& infos) override;

  double Gamma[3] = {1, 1, 1};  // red, green, blue
  double Scale[3] = {1, 1, 1};
  uint8_t InMin = 0;
  uint8_t OutMin[3] = {0, 0, 0}, OutMax[3] = {255, 255, 255};
};

class TColorizationGenerator : public TObjectFilter {
  QEL_CLASS(TColorizationGenerator, TObjectFilter)
  void Apply(TSysBitmap& bitmap, int32_t width, int32_t rows) override;
  bool ReadParams() override;
  uint8_t GetKind() override;
  int32_t GetParamCount() override { return 2; }
  void GetParamInfo(TFilterParamInfoArray& infos) override;
  void GetDisplayName(UString& text) override;
  int32_t SetParamValue(int32_t index, UStringView text) override;

  float Amount = 1;
  uint8_t ColB = 0, ColG = 0, ColR = 0;

 protected:
  // The target of one channel (tint col, input in, luma y).
  virtual int32_t Target(int32_t col, int32_t in, int32_t y) const;
  // in moved towards the target by a of 256.
  virtual int32_t Mix(int32_t in, int32_t target, int32_t a) const;
};

class TColorMultiply : public TColorizationGenerator {
  QEL_CLASS(TColorMultiply, TColorizationGenerator)

 protected:
  int32_t Target(int32_t col, int32_t in, int32_t y) const override;
  int32_t Mix(int32_t in, int32_t target, int32_t a) const override;
};

class TDoubleColorMultiply : public TColorizationGenerator {
  QEL_CLASS(TDoubleColorMultiply, TColorizationGenerator)

 protected:
  int32_t Target(int32_t col, int32_t in, int32_t y) const override;
};

class THSLGenerator : public TObjectFilter {
  QEL_CLASS(THSLGenerator, TObjectFilter)
  void Apply(TSysBitmap& bitmap, int32_t width, int32_t rows) override;
  bool ReadParams() override;
  uint8_t GetKind() override;
  int32_t GetParamCount() override { return 3; }
  void GetParamInfo(TFilterParamInfoArray& infos) override;

  int32_t HueShift = 0, SaturationShift = 0, LightnessShift = 0;
};

// The colourisation presets: key, localised caption and colour text ("Custom" has none).
struct TColorPreset {
  UString Key, Caption, Color;
};
std::vector<TColorPreset> ColorizationPresets();

// The unit's start and end steps: the registry, in the order lookups must not depend on.
void ObjectFiltersInit();
void ObjectFiltersDone();

}  // namespace qel
