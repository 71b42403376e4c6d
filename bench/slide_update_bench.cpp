// Slides on the loader and UI threads, without the GPU:
// - SlideUpdate/1000: one frame's update of a playing slide of 1,000 boxes (every object brought
//   to the frame's time and laid out). Aim: under 2 ms per frame.
// - SlideFrame/1000: one frame of a slide of 500 boxes and 500 pictures, its update and its draw
//   calls through a drawer that only counts them (draw calls per frame are reported).
// - SlideProduce: a slide of 20 pictures built from JPEG files held in memory and every picture
//   decoded (Qel), beside libjpeg-turbo decoding the same 20 files (Turbo); SlideProduceCached builds
//   the slide over pictures the cache already holds, SlideProduceDecodeOnly decodes the files
//   through the picture loaders without a slide. The time of ours over theirs is printed at the
//   end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../tests/imaging/JpegEncode.h"
#include "UnitsMain.h"
#include "foundation/Units.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/kvIni.h"
#include "foundation/kvStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImageLoaders.h"
#include "imaging/kvPixelFormat.h"
#include "slides/kvQelBox.h"
#include "slides/kvQelImage.h"
#include "slides/kvQelSlideHost.h"

#ifdef QEL_BENCH_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

using namespace qel;

constexpr int32_t kObjects = 1000;
constexpr double kFrameMs = 1000.0 / 60;
constexpr int32_t kPictures = 20;
constexpr int kPictureWidth = 640, kPictureHeight = 480;

Ref<TIniFile> ParseDescription(const std::string& text) {
  Ref<TIniFile> doc = MakeRef<TIniFile>();
  Ref<TStringStream> stream = MakeRef<TStringStream>(text);
  doc->LoadFromStream(*stream);
  return doc;
}

Ref<TQelSlide> LoadSlide(TQelSlideHost* host, TIniFile* doc) {
  Ref<TQelSlide> slide = MakeRef<TQelSlide>(host, 1, nullptr);
  slide->SetSize(1920, 1080);
  slide->Load(TIniList::FindSection(doc, u"Main"), TIniList::FindSection(doc, u"S"),
              TIniList::FindSection(doc, u"Times"), 0, 0, 0, false);
  slide->UpdateAll(0, true);
  return slide;
}

Ref<TQelSlideHost> MakeHost(TFileAccessor* accessor) {
  return MakeRef<TQelSlideHost>(
      accessor, u"", [] { return TPoint{1920, 1080}; }, [](UStringView) { return nullptr; }, nullptr);
}

// Objects that move, turn, zoom and fade between two key points over the 10 s slide; every other
// one a picture when pictures is set.
std::string SlideText(bool pictures) {
  std::string text = "\xEF\xBB\xBF[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[S]\nobject Container: Root\n";
  for (int32_t i = 0; i < kObjects; i++) {
    const std::string n = std::to_string(i);
    const bool picture = pictures && i % 2 == 1;
    text += picture ? "  object p" + n + ": Image\n    GUID={" + n + "}\n    ImageName=64x48.png\n    EnableBorder=1\n"
                    : "  object b" + n + ": Box\n    GUID={" + n + "}\n    Size=" + std::to_string(20 + i % 50) + ",20\n";
    text += "    object kp: KeyPoint\n      Time=0\n      Position=" + std::to_string(i % 100 - 50) + ",0\n    end\n" +
            "    object kp: KeyPoint\n      Time=10000\n      Position=0," + std::to_string(i % 80 - 40) +
            "\n      Angle=90\n      ScaleX=150\n      Opacity=50\n    end\n  end\n";
  }
  return text + "end\n";
}

void BM_SlideUpdate(benchmark::State& state) {
  Ref<TIniFile> doc = ParseDescription(SlideText(false));
  Ref<TQelSlideHost> host = MakeHost(DefaultFileAccessor());
  Ref<TQelSlide> slide = LoadSlide(host.get(), doc.get());
  double t = 0;
  for (auto _ : state) {
    t += kFrameMs;
    if (t > 10000) t = 0;
    slide->UpdateAll(t, true);
    slide->CacheDrawState(true);
    benchmark::DoNotOptimize(slide->GetChild(kObjects - 1)->Transform);
  }
}

// Takes the slide's draw calls without a device: each item goes the direct path after the
// questions the drawing manager asks of it.
class TCountingDrawer : public T3DDrawer {
  QEL_CLASS(TCountingDrawer, T3DDrawer)

 public:
  TCountingDrawer() : T3DDrawer(nullptr) {}

  bool DrawWithView(TDrawItem* item, const TViewSettings& view) override {
    CurrentView = view;
    return DrawItem(item);
  }
  bool DrawItem(TDrawItem* item) override {
    Items++;
    benchmark::DoNotOptimize(item->GetBlur() + item->GetOpacity() + float(item->UsesOpacity()));
    item->Draw(this);
    return true;
  }
  void DrawBox(const T3DPoint&, const TFloatPoint&, const T3DVector&, const T3DVector&, const TBoxDrawParams&) override {
    Primitives++;
  }
  void DrawBorder(const T3DPoint&, const T3DVector&, const T3DVector&, const TFloatPoint&, const TFloatPoint&,
                  const TFloatPoint&, uint32_t, float, bool) override {
    Primitives++;
  }
  void DrawBitmap(TImage*, const T3DPoint&, const TFloatPoint&, const T3DVector&, const T3DVector&,
                  const TBitmapDrawParams&) override {
    Primitives++;
  }

  int64_t Items = 0, Primitives = 0;
};

// "64x48.png": a small picture made in memory.
Ref<TImage> SmallPicture(void*, TFileSource*, const UString& name) {
  if (name != u"64x48.png") return nullptr;
  return ImageFromBitmap(Ref<TBitmap>(CreateSysBitmap(64, 48, pfA8R8G8B8)), name);
}

void BM_SlideFrame(benchmark::State& state) {
  Ref<TCallbackHandle> pictures = DefaultFileAccessor()->Source()->AddGenerator(&SmallPicture, nullptr);
  Ref<TIniFile> doc = ParseDescription(SlideText(true));
  Ref<TQelSlideHost> host = MakeHost(DefaultFileAccessor());
  Ref<TQelSlide> slide = LoadSlide(host.get(), doc.get());
  Ref<TCountingDrawer> drawer = MakeRef<TCountingDrawer>();
  double t = 0;
  for (auto _ : state) {
    t += kFrameMs;
    if (t > 10000) t = 0;
    slide->UpdateAll(t, true);
    drawer->DrawWithView(slide.get(), drawer->CurrentView);
  }
  state.counters["items/frame"] = double(drawer->Items) / double(state.iterations());
  state.counters["primitives/frame"] = double(drawer->Primitives) / double(state.iterations());
}

// ---- producing a slide of pictures ----------------------------------------------------------------

// Shading with edges and grain, as a photograph's blocks carry detail.
std::string EncodePicture(int seed) {
  test::JpegEncoding e;
  e.Width = kPictureWidth;
  e.Height = kPictureHeight;
  e.Quality = 85;
  e.Samples.resize(size_t(kPictureWidth) * kPictureHeight * 3);
  uint8_t* out = e.Samples.data();
  uint32_t noise = uint32_t(seed) * 7919u + 1;
  for (int y = 0; y < kPictureHeight; ++y)
    for (int x = 0; x < kPictureWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int grain = int((noise >> 16) & 15) - 8;
      const double shade = 128 + 90 * std::sin(x * 0.01 + seed) * std::cos(y * 0.013);
      for (int k = 0; k < 3; ++k) *out++ = uint8_t(std::clamp(int(shade) + grain + k * 20 - 20, 0, 255));
    }
  return test::EncodeJpeg(e);
}

const std::vector<std::string>& PictureFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> f;
    for (int i = 0; i < kPictures; i++) f.push_back(EncodePicture(i));
    return f;
  }();
  return files;
}

// "p0.jpg" ... "p19.jpg" from memory.
class TMemoryPictures : public TFileSource {
  QEL_CLASS(TMemoryPictures, TFileSource)

 public:
  Ref<TStream> OpenStream(const UString& name) override {
    int index = -1;
    if (std::sscanf(UToUtf8(name).c_str(), "p%d.jpg", &index) != 1 || index < 0 || index >= kPictures) return nullptr;
    return MakeRef<TStringStream>(PictureFiles()[size_t(index)]);
  }
};

std::string PicturesSlideText() {
  std::string text = "\xEF\xBB\xBF[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[S]\nobject Container: Root\n";
  for (int32_t i = 0; i < kPictures; i++) {
    const std::string n = std::to_string(i);
    text += "  object p" + n + ": Image\n    GUID={" + n + "}\n    ImageName=p" + n + ".jpg\n" +
            "    object kp: KeyPoint\n      Time=0\n      Position=" + std::to_string(i * 10 - 100) + "," +
            std::to_string(i * 5 - 50) + "\n      ScaleX=30\n      ScaleY=30\n    end\n  end\n";
  }
  return text + "end\n";
}

// Every picture of the slide decoded at the level its layout draws from.
void DecodeSlidePictures(TQelSlide& slide) {
  for (TQelObject* child : slide.Children)
    if (TQelImage* image = As<TQelImage>(child); image && image->Image)
      benchmark::DoNotOptimize(image->Image->Store->GetBitmap(image->MipLevel, nullptr, nullptr));
}

void BM_ProduceQel(benchmark::State& state) {
  Ref<TIniFile> doc = ParseDescription(PicturesSlideText());
  PictureFiles();
  for (auto _ : state) {
    // A new source each time: the image cache knows pictures per source, so every one decodes.
    Ref<TMemoryPictures> source = MakeRef<TMemoryPictures>();
    Ref<TFileAccessor> accessor = MakeRef<TFileAccessor>(source.get());
    Ref<TQelSlideHost> host = MakeHost(accessor.get());
    Ref<TQelSlide> slide = LoadSlide(host.get(), doc.get());
    DecodeSlidePictures(*slide);
  }
}

void BM_ProduceObjectsOnly(benchmark::State& state) {
  Ref<TIniFile> doc = ParseDescription(PicturesSlideText());
  Ref<TMemoryPictures> source = MakeRef<TMemoryPictures>();
  Ref<TFileAccessor> accessor = MakeRef<TFileAccessor>(source.get());
  Ref<TQelSlideHost> host = MakeHost(accessor.get());
  // This slide keeps the decoded pictures in the cache for the ones built in the loop.
  Ref<TQelSlide> keeper = LoadSlide(host.get(), doc.get());
  DecodeSlidePictures(*keeper);
  for (auto _ : state) {
    Ref<TQelSlide> slide = LoadSlide(host.get(), doc.get());
    DecodeSlidePictures(*slide);
  }
}

// The same files through the picture loaders alone, without the slide.
void BM_DecodeStores(benchmark::State& state) {
  const std::vector<std::string>& files = PictureFiles();
  for (auto _ : state) {
    std::vector<Ref<TBitmapStore>> stores;
    for (const std::string& file : files) {
      Ref<TStringStream> stream = MakeRef<TStringStream>(file);
      stores.push_back(LoadBitmapStore(stream.get(), u"p.jpg", {}));
      benchmark::DoNotOptimize(stores.back()->GetBitmap(0, nullptr, nullptr));
    }
  }
}

#ifdef QEL_BENCH_HAVE_TURBOJPEG
void BM_ProduceTurbo(benchmark::State& state) {
  const std::vector<std::string>& files = PictureFiles();
  tjhandle handle = tjInitDecompress();
  const int rowBytes = (kPictureWidth * 3 + 3) & ~3;
  for (auto _ : state) {
    // The slide holds all its pictures at once; so does this.
    std::vector<unsigned char*> held;
    for (const std::string& file : files) {
      auto* pixels = static_cast<unsigned char*>(std::malloc(size_t(rowBytes) * kPictureHeight));
      held.push_back(pixels);
      if (tjDecompress2(handle, reinterpret_cast<const unsigned char*>(file.data()), file.size(), pixels,
                        kPictureWidth, rowBytes, kPictureHeight, TJPF_BGR, TJFLAG_FASTDCT | TJFLAG_BOTTOMUP) != 0)
        state.SkipWithError(tjGetErrorStr2(handle));
      benchmark::DoNotOptimize(pixels);
    }
    for (unsigned char* pixels : held) std::free(pixels);
  }
  tjDestroy(handle);
}
#endif

}  // namespace

BENCHMARK(BM_SlideUpdate)->Name("SlideUpdate/1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlideFrame)->Name("SlideFrame/1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProduceQel)->Name("SlideProduce/Qel/20")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProduceObjectsOnly)->Name("SlideProduceCached/20")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeStores)->Name("SlideProduceDecodeOnly/20")->Unit(benchmark::kMillisecond);
#ifdef QEL_BENCH_HAVE_TURBOJPEG
BENCHMARK(BM_ProduceTurbo)->Name("SlideProduce/Turbo/20")->Unit(benchmark::kMillisecond);
#endif

int main(int argc, char** argv) {
  return qel::bench::RunWithUnits(argc, argv);
}
