// What the fuzz targets of the stream readers share: the units' start steps, once, and the
// input as a memory stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "foundation/kvStream.h"

namespace qel::fuzz {

inline int StartUnits() {
  InitAllUnits();
  LeakReportOff = true;
  return 0;
}

// The bytes in the stream given (a new memory stream by default), positioned at 0.
inline Ref<TMemoryStream> InputStream(const uint8_t* data, size_t size,
                                      Ref<TMemoryStream> stream = MakeRef<TMemoryStream>()) {
  stream->Write({data, size}, static_cast<int32_t>(size));
  stream->SetPosition(0);
  return stream;
}

}  // namespace qel::fuzz
