// The effect record of a slide's transition: the effect type and the values that the show
// reader's property parser reads by effect name. The transition factory chooses a filter and its
// parameters from it. A plain value; UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/kvIni.h"

namespace qel {

struct TQelEffect {
  // 1 to 12; any other value stands for a cross-fade.
  int32_t Type = 1;
  // Choice flags; index 0 is item 1.
  std::vector<bool> Action;
  std::vector<bool> Direction;
  // Numeric parameters by key ("offset", "centerx", "cols", "3dvolume", ...); a key that is not
  // here is absent and its reader's default applies.
  std::map<std::string, double> Values;
  // The mosaic's seed, chosen by the show reader for every creation of the record.
  int32_t Seed = 0;
  // Type 12: the copy of the chosen variant's section; nil otherwise.
  Ref<TIniSection> Section;

  double Value(const std::string& key, double absent) const {
    auto it = Values.find(key);
    return it == Values.end() ? absent : it->second;
  }
  bool HasValue(const std::string& key) const { return Values.count(key) != 0; }
  // item is 1-based; items beyond the list are not selected.
  bool ActionSelected(int32_t item) const { return Selected(Action, item); }
  bool DirectionSelected(int32_t item) const { return Selected(Direction, item); }
  // The first selected direction item, 1-based; 0 when none is.
  int32_t FirstDirection() const {
    for (size_t i = 0; i < Direction.size(); i++)
      if (Direction[i]) return int32_t(i) + 1;
    return 0;
  }

 private:
  static bool Selected(const std::vector<bool>& list, int32_t item) {
    return item >= 1 && size_t(item) <= list.size() && list[size_t(item) - 1];
  }
};

}  // namespace qel
