// What the FFmpeg decoder and conversion tests share: the clips ffmpeg_clips.sh makes once per
// test run, streams over files and bytes, frames made by hand, and a YUV image over bitmaps.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/kvStream.h"
#include "imaging/SysBitmap.h"
#include "media/FFMpegDll2.h"
#include "media/zuFFLoad.h"
#include "render3d/kvVideoSource.h"

namespace qeltest {

using namespace qel;

// The clips' folder, made on first use and removed when the test binary ends.
inline const std::string& ClipFolder() {
  struct Folder {
    Folder() {
      Path = (std::filesystem::temp_directory_path() / ("qel-clips-" + std::to_string(getpid()))).string();
      const std::string script = std::string(QEL_TEST_DATA) + "/../media/ffmpeg_clips.sh";
      Made = std::system(("sh '" + script + "' '" + Path + "'").c_str()) == 0;
    }
    ~Folder() { std::filesystem::remove_all(Path); }
    std::string Path;
    bool Made = false;
  };
  static const Folder folder;
  return folder.Path;
}

inline std::string ClipBytes(const std::string& name) {
  std::ifstream f(ClipFolder() + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline Ref<TStream> ClipStream(const std::string& name) { return MakeRef<TStringStream>(ClipBytes(name)); }

// A frame of the format and size with its own planes, zeroed.
struct TestFrame {
  TestFrame(int32_t format, int32_t width, int32_t height) {
    Frame = FF.av_frame_alloc();
    Frame->format = format;
    Frame->width = width;
    Frame->height = height;
    FF.av_frame_get_buffer(Frame, 0);
    // Planes after the first of a subsampled layout have fewer rows.
    const AVPixFmtDescriptor* d = height > 0 ? FF.av_pix_fmt_desc_get(AVPixelFormat(format)) : nullptr;
    for (int i = 0; i < 4 && Frame->data[i]; ++i) {
      const int rows = d && (i == 1 || i == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB) ? -(-height >> d->log2_chroma_h) : height;
      std::memset(Frame->data[i], 0, size_t(Frame->linesize[i]) * size_t(rows));
    }
  }
  ~TestFrame() { FF.av_frame_free(&Frame); }
  uint8_t* Row(int plane, int y) const { return Frame->data[plane] + ptrdiff_t(y) * Frame->linesize[plane]; }
  void Set16(int plane, int x, int y, uint16_t v) const { std::memcpy(Row(plane, y) + 2 * x, &v, 2); }
  AVFrame* Frame;
};

// A YUV image over bitmaps of its own: three 8- or 16-bit planes (chroma (w + 1) / 2 by
// (h + 1) / 2), or one grey (16-bit) or RGBA plane.
class TTestYUVImage : public TYUVImage {
  QEL_CLASS(TTestYUVImage, TYUVImage)
  TTestYUVImage(int32_t w, int32_t h, int layout, int32_t bits = 8) : TYUVImage(w, h) {
    RGBAMode = layout == 4;
    GrayMode = layout == 3;
    TPixelFormat* sample = bits == 16 ? pfR5G6B5 : pfY8;
    if (layout == 3) Planes[3] = CreateSysBitmap(w, h, pfR5G6B5);
    else if (layout == 4) Planes[4] = CreateSysBitmap(w, h, pfA8R8G8B8);
    else {
      Planes[0] = CreateSysBitmap(w, h, sample);
      Planes[1] = CreateSysBitmap((w + 1) / 2, (h + 1) / 2, sample);
      Planes[2] = CreateSysBitmap((w + 1) / 2, (h + 1) / 2, sample);
    }
  }
  Ref<TBitmap> LockPlane(int32_t index) override { return Ref<TBitmap>(Planes[index]); }
  bool UnlockPlane(int32_t, Ref<TBitmap>& plane) override {
    plane.reset();
    ++Unlocks;
    return true;
  }
  void FlushPlanes() override {}
  Ref<TSysBitmap> Planes[5];
  int Unlocks = 0;
};

}  // namespace qeltest
