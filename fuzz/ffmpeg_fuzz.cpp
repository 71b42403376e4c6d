// Feeds arbitrary bytes to the FFmpeg media stream and both decoders: the first byte picks the
// name the container is opened under; the video is decoded (each frame converted into YUV
// planes and a bitmap), seeked and decoded again, a bounded amount; then the audio likewise.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imaging/SysBitmap.h"
#include "media/FFMpegDll2.h"
#include "media/FFMpegUtils2.h"

using namespace qel;

namespace {

const char16_t* const kNames[] = {u"a.mp4", u"a.mkv", u"a.mpg", u"a.webm", u"a.ts", u"a.avi", u"a.ogg", u"a.mp3",
                                  u"a.wav", u"a.flac", u"a.m4a", u"a.h264"};

void Video(TStream& stream, const UString& name) {
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  video->ThreadsWanted = 1;
  if (!video->Open(&stream, name)) return;
  Ref<TFFVideoFormatConvertor> convertor;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 8 && video->DecodeFrame(0); ++i) {
      const TFrameInfo& info = video->FrameInfo;
      if (!video->CurrentFrame || info.Width <= 0 || info.Height <= 0 || int64_t(info.Width) * info.Height > (1 << 20))
        continue;
      TYUVPlanes planes;
      planes.Count = 3;
      planes.Width = info.Width;
      planes.Height = info.Height;
      planes.Planes[0] = CreateSysBitmap(info.Width, info.Height, pfY8);
      planes.Planes[1] = CreateSysBitmap((info.Width + 1) / 2, (info.Height + 1) / 2, pfY8);
      planes.Planes[2] = CreateSysBitmap((info.Width + 1) / 2, (info.Height + 1) / 2, pfY8);
      ConvertFfmpegFrame(planes, video->CurrentFrame, info.PixelFormat, convertor);
      Ref<TSysBitmap> bitmap = CreateSysBitmap(info.Width, info.Height, pfA8R8G8B8);
      video->CopyFrameToBitmap(bitmap.get());
    }
    video->Seek(pass == 0 ? video->Duration / 2 : 0);
  }
}

void Audio(TStream& stream, const UString& name) {
  Ref<TFFMpegAudio> audio = MakeRef<TFFMpegAudio>();
  if (!audio->Open(&stream, name, true)) return;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 16 && audio->DecodeBlock(); ++i) {
    }
    audio->Seek(pass == 0 ? audio->Duration / 3 : 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::StartUnits(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const UString name = kNames[data[0] % std::size(kNames)];
  Ref<TMemoryStream> stream = fuzz::InputStream(data + 1, size - 1);
  Video(*stream, name);
  stream->SetPosition(0);
  Audio(*stream, name);
  return 0;
}
