#include "imaging/kvGfxPayload.h"

#include "foundation/kvInflate.h"
#include "foundation/kvStreamUtils.h"

namespace qel {

namespace {

// The window over the whole of memory, with the progress of like (when like is a partial stream).
Ref<TStream> WrapLike(TStream* like, Ref<TMemoryStream> memory) {
  const int64_t size = memory->GetSize();
  auto window = MakeRef<TPartialStream>(std::move(memory), 0, size);
  if (auto* partial = As<TPartialStream>(like))
    if (partial->ProgressMethod()) window->SetProgress(partial->ProgressMethod(), partial->ChunkSize());
  return window;
}

}  // namespace

Ref<TStream> CopyGfxPayload(TStream& source) {
  const int64_t remaining = source.Remaining();
  auto copy = MakeRef<TMemoryStream>();
  if (remaining < 0 || copy->CopyFrom(source, remaining) != remaining) return nullptr;
  copy->SetPosition(0);
  if (As<TPartialStream>(&source)) return WrapLike(&source, std::move(copy));
  return copy;
}

Ref<TStream> InflateGfxPayload(TStream& payload, int64_t limit) {
  payload.SetPosition(0);
  auto inflated = MakeRef<TMemoryStream>();
  auto inflator = MakeRef<TInflator>();
  inflator->SizeLimit = limit;
  inflator->Inflate(payload, *inflated);
  inflated->SetPosition(0);
  // The window owns the inflated bytes, so the caller has one object to let go of.
  return WrapLike(&payload, std::move(inflated));
}

}  // namespace qel
