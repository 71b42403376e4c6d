// A slide's transition as two small records: TQelEffect, the parameters of one transition effect
// in a fixed layout per effect type, and TQelFilter, the slide's transition as a whole. The show
// source fills effect records from the show's effect catalogue with ReadQelEffect; the transition
// factory turns one into a transition filter by its type.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "effects/QelEffManager.h"
#include "foundation/SysObj.h"
#include "foundation/kvIni.h"
#include "render3d/kvDrawFilter.h"

namespace qel {

// Effect types by catalogue kind name.
enum : int32_t {
  kEffectDissolve = 1,
  kEffectHourhand = 2,
  kEffectShapes = 3,
  kEffectGates = 4,
  kEffectPage = 5,
  kEffectMosaic = 6,
  kEffectPush = 7,
  kEffectSlide = 8,
  kEffectCurling = 9,
  kEffectFlip = 10,
  kEffectSwap = 11,
  kEffectCustom = 12,
};

class TQelEffect : public TRefObject {
  QEL_CLASS(TQelEffect, TRefObject)

 public:
  explicit TQelEffect(int32_t effectType) : EffectType(effectType) {}

  // Soft-edge widths below 0.1 are kept as 0.001 (no soft edge); a value that is not a number
  // is kept as it is.
  void SetSmoothline(double x);
  // Arrays copied, the custom section shared.
  Ref<TQelEffect> Clone() const;

  // Entries past an array's end read as false, or as absent.
  bool Flag(size_t i) const { return i < Flags.size() && Flags[i] != 0; }
  int32_t Int(size_t i, int32_t absent) const { return i < IntParams.size() ? IntParams[i] : absent; }
  float Float(size_t i, float absent) const { return i < FloatParams.size() ? FloatParams[i] : absent; }

  double Smoothline = 0.001;
  int32_t EffectType;
  // The number of variants the flags allow; 0 means the effect is off.
  int32_t VariantCount = 0;
  std::vector<int32_t> IntParams;
  std::vector<float> FloatParams;
  // Each 0 or 1: action flags, then direction flags, then further switches.
  std::vector<uint8_t> Flags;
  // Type 12: the private copy of the custom effect's parameter section.
  Ref<TIniList> CustomSection;

 protected:
  void Dispose() override;
};

class TQelFilter : public TRefObject {
  QEL_CLASS(TQelFilter, TRefObject)

 public:
  // The transition into the slide; nil for none.
  Ref<TQelEffect> Effect;
  double Duration = 0;  // ms
  float Border = 0;
  // Show time minus the slide's start, kept current by the slide's container.
  double Elapsed = 0;
  // Type 12: the transition filter made on first use, kept for later frames.
  Ref<TDrawFilter> Filter;

 protected:
  void Dispose() override;
};

// One named numeric parameter of an effect type and the array slot it lives in.
struct TEffectParamSlot {
  enum Kind : uint8_t { FlagSlot, IntSlot, FloatSlot };
  std::string_view Name;
  Kind Where;
  int32_t Index;
  double Default;
};

// The named parameters of the type; empty outside 1 .. 12.
std::span<const TEffectParamSlot> EffectParams(int32_t effectType);
// The numbers of action flags and direction flags of the type; direction flags follow the action
// flags.
int32_t EffectActionCount(int32_t effectType);
int32_t EffectDirectionCount(int32_t effectType);

// The type of a catalogue kind name ("dissolve" .. "swap"), 0 for any other name.
int32_t EffectTypeOfName(UStringView kindName);
// The record of a catalogue entry for types 1 to 11; nil for a nil entry and for an effect whose
// flags select nothing.
Ref<TQelEffect> ReadQelEffect(int32_t effectType, TEffectProp* entry);
// Type 12 over a copied variant section: one variant, one flag.
Ref<TQelEffect> MakeCustomEffect(Ref<TIniList> section);

}  // namespace qel
