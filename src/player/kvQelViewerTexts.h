// The player's own text table: one ini section per language ("English" first), each with the
// same keys, UTF-8 behind a byte-order mark.
#pragma once

#include <string_view>

namespace qel {

std::string_view PlayerTextTable();

}  // namespace qel
