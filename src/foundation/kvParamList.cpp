/*
 * Finds parameters by name ignoring case, and computes timed fades between 0 and 1. Short lists
 * are scanned; longer ones get a bucket index at their first lookup, so a lookup may write. A fade
 * is stored as a start tick and a signed rate: FadeStart sets them so that the factor continues
 * from its current value, and FadeFactor ends the fade once its target is reached.
 */
#include "foundation/kvParamList.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "foundation/kvByteStringUtils.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvParamList";

uint32_t NowTick() { return static_cast<uint32_t>(GetTickCount64Ms()); }

}  // namespace

// ---- TParamInfoList -------------------------------------------------------------------------------

int32_t TParamInfoList::Count() const {
  // Keeps a stored count that is negative or larger than the array from leading outside it.
  return Items.empty() ? 0 : std::clamp(ItemCount, 0, static_cast<int32_t>(Items.size()));
}

void TParamInfoList::BuildIndex() {
  const size_t capacity = Items.size();
  // The capacity must be a power of two, because capacity - 1 serves as the bucket mask.
  if (capacity < 2 || !std::has_single_bit(capacity)) AssertFailed(UStringView(), kUnitName, __LINE__);
  Index.assign(capacity, TParamIndexPair());
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    // Head belongs to the bucket, Next to the item with the same index. If items 0 and 2 share
    // bucket 5, Index[5].Head ends as 3, Index[2].Next as 1 and Index[0].Next as 0.
    TParamIndexPair& bucket = Index[Items[i].Name.HashCI() & (capacity - 1)];
    Index[i].Next = bucket.Head;
    bucket.Head = i + 1;
  }
}

int32_t TParamInfoList::IndexOf(UStringView name, int64_t start, int64_t count) {
  const int32_t n = Count();
  if (Index.empty() && n >= kMinHashedCount) BuildIndex();
  if (Index.empty()) {
    for (int32_t i = 0; i < n; ++i)
      if (Items[i].Name.CompareUnicodeCI(name, start, count) == 0) return i;
    return -1;
  }
  const size_t mask = Index.size() - 1;
  for (int32_t link = Index[UnicodeHashCI(name, start, count) & mask].Head; link != 0; link = Index[link - 1].Next) {
    const int32_t i = link - 1;
    // An index left over from before the owner changed the entries.
    if (i < 0 || i >= n || static_cast<size_t>(i) >= Index.size()) AssertFailed(UStringView(), kUnitName, __LINE__);
    if (Items[i].Name.CompareUnicodeCI(name, start, count) == 0) return i;
  }
  return -1;
}

int32_t TParamInfoList::IdOf(UStringView name) {
  const int32_t i = IndexOf(name, 1, MaxInt);
  return i < 0 ? -1 : Items[i].Id;
}

// ---- fades ----------------------------------------------------------------------------------------

float FadeFactor(TFadeState& state, uint32_t now) {
  if (state.Active) {
    // Signed: a fade reversed towards 0 starts its clock in the future.
    const float t = static_cast<float>(static_cast<int32_t>(now - state.StartTick)) * state.Rate;
    if (state.Target ? t < 1 : t > 0) return std::clamp(t, 0.0f, 1.0f);
    state.Active = 0;
  }
  return state.Target ? 1.0f : 0.0f;
}

float FadeFactor(TFadeState& state) { return FadeFactor(state, NowTick()); }

bool FadeStart(TFadeState& state, uint8_t target, int32_t durationMs, uint32_t now) {
  target = target ? 1 : 0;
  const bool changes = state.Active || target != state.Target;
  bool running = false;
  if (changes && durationMs != 0) {
    // Read before Target and Active change below, since the factor depends on both.
    const double factor = FadeFactor(state, now);
    const double remaining = std::nearbyint(target ? durationMs * (1 - factor) : durationMs * factor);
    // With less than 1 ms left, or a zero duration, the state jumps straight to the target.
    if (remaining >= 1) {
      const double direction = target ? 1 : -1;
      // Over 1000 ms, rising from 0.25 starts the clock at now - 250; falling from 1 starts it at
      // now + 1000 with rate -0.001, so 250 ms later the factor is -750 * -0.001 = 0.75.
      state.StartTick = now - static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(durationMs * direction * factor)));
      state.Rate = static_cast<float>(direction / durationMs);
      running = true;
    }
  }
  state.Active = running ? 1 : 0;
  state.Target = target;
  return changes;
}

bool FadeStart(TFadeState& state, uint8_t target, int32_t durationMs) {
  return FadeStart(state, target, durationMs, NowTick());
}

}  // namespace qel
