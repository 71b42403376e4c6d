// qelmix: plays a sound file or a composite music description through the audio sources and the
// mixer, the way a channel of the player would, and writes the result as a WAV file to listen
// to. Header-only so that tests run the same code in-process.
//
//   qelmix DESCRIPTION-OR-SOUND-FILE OUT.wav
//
// The first argument is a description text (it begins with the description's GUID), a file
// holding one, or a sound file. Output: 44,100 Hz, 16-bit stereo PCM, the whole length of the
// description or of the sound. Relative track names are taken from the working folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/UString.h"
#include "media/kvAudioSource.h"
#include "media/kvCompositeClasses.h"
#include "media/kvMusic.h"

namespace qelmix {

// A canonical 44-byte RIFF header, then the PCM bytes.
inline std::string WavBytes(const qel::TAudioFormat& format, std::string_view pcm) {
  std::string out;
  auto u32 = [&out](uint32_t v) { for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF); };
  auto u16 = [&out](uint32_t v) { for (int i = 0; i < 2; ++i) out += char((v >> (8 * i)) & 0xFF); };
  const uint32_t frameBytes = static_cast<uint32_t>(qel::BytesPerFrame(format));
  out += "RIFF";
  u32(static_cast<uint32_t>(36 + pcm.size()));
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(static_cast<uint32_t>(format.Channels));
  u32(static_cast<uint32_t>(format.SampleRate));
  u32(static_cast<uint32_t>(format.SampleRate) * frameBytes);
  u16(frameBytes);
  u16(static_cast<uint32_t>(format.BitsPerSample));
  out += "data";
  u32(static_cast<uint32_t>(pcm.size()));
  out += pcm;
  return out;
}

inline qel::UString AbsoluteName(const qel::UString& name) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(qel::UToUtf8(name), ec);
  return ec ? name : qel::Utf8ToU(absolute.string());
}

// The description text the argument stands for, or empty when it names a sound file.
inline qel::UString DescriptionOf(const std::string& arg) {
  const qel::UString text = qel::Utf8ToU(arg);
  if (qel::IsCompositeFile(text)) return text;
  std::ifstream in(arg, std::ios::binary);
  std::string head(qel::kCompositeGuidText.size(), '\0');
  if (!in.read(head.data(), static_cast<std::streamsize>(head.size())) || !qel::IsCompositeFile(qel::Utf8ToU(head)))
    return {};
  std::string rest((std::istreambuf_iterator<char>(in)), {});
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  return qel::Utf8ToU(head + rest);
}

// The device-format source for the argument and the number of bytes to take from it.
inline qel::Ref<qel::TAudioSource> OpenInput(const std::string& arg) {
  const qel::UString description = DescriptionOf(arg);
  if (!description.empty())
    return qel::CreateCompositeSource(description, 0, qel::kDeviceAudioFormat.SampleRate,
                                      [](const qel::UString& fileName, double startMs) {
                                        return qel::CreateSourceFromFile(AbsoluteName(fileName), startMs);
                                      });
  return qel::ConvertSource(qel::CreateSourceFromFile(AbsoluteName(qel::Utf8ToU(arg)), 0), qel::kDeviceAudioFormat);
}

// PCM bytes of the whole sound: a mixer never ends by itself, so its duration stops it.
inline std::string RenderAll(qel::TAudioSource& source) {
  std::string pcm;
  const int64_t total = source.Size() - source.Position();
  std::vector<uint8_t> chunk(65536);
  while (static_cast<int64_t>(pcm.size()) < total) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()),
                                                              total - static_cast<int64_t>(pcm.size())));
    const int32_t got = source.ReadData(std::span<uint8_t>(chunk.data(), want));
    if (got <= 0) break;
    pcm.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(got));
  }
  return pcm;
}

inline int QelMixMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) {
    err << "usage: qelmix DESCRIPTION-OR-SOUND-FILE OUT.wav\n";
    return 2;
  }
  qel::Ref<qel::TAudioSource> source = OpenInput(args[0]);
  if (!source) {
    err << "qelmix: no sound from " << args[0] << "\n";
    return 1;
  }
  const std::string pcm = RenderAll(*source);
  std::ofstream file(args[1], std::ios::binary);
  file << WavBytes(source->Format(), pcm);
  if (!file.flush()) {
    err << "qelmix: cannot write " << args[1] << "\n";
    return 1;
  }
  const int32_t frameBytes = source->BytesPerFrame();
  out << source->Format().SampleRate << " Hz, " << source->Format().Channels << " channels, "
      << source->Format().BitsPerSample << " bits, " << pcm.size() / static_cast<size_t>(frameBytes) << " frames\n";
  return 0;
}

}  // namespace qelmix
