#include "slides/kvQelObjects4.h"

#include <gtest/gtest.h>

#include "common/LogCapture.h"

#include <cmath>
#include <string>

#include "common/ScopedHook.h"
#include "foundation/IniTestSupport.h"
#include "SlideTestSupport.h"
#include "foundation/zuExceptions.h"
#include "imaging/JpegEncode.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImageLoaders.h"
#include "imaging/kvPixelFormat.h"
#include "slides/kvQelActions.h"
#include "slides/kvQelBox.h"
#include "slides/kvQelImage.h"
#include "slides/kvQelSlideHost.h"

using namespace qel;

namespace {

// An object of the tests whose block gives its size ("W", "H").
class TTestBox : public TQelObject {
  QEL_CLASS(TTestBox, TQelObject)

 public:
  using TQelObject::TQelObject;
  void ReadParams() override {
    inherited::ReadParams();
    SetSize(float(TIniItem::GetFloat(Props->FindKey(u"W"), 0)), float(TIniItem::GetFloat(Props->FindKey(u"H"), 0)));
    Loads++;
  }
  int32_t Loads = 0;
};

TQelObject* MakeTestBox(TQelObject* parent, TQelObjectProps& props) { return TQelObject::Create<TTestBox>(parent, props); }

// A 1920 x 1080 slide from the "Root" block of a "[S]" section; boxes, frames and splitters are
// test boxes, texts too (so the factory's registered slots show).
class ObjectTest : public testing::Test {
 protected:
  // The slide runs 3000 ms from show time 0.
  TQelSlide* Build(const std::string& children) {
    doc = qeltest::ParseIni(qeltest::OneSlideShow(children));
    slide = qeltest::LoadSlide(host.get(), doc.get(), 1920, 1080);
    return slide.get();
  }
  TTestBox* Child(int32_t i) { return static_cast<TTestBox*>(slide->GetChild(i)); }

  Ref<TQelSlideHost> host = MakeRef<TQelSlideHost>(
      DefaultFileAccessor(), u"", [] { return TPoint{1920, 1080}; }, [](UStringView) { return nullptr; }, nullptr);
  Ref<TIniFile> doc;
  Ref<TQelSlide> slide;
  qeltest::ScopedHook<TObjectMaker> frames_{ObjectMakers[qot_Frame], &MakeTestBox};
  qeltest::ScopedHook<TObjectMaker> boxes_{ObjectMakers[qot_Box], &MakeTestBox};
  qeltest::ScopedHook<TObjectMaker> splitters_{ObjectMakers[qot_Splitter], &MakeTestBox};
  qeltest::ScopedHook<TObjectMaker> texts_{ObjectMakers[qot_Text], &MakeTestBox};
};

// A box block with its keys and one key point at time 0 with key-frame keys.
std::string Box(const std::string& keys, const std::string& frame = "", const std::string& inner = "") {
  return "  object b: Box\n" + keys + "    object kp: KeyPoint\n      Time=0\n" + frame + "    end\n" + inner + "  end\n";
}

void ExpectPoint(const T3DPoint& p, float x, float y, float z, const std::string& what) {
  EXPECT_NEAR(p.X, x, 1e-3) << what;
  EXPECT_NEAR(p.Y, y, 1e-3) << what;
  EXPECT_NEAR(p.Z, z, 1e-3) << what;
}

TEST_F(ObjectTest, FactoryMakesOnlyRegisteredTypes) {
  // The slide units' own factory: the video and view-port units put theirs in front of it.
  qeltest::ScopedHook<TObjectFactory> base(ObjectFactory, &BaseObjectFactory);
  Build("  object a: Frame\n  end\n  object b: bOX\n  end\n  object c: Image\n  end\n  object d: Text\n  end\n"
        "  object e: Video\n  end\n  object f: Boxes\n  end\n  object g: SPLITTER\n  end\n  object h: Viewport\n  end\n"
        "  object i: aniimage\n  end\n  object j: Image\n    AnimEnable=1\n  end\n");
  const char* made[] = {"a", "b", "c", "d", "g", "i", "j"};
  ASSERT_EQ(slide->ChildCount(), 7);
  for (int32_t i = 0; i < 7; i++) {
    TQelObject* child = slide->GetChild(i);
    EXPECT_EQ(child->Name.View(), made[i]);
    EXPECT_EQ(child->IndexInParent(), i);
    EXPECT_EQ(child->Props->Object.get(), child);
    const bool image = made[i][0] == 'c' || made[i][0] >= 'i';
    EXPECT_EQ(As<TQelImage>(child) != nullptr, image) << made[i];
  }
  EXPECT_EQ(slide->GetChild(5)->Props->TypeCode, qot_AniImage);
  EXPECT_EQ(slide->GetChild(6)->Props->TypeCode, qot_AniImage);
  for (const Ref<TQelObjectProps>& p : slide->Props->Children) {
    if (p->Name.View() == "h") EXPECT_EQ(p->TypeCode, qot_MaskRoot);
    if (p->TypeCode == qot_Video || p->TypeCode == qot_MaskRoot || p->TypeCode == qot_Unknown)
      EXPECT_EQ(p->Object, nullptr) << p->Name.View();
  }

  // Props take one object only.
  EXPECT_THROW(TQelObject::Create<TTestBox>(slide.get(), *slide->Props->Children[0]), EAssertionFailed);
}

TEST_F(ObjectTest, ReReadingKeepsObjectsOfSurvivingChildren) {
  Build("  object a: Box\n    GUID=G1\n  end\n  object b: Box\n    GUID=G2\n  end\n");
  TQelObject* a = Child(0);
  TQelObject* b = Child(1);
  Ref<TIniFile> again = qeltest::ParseIni("[S]\nobject Container: Root\n  object b: Box\n    GUID=G2\n  end\n"
                                          "  object c: Box\n    GUID=G3\n  end\n  object a: Box\n    GUID=G1\n  end\nend\n");
  slide->Props->Read(*TIniList::FirstObject(TIniList::FindSection(again.get(), u"S")), {3000, 0, 0});
  slide->BuildChildren();
  ASSERT_EQ(slide->ChildCount(), 3);
  EXPECT_EQ(slide->GetChild(0), b);
  EXPECT_EQ(slide->GetChild(2), a);
  EXPECT_EQ(static_cast<TTestBox*>(a)->Loads, 2);
  EXPECT_EQ(Child(1)->Loads, 1);
  doc = again;  // the props point into the newer description now
}

TEST_F(ObjectTest, DroppingAChildOrItsParentEndsTheObjectOnce) {
  Build(Box("", "", "    object inner: Box\n    end\n"));
  TQelObject* outer = Child(0);
  ASSERT_EQ(outer->ChildCount(), 1);
  // The child's record goes: the object leaves its parent's list.
  outer->Props->Children[0]->Object.reset();
  EXPECT_EQ(outer->ChildCount(), 0);
  // The slide goes first: its objects are released with it, their records keep no dangling link.
  Ref<TQelObjectProps> keep = Ref<TQelObjectProps>::Share(slide->Props->Children[0].get());
  slide.reset();
  EXPECT_EQ(keep->Object, nullptr);
}

TEST_F(ObjectTest, CommonKeys) {
  Build(Box("") + Box("    FitMode=cover\n    PosMode=Absolute\n    CenterMode=ABSOLUTE\n    TranspForClick=1\n"
                      "    HideMode=3\n    ShadowEnable=1\n    ShadowColor=#102030\n    BlurMode=2\n    Action=x\n") +
        Box("    FitMode=Sideways\n    HideMode=2\n    TreeNode=0\n    ShadowEnable=yes\n") + Box("    HideMode=1\n"));
  struct {
    uint8_t fit, pos, centre, transp, facing, away, shadow, tree;
  } expect[] = {
      {fm_PlaceInto, pm_Percent, pm_Percent, 0, 0, 0, 0, 1},
      {fm_Cover, pm_Absolute, pm_Absolute, 1, 1, 1, 1, 1},
      {fm_PlaceInto, pm_Percent, pm_Percent, 0, 1, 0, 0, 0},
      {fm_PlaceInto, pm_Percent, pm_Percent, 0, 0, 1, 0, 1},
  };
  for (int32_t i = 0; i < 4; i++) {
    const TQelObject* o = Child(i);
    const auto& e = expect[i];
    EXPECT_EQ(o->FitMode, e.fit) << i;
    EXPECT_EQ(o->PosMode, e.pos) << i;
    EXPECT_EQ(o->CenterMode, e.centre) << i;
    EXPECT_EQ(o->TranspForClick, e.transp) << i;
    EXPECT_EQ(o->HideWhenFacing, e.facing) << i;
    EXPECT_EQ(o->HideWhenTurnedAway, e.away) << i;
    EXPECT_EQ(o->ShadowEnabled, e.shadow) << i;
    EXPECT_EQ(o->TreeNode, e.tree) << i;
  }
  EXPECT_EQ(Child(1)->ShadowColor, (TFColor{0x30, 0x20, 0x10}));
  EXPECT_EQ(Child(1)->OutputShadowColor, Child(1)->ShadowColor);
  EXPECT_EQ(Child(1)->BlurMode, 2);
  EXPECT_EQ(Child(1)->Action, u"x");
  EXPECT_FLOAT_EQ(Child(0)->ShadowDistance, 1.5f);
  EXPECT_FLOAT_EQ(Child(0)->ShadowOpacity, 59);
}

// A 400 x 200 box on the 1920 x 1080 slide; the slide's centre (960, 540) is the parents' origin.
TEST_F(ObjectTest, LayoutTable) {
  struct {
    const char* keys;
    const char* frame;
    T3DPoint origin, u, v;
    TFloatPoint anchor;
  } cases[] = {
      {"", "", {960, 540, 0}, {4.8f, 0, 0}, {0, 4.8f, 0}, {-200, -100}},
      {"    FitMode=Cover\n", "", {960, 540, 0}, {5.4f, 0, 0}, {0, 5.4f, 0}, {-200, -100}},
      // Unfitted objects keep their units (factor 1).
      {"    FitMode=None\n", "", {960, 540, 0}, {1, 0, 0}, {0, 1, 0}, {-200, -100}},
      {"    FitMode=None\n", "      ScaleX=50\n      ScaleY=200\n", {960, 540, 0}, {0.5f, 0, 0}, {0, 2, 0}, {-200, -100}},
      {"", "      Angle=90\n", {960, 540, 0}, {0, 4.8f, 0}, {-4.8f, 0, 0}, {-200, -100}},
      {"", "      Position=50,0\n", {1440, 540, 0}, {4.8f, 0, 0}, {0, 4.8f, 0}, {-200, -100}},
      {"", "      Position=-100,100\n", {0, 1080, 0}, {4.8f, 0, 0}, {0, 4.8f, 0}, {-200, -100}},
      {"    PosMode=Absolute\n", "      Position=100,-50\n      ZPos=10\n", {1060, 490, 54}, {4.8f, 0, 0}, {0, 4.8f, 0},
       {-200, -100}},
      {"", "      CenterPos=100,100\n", {960, 540, 0}, {4.8f, 0, 0}, {0, 4.8f, 0}, {-400, -200}},
      {"", "      CenterPos=-100,50\n", {960, 540, 0}, {4.8f, 0, 0}, {0, 4.8f, 0}, {0, -150}},
      // Absolute centres are offsets in units.
      {"    CenterMode=Absolute\n", "      CenterPos=10,20\n", {960, 540, 0}, {4.8f, 0, 0}, {0, 4.8f, 0},
       {-210, -120}},
  };
  for (const auto& c : cases) {
    Build(Box(std::string("    W=400\n    H=200\n") + c.keys, c.frame));
    const TQelObject* o = Child(0);
    const std::string what = std::string(c.keys) + c.frame;
    ExpectPoint(o->Transform.Origin, c.origin.X, c.origin.Y, c.origin.Z, what);
    ExpectPoint(o->Transform.U, c.u.X, c.u.Y, c.u.Z, what);
    ExpectPoint(o->Transform.V, c.v.X, c.v.Y, c.v.Z, what);
    EXPECT_NEAR(o->AnchorOffset.X, c.anchor.X, 1e-3) << what;
    EXPECT_NEAR(o->AnchorOffset.Y, c.anchor.Y, 1e-3) << what;
    EXPECT_TRUE(o->TransformValid) << what;
  }
}

TEST_F(ObjectTest, ChildrenLayOutInTheirParentsFrame) {
  // The parent is fitted (4.8), halved and turned by 90 degrees; the unfitted child sits 10 units
  // right of its parent's origin.
  Build(Box("    W=400\n    H=200\n", "      ScaleX=50\n      ScaleY=50\n      Angle=90\n",
            Box("      W=20\n      H=10\n      FitMode=None\n      PosMode=Absolute\n", "        Position=10,0\n")));
  const TQelObject* child = Child(0)->GetChild(0);
  ASSERT_NE(child, nullptr);
  // Parent scale 2.4 turned: its X axis is (0, 2.4, 0), so 10 units right is 24 down.
  ExpectPoint(child->Transform.Origin, 960, 564, 0, "origin");
  ExpectPoint(child->Transform.U, 0, 2.4f, 0, "u");
  ExpectPoint(child->Transform.V, -2.4f, 0, 0, "v");
}

TEST_F(ObjectTest, ActiveIntervalAndRedraw) {
  Build(Box("    DeltaTime1=500\n    DeltaTime2=1000\n"));
  TQelObject* o = Child(0);
  struct {
    double time;
    bool active;
  } cases[] = {{0, false}, {499.99, false}, {500, true}, {2000, true}, {2000.000001, true}, {2001, false}};
  for (const auto& c : cases) {
    o->CacheDrawState(false);
    const bool was = o->Active;
    slide->UpdateAll(c.time, true);
    EXPECT_EQ(bool(o->Active), c.active) << c.time;
    EXPECT_EQ(bool(o->ContentChanged), was != c.active) << c.time;
  }
}

// Only the colour filters move: an Invert at 0 ms blends out towards a plain key frame at 1000 ms,
// then two plain key frames follow, then an Invert again at 2500 ms. A frame is owed exactly when
// the drawn grade would differ from the one last drawn.
TEST_F(ObjectTest, ColourFilterChangesAloneAskForARedraw) {
  auto kp = [](int time, bool invert) {
    return "    object kp: KeyPoint\n      Time=" + std::to_string(time) + "\n" +
           (invert ? "      object Invert: Filter\n      end\n" : "") + "    end\n";
  };
  Build("  object b: Box\n    W=100\n    H=100\n" + kp(0, true) + kp(1000, false) + kp(2000, false) +
        kp(2500, true) + "  end\n");
  TQelObject* o = Child(0);
  ASSERT_EQ(o->Props->KeyFrames.size(), 4u);
  struct {
    double from, to;
    bool redraw;
  } cases[] = {
      {0, 500, true},       // the chain blends out
      {500, 500, false},    // nothing moved
      {500, 1000, true},    // blended out completely
      {1000, 1500, false},  // between two plain key frames
      {1200, 1800, false},
      {1500, 2200, true},   // the next chain starts to blend in
      {2200, 2300, true},
      {1800, 800, true},    // back into the first blend
      {2600, 2900, false},  // resting on the last chain
  };
  for (const auto& c : cases) {
    o->UpdateAll(c.from, true);
    o->CacheDrawState(true);
    ASSERT_FALSE(o->NeedsRedraw());
    o->UpdateAll(c.to, true);
    EXPECT_EQ(o->NeedsRedraw(), c.redraw) << c.from << " -> " << c.to;
  }
}

TEST_F(ObjectTest, NestedOpacityAtZeroDrawsNothingAndCachesState) {
  Build(Box("    NestedOpacity=1\n", "      Opacity=0\n", Box("")));
  TQelObject* o = Child(0);
  EXPECT_TRUE(o->UsesOpacity());
  EXPECT_TRUE(o->NeedsRedraw());
  o->Draw(nullptr);  // no drawer is touched
  EXPECT_FALSE(o->NeedsRedraw());
  EXPECT_FALSE(o->GetChild(0)->NeedsRedraw());
  // Without children the opacity is the object's own.
  Build(Box("    NestedOpacity=1\n", "      Opacity=40\n"));
  EXPECT_FALSE(Child(0)->UsesOpacity());
  EXPECT_FLOAT_EQ(Child(0)->GetOpacity(), 40);
}

// Two overlapping unfitted boxes at the slide's centre, the later one on the right.
TEST_F(ObjectTest, HitTesting) {
  Build(Box("    W=400\n    H=200\n    FitMode=None\n") +
        Box("    W=100\n    H=100\n    FitMode=None\n", "      Position=10,0\n") +
        Box("    W=100\n    H=100\n    FitMode=None\n", "      ScaleX=0\n"));
  TFloatPoint local;
  struct {
    float x, y;
    int32_t hit;  // child index, -1 none
    float lx, ly;
  } cases[] = {
      {960, 540, 0, 0, 0},         {760, 440, 0, -200, -100}, {1160, 640, 0, 200, 100}, {1160.5f, 540, -1, 0, 0},
      {960, 639.5f, 0, 0, 99.5f}, {1056, 540, 1, -0, 0},      {1106, 590, 1, 50, 50},
  };
  for (const auto& c : cases) {
    TQelObject* hit = slide->FindObjectAt(c.x, c.y, local, nullptr, nullptr);
    EXPECT_EQ(hit, c.hit < 0 ? nullptr : slide->GetChild(c.hit)) << c.x << "," << c.y;
    if (hit) {
      EXPECT_NEAR(local.X, c.lx, 1e-3);
      EXPECT_NEAR(local.Y, c.ly, 1e-3);
    }
  }
  // The degenerate box lies across the first one's centre but is never hit.
  EXPECT_FALSE(Child(2)->TransformValid);
  float x = 0, y = 0;
  EXPECT_FALSE(Child(2)->HitTest({960, 540}, x, y));
  // A filter passes over the later box to the earlier one.
  auto skipSecond = [](void* data, TQelObject* o) { return o != static_cast<TQelSlide*>(data)->GetChild(1); };
  EXPECT_EQ(slide->FindObjectAt(1056, 540, local, skipSecond, slide.get()), Child(0));
  EXPECT_EQ(Child(0)->PointToLocal(1300, 540, local, false), nullptr);
  EXPECT_NEAR(local.X, 340, 1e-3);
  EXPECT_EQ(Child(0)->PointToLocal(1056, 540, local, true), Child(0));
}

// A press and a release on one object give its action; a release alone, a transparent object, a
// disabled slide or a button state other than none or held give none.
TEST_F(ObjectTest, SlideMouseEventsGiveAnActionForAPressAndReleaseOnOneObject) {
  Build(Box("    W=400\n    H=200\n    FitMode=None\n    Action=nextslide\n") +
        Box("    W=100\n    H=100\n    FitMode=None\n    TranspForClick=1\n    Action=prevslide\n"));
  TQelActionInfo action;
  TQelActionInfo next;
  ParseAction(next, u"nextslide");
  ASSERT_NE(next.Code, kActNone);
  // The transparent box on top is passed over.
  EXPECT_EQ(SlideMouseEvent(slide.get(), 0, 960, 540, 1, smk_Move, action, true), Child(0));
  EXPECT_EQ(action.Code, kActNone);
  EXPECT_EQ(SlideMouseEvent(slide.get(), 0, 960, 540, 1, smk_Up, action, true), Child(0));
  EXPECT_EQ(action.Code, kActNone) << "a release without a press";
  EXPECT_EQ(SlideMouseEvent(slide.get(), kSlideMouseHeld, 960, 540, 1, smk_Down, action, true), Child(0));
  EXPECT_TRUE(Child(0)->Pressed);
  EXPECT_EQ(SlideMouseEvent(slide.get(), 0, 1000, 560, 1, smk_Up, action, true), Child(0));
  EXPECT_EQ(action, next);
  EXPECT_FALSE(Child(0)->Pressed);
  // Outside every object, on a disabled slide, with other buttons held: nothing.
  EXPECT_EQ(SlideMouseEvent(slide.get(), 0, 100, 100, 1, smk_Down, action, true), nullptr);
  EXPECT_EQ(SlideMouseEvent(slide.get(), 0, 960, 540, 1, smk_Down, action, false), nullptr);
  EXPECT_EQ(SlideMouseEvent(slide.get(), 32, 960, 540, 1, smk_Down, action, true), nullptr);
  EXPECT_EQ(SlideMouseEvent(nullptr, 0, 960, 540, 1, smk_Down, action, true), nullptr);
  EXPECT_FALSE(Child(0)->Pressed);
}

TEST_F(ObjectTest, CornersAndScreenCorners) {
  Build(Box("    W=100\n    H=50\n    FitMode=None\n", "      ZPos=-50\n"));
  T3DPoint c[4];
  Child(0)->GetCorners(c, 3, 2);
  ExpectPoint(c[0], 908, 513, -270, "c0");
  ExpectPoint(c[2], 1012, 567, -270, "c2");
  EXPECT_THROW(Child(0)->GetCorners(c, 2, 0), EAssertionFailed);
  // Nearer the camera the rectangle looks larger on screen, around the same centre.
  TFloatPoint s[4];
  Child(0)->GetScreenCorners(s, 3, 0);
  const double k = 1 / (1 - (-270) / (-1080 / kDepthScale));
  EXPECT_NEAR(s[1].X - s[0].X, 100 * k, 1e-2);
  EXPECT_NEAR(s[3].Y - s[0].Y, 50 * k, 1e-2);
  EXPECT_NEAR((s[0].X + s[2].X) / 2, 960, 1e-2);
}

TEST_F(ObjectTest, DisplaySizeWithMagnificationCap) {
  struct {
    const char* frame;
    float w, h;
  } cases[] = {
      {"", 400, 200},
      {"      Zoom=200\n", 800, 400},
      {"      ZPos=-100\n", float(400 / (1 - 540 / (1080 / kDepthScale))), float(200 / (1 - 540 / (1080 / kDepthScale)))},
      // A corner at the camera's plane: capped.
      {"      ZPos=-400\n", 4000, 2000},
  };
  // Pictures zoom by their Frame group.
  qeltest::ScopedHook<TObjectMaker> images{ObjectMakers[qot_StaticImage], &MakeTestBox};
  for (const auto& c : cases) {
    Build("  object p: Image\n    W=400\n    H=200\n    FitMode=None\n    object kp: KeyPoint\n      Time=0\n" +
          std::string(c.frame) + "    end\n  end\n");
    TQelObject* o = Child(0);
    auto measure = [&](bool live) {
      slide->ResetPixelSizes();
      o->AccumulatePixelSize();
      bool changed = false;
      o->ApplyPixelSizes(live, changed);
      return changed;
    };
    measure(false);
    EXPECT_NEAR(o->RequiredPixelSize.X, c.w, 1e-2) << c.frame;
    EXPECT_NEAR(o->RequiredPixelSize.Y, c.h, 1e-2) << c.frame;
    // Live: the same sizes again change nothing.
    EXPECT_FALSE(measure(true)) << c.frame;
  }
}

TEST(ObjectGeometry, Helpers) {
  EXPECT_DOUBLE_EQ(FitScale({1920, 1080}, {400, 200}), 4.8);
  EXPECT_DOUBLE_EQ(FitScale({1920, 1080}, {0, 200}), 0);
  EXPECT_EQ(CombineReadiness(2, 2), 2);
  EXPECT_EQ(CombineReadiness(1, 2), 1);
  EXPECT_EQ(CombineReadiness(2, 0), 0);
  const T3DPoint n = Normalize3D({3, 0, 4});
  EXPECT_FLOAT_EQ(n.X, 0.6f);
  EXPECT_FLOAT_EQ(Normalize3D({0, 0, 1e-7f}).Z, 0);
  const TMatrix3 a = {{1, 2, 0}, {0, 1, 0}, {0, 0, 2}}, b = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
  TMatrix3 r;
  MatrixMultiply3(r, a, b);
  EXPECT_FLOAT_EQ(r[0][0], 2);
  EXPECT_FLOAT_EQ(r[0][1], 1);
  EXPECT_FLOAT_EQ(r[2][2], 2);
  const T3DPoint v = VectorTimesMatrix3({1, 1, 1}, a);
  EXPECT_FLOAT_EQ(v.Y, 3);
}

}  // namespace

namespace {

// A 4000 x 3000 picture for any name, generated before the host's provider is asked.
Ref<TImage> BigPicture(void*, TFileSource*, const UString& name) {
  if (name != u"bg.jpg") return nullptr;
  return ImageFromBitmap(Ref<TBitmap>(CreateSysBitmap(4000, 3000, pfR8G8B8)), name);
}

// A 1600 x 1200 JPEG photograph of smooth colour ramps, as the file loader would open it; the
// last one handed out stays reachable so that a test can ask its store what it decoded.
Ref<TImage> g_lastPhoto;
Ref<TImage> Photo(void*, TFileSource*, const UString& name) {
  if (name != u"photo.jpg") return nullptr;
  static const std::string bytes = [] {
    test::JpegEncoding e;
    e.Width = 1600, e.Height = 1200;
    e.Samples.resize(size_t(e.Width) * size_t(e.Height) * 3);
    for (int32_t y = 0; y < e.Height; ++y)
      for (int32_t x = 0; x < e.Width; ++x) {
        uint8_t* p = &e.Samples[(size_t(y) * size_t(e.Width) + size_t(x)) * 3];
        p[0] = uint8_t(x * 255 / e.Width);
        p[1] = uint8_t(y * 255 / e.Height);
        p[2] = uint8_t(128 + 100 * std::sin(x / 90.0) * std::cos(y / 70.0));
      }
    return test::EncodeJpeg(e);
  }();
  g_lastPhoto = LoadImageFromString(bytes, name);
  return g_lastPhoto;
}

class SlideTest : public testing::Test {
 protected:
  TQelSlide* Load(const std::string& text, int32_t index, double prev = 0, double next = 0) {
    doc = qeltest::ParseIni(text);
    slide = MakeRef<TQelSlide>(host.get(), index + 1, nullptr);
    slide->SetSize(1920, 1080);
    slide->Load(TIniList::FindSection(doc.get(), u"Main"), TIniList::FindSection(doc.get(), u"S"),
                TIniList::FindSection(doc.get(), u"Times"), index, prev, next, false);
    return slide.get();
  }

  Ref<TCallbackHandle> pictures = DefaultFileAccessor()->Source()->AddGenerator(&BigPicture, nullptr);
  Ref<TCallbackHandle> photos = DefaultFileAccessor()->Source()->AddGenerator(&Photo, nullptr);
  Ref<TQelSlideHost> host = MakeRef<TQelSlideHost>(
      DefaultFileAccessor(), u"", [] { return TPoint{1920, 1080}; }, [](UStringView) { return nullptr; }, nullptr);
  Ref<TIniFile> doc;
  Ref<TQelSlide> slide;
  qeltest::ScopedHook<TObjectMaker> boxes_{ObjectMakers[qot_Box], &MakeTestBox};
  qeltest::ScopedHook<TObjectMaker> splitters_{ObjectMakers[qot_Splitter], &MakeTestBox};
};

const char* kTimes = "[Main]\n[Times]\nopt_slidescount=4\nopt_synchpos1=5000\nopt_synchpos2=24850\nopt_synchpos3=29560\n"
                     "opt_synchpos4=31000\n";

TEST_F(SlideTest, TimesCountSlidesFromZero) {
  struct {
    int32_t index;
    double begin, end;
  } cases[] = {{0, 0, 5000}, {2, 24850, 29560}, {3, 29560, 31000}, {4, 31000, 31000}};
  for (const auto& c : cases) {
    Load(std::string(kTimes) + "[S]\n", c.index, 500, 1000);
    EXPECT_EQ(slide->BeginTime, c.begin) << c.index;
    EXPECT_EQ(slide->EndTime, c.end) << c.index;
    EXPECT_EQ(slide->GetTimeOrigin(SlideEnd), c.end + 1000) << c.index;
    EXPECT_EQ(slide->GetTimeOrigin(PrevEffectEnd), c.begin + 500) << c.index;
    EXPECT_EQ(slide->Props->Timing.SlideDuration, int32_t(c.end - c.begin) + 1000) << c.index;
  }
  // The slide section gained its root container.
  EXPECT_NE(TIniList::FirstObject(TIniList::FindSection(doc.get(), u"S")), nullptr);
}

TEST_F(SlideTest, ScaledKeyFrameTimes) {
  // The new duration without the transition is 24850 - 5000 = 19850; authored for 4000 + 0.
  const std::string box = "object Container: Root\n  object b: Box\n    object kp: KeyPoint\n      Time=2000\n    end\n  end\nend\n";
  Load(std::string(kTimes) + "[S]\nScaleMode=2\nScaleTimes=4000,0,0\n" + box, 1, 0, 1000);
  EXPECT_NEAR(slide->Props->Children[0]->KeyFrames[0]->Time, 2000 * 19850.0 / 4000, 1e-6);
  Load(std::string(kTimes) + "[S]\nScaleMode=1\nScaleTimes=0,0,0\n" + box, 1, 0, 1000);
  EXPECT_EQ(slide->Props->Children[0]->KeyFrames[0]->Time, 2000);
}

TEST_F(SlideTest, CopiedSectionsOutliveTheDescription) {
  doc = qeltest::ParseIni(std::string(kTimes) + "[S]\nbstyle=1\nbcolor=255\nobject Container: Root\n  object b: Box\n"
                          "    object kp: KeyPoint\n      Time=0\n      Position=10,0\n    end\n  end\nend\n");
  slide = MakeRef<TQelSlide>(host.get(), 2, nullptr);
  slide->SetSize(1920, 1080);
  slide->Load(TIniList::FindSection(doc.get(), u"Main"), TIniList::FindSection(doc.get(), u"S"),
              TIniList::FindSection(doc.get(), u"Times"), true, 1, 0, 0, false);
  // The description goes; the slide reads on from its copies.
  TIniList* original = TIniList::FindSection(doc.get(), u"S");
  doc.reset();
  slide->UpdateAll(5500, true);
  ASSERT_EQ(slide->ChildCount(), 1);
  EXPECT_NE(slide->Props->Node, original);
  EXPECT_EQ(slide->GetChild(0)->Pos().X, 10);
  EXPECT_EQ(slide->BeginTime, 5000);
  EXPECT_EQ(slide->BackgroundA.Color1, (TFColor{0, 0, 255}));
  EXPECT_EQ(TIniItem::GetInt(slide->GetChild(0)->Props->FindKey(u"Size"), -1), -1);
}

TEST_F(SlideTest, Backgrounds) {
  struct {
    const char* main;
    const char* section;
    uint8_t style;
    TFColor c1, c2;
    const char16_t* picture;
  } cases[] = {
      {"", "", 0, {0, 0, 0}, {0, 0, 0}, u""},
      {"opt_bcolor=255\n", "bstyle=0\n", 0, {0, 0, 0}, {0, 0, 0}, u""},  // the [Main] keys only for bstyle 0...
      {"bstyle=1\nopt_bcolor=255\n", "bstyle=1\nbcolor=65280\n", 0, {0, 255, 0}, {0, 0, 0}, u""},
      {"", "bstyle=2\nbfn=bg.jpg\nbsize=50\n", 3, {0, 0, 0}, {0, 0, 0}, u"bg.jpg"},
      {"", "bstyle=2\n", 0, {0, 0, 0}, {0, 0, 0}, u""},
      {"", "bstyle=3\nbcolorstyle=1\nbcolor1=255\nbcolor2=16711680\n", 2, {0, 0, 255}, {255, 0, 0}, u""},
      {"", "bstyle=3\nbcolorstyle=2\nbcolor1=255\n", 1, {0, 0, 255}, {0, 0, 0}, u""},
      {"", "bstyle=3\nbcolorstyle=7\nbcolor1=255\n", 0, {0, 0, 0}, {0, 0, 0}, u""},
  };
  for (const auto& c : cases) {
    Load(std::string("[Main]\n") + c.main + "[Times]\n[S]\n" + c.section, 0);
    const TSlideBackground& b = slide->BackgroundA;
    EXPECT_EQ(b.Style, c.style) << c.section;
    EXPECT_EQ(b.Color1, c.c1) << c.section;
    EXPECT_EQ(b.Color2, c.c2) << c.section;
    EXPECT_EQ(b.Picture, c.picture) << c.section;
    // Without an output profile the managed colours are the colours read.
    EXPECT_EQ(b.OutColor1, b.Color1) << c.section;
  }
  // ...where the section's bstyle is 0 (or missing), the background comes from [Main]'s "opt_" keys.
  Load("[Main]\nopt_bstyle=1\nopt_bcolor=255\n[Times]\n[S]\n", 0);
  EXPECT_EQ(slide->BackgroundA.Color1, (TFColor{0, 0, 255}));
}

TEST_F(SlideTest, TiledPictureIsReducedToItsTiles) {
  Load("[Main]\n[Times]\n[S]\nbstyle=2\nbfn=bg.jpg\nbsize=50\n", 0);
  TFloatPoint tile;
  Ref<TImage> picture = slide->BackgroundPicture(tile);
  ASSERT_NE(picture, nullptr);
  EXPECT_FLOAT_EQ(tile.X, 960);
  EXPECT_FLOAT_EQ(tile.Y, 720);
  EXPECT_EQ(picture->GetBitmap()->Width, 1000);
  EXPECT_EQ(picture->GetBitmap()->Height, 750);
  // Asked again: the cached picture, the same tiles.
  EXPECT_EQ(slide->BackgroundPicture(tile), picture);
  EXPECT_FLOAT_EQ(tile.X, 960);
}

// A photograph tiled small is decoded small: the store makes only the level the tiles need (the
// JPEG decoder scales in its inverse DCT), never the full picture, and it looks like the full
// picture resampled to that size.
TEST_F(SlideTest, ATiledPhotographDecodesOnlyAtTheSizeItsTilesNeed) {
  struct {
    const char* size;
    int32_t level, width, height;
  } cases[] = {{"25", 1, 800, 600}, {"12.5", 2, 400, 300}, {"6.25", 3, 200, 150}, {"3", 4, 100, 75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    g_lastPhoto.reset();
    Load(std::string("[Main]\n[Times]\n[S]\nbstyle=2\nbfn=photo.jpg\nbsize=") + c.size + "\n", 0);
    TFloatPoint tile;
    Ref<TImage> picture = slide->BackgroundPicture(tile);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(g_lastPhoto, nullptr);
    TBitmap* shown = picture->GetBitmap();
    EXPECT_EQ(shown->Width, c.width);
    EXPECT_EQ(shown->Height, c.height);
    TBitmapStore& store = *g_lastPhoto->Store;
    EXPECT_EQ(store.LevelBitmapCount(0), 0) << "the full picture was decoded";
    EXPECT_EQ(store.LevelBitmapCount(std::min(c.level, 3)), 1);

    // Against the full decode resampled: the same picture within a few levels on average.
    Ref<TSysBitmap> expected = CreateSysBitmap(c.width, c.height, pfR8G8B8);
    ASSERT_TRUE(ResizeBilinear(expected.get(), g_lastPhoto->GetBitmap()));
    Ref<TSysBitmap> got = CreateSysBitmap(c.width, c.height, pfR8G8B8);
    ASSERT_TRUE(ResizeBilinear(got.get(), shown));
    double difference = 0;
    for (int32_t y = 0; y < c.height; ++y) {
      const uint8_t *a = expected->Row8(y), *b = got->Row8(y);
      for (int32_t x = 0; x < c.width * 3; ++x) difference += std::abs(int(a[x]) - int(b[x]));
    }
    EXPECT_LT(difference / (c.width * c.height * 3), 3.0);
  }
  g_lastPhoto.reset();
}

TEST_F(SlideTest, BackgroundObjectsEndAtTheFirstSplitter) {
  Load("[Main]\n[Times]\n[S]\nobject Container: Root\n  object a: Box\n  end\n  object b: Box\n  end\n"
       "  object s: Splitter\n  end\n  object c: Box\n  end\nend\n", 0);
  // Splitters are marked by the box class; the test box stands in.
  slide->GetChild(2)->Splitter = 1;
  Ref<TQelSlide> other = slide;
  Load("[Main]\n[Times]\n[S]\nobject Container: Root\n  object a: Box\n  end\nend\n", 0);
  slide->SetBackgroundObjects(other.get(), slide.get());
  ASSERT_EQ(slide->BackgroundObjectsA.size(), 2u);
  EXPECT_EQ(slide->BackgroundObjectsA[1], other->GetChild(1));
  EXPECT_TRUE(slide->BackgroundObjectsB.empty());
}

TEST_F(SlideTest, FirstLayoutMeasuresOverAllKeyFrames) {
  // An image zooming from 100 to 200: its required size is twice its unzoomed extent.
  qeltest::ScopedHook<TObjectMaker> images{ObjectMakers[qot_StaticImage], &MakeTestBox};
  Load(std::string(kTimes) +
           "[S]\nobject Container: Root\n  object p: Image\n    W=400\n    H=200\n    FitMode=None\n"
           "    object k1: KeyPoint\n      Time=0\n      Zoom=100\n    end\n    object k2: KeyPoint\n      Time=1000\n"
           "      Zoom=200\n    end\n  end\nend\n",
       0);
  slide->UpdateAll(0, true);
  EXPECT_TRUE(slide->Measured);
  EXPECT_NEAR(slide->GetChild(0)->RequiredPixelSize.X, 800, 1e-2);
  EXPECT_NEAR(slide->GetChild(0)->RequiredPixelSize.Y, 400, 1e-2);
  EXPECT_FLOAT_EQ(slide->RequiredPixelSize.X, 1920);
  // The pass puts the slide back at the time it was asked for.
  EXPECT_FLOAT_EQ(slide->GetChild(0)->FrameS(), 100);
  EXPECT_THROW(MakeRef<TQelSlide>(nullptr, 1, nullptr), EAssertionFailed);
}

// An image of 3,000 key frames, zoomed to 200 at its last only: its slide is measured at fewer of
// its times, said once, and the last time, where it is largest, is among them.
TEST_F(SlideTest, ManyKeyFrameTimesAreMeasuredAtSomeIncludingTheLast) {
  qeltest::ScopedHook<TObjectMaker> images{ObjectMakers[qot_StaticImage], &MakeTestBox};
  std::string keys;
  for (int i = 0; i < 3000; ++i)
    keys += "    object k" + std::to_string(i) + ": KeyPoint\n      Time=" + std::to_string(i) + "\n      Zoom=" +
            (i == 2999 ? "200" : "100") + "\n    end\n";
  qeltest::LogCapture log;
  Load(std::string(kTimes) + "[S]\nobject Container: Root\n  object p: Image\n    W=400\n    H=200\n    FitMode=None\n" +
           keys + "  end\nend\n",
       0);
  slide->UpdateAll(0, true);
  EXPECT_TRUE(slide->Measured);
  EXPECT_EQ(log.Count(u"Slide 1 has 3000 key frame times: its sizes are measured at 1024 of them"), 1);
  EXPECT_NEAR(slide->GetChild(0)->RequiredPixelSize.X, 800, 1e-2);
}

}  // namespace

namespace {

TQelObject* MakeRealBox(TQelObject* parent, TQelObjectProps& props) { return TQelObject::Create<TQelBox>(parent, props); }

class BoxTest : public ObjectTest {
 protected:
  TQelBox* Box0() { return As<TQelBox>(slide->GetChild(0)); }
  qeltest::ScopedHook<TObjectMaker> realBoxes{ObjectMakers[qot_Box], &MakeRealBox};
  qeltest::ScopedHook<TObjectMaker> realSplitters{ObjectMakers[qot_Splitter], &MakeRealBox};
};

TEST_F(BoxTest, KeysAndDrawParameters) {
  struct {
    const char* keys;
    uint8_t mode;
    uint32_t c1, c2;
    bool invisible;
  } cases[] = {
      {"", 8, 0xFF000000, 0xFF000000, false},
      {"    FillMode=vgradient\n    Color1=#FF0000\n    Color2=#0000FF\n    Alpha2=128\n", 5, 0xFFFF0000, 0x800000FF, false},
      {"    FillMode=HGradient\n    Alpha1=0\n    Alpha2=0\n", 6, 0x00000000, 0x00000000, true},
      {"    FillMode=TLBRGradient\n    Alpha1=0\n", 0, 0x00000000, 0xFF000000, false},
      {"    FillMode=TRBLGradient\n    Alpha1=300\n", 1, 0x2C000000, 0xFF000000, false},  // low 8 bits
      {"    Alpha1=0\n    ShadowEnable=1\n", 8, 0x00000000, 0x00000000, true},
      {"    FillMode=Spiral\n    Color1=#102030\n", 8, 0xFF102030, 0xFF102030, false},
  };
  for (const auto& c : cases) {
    Build(std::string("  object b: Box\n    Size=400,200\n") + c.keys + "  end\n");
    TQelBox* box = Box0();
    ASSERT_NE(box, nullptr);
    TBoxDrawParams p;
    box->FillBoxParams(p);
    EXPECT_EQ(p.Mode, c.mode) << c.keys;
    EXPECT_EQ(p.Color1, c.c1) << c.keys;
    EXPECT_EQ(p.Color2, c.c2) << c.keys;
    EXPECT_EQ(box->IsBoxInvisible(), c.invisible) << c.keys;
    EXPECT_EQ(box->GetSize().X, 400);
  }
}

TEST_F(BoxTest, ScreenSizedBoxesFollowTheSlideAndSplittersStayUnfilled) {
  host->ScreenWidth = 1280;
  host->ScreenHeight = 720;
  Build("  object b: Box\n    Size=1280,720\n  end\n  object s: Splitter\n    Size=10,x\n  end\n");
  EXPECT_FLOAT_EQ(Box0()->GetSize().X, 1920);
  EXPECT_FLOAT_EQ(Box0()->Size.Y, 1080);
  TQelObject* splitter = slide->GetChild(1);
  EXPECT_TRUE(splitter->Splitter);
  EXPECT_EQ(splitter->GetSize().Y, 0);
  splitter->DrawSelf(nullptr);  // draws nothing, so needs no drawer
}

}  // namespace
