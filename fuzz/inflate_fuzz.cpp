// Feeds arbitrary bytes to every inflater: each must end with the output or a clear error, never a
// crash, a hang or unbounded memory. The first byte picks the read sizes, the rest is the data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "foundation/kvStream.h"
#include "foundation/kvInflate.h"

namespace {

constexpr int64_t kFuzzSizeLimit = 4 << 20;

void Drain(qel::TStream& s, int32_t piece) {
  std::vector<uint8_t> buf(static_cast<size_t>(piece));
  while (s.Read(buf, piece) > 0) {
  }
}

template <class Body>
void Guarded(Body body) {
  try {
    body();
  } catch (const qel::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::InitAllUnits();
  qel::LeakReportOff = true;
  qel::SetInflateSizeLimit(kFuzzSizeLimit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t piece = 1 + data[0] * 257;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto source = qel::MakeRef<qel::TStringStream>(bytes);

  Guarded([&] {
    source->SetPosition(0);
    auto s = qel::MakeRef<qel::TZDecompressionStream>(source.get());
    Drain(*s, piece);
  });
  Guarded([&] {
    source->SetPosition(0);
    auto s = qel::MakeRef<qel::TInflateStream>(source.get(), -1);
    auto m = qel::MakeRef<qel::TMemoryStream>();
    m->LoadFromStream(*s);
  });
  Guarded([&] {
    source->SetPosition(0);
    auto s = qel::MakeRef<qel::TPackInflateStream>(source.get(), -1);
    Drain(*s, piece);
    s->SetPosition(piece);
  });
  Guarded([&] {
    source->SetPosition(0);
    auto target = qel::MakeRef<qel::TMemoryStream>();
    auto inflator = qel::MakeRef<qel::TInflator>();
    inflator->Inflate(*source, *target);
  });
  return 0;
}
