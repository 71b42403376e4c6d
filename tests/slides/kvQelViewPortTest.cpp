// The view port's objects without drawing: their sizes, their click transparency and the stencil
// colours that stay as the show wrote them.
#include "slides/kvQelViewPort.h"

#include <gtest/gtest.h>

#include "SlideTestSupport.h"
#include "foundation/IniTestSupport.h"
#include "slides/kvQelBox.h"
#include "slides/kvQelSlideHost.h"

using namespace qel;

namespace {

class ViewPortTest : public testing::Test {
 protected:
  TQelViewPort* Build(const std::string& keys) {
    doc = qeltest::ParseIni(qeltest::OneSlideShow(
        "  object v: ViewPort\n" + keys +
        "    object s: MaskStencil\n      object b: Box\n        Size=10,10\n        Color1=#2080C0\n      end\n"
        "    end\n    object c: MaskContent\n      TranspForClick=0\n      object b: Box\n        Size=10,10\n"
        "        Color1=#2080C0\n      end\n    end\n  end\n"));
    slide = qeltest::LoadSlide(host.get(), doc.get(), 1280, 720);
    return As<TQelViewPort>(slide->GetChild(0));
  }

  Ref<TQelSlideHost> host = MakeRef<TQelSlideHost>(
      DefaultFileAccessor(), u"", [] { return TPoint{1280, 720}; }, [](UStringView) { return nullptr; }, nullptr);
  Ref<TIniFile> doc;
  Ref<TQelSlide> slide;
};

TEST_F(ViewPortTest, SizesKeysAndClickTransparency) {
  const struct {
    const char* keys;
    float w, h;
    int32_t mode;
    double strength;
  } cases[] = {
      {"", 0, 0, 0, 100},
      {"    Size=300,200\n    MaskMode=1\n    DispStrength=25\n", 300, 200, 1, 25},
      // The show's screen size follows the slide's.
      {"    Size=1920,1080\n", 1280, 720, 0, 100},
      {"    Size=1920\n", 1920, 0, 0, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    TQelViewPort* v = Build(c.keys);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Size.X, c.w);
    EXPECT_EQ(v->Size.Y, c.h);
    EXPECT_EQ(v->MaskMode, c.mode);
    EXPECT_EQ(v->DispStrength, c.strength);
    TQelObject* stencil = v->GetChild(0);
    TQelObject* content = v->GetChild(1);
    ASSERT_TRUE(As<TQelMaskStencil>(stencil) && As<TQelMaskContent>(content));
    EXPECT_EQ(stencil->Size.X, c.w);
    EXPECT_EQ(content->Size.Y, c.h);
    EXPECT_TRUE(stencil->TranspForClick);
    EXPECT_FALSE(content->TranspForClick);
  }
}

// Under a screen profile other than sRGB the content's colours are converted, the stencil's
// never: a mask is the brightness the show wrote.
TEST_F(ViewPortTest, StencilColoursStayUnconverted) {
  host->OutputProfile = Ref<TColorProfile>::Share(AdobeRGBProfile());
  TQelViewPort* v = Build("");
  ASSERT_NE(v, nullptr);
  auto* inStencil = As<TQelBox>(v->GetChild(0)->GetChild(0));
  auto* inContent = As<TQelBox>(v->GetChild(1)->GetChild(0));
  ASSERT_TRUE(inStencil && inContent);
  EXPECT_EQ(inStencil->DrawColor1, 0xFF2080C0u);
  EXPECT_NE(inContent->DrawColor1, 0xFF2080C0u);
  // The scope ends with the stencil: a box read afterwards on this thread is converted again.
  EXPECT_EQ(host->ColorTarget(), host->OutputProfile.get());
}

}  // namespace
