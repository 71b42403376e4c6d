// A slide host over no files for the generator tests: pictures come from a table the test fills,
// and generated names go through the host's router as in the player.
#pragma once

#include <map>

#include "imaging/SysBitmap.h"
#include "imaging/kvPixelFormat.h"
#include "package/kvFileAccessor.h"
#include "slides/kvQelSlideHost.h"

namespace qeltest {

class TNoFiles : public qel::TFileSource {
  QEL_CLASS(TNoFiles, qel::TFileSource)

 public:
  qel::Ref<qel::TStream> OpenStream(const qel::UString&) override { return nullptr; }
};

struct GeneratorTestHost {
  GeneratorTestHost() {
    Source = qel::MakeRef<TNoFiles>();
    Handle = Source->AddGenerator(&FromTable, this);
    Accessor = qel::MakeRef<qel::TFileAccessor>(Source.get());
    Host = qel::MakeRef<qel::TQelSlideHost>(
        Accessor, u"", [] { return qel::TPoint{8, 8}; }, [](qel::UStringView) { return nullptr; }, nullptr);
  }

  // A picture the accessor answers for the name.
  void Add(const qel::UString& name, qel::Ref<qel::TSysBitmap> bitmap) { Pictures[name] = std::move(bitmap); }

  static qel::Ref<qel::TImage> FromTable(void* data, qel::TFileSource*, const qel::UString& name) {
    auto& pictures = static_cast<GeneratorTestHost*>(data)->Pictures;
    auto it = pictures.find(name);
    if (it == pictures.end()) return nullptr;
    qel::Ref<qel::TSysBitmap> shared = it->second;
    return qel::ImageFromBitmap(qel::Ref<qel::TBitmap>(std::move(shared)), name);
  }

  std::map<qel::UString, qel::Ref<qel::TSysBitmap>> Pictures;
  qel::Ref<TNoFiles> Source;
  qel::Ref<qel::TCallbackHandle> Handle;
  qel::Ref<qel::TFileAccessor> Accessor;
  qel::Ref<qel::TQelSlideHost> Host;
};

}  // namespace qeltest
