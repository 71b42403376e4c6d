// Feeds arbitrary bytes to the WAV reader and the FFmpeg decoders ahead of it (as a file and
// through the device-format conversion), to the MP3 reader, and as a composite description text;
// every sound that opens is read to its end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/Units.h"
#include "media/kvCompositeClasses.h"
#include "media/kvAudioSource.h"

using namespace qel;

namespace {
// Reads a source to its end, a bounded amount.
void Drain(Ref<TAudioSource> source) {
  if (!source) return;
  std::vector<uint8_t> buffer(8192);
  for (int i = 0; i < 64 && source->ReadData(buffer) > 0; ++i) {
  }
}

Ref<TStream> StreamOf(const uint8_t* data, size_t size) {
  auto stream = MakeRef<TMemoryStream>();
  stream->Write(std::span<const uint8_t>(data, size), static_cast<int32_t>(size));
  stream->SetPosition(0);
  return stream;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitAllUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drain(ConvertSource(CreateSourceFromStream(StreamOf(data, size), u"sound.wav", 0), kDeviceAudioFormat));
  Drain(CreateSourceFromStream(StreamOf(data, size), u"sound.mp3", size % 1000));

  UString text(kCompositeGuidText);
  for (size_t i = 0; i < size; ++i) text += static_cast<char16_t>(data[i]);
  auto params = MakeRef<TCompositeParams>();
  params->LoadFromName(text);
  for (const auto& item : params->Items) item->SetVolumeText(item->FileName, item->BeginTime);
  return 0;
}
