// Colour filters drawn on the GPU: an object's key frames with a Levels plus HSL chain give a grade
// lattice, the drawing manager recolours a picture through it, and every pixel matches the CPU
// model of the same look-up (the chain's table read at the pixel's colour, the two key frames'
// tables mixed by the Color group's fraction). Pictures under /tmp/qel-render3d.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/IniTestSupport.h"
#include "render3d/DrawerTestSupport.h"
#include "slides/ColorGradeGenerator.h"
#include "slides/kvQelBox.h"
#include "slides/kvQelObjectProps.h"
#include "slides/kvQelSlideHost.h"

namespace {

using namespace qel;

constexpr int kSize = 64;

// Clears the frame and draws 16 x 16 solid boxes of colours across the cube, through a mask. Solid
// colours reach the shader exactly as their 8-bit values, as the model reads them back.
class TGradientItem : public TDrawItem {
  QEL_CLASS(TGradientItem, TDrawItem)

 public:
  void Draw(T3DDrawer* d) override {
    d->Screen->Clear(0xFF000000, false);
    constexpr int cell = kSize / 16;
    for (int i = 0; i < 16; i++)
      for (int j = 0; j < 16; j++) {
        TBoxDrawParams b;
        b.Color1 = 0xFF000000u | uint32_t(i * 17) << 16 | uint32_t(j * 17) << 8 | uint32_t((i * 37 + j * 91) & 255);
        b.Width = cell;
        b.Height = cell;
        b.Mask = Mask;
        d->DrawBox({float(i * cell), float(j * cell), 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, b);
      }
  }
  TDrawMaskInfo Mask;
};

// What the grade shader reads: each channel's place c / 255 along the table, linearly between
// entries (trilinear for the lattice).
double LatticeChannel(const TSysBitmap& lattice, const TFColorA& in, int channel) {
  const double pos[3] = {in.R / 255.0 * 31, in.G / 255.0 * 31, in.B / 255.0 * 31};
  int lo[3];
  double f[3];
  for (int i = 0; i < 3; i++) {
    lo[i] = std::min(int(pos[i]), 30);
    f[i] = pos[i] - lo[i];
  }
  double sum = 0;
  for (int corner = 0; corner < 8; corner++) {
    const int r = lo[0] + (corner & 1), g = lo[1] + (corner >> 1 & 1), b = lo[2] + (corner >> 2 & 1);
    const double w = ((corner & 1) ? f[0] : 1 - f[0]) * ((corner >> 1 & 1) ? f[1] : 1 - f[1]) *
                     ((corner >> 2 & 1) ? f[2] : 1 - f[2]);
    const TFColorA p = lattice.Row32(b * 32 + g)[r];
    sum += w * (channel == 0 ? p.R : channel == 1 ? p.G : p.B);
  }
  return sum;
}

double RampChannel(const TSysBitmap& ramp, const TFColorA& in, int channel) {
  const uint8_t c = channel == 0 ? in.R : channel == 1 ? in.G : in.B;
  const TFColorA p = ramp.Row32(0)[c];
  return channel == 0 ? p.R : channel == 1 ? p.G : p.B;
}

class ColorGradeDrawTest : public qeltest::DrawerSuite {
 protected:
  ColorGradeDrawTest() : DrawerSuite(kSize) {}

  Ref<TDirectBitmap> Frame(TDrawItem* item, const std::string& png) {
    EXPECT_TRUE(drawer->DrawWithView(item, view));
    auto b = MakeRef<TDirectBitmap>(kSize, kSize, pfA8R8G8B8);
    EXPECT_TRUE(drawer->ReadBack(b.get()));
    qeltest::WritePng(*b, png);
    return b;
  }

  // An image whose first key point carries the filters; the second has none.
  Ref<TQelObjectProps> Read(const std::string& filters) {
    doc = qeltest::ParseIni("[S]\nobject o: Image\nobject kp: KeyPoint\nTime=0\n" + filters +
                            "end\nobject kp: KeyPoint\nTime=1000\nend\nend\n");
    Ref<TQelObjectProps> props = MakeRef<TQelObjectProps>();
    props->Read(*TIniList::FirstObject(TIniList::FindSection(doc.get(), u"S")), {2000, 0, 0});
    return props;
  }

  // The largest channel difference between the graded frame and the model applied to the plain
  // frame, with tables a and b mixed by weight.
  int WorstDifference(const TDirectBitmap& plain, const TDirectBitmap& graded, const TSysBitmap& a,
                      const TSysBitmap& b, double weight, bool lattice) {
    int worst = 0;
    for (int y = 0; y < kSize; y++)
      for (int x = 0; x < kSize; x++) {
        const TFColorA in = plain.ColorARows[size_t(y)][size_t(x)];
        const TFColorA out = graded.ColorARows[size_t(y)][size_t(x)];
        const uint8_t got[3] = {out.R, out.G, out.B};
        for (int c = 0; c < 3; c++) {
          const double va = lattice ? LatticeChannel(a, in, c) : RampChannel(a, in, c);
          const double vb = lattice ? LatticeChannel(b, in, c) : RampChannel(b, in, c);
          const double model = va + (vb - va) * weight;
          worst = std::max(worst, int(std::ceil(std::fabs(model - got[c]) - 0.5)));
        }
      }
    return worst;
  }

  Ref<TIniFile> doc;
};

TEST_F(ColorGradeDrawTest, LevelsAndHslChainMatchesTheCpuModel) {
  Ref<TQelObjectProps> props = Read(
      "object Levels: Filter\nMin=10\nMed=20\nMax=230\nend\n"
      "object HSL: Filter\nHue=40\nSaturation=30\nLightness=-10\nend\n");
  props->Evaluate(250, false);
  std::vector<Ref<TColorGradeWrapper>> wrappers;
  TDrawMaskInfo mask;
  GetColorGrade(*props, wrappers, screen.get(), nullptr, mask);
  ASSERT_EQ(mask.Mode, 1);  // a lattice: HSL mixes channels
  EXPECT_FLOAT_EQ(mask.Param, 0.25f);
  ASSERT_TRUE(mask.Texture1 && mask.Texture2);
  EXPECT_NE(mask.Texture1, mask.Texture2);

  auto item = MakeRef<TGradientItem>();
  Ref<TDirectBitmap> plain = Frame(item.get(), "grade_plain");
  item->Mask = mask;
  Ref<TDirectBitmap> graded = Frame(item.get(), "grade_levels_hsl");

  Ref<TSysBitmap> a = CreateSysBitmap(32, 1024, pfA8R8G8B8), b = CreateSysBitmap(32, 1024, pfA8R8G8B8);
  BuildGradeTable(*a, true, props->KeyFrames[0]->Filters.get(), nullptr);
  BuildGradeTable(*b, true, nullptr, nullptr);
  EXPECT_LE(WorstDifference(*plain, *graded, *a, *b, 0.25, true), 2);
  // The grade did change the picture.
  EXPECT_GT(WorstDifference(*plain, *graded, *b, *b, 0, true), 10);

  // Unchanged chains keep their textures; a new revision rebuilds the first one only.
  TCustomTexture* before = mask.Texture1;
  GetColorGrade(*props, wrappers, screen.get(), nullptr, mask);
  EXPECT_EQ(mask.Texture1, before);
  EXPECT_EQ(wrappers[0]->Dirty, 0);
  props->KeyFrames[0]->Filters->SetParamValue(0, u"90");
  GetColorGrade(*props, wrappers, screen.get(), nullptr, mask);
  EXPECT_EQ(ChainRevisionText(props->KeyFrames[0]->Filters.get()).View(), "1");
  EXPECT_EQ(wrappers[0]->Signature.View(), "1");
}

TEST_F(ColorGradeDrawTest, ChannelFiltersDrawThroughTheRamp) {
  Ref<TQelObjectProps> props = Read("object Levels: Filter\nMin=40\nMed=-30\nMax=200\nend\n"
                                    "object Invert: Filter\nend\n");
  props->Evaluate(500, false);
  std::vector<Ref<TColorGradeWrapper>> wrappers;
  TDrawMaskInfo mask;
  GetColorGrade(*props, wrappers, screen.get(), nullptr, mask);
  ASSERT_EQ(mask.Mode, 2);
  EXPECT_FALSE(static_cast<TCustomColorGradeTexture*>(mask.Texture1)->IsVolume);

  auto item = MakeRef<TGradientItem>();
  Ref<TDirectBitmap> plain = Frame(item.get(), {});
  item->Mask = mask;
  Ref<TDirectBitmap> graded = Frame(item.get(), "grade_levels_invert_ramp");
  Ref<TSysBitmap> a = CreateSysBitmap(256, 16, pfA8R8G8B8), b = CreateSysBitmap(256, 16, pfA8R8G8B8);
  BuildGradeTable(*a, false, props->KeyFrames[0]->Filters.get(), nullptr);
  BuildGradeTable(*b, false, nullptr, nullptr);
  EXPECT_LE(WorstDifference(*plain, *graded, *a, *b, 0.5, false), 2);

  // With no filters at all the object draws ungraded.
  props = Read("");
  props->Evaluate(500, false);
  wrappers.clear();
  GetColorGrade(*props, wrappers, screen.get(), nullptr, mask);
  EXPECT_EQ(mask.Mode, 0);
  EXPECT_FALSE(mask.Texture1);
}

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

// A red box nesting colourisation, with a green box inside it, inverted by its key point's filter:
// the drawing manager draws the group and recolours both through the object's grade.
TEST_F(ColorGradeDrawTest, AnObjectNestingColourisationIsRecolouredWithItsChildren) {
  Ref<TQelSlideHost> host = MakeRef<TQelSlideHost>(
      DefaultFileAccessor(), u"", [] { return TPoint{kSize, kSize}; }, [](UStringView) { return nullptr; }, nullptr);
  doc = qeltest::ParseIni(
      "[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[S]\nobject Container: Root\n"
      "  object b: Box\n    Size=32,32\n    FitMode=None\n    Color1=#FF0000\n    NestedColorisation=1\n"
      "    object kp: KeyPoint\n      Time=0\n      object Invert: Filter\n      end\n    end\n"
      "    object c: Box\n      Size=8,8\n      FitMode=None\n      Color1=#00FF00\n"
      "      object kp: KeyPoint\n        Time=0\n      end\n    end\n  end\nend\n");
  Ref<TQelSlide> slide = MakeRef<TQelSlide>(host.get(), 1, nullptr);
  slide->SetSize(kSize, kSize);
  slide->Load(TIniList::FindSection(doc.get(), u"Main"), TIniList::FindSection(doc.get(), u"S"),
              TIniList::FindSection(doc.get(), u"Times"), 0, 0, 0, false);
  slide->UpdateAll(0, true);
  TQelObject* box = slide->GetChild(0);
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->HasMask());

  Ref<TFrameRoot> root = MakeRef<TFrameRoot>();
  root->Slide = slide.get();
  Ref<TDirectBitmap> b = Frame(root.get(), "grade_nested_invert");
  auto near = [](uint32_t p, uint32_t q) {
    for (int s = 0; s < 32; s += 8)
      if (std::abs(int(p >> s & 255) - int(q >> s & 255)) > 2) return false;
    return true;
  };
  EXPECT_TRUE(near(qeltest::PixelOf(*b, 20, 20), 0xFF00FFFF)) << std::hex << qeltest::PixelOf(*b, 20, 20);
  EXPECT_TRUE(near(qeltest::PixelOf(*b, 32, 32), 0xFFFF00FF)) << std::hex << qeltest::PixelOf(*b, 32, 32);
  EXPECT_EQ(qeltest::PixelOf(*b, 2, 2), 0xFF000000u);  // outside the group nothing changes
}

}  // namespace
