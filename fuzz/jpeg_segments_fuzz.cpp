// Feeds arbitrary bytes to the JPEG segment walker as an IPTC reader and an end-of-image search
// would use it, and enumerates the resource blocks of every segment it hands out.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "FuzzSupport.h"
#include "imaging/TrvExifJpegUtils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return qel::fuzz::StartUnits(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  // Every marker wanted, then only APP13 and the end of image; segment streams and others.
  TJPEGMarkers all;
  all.set();
  TJPEGMarkers few;
  few.set(kMarkerAPP13).set(kMarkerEOI);
  for (int pass = 0; pass < 2; ++pass) {
    Ref<TMemoryStream> target = pass == 0 ? MakeRef<TMemoryStream>() : Ref<TMemoryStream>(MakeRef<TMemoryStream2>());
    Ref<TMemoryStream> stream = fuzz::InputStream(data, size, target);
    try {
      Ref<TJPEGHeaderParser> parser = JPEGHeader(stream.get(), pass == 0 ? all : few);
      while (parser->MoveNext()) {
        TFoundJPEGSegment* seg = parser->GetCurrent();
        // A segment lies inside the input.
        if (seg->GetOffset() < 0 || seg->GetOffset() + seg->GetTotalSize() > static_cast<int64_t>(size))
          __builtin_trap();
        Ref<TAdobeApp13Enumerator> blocks = seg->GetEnumerator();
        while (blocks->MoveNext()) blocks->Current->HasIPTCData();
      }
    } catch (const std::exception&) {
      // Malformed streams are reported by exceptions; anything else is a finding.
    }
  }
  return 0;
}
