// qelmix: plays a sound file or a composite music description through the audio sources and the
// mixer, the way a channel of the player would, or a show's music the way the player schedules
// it, and writes the result as a WAV file to listen to. Header-only so that tests run the same
// code in-process.
//
//   qelmix DESCRIPTION-SHOW-OR-SOUND-FILE OUT.wav
//
// The first argument is a description text (it begins with the description's GUID), a file
// holding one, a show (a project folder, its "Project.qel", or a packed show file), or a sound
// file. Output: 44,100 Hz, 16-bit stereo PCM, the whole length of the description or of the
// sound; for a show, one pass of it from its start (or, for a show without timed slides, until
// its music and comments end). Relative track names of a description are taken from the working
// folder; a show's sounds are read from the show.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/UString.h"
#include "foundation/kvCaseFolding.h"
#include "media/kvAudioSource.h"
#include "media/kvCompositeClasses.h"
#include "media/kvMusic.h"
#include "media/kvQelMusicLoader2.h"
#include "package/kvQelShowLocator.h"
#include "qelmix/ShowMusicRecorder.h"
#include "slides/kvQelSource.h"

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

// The show the argument names; nil when it names none.
inline qel::Ref<qel::TQelShowLocator> OpenShowArgument(const std::string& arg) {
  std::error_code ec;
  const std::filesystem::path path(arg);
  const qel::UString name = AbsoluteName(qel::Utf8ToU(arg));
  if (std::filesystem::is_directory(path, ec) || qel::SameTextFolded(qel::Utf8ToU(path.extension().string()), u".qel"))
    return qel::OpenMappedProject(name);
  qel::UString error;
  return qel::OpenShow(name, error);
}

// A description's mix, or a sound, opened from a position the way the audio player opens a
// channel's name, its sounds read by open.
inline qel::Ref<qel::TAudioSource> OpenPlayerName(const qel::UString& name, double startMs,
                                                  const std::function<qel::Ref<qel::TStream>(const qel::UString&)>& open) {
  if (qel::IsCompositeFile(name))
    return qel::CreateCompositeSource(name, startMs, qel::kDeviceAudioFormat.SampleRate,
                                      [open](const qel::UString& fileName, double ms) {
                                        return OpenPlayerName(fileName, ms, open);
                                      });
  qel::Ref<qel::TStream> stream = open(name);
  return stream ? qel::CreateSourceFromStream(std::move(stream), name, startMs) : nullptr;
}

// The stretches the player played of a show, mixed over the show's length.
inline qel::Ref<qel::TAudioSource> MixShowMusic(qel::TQelShowLocator& show) {
  qel::TQelSource* source = qel::ShowSource(show);
  if (!source) return nullptr;
  const TShowMusic music = ScheduleShowMusic(*source);
  if (music.LengthMs < 1) return nullptr;
  auto opener = std::make_shared<qel::TShowSoundOpener>(qel::Ref<qel::TFileAccessor>::Share(show.Accessor()));
  auto mix = qel::MakeRef<qel::TCompositeAudioSource>(music.LengthMs, 0, qel::kDeviceAudioFormat.SampleRate);
  mix->CreateTrackSource = [opener](const qel::UString& name, double ms) {
    return OpenPlayerName(name, ms, [opener](const qel::UString& file) { return opener->Open(file); });
  };
  for (const TPlayedStretch& s : music.Stretches) mix->AddTrack(s.Name, s.Start, s.Position, s.Duration);
  return mix;
}

// The device-format source for the argument and the number of bytes to take from it.
inline qel::Ref<qel::TAudioSource> OpenInput(const std::string& arg) {
  const qel::UString description = DescriptionOf(arg);
  if (!description.empty())
    return qel::CreateCompositeSource(description, 0, qel::kDeviceAudioFormat.SampleRate,
                                      [](const qel::UString& fileName, double startMs) {
                                        return qel::CreateSourceFromFile(AbsoluteName(fileName), startMs);
                                      });
  if (qel::Ref<qel::TQelShowLocator> show = OpenShowArgument(arg)) return MixShowMusic(*show);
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
    err << "usage: qelmix DESCRIPTION-SHOW-OR-SOUND-FILE OUT.wav\n";
    return 2;
  }
  qel::Ref<qel::TAudioSource> source;
  try {
    source = OpenInput(args[0]);
  } catch (const std::exception& e) {
    // A show that cannot be played says why.
    err << "qelmix: " << e.what() << "\n";
    return 1;
  }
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
