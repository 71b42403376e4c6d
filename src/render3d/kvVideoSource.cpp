/*
 * Defaults for frame sources and the gate that makes them: the filter judges the name before the
 * factory is given the stream.
 */
#include "render3d/kvVideoSource.h"

namespace qel {

TFrameSourceFactoryFunc FrameSourceFactory = nullptr;
TFrameSourceFilterFunc FrameSourceFilter = nullptr;

UString TFrameSource::GetPixelFormatName() { return u"PF_BGRA8"; }

bool TFrameSource::IsHardwareDecoding() { return false; }

void TFrameSource::Dispose() {
  // Moved out first, so the member is already empty while the attachments are being released.
  std::vector<Ref<TRefObject>> attachments = std::move(Attachments);
  attachments.clear();
  inherited::Dispose();
}

Ref<TFrameSource> CreateFrameSource(Ref<TStream> stream, const UString& name, bool hwWanted, bool multithread) {
  if (!FrameSourceFactory) return nullptr;
  if (FrameSourceFilter && !FrameSourceFilter(name)) return nullptr;
  return FrameSourceFactory(std::move(stream), name, hwWanted, multithread);
}

}  // namespace qel
