// Character classes of UTF-16 units. Their one use is to find combining marks, so that text
// measurement never separates a base character from the marks that follow it.
#pragma once

#include <cstdint>

namespace qel {

constexpr uint8_t kCharClassCombining = 2;

// One class byte per unit value (a unit, not a code point: nothing outside the Basic
// Multilingual Plane is ever a combining mark here). Built by the unit's start step.
extern uint8_t CharClassTable[65536];

inline uint8_t CharClass(char16_t unit) { return CharClassTable[unit]; }

void CharClassInit();
void CharClassDone();

}  // namespace qel
