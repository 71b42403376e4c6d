// The per-glyph animator: key values of six kinds of glyph parameter at key times, an easing
// curve, and the draw parameters of one glyph for a progress between 0 and 1. Descriptions are
// JSON objects (member names may stand without quotes); named glyph styles give ready ones.
//
// An animator carries the progress and values it is computing, so one thread at a time drives it
// (the text animation that owns it, on its text object's drawing thread).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvIni.h"
#include "foundation/kvJSON.h"

namespace qel {

constexpr uint8_t kGlyphOpPan = 1;
constexpr uint8_t kGlyphOpZoom = 2;
constexpr uint8_t kGlyphOpRotate = 3;
constexpr uint8_t kGlyphOpCenter = 4;
constexpr uint8_t kGlyphOpOpacity = 5;
constexpr uint8_t kGlyphOpBlur = 6;
constexpr int32_t kGlyphOpCount = 6;

struct TGlyphOpInfo {
  UStringView Key;   // in the description's "par" member names
  UStringView Name;
  uint8_t Kind;
  int32_t Components;
  float Neutral[3];
};

// Kinds outside 1..6 are an internal error.
const TGlyphOpInfo& GetGlyphOpInfo(int32_t kind);
// The kind whose key is exactly the text.
bool FindGlyphOpByKey(UStringView key, uint8_t& kind);

struct TGlyphDrawParams {
  float Opacity = 0;        // 0 to 1
  float X = 0, Y = 0, Z = 0;  // where the centre point lands, in text-bitmap pixels
  float CentreX = 0, CentreY = 0;  // the centre point inside the glyph, from its top-left
  T3DVector XAxis{1, 0, 0};
  T3DVector YAxis{0, 1, 0};
  float Blur = 0;
};

// At rest the glyph sits at its top-left corner, unturned and unscaled.
void SetRestPlace(TGlyphDrawParams& params, TPoint position, float opacity);

class TGlyphAnimator;
class TGlyphParamList;

// One key value.
class TGlyphParam : public TRefObject {
  QEL_CLASS(TGlyphParam, TRefObject)
  void SetValue(float x, float y, float z);

  TGlyphAnimator* Owner = nullptr;
  int32_t KeyIndex = 0;
  TGlyphParamList* List = nullptr;
  int32_t ListIndex = 0;
  float Value[3] = {0, 0, 0};

 protected:
  void Dispose() override;
};

// The key values of one kind, sorted by key time.
class TGlyphParamList : public TRefObject {
  QEL_CLASS(TGlyphParamList, TRefObject)
  const TGlyphOpInfo* Op = nullptr;
  std::vector<Ref<TGlyphParam>> Items;
  int32_t Count = 0;
  TGlyphParamList* Next = nullptr;  // the chain of non-empty lists

 protected:
  void Dispose() override;
};

class TGlyphAnimator : public TRefObject {
  QEL_CLASS(TGlyphAnimator, TRefObject)
  // Nil gives a bare animator; an animator without key values fades the glyph in.
  explicit TGlyphAnimator(TJSONItem* description = nullptr);

  void LoadFromJSON(TJSONItem* description);
  // False for an empty or malformed text.
  bool LoadFromText(UStringView text);
  // Nil for a nil animator.
  static Ref<TJSONItem> SaveToJSON(TGlyphAnimator* animator);

  // The new key value is (0, 0, 0); it goes after every value of its kind whose key time is not
  // later than its own.
  TGlyphParam* AddParam(int32_t kind, int32_t keyIndex);
  // 0 for an index of 0 or below, 1 for one beyond the key times.
  double KeyTime(int32_t keyIndex) const;

  void SetProgress(double p);
  void ComputeDrawParams(TGlyphDrawParams& out, TPoint position, TFloatPoint size) const;

  Ref<TGlyphParamList> Lists[kGlyphOpCount];
  float Values[kGlyphOpCount][3] = {};
  TGlyphParamList* Active = nullptr;
  bool Dirty = false;
  int32_t ParamCount = 0;
  double Progress = 0;  // eased
  uint8_t Easing = 0;   // 0 linear, 1 in, 2 out, 3 in-out; others linear
  std::vector<double> KeyTimes;
  bool Reverse = false;
  float GlyphAspect = 0;

 protected:
  void Dispose() override;

 private:
  void ClearParams();
  void AddDefaultKey();
  const float* Value(uint8_t kind) const { return Values[kind - 1]; }
};

// The ten built-in styles by exact name, then the style store; nil when neither knows the name.
Ref<TJSONItem> GetGlyphStyle(UStringView name, bool reversed);

// Further glyph styles by name, from two ini documents: in section "TextGlyphStyle", the object
// named after the style, with keys "name" and "data". Nothing in the player installs one.
class TGlyphStyleStore : public TRefObject {
  QEL_CLASS(TGlyphStyleStore, TRefObject)
  // The value from the second document, else the first; empty when neither has it.
  UString StyleValue(UStringView style, UStringView key);

  Ref<TIniFile> Documents[2];
};
void SetGlyphStyleStore(Ref<TGlyphStyleStore> store);

}  // namespace qel
