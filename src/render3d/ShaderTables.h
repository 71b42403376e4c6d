// The pixel shaders that ship with the player, in two tables of our shader container: table 1
// for images, masks, colour grading and the blur filters, table 2 for YUV video frames. A user
// binds an entry by its table and position, wraps its code in a shader object on its screen and
// makes it with the entry's blend mode and parameter count; the named entries are also found by
// name.
//
// Threads: the tables are filled by the unit's start step and constant until its end step.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/kvByteString.h"

namespace qel {

struct TPixelShaderEntry {
  std::string_view Name;  // the name its user gives it; empty for the blur filters' passes
  uint8_t BlendMode;      // 0 straight alpha, 1 premultiplied alpha, 2 replace
  int32_t ParamCount;     // constant vectors set before a draw; the last one uploads them all
  TByteString Code;
};

inline constexpr int32_t kPixelShaderTable1Count = 22;
inline constexpr int32_t kPixelShaderTable2Count = 13;
extern TPixelShaderEntry PixelShaderTable1[kPixelShaderTable1Count];
extern TPixelShaderEntry PixelShaderTable2[kPixelShaderTable2Count];

// The entry of that name in either table (names are exact, as the users give them); nil when none.
const TPixelShaderEntry* FindPixelShader(std::string_view name);

void ShaderTablesInit();
void ShaderTablesDone();

}  // namespace qel
