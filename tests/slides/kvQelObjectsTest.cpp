#include "slides/kvQelObjects4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/ScopedHook.h"
#include "foundation/IniTestSupport.h"
#include "foundation/zuExceptions.h"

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
  TQelSlide* Build(const std::string& children, TSlideTiming timing = {3000, 0, 0}) {
    doc = qeltest::ParseIni("[S]\nobject Container: Root\n" + children + "end\n");
    Ref<TQelObjectProps> props = MakeRef<TQelObjectProps>();
    props->Read(*TIniList::FirstObject(TIniList::FindSection(doc.get(), u"S")), timing);
    slide = MakeRef<TQelSlide>(std::move(props));
    slide->SetSize(1920, 1080);
    slide->EndTime = timing.SlideDuration;
    slide->Load(false);
    slide->UpdateAll(0, true);
    return slide.get();
  }
  TTestBox* Child(int32_t i) { return static_cast<TTestBox*>(slide->GetChild(i)); }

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
  Build("  object a: Frame\n  end\n  object b: bOX\n  end\n  object c: Image\n  end\n  object d: Text\n  end\n"
        "  object e: Video\n  end\n  object f: Boxes\n  end\n  object g: SPLITTER\n  end\n  object h: Viewport\n  end\n");
  const char* made[] = {"a", "b", "d", "g"};
  ASSERT_EQ(slide->ChildCount(), 4);
  for (int32_t i = 0; i < 4; i++) {
    EXPECT_EQ(Child(i)->Name.View(), made[i]);
    EXPECT_EQ(Child(i)->IndexInParent(), i);
    EXPECT_EQ(Child(i)->Props->Object.get(), Child(i));
  }
  for (const Ref<TQelObjectProps>& p : slide->Props->Children)
    if (p->TypeCode == qot_StaticImage || p->TypeCode == qot_Video || p->TypeCode == qot_Unknown ||
        p->TypeCode == qot_MaskRoot)
      EXPECT_EQ(p->Object, nullptr) << p->Name.View();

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
  Build(Box("    DeltaTime1=500\n    DeltaTime2=1000\n"), {3000, 0, 0});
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
