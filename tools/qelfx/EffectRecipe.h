// An effect record written by name, for the review tool, the benchmarks and the tests: direction
// and action items numbered as the catalogue's choice lists number them, parameters by their
// catalogue names. Converts to the record the transition factory takes.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "effects/kvQelEffect.h"

namespace qelfx {

using namespace qel;

struct TEffectRecipe {
  int32_t Type = 1;
  // Item i (0-based) is choice i + 1.
  std::vector<bool> Action;
  std::vector<bool> Direction;
  // Parameters by name; "color" is written 0xRRGGBB. An absent parameter is 0, except the
  // centre (50), the mosaic's cells (1) and the 3D settings (their catalogue defaults).
  std::map<std::string, double> Values;
  int32_t Seed = 0;
  Ref<TIniList> Section;

  // The first chosen direction item, 1-based; 0 when none is.
  int32_t FirstDirection() const {
    for (size_t i = 0; i < Direction.size(); i++)
      if (Direction[i]) return int32_t(i) + 1;
    return 0;
  }

  Ref<TQelEffect> Record() const {
    Ref<TQelEffect> e = MakeRef<TQelEffect>(Type);
    const size_t actions = size_t(EffectActionCount(Type)), directions = size_t(EffectDirectionCount(Type));
    auto flag = [&e](size_t i, bool on) {
      if (e->Flags.size() <= i) e->Flags.resize(i + 1, 0);
      e->Flags[i] = on ? 1 : 0;
    };
    e->Flags.assign(std::max<size_t>(actions + directions, 1), 0);
    if (Type == kEffectDissolve || Type == kEffectMosaic || Type == kEffectCustom) e->Flags[0] = 1;
    for (size_t a = 0; a < actions && a < Action.size(); a++) flag(a, Action[a]);
    for (size_t d = 0; d < directions && d < Direction.size(); d++) flag(actions + d, Direction[d]);
    for (const TEffectParamSlot& slot : EffectParams(Type)) {
      auto it = Values.find(std::string(slot.Name));
      double v = it != Values.end() ? it->second : slot.Name == "pipe" ? 0 : slot.Default;
      const size_t i = size_t(slot.Index);
      switch (slot.Where) {
        case TEffectParamSlot::FlagSlot: flag(i, v != 0); break;
        case TEffectParamSlot::IntSlot: {
          if (e->IntParams.size() <= i) e->IntParams.resize(i + 1, 0);
          int32_t n = int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
          if (slot.Name == "color") n = int32_t((n & 0xFF) << 16 | (n & 0xFF00) | (n >> 16 & 0xFF));
          e->IntParams[i] = n;
          break;
        }
        case TEffectParamSlot::FloatSlot:
          if (e->FloatParams.size() <= i) e->FloatParams.resize(i + 1, 0);
          e->FloatParams[i] = float(v);
          break;
      }
    }
    if (Type == kEffectMosaic) {
      e->IntParams.resize(4, 0);
      e->IntParams[3] = Seed;
    }
    e->CustomSection = Section;
    e->VariantCount = 1;
    return e;
  }

  // Each conversion makes the record afresh; it lives as long as the recipe or until the next one.
  operator const TQelEffect&() const {
    built_ = Record();
    return *built_;
  }

 private:
  mutable Ref<TQelEffect> built_;
};

}  // namespace qelfx
