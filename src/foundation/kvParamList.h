// A name-to-number table with a hash index for option lists, and the millisecond fade state of the
// edit controls. The text-editing context menu they show is the menu descriptions' (kvMenuDesc).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/UString.h"
#include "foundation/kvByteString.h"

namespace qel {

struct TParamInfo {
  TByteString Name;  // UTF-8
  int32_t Id = 0;
};
using TParamInfoArray = std::vector<TParamInfo>;

struct TParamIndexPair {
  int32_t Head = 0;  // pair b: the first entry of bucket b, as position + 1
  int32_t Next = 0;  // pair i: the entry after entry i in its chain, as position + 1
};

// Filled by its owner, who also empties Index whenever it grows or changes the entries, so that
// the next lookup rebuilds it. Names match case-insensitively. A lookup may build the index (a
// write), so a shared list needs serialised access.
struct TParamInfoList {
  static constexpr int32_t kMinHashedCount = 6;

  // 0 when the list has no storage.
  int32_t Count() const;
  // The entry whose Name equals units [start, start + count) of the text (1-based), or -1. From
  // kMinHashedCount entries on, the lookup goes through the index; the capacity (the size of
  // Items) must then be a power of two above 1.
  int32_t IndexOf(UStringView name, int64_t start, int64_t count);
  // The Id of the entry with that name, or -1.
  int32_t IdOf(UStringView name);

  TParamInfoArray Items;  // the size is the capacity
  int32_t ItemCount = 0;
  std::vector<TParamIndexPair> Index;  // one pair per capacity slot, or empty

 private:
  void BuildIndex();
};

// Plain data inside the control that fades. The tick is the low 32 bits of the millisecond clock.
struct TFadeState {
  uint8_t Active = 0;
  uint8_t Target = 0;  // 0 or 1
  uint32_t StartTick = 0;
  float Rate = 0;  // change of the factor per millisecond; negative while fading towards 0
};

// The current factor, 0 to 1; a finished fade turns inactive and answers its target.
float FadeFactor(TFadeState& state);
float FadeFactor(TFadeState& state, uint32_t now);
// Starts a fade towards target (0 or 1) over durationMs, or reverses a running one from its
// current factor; true when a fade was running or the target changes. A duration of 0 sets the
// target at once.
bool FadeStart(TFadeState& state, uint8_t target, int32_t durationMs);
bool FadeStart(TFadeState& state, uint8_t target, int32_t durationMs, uint32_t now);


}  // namespace qel
