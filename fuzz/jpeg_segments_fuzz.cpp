// Feeds arbitrary bytes to the JPEG segment walker as an IPTC reader and an end-of-image search
// would use it, and enumerates the resource blocks of every segment it hands out.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "foundation/kvStream.h"
#include "imaging/TrvExifJpegUtils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::InitAllUnits();
  qel::LeakReportOff = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  // Every marker wanted, then only APP13 and the end of image; segment streams and others.
  TJPEGMarkers all;
  all.set();
  TJPEGMarkers few;
  few.set(kMarkerAPP13).set(kMarkerEOI);
  for (int pass = 0; pass < 2; ++pass) {
    Ref<TMemoryStream> stream = pass == 0 ? MakeRef<TMemoryStream>() : Ref<TMemoryStream>(MakeRef<TMemoryStream2>());
    stream->Write({data, size}, static_cast<int32_t>(size));
    stream->SetPosition(0);
    try {
      Ref<TJPEGHeaderParser> parser = JPEGHeader(stream.get(), pass == 0 ? all : few, false);
      while (parser->MoveNext()) {
        TFoundJPEGSegment* seg = parser->GetCurrent();
        if (seg->GetOffset() < 0 || seg->GetOffset() + seg->GetTotalSize() > static_cast<int64_t>(size)) __builtin_trap();
        Ref<TAdobeApp13Enumerator> blocks = seg->GetEnumerator();
        while (blocks->MoveNext()) blocks->Current->HasIPTCData();
      }
    } catch (const std::exception&) {
      // Malformed streams are reported by exceptions; anything else is a finding.
    }
  }
  return 0;
}
