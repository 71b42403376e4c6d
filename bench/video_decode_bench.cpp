// Decoding 10 s of 1080p H.264 and handing each frame to a YUV image, beside a plain libav decode
// loop and the ffmpeg command's own decode to null, with one decoding thread and with eight (all
// the decoder takes). The "copied" counter is the frames copied into planes of ours.
// The clip is made with the ffmpeg command on the first run and kept in the temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Paired.h"
#include "UnitsMain.h"
#include "foundation/Units.h"
#include "foundation/zuFileStream.h"
#include "imaging/SysBitmap.h"
#include "media/FFMpegDll2.h"
#include "media/FFMpegUtils2.h"
#include "render3d/kvVideoSource.h"

#ifdef QEL_BENCH_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#endif

namespace {

using namespace qel;

const std::string& Clip() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "qel-bench-1080p-h264.mp4").string();
    if (!std::filesystem::exists(p)) {
      const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=10 -c:v libx264 "
                              "-preset veryfast -pix_fmt yuv420p '" + p + ".part.mp4' && mv '" + p + ".part.mp4' '" + p + "'";
      if (std::system(cmd.c_str()) != 0) return std::string();
    }
    return p;
  }();
  return path;
}

// The device's plane image as far as the decoding side sees it: it takes the decoder's planes as
// they are (the device uploads from them what it would upload from planes of ours; neither loop
// here uploads), and gives planes of memory to a frame that must be copied.
class TDeviceStandIn : public TYUVImage {
  QEL_CLASS(TDeviceStandIn, TYUVImage)
  TDeviceStandIn(int32_t w, int32_t h) : TYUVImage(w, h) {
    Planes[0] = CreateSysBitmap(w, h, pfY8);
    Planes[1] = CreateSysBitmap((w + 1) / 2, (h + 1) / 2, pfY8);
    Planes[2] = CreateSysBitmap((w + 1) / 2, (h + 1) / 2, pfY8);
  }
  Ref<TBitmap> LockPlane(int32_t index) override { return index < 3 ? Ref<TBitmap>(Planes[index]) : nullptr; }
  bool UnlockPlane(int32_t, Ref<TBitmap>& plane) override {
    plane.reset();
    return true;
  }
  void FlushPlanes() override {}
  bool WritePlanes(const TPlaneRows (&planes)[3]) override { return planes[0].Data && planes[1].Data && planes[2].Data; }
  Ref<TSysBitmap> Planes[3];
};

// What the player's frame source does with each frame: decode it and hand it to the image. The
// frames handed over.
int DecodeQelOnce(int threads, TDeviceStandIn& image, Ref<TFFVideoFormatConvertor>& convertor) {
  Ref<TStream> stream = OpenFileStreamRead(Utf8ToU(Clip()));
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  video->ThreadsWanted = threads;
  video->Open(stream.get(), u"clip.mp4");
  int frames = 0;
  while (video->DecodeFrame(0))
    if (video->CurrentFrame && FrameToYUVImagePlanes(image, video->CurrentFrame, video->FrameInfo.PixelFormat, convertor))
      ++frames;
  return frames;
}

#ifdef QEL_BENCH_HAVE_LIBAV
// A plain libav decode loop: the frames decoded.
int DecodeLibavOnce(int threads) {
  AVFormatContext* fc = nullptr;
  avformat_open_input(&fc, Clip().c_str(), nullptr, nullptr);
  avformat_find_stream_info(fc, nullptr);
  const int index = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(fc->streams[index]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fc->streams[index]->codecpar);
  ctx->thread_count = threads;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int frames = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) ++frames;
  };
  while (av_read_frame(fc, packet) >= 0) {
    if (packet->stream_index == index) {
      avcodec_send_packet(ctx, packet);
      drain();
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  avformat_close_input(&fc);
  return frames;
}
#endif

// Ours, and where libav is at hand the plain loop after each of ours in the same row.
void DecodeQel(benchmark::State& state) {
  const int threads = int(state.range(0));
  if (Clip().empty() || !InitFFMpeg()) return state.SkipWithError("no clip or no FFmpeg");
  Ref<TDeviceStandIn> image = MakeRef<TDeviceStandIn>(1920, 1080);
  Ref<TFFVideoFormatConvertor> convertor;
  const uint64_t copiedBefore = FramesCopiedToPlanes.load();
  auto ours = [&] {
    if (DecodeQelOnce(threads, *image, convertor) != 250) state.SkipWithError("not every frame decoded");
  };
#ifdef QEL_BENCH_HAVE_LIBAV
  bench::RunPaired(
      state, "Libav", ours,
      [&] {
        if (DecodeLibavOnce(threads) != 250) state.SkipWithError("libav did not decode every frame");
      },
      1);
#else
  for (auto _ : state) ours();
#endif
  state.counters["copied"] = double(FramesCopiedToPlanes.load() - copiedBefore);
}

// The command's whole run, its start-up included.
void DecodeCommand(benchmark::State& state) {
  if (Clip().empty()) return state.SkipWithError("no clip");
  const std::string cmd = "ffmpeg -nostdin -v error -threads " + std::to_string(state.range(0)) + " -i '" + Clip() +
                          "' -an -f null -";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
}

}  // namespace

int main(int argc, char** argv) {
  // A decode of 10 s takes from 2.2 to 3.2 s on a shared host, run to run: the command takes
  // turns with ours, seven times each, and their medians are compared; the plain libav loop runs
  // after each of ours in the same row, and the row's median ratio is given. With eight threads a
  // decode takes half a second, and one pair a repetition read 0.93 to 1.10 between runs: each
  // repetition takes some seconds of ours.
  std::vector<char*> args = qel::bench::InTurns(argc, argv, "--benchmark_repetitions=7", "--benchmark_min_time=3");
  return qel::bench::RunWithUnits(int(args.size()) - 1, args.data(), [] {
    for (int threads : {1, 8}) {
      auto* qel = benchmark::RegisterBenchmark("Decode1080p10s/Qel", DecodeQel)->Arg(threads)->Unit(benchmark::kMillisecond);
  #ifdef QEL_BENCH_HAVE_LIBAV
      qel->UseManualTime();
  #else
      qel->UseRealTime();
  #endif
      benchmark::RegisterBenchmark("Decode1080p10s/Command", DecodeCommand)->Arg(threads)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  });
}
