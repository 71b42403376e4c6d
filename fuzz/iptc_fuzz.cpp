// Feeds arbitrary bytes to the IPTC reader both as a JPEG file and as a bare IIM stream, then
// reads every getter the text macros use.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "foundation/kvStrings.h"
#include "imaging/TrvExifIPTC.h"

namespace {

void ReadAll(qel::TIPTCData& iptc) {
  using namespace qel;
  Ref<TStringList> list = MakeRef<TStringList>();
  iptc.GetKeywords(list.get());
  iptc.GetBylineValues(list.get());
  iptc.GetContentLocationValues(list.get());
  for (int tag = 0; tag < 256; ++tag) {
    iptc.GetString(static_cast<uint8_t>(tag));
    iptc.GetEnvelopeString(static_cast<uint8_t>(tag));
    TrimFirstValue(iptc.GetRepeatableValues(static_cast<uint8_t>(tag)));
  }
  for (int record = 1; record <= 9; ++record) iptc.GetDateValue(record, 55);
  iptc.GetUrgency();
  iptc.GetEnvelopePriority();
  iptc.GetActionAdvised();
  iptc.GetImageOrientation();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return qel::fuzz::StartUnits(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  Ref<TMemoryStream> stream = fuzz::InputStream(data, size);
  Ref<TIPTCData> iptc = MakeRef<TIPTCData>();

  iptc->LoadFromJPEG(*stream);  // never raises
  ReadAll(*iptc);

  stream->SetPosition(0);
  try {
    iptc->LoadFromStream(*stream);
  } catch (const EInvalidIPTCData&) {
  } catch (const EStreamError&) {
  }
  ReadAll(*iptc);
  return 0;
}
