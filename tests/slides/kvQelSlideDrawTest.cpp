// A slide drawn on the GPU off screen: its background and a box where the layout puts them.
#include <gtest/gtest.h>

#include <functional>

#include "common/ScopedHook.h"
#include "foundation/IniTestSupport.h"
#include "render3d/DrawerTestSupport.h"
#include "slides/kvQelBox.h"
#include "slides/kvQelSlideHost.h"

namespace {

using namespace qel;

constexpr int kSize = 256;

// Clears the frame, then draws the slide.
class TFrameRoot : public TDrawItem {
  QEL_CLASS(TFrameRoot, TDrawItem)

 public:
  void Draw(T3DDrawer* d) override {
    d->Screen->Clear(0xFF000000, false);
    d->DrawItem(Slide);
  }
  TDrawItem* Slide = nullptr;
};

class SlideDrawTest : public qeltest::DrawerSuite {
 protected:
  SlideDrawTest() : DrawerSuite(kSize) {}
};

// A 256 x 144 slide with a gradient background from blue (left) to green (right) and a red
// 128 x 72 box in its middle, moved 25 % of the half width right.
TEST_F(SlideDrawTest, BackgroundAndBoxLandWhereTheLayoutSays) {
  Ref<TQelSlideHost> host = MakeRef<TQelSlideHost>(
      DefaultFileAccessor(), u"", [] { return TPoint{kSize, 144}; }, [](UStringView) { return nullptr; }, nullptr);
  Ref<TIniFile> doc = qeltest::ParseIni(
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nbstyle=3\nbcolorstyle=2\nbcolor1=16711680\n"
      "bcolor2=65280\nobject Container: Root\n  object b: Box\n    Size=128,72\n    FitMode=None\n    Color1=#FF0000\n"
      "    object kp: KeyPoint\n      Time=0\n      Position=25,0\n    end\n  end\nend\n");
  Ref<TQelSlide> slide = MakeRef<TQelSlide>(host.get(), 1, nullptr);
  slide->SetSize(kSize, 144);
  slide->Load(TIniList::FindSection(doc.get(), u"Main"), TIniList::FindSection(doc.get(), u"S"),
              TIniList::FindSection(doc.get(), u"Times"), 0, 0, 0, false);
  slide->UpdateAll(0, true);
  ASSERT_NE(As<TQelBox>(slide->GetChild(0)), nullptr);

  Ref<TFrameRoot> root = MakeRef<TFrameRoot>();
  root->Slide = slide.get();
  ASSERT_TRUE(drawer->DrawWithView(root.get(), view));
  auto b = MakeRef<TDirectBitmap>(kSize, kSize, pfA8R8G8B8);
  ASSERT_TRUE(drawer->ReadBack(b.get()));
  qeltest::WritePng(*b, "slide-background-box");

  auto near = [](uint32_t p, uint32_t q) {
    for (int s = 0; s < 32; s += 8)
      if (std::abs(int(p >> s & 255) - int(q >> s & 255)) > 8) return false;
    return true;
  };
  // The box: 128 + 32 = 160 is its centre, 96..224 across, 36..108 down.
  for (auto [x, y] : {std::pair{100, 40}, {220, 104}, {160, 72}})
    EXPECT_TRUE(near(qeltest::PixelOf(*b, x, y), 0xFFFF0000)) << x << "," << y << " " << std::hex << qeltest::PixelOf(*b, x, y);
  // The background: blue at the left edge, green at the right, below the box; nothing below the slide.
  EXPECT_TRUE(near(qeltest::PixelOf(*b, 1, 130), 0xFF0000FF)) << std::hex << qeltest::PixelOf(*b, 1, 130);
  EXPECT_TRUE(near(qeltest::PixelOf(*b, 254, 130), 0xFF00FF00)) << std::hex << qeltest::PixelOf(*b, 254, 130);
  EXPECT_FALSE(near(qeltest::PixelOf(*b, 94, 72), 0xFFFF0000));  // just left of the box
  EXPECT_EQ(qeltest::PixelOf(*b, 128, 200), 0xFF000000u);
}

}  // namespace
