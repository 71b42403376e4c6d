/*
 * Renders a list of effects in software at several progresses and checks that neighbouring frames
 * differ. Each recipe is built into a filter, whose recorded triangles are replayed with the old
 * or new slide as texture over a filled canvas. Which slide goes where depends on the filter's
 * kind and direction, so the frame drawing has to follow the order each kind expects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EffectTestFilters.h"
#include "render3d/kvDrawFilter2.h"

using namespace qel;
using namespace qel::test;

namespace {

struct PictureCase {
  // Names the PNG as well as failure messages, so it must be unique and valid in a file name.
  std::string name;
  TEffectRecipe effect;
};

std::vector<PictureCase> PictureCases() {
  TEffectRecipe mosaic = Effect(6);
  mosaic.Values = {{"cols", 8}, {"rows", 6}, {"appearence", 60}};
  // A fixed seed keeps the mosaic's cell order the same from run to run.
  mosaic.Seed = 12345;
  TEffectRecipe roll = Effect(9, {2});
  roll.Values = {{"radius", 0.12}};
  TEffectRecipe rollDiagonal = Effect(9, {1});
  rollDiagonal.Values = {{"radius", 0.12}, {"usecolor", 1}, {"color", 0xD0D0D0}};
  TEffectRecipe rollDepth = Effect(9, {5});
  rollDepth.Values = {{"radius", 0.12}, {"usevolume", 1}};
  TEffectRecipe broomCorner = Effect(2, {3});
  broomCorner.Values = {{"offset", 0.1}};
  TEffectRecipe swapUp = Effect(11, {3});
  swapUp.Values = {{"depth", 2}, {"angle", 30}};
  return {{"clock", Effect(2, {5})},
          {"clock_counterclockwise", Effect(2, {5}, {2})},
          {"broom_up", Effect(2, {2})},
          {"broom_down_reversed", Effect(2, {8}, {2})},
          {"broom_up_right_offset", broomCorner},
          {"flip", Effect(10, {1})},
          {"flip_centre", [] {
             TEffectRecipe e = Effect(10, {2});
             e.Values = {{"spin_center", 1}, {"nonlinear_speed", 1}};
             return e;
           }()},
          {"swap", Effect(11, {1})},
          {"swap_up", swapUp},
          {"roll", roll},
          {"roll_diagonal", rollDiagonal},
          {"roll_depth", rollDepth},
          {"crossfade", Effect(1)},
          {"circle", Effect(3, {1})},
          {"diamond", Effect(3, {2}, {1})},
          {"rectangle", Effect(3, {3})},
          {"gates", Effect(4, {3})},
          {"page", Effect(5, {1})},
          {"mosaic", mosaic},
          {"slide", Effect(8, {3})},
          {"push_new", Effect(7, {2})}};
}

// One frame in the drawing manager's order for the filter's kind, depth seen in perspective.
constexpr float kFocal = 320.0f;

void DrawFrame(TDrawFilter& f, double progress, TCanvas& canvas) {
  auto fill = [&](const TPicture& picture) {
    for (int32_t y = 0; y < canvas.Height; y++)
      for (int32_t x = 0; x < canvas.Width; x++) canvas.At(x, y) = picture(x + 0.5f, y + 0.5f);
  };
  // This filter is drawn twice per frame, the lower slide first. The first recording also holds
  // the opaque backdrop, so replaying it second would wipe out the upper slide.
  if (auto* two = As<TTwoSlidesEffect>(&f)) {
    fill(OldSlide);
    // The time must be set before asking which slide is on top, because the answer changes at half
    // time.
    const bool newOnTop = (f.SetTime(float(progress * kDuration)), two->NewSlideOnTop());
    Ref<TRecordingController> under = DrawAt(f, progress, 2, 2);
    Ref<TRecordingController> over = DrawNow(f, 2, 2);
    Replay(*under, canvas, newOnTop ? OldSlide : NewSlide, kFocal);
    Replay(*over, canvas, newOnTop ? NewSlide : OldSlide, kFocal);
    return;
  }
  if (auto* overturn = As<TOverturnEffect>(&f)) {
    fill(OldSlide);
    Ref<TRecordingController> r = DrawAt(f, progress, 2, 2);
    // The recording holds geometry but no picture. The visible side is asked for after DrawAt has
    // set the time, otherwise it would belong to the previous frame.
    Replay(*r, canvas, overturn->NewSlideShows() ? NewSlide : OldSlide, kFocal);
    return;
  }
  // A reversed filter takes the old slide away, so the new slide lies beneath and the old one is
  // replayed through the filter.
  fill(f.Reverse ? NewSlide : OldSlide);
  Replay(*DrawAt(f, progress, 2, 2), canvas, f.Reverse ? OldSlide : NewSlide, kFocal);
}

// A strip of frames at several progresses for every case: old slide in full, new slide through
// the filter. Written as PNGs to $QEL_EFFECT_PNG_DIR for looking at; the frames must differ from
// each other so that something moves.
TEST(EffectPictures, FramesAtSeveralProgressesDiffer) {
  const TRect frame{0, 0, 160, 120};
  const double progresses[] = {0.0, 0.2, 0.4, 0.6, 0.8, 0.999};
  for (const PictureCase& c : PictureCases()) {
    Ref<TDrawFilter> f = Build(c.effect, frame, 0.15f);
    // A filter that fails to build ends the whole test, leaving the remaining cases undrawn.
    ASSERT_TRUE(f) << c.name;
    // The strip has room for exactly six frames, so its width must change along with the list of
    // progresses.
    TCanvas strip(160 * 6, 120, {0, 0, 0});
    std::vector<TCanvas> frames;
    for (double p : progresses) {
      TCanvas canvas(160, 120, {0, 0, 0});
      DrawFrame(*f, p, canvas);
      frames.push_back(canvas);
    }
    for (size_t i = 0; i < frames.size(); i++)
      for (int32_t y = 0; y < 120; y++)
        for (int32_t x = 0; x < 160; x++) strip.At(int32_t(i) * 160 + x, y) = frames[i].At(x, y);
    // Each frame is compared with the one before it, in the red channel alone, and a single
    // differing pixel is enough.
    for (size_t i = 1; i < frames.size(); i++) {
      bool differs = false;
      for (size_t k = 0; k < frames[i].Pixels.size() && !differs; k++)
        differs = frames[i].Pixels[k].R != frames[i - 1].Pixels[k].R;
      EXPECT_TRUE(differs) << c.name << " frame " << i;
    }
    // The expectations above do not stop the test, so a strip is written even when its frames
    // failed to differ. Without a folder nothing is written.
    if (!PngFolder().empty()) strip.WritePng(PngFolder() + "/" + c.name + ".png");
  }
}

}  // namespace
