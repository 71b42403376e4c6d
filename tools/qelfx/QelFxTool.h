// qelfx: renders a transition between two pictures through the transition runner on an
// off-screen device and writes the frame (or a strip of frames) as a PNG file, so that anyone can
// look at what a type and variant draws. Header-only so that tests run the same code in-process.
//
//   qelfx [options] OUTPUT.png
//     --type N            effect type 1..12 (default 1, the cross-fade)
//     --variant V         direction item the effect chooses (default 1)
//     --action2           the second action (backwards, counter-clockwise, ...)
//     --value KEY=NUMBER  an effect value ("cols", "3dvolume", "centerx", ...); repeatable
//     --progress P        0..1 (default 0.5); 1 shows the new picture alone
//     --strip N           N frames from progress 0 to 1, side by side, instead of one
//     --size WxH          frame size (default: the old picture's, else 480x270)
//     --from FILE         the outgoing picture (default: a built-in blue grid)
//     --to FILE           the incoming picture (default: a built-in orange checkerboard)
#pragma once

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/zuLog.h"
#include "platform/win/win.h"
#include "qelfx/PngFile.h"
#include "qelfx/TransitionFrame.h"
#include "qelimg/QelImgTool.h"

namespace qelfx {

struct TFxOptions {
  int32_t Type = 1, Variant = 1;
  bool SecondAction = false;
  std::vector<std::pair<std::string, double>> Values;
  double Progress = 0.5;
  int32_t Strip = 0;
  int32_t Width = 0, Height = 0;
  std::string From, To, Output;
};

constexpr int32_t kMaxFrameSide = 4096;
constexpr int32_t kMaxStrip = 32;

inline bool ParseNumber(const std::string& text, double& value) {
  size_t used = 0;
  try {
    value = std::stod(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size() && std::isfinite(value);
}

inline bool ParseInt(const std::string& text, int32_t& value, int32_t low, int32_t high) {
  double v;
  if (!ParseNumber(text, v) || v != std::floor(v) || v < low || v > high) return false;
  value = int32_t(v);
  return true;
}

// Empty when the arguments are good, else what is wrong.
inline std::string ParseFxOptions(const std::vector<std::string>& args, TFxOptions& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&](std::string& value) {
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    std::string v;
    if (a == "--action2") {
      o.SecondAction = true;
    } else if (a == "--type") {
      if (!next(v) || !ParseInt(v, o.Type, 1, 12)) return "--type wants 1 to 12";
    } else if (a == "--variant") {
      if (!next(v) || !ParseInt(v, o.Variant, 1, 9)) return "--variant wants 1 to 9";
    } else if (a == "--value") {
      const size_t eq = next(v) ? v.find('=') : std::string::npos;
      double number;
      if (eq == std::string::npos || eq == 0 || !ParseNumber(v.substr(eq + 1), number))
        return "--value wants KEY=NUMBER";
      o.Values.emplace_back(v.substr(0, eq), number);
    } else if (a == "--progress") {
      if (!next(v) || !ParseNumber(v, o.Progress) || o.Progress < 0 || o.Progress > 1)
        return "--progress wants 0 to 1";
    } else if (a == "--strip") {
      if (!next(v) || !ParseInt(v, o.Strip, 2, kMaxStrip)) return "--strip wants 2 to " + std::to_string(kMaxStrip);
    } else if (a == "--size") {
      const size_t x = next(v) ? v.find('x') : std::string::npos;
      if (x == std::string::npos || !ParseInt(v.substr(0, x), o.Width, 16, kMaxFrameSide) ||
          !ParseInt(v.substr(x + 1), o.Height, 16, kMaxFrameSide))
        return "--size wants WxH, each 16 to " + std::to_string(kMaxFrameSide);
    } else if (a == "--from") {
      if (!next(o.From)) return "--from wants a file";
    } else if (a == "--to") {
      if (!next(o.To)) return "--to wants a file";
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else if (o.Output.empty()) {
      o.Output = a;
    } else {
      return "one output file only";
    }
  }
  return o.Output.empty() ? "no output file" : "";
}

// The picture in the file as 32-bit straight alpha; nil when no loader takes it.
inline Ref<TDirectBitmap> LoadPicture(const std::string& path) {
  Ref<TImage> image = qelimg::DecodeFile(path);
  if (!image) return nullptr;
  TBitmap* bitmap = image->Store->GetBitmap(0, pfA8R8G8B8, nullptr);
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return nullptr;
  auto copy = MakeRef<TDirectBitmap>(bitmap->Width, bitmap->Height, pfA8R8G8B8);
  for (int32_t y = 0; y < bitmap->Height; ++y) bitmap->GetPixels32(copy->ColorARows[size_t(y)], 0, 0, y, bitmap->Width);
  return copy;
}

inline int QelFxMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TFxOptions o;
  if (const std::string problem = ParseFxOptions(args, o); !problem.empty()) {
    err << "qelfx: " << problem << "\nusage: qelfx [--type N] [--variant V] [--action2] [--value KEY=NUMBER]... "
           "[--progress P | --strip N] [--size WxH] [--from FILE] [--to FILE] OUTPUT.png\n";
    return 2;
  }
  Ref<TDirectBitmap> from, to;
  for (auto [path, slot] : {std::pair{&o.From, &from}, std::pair{&o.To, &to}}) {
    if (path->empty()) continue;
    *slot = LoadPicture(*path);
    if (!*slot) {
      err << "qelfx: cannot read the picture " << *path << "\n";
      return 1;
    }
  }
  if (o.Width == 0) {
    o.Width = from ? std::min(from->Width, kMaxFrameSide) : 480;
    o.Height = from ? std::min(from->Height, kMaxFrameSide) : 270;
  }
  if (!from) from = TestPicture(o.Width, o.Height, false);
  if (!to) to = TestPicture(o.Width, o.Height, true);

  if (plat::VideoDriver().empty() && !plat::VideoInit() && !plat::VideoInit("offscreen")) {
    err << "qelfx: no video driver\n";
    return 1;
  }
  T3DEngine* engine = Is3DEngineAvailableHook() ? Get3DEngine() : nullptr;
  Ref<TRendererDevice> device = engine ? engine->CreateOffscreenDevice(o.Width, o.Height) : nullptr;
  auto screen = MakeRef<T3DScreen>();
  if (device) screen->SetDrawDevice(device.get());
  if (!device || !screen->CanRender()) {
    err << "qelfx: no GPU device\n";
    return 1;
  }
  const TRect rect{0, 0, o.Width, o.Height};
  auto pool = MakeRef<TRenderTargetManager>(false, false, false);
  pool->SetSize({o.Width, o.Height});
  auto runner = MakeRef<TCustomD3DEffecter>(screen.get(), pool.get());
  runner->SetRect(rect);
  auto fromTexture = MakeRef<TPictureTexture>(screen.get(), from);
  auto toTexture = MakeRef<TPictureTexture>(screen.get(), to);

  TEffectRecipe effect = EffectOf(o.Type, o.Variant, o.SecondAction);
  for (const auto& [key, value] : o.Values) effect.Values[key] = value;
  Ref<TDrawFilter> filter = CreateInitializedTransitionFilter(rect, effect, 1.0f, 0.05f, nullptr);
  if (!filter) out << "qelfx: type " << o.Type << " has no variant " << o.Variant << ": the new picture at once\n";

  const int32_t frames = o.Strip > 0 ? o.Strip : 1;
  const size_t frameRow = size_t(o.Width) * 4, stripRow = frameRow * size_t(frames);
  std::string pixels(stripRow * size_t(o.Height), '\0');
  auto frame = MakeRef<TDirectBitmap>(o.Width, o.Height, pfA8R8G8B8);
  for (int32_t k = 0; k < frames; ++k) {
    const double p = o.Strip > 0 ? double(k) / double(frames - 1) : o.Progress;
    screen->BeginDraw();
    screen->Clear(0xFF000000, false);
    if (filter)
      DrawTransitionFrame(*screen, *runner, *filter, *fromTexture, *toTexture, float(p));
    else
      DrawPicture(*screen, *toTexture, rect);
    screen->EndDraw(false);
    T3DSurface* back = nullptr;
    if (!screen->Renderer->GetDefaultRenderTarget(back) || !back || !back->ReadPixels(frame.get())) {
      err << "qelfx: cannot read the frame back\n";
      return 1;
    }
    for (int32_t y = 0; y < o.Height; ++y)
      for (int32_t x = 0; x < o.Width; ++x) {
        const TFColorA c = frame->ColorARows[size_t(y)][size_t(x)];
        char* d = &pixels[size_t(y) * stripRow + size_t(k) * frameRow + size_t(x) * 4];
        d[0] = char(c.R), d[1] = char(c.G), d[2] = char(c.B), d[3] = char(255);
      }
  }
  if (!WritePngFile(o.Output, o.Width * frames, o.Height, 4, pixels)) {
    err << "qelfx: cannot write " << o.Output << "\n";
    return 1;
  }
  return 0;
}

}  // namespace qelfx
