// The base of the unpack methods: streams that turn stored bytes back into readable ones.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/kvStream.h"
#include "package/kvStreamUtils.h"

namespace qel {

QEL_EXCEPTION_CLASS(EUnpackError, TCommonException);

// Read-only stream of a declared size over stored bytes. Not locked.
class TUnpackStream : public TStream {
  QEL_CLASS(TUnpackStream, TStream)

 public:
  explicit TUnpackStream(int64_t size) : DeclaredSize(size) {}

  void SetProgress(TProgressMethod method) { ProgressMethod = method; }
  virtual void Progress();

  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  // Always EUnpackError "Cannot write to read-only stream".
  int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  int64_t DeclaredSize;
  TProgressMethod ProgressMethod;
};

}  // namespace qel
