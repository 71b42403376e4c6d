#include "player/NavBar2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "foundation/IniTestSupport.h"
#include "app/kvKeyInput.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"
#include "imaging/zuLoadCallBack.h"
#include "platform/os/os.h"
#include "slides/kvQelValues.h"
#include "player/NavBarTestSupport.h"

namespace {

using namespace qel;
using namespace navbartest;

struct SkinnedBar {
  Ref<TNavBar> Bar = MakeRef<TNavBar>();
  TBarLog Log;

  explicit SkinnedBar(std::vector<int32_t> ids, Ref<TIniFile> skin = LoadSkin("bar.ini")) {
    Log.Attach(*Bar, false);
    Bar->Load(skin.get(), Utf8ToU(kSkinFolder));
    Bar->SetButtons(ids);
  }
  TNavBar* operator->() { return Bar.get(); }
  void Mouse(int32_t kind, int32_t x, int32_t y, uint32_t shift = 0, int32_t button = 1) {
    Bar->MouseEvent(button, shift, x, y, kind);
  }
  std::vector<uint8_t> States() {
    std::vector<uint8_t> s;
    for (const TNavObject& o : Bar->Objects) s.push_back(o.State);
    return s;
  }
};

std::vector<std::string> Names(const std::vector<UString>& list) {
  std::vector<std::string> names;
  for (const UString& name : list) names.push_back(UToUtf8(name));
  return names;
}

TEST(NavBar, ButtonNamesFollowTheSectionsWhosePrefixIsInAnyCaseAndNameInLowerCase) {
  SkinnedBar bar({});
  // "action-home", "ACTION-backward", "Action-forward", "Action-pause", "Action-exit" count;
  // "Action-Help" does not.
  EXPECT_EQ(Names(bar->ButtonNames), (std::vector<std::string>{"home", "backward", "forward", "pause", "exit"}));
}

TEST(NavBar, ObjectCountIsTheSmallerOfTheSkinsPlacesAndTheShowsButtons) {
  const struct {
    std::vector<int32_t> ids;
    size_t objects;
  } cases[] = {{{0, 1, 2, 3, 4}, 3}, {{3, 4}, 2}, {{}, 0}};
  for (const auto& c : cases) {
    SkinnedBar bar(c.ids);
    EXPECT_EQ(bar->Objects.size(), c.objects) << c.ids.size() << " buttons";
    EXPECT_EQ(bar->ButtonIds, c.ids);
  }
}

TEST(NavBar, LayoutPutsTheButtonsInTheirCellBetweenTheCaps) {
  SkinnedBar bar({0, 1, 2});
  // Caps of 10; the middle cell is the margins 4 + 4 plus (24 + 2) + (24 + 2) + 24, and 8 + 24 + 8
  // high.
  EXPECT_EQ(bar->TotalWidth, 10 + 84 + 10);
  EXPECT_EQ(bar->TotalHeight, 40);
  const TRect expected[] = {{14, 8, 38, 32}, {40, 8, 64, 32}, {66, 8, 90, 32}};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(bar->Objects[i].Bounds(), expected[i]) << i;
  EXPECT_EQ(bar->Cells[1].X, 10);
  EXPECT_EQ(bar->Cells[2].X, 94);
  // "10, 0, 10, 40" reads as "10,0,10,40"; hover bounds with blanks likewise.
  EXPECT_EQ(bar->Cells[1].Source, (TRect{10, 0, 20, 40}));
  EXPECT_EQ(bar->Objects[0].FaceRect[kNavHover], (TRect{0, 20, 20, 40}));
  // "BAR_BG.PNG" is the picture already loaded under its lower-case name.
  EXPECT_EQ(bar.Log.Loaded.front(), kSkinFolder + "bar_bg.png");
  EXPECT_EQ(std::count(bar.Log.Loaded.begin(), bar.Log.Loaded.end(), kSkinFolder + "BAR_BG.PNG"), 0);
  ASSERT_NE(bar->FirstImage, nullptr);
  EXPECT_EQ(bar->FirstImage->Width, 104);
}

TEST(NavBar, PressDragOffAndReleaseGivesNoClickDraggingBackGivesOne) {
  SkinnedBar bar({0, 1, 2});
  bar.Mouse(nmk_Move, 45, 20);
  EXPECT_EQ(bar.States(), (std::vector<uint8_t>{0, kNavHover, 0}));
  bar.Mouse(nmk_Down, 45, 20, kShiftLeft);
  EXPECT_EQ(bar.States(), (std::vector<uint8_t>{0, kNavPressed, 0}));
  bar.Mouse(nmk_Move, 70, 20, kShiftLeft);  // onto another button
  EXPECT_EQ(bar.States(), (std::vector<uint8_t>{0, 0, 0}));
  bar.Mouse(nmk_Up, 70, 20);
  EXPECT_TRUE(bar.Log.Take().empty());
  EXPECT_EQ(bar.States(), (std::vector<uint8_t>{0, 0, kNavHover}));

  bar.Mouse(nmk_Down, 45, 20, kShiftLeft);
  bar.Mouse(nmk_Move, 200, 20, kShiftLeft);  // off the bar
  bar.Mouse(nmk_Move, 50, 25, kShiftLeft);   // and back
  EXPECT_EQ(bar.States(), (std::vector<uint8_t>{0, kNavPressed, 0}));
  bar.Mouse(nmk_Up, 50, 25);
  EXPECT_EQ(bar.Log.Take(), std::vector<std::string>{"click 1"});

  // Released off the bar after dragging off: nothing, and the hover goes.
  bar.Mouse(nmk_Down, 20, 20, kShiftLeft);
  bar.Mouse(nmk_Up, -5, 20);
  EXPECT_TRUE(bar.Log.Take().empty());
  EXPECT_EQ(bar.States(), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(NavBar, PressesThatDoNotStartOnTheBarChangeNothing) {
  SkinnedBar bar({0, 1, 2});
  const int changes = bar.Log.FirstChanged;
  bar.Mouse(nmk_Down, -10, 20, kShiftLeft);        // outside
  bar.Mouse(nmk_Move, 20, 20, kShiftLeft);         // moves in with the button held
  bar.Mouse(nmk_Down, 20, 20, kShiftRight, 2);     // the right button
  EXPECT_EQ(bar.States(), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_FALSE(bar->Pressing);
  bar.Mouse(nmk_Up, 20, 20);
  EXPECT_TRUE(bar.Log.Take().empty());
  EXPECT_EQ(bar.Log.FirstChanged, changes + 1);  // only the hover the release leaves
}

TEST(NavBar, BrokenSkinsRaiseTheirMessages) {
  const std::string cells = "[Common]\nColsCount=1\nRowsCount=1\n";
  const struct {
    std::string skin;
    std::string message;
  } cases[] = {
      {cells + "[CellWithObjects]\nCell=1\n", "Incorrect number of parameters in field \"Cell\""},
      {cells + "[CellWithObjects]\nCell=1,1\n[Cell(1:1)]\nBounds=0,0,10\n",
       "Incorrect number of parameters in field \"Bounds\" in [Cell(1:1)]"},
      {cells + "[CellWithObjects]\nCell=2,1\n[Cell(1:1)]\nBounds=0,0,10,10\n", "outside the grid"},
      {cells + "[CellWithObjects]\nCell=1,1\n[Cell(1:1)]\nBounds=0,0,10,10\n[Objects]\nCount=1\n"
               "[Action-home]\nBtnTextureNormalBounds=0,0,5\nBgTextureNormalBounds=0,0,5,5\n",
       "Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But QEL found only 3 "
       "values."},
  };
  for (const auto& c : cases) {
    auto bar = MakeRef<TNavBar>();
    TBarLog log;
    log.Attach(*bar, false);
    Ref<TIniFile> skin = qeltest::ParseIni(c.skin);
    try {
      bar->Load(skin.get(), Utf8ToU(kSkinFolder));
      bar->SetButtons(std::vector<int32_t>{0});
      ADD_FAILURE() << "no exception for " << c.skin;
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(NavBar, SkinSizesAreCappedBeforeTheBarIsAllocated) {
  Ref<TIniFile> skin = qeltest::ParseIni(
      "[Common]\nColsCount=100000000\nRowsCount=1\n[CellWithObjects]\nCell=1,1\nLeftOffset=2000000000\nTopOffset=7\n"
      "[Cell(1:1)]\nBounds=0,0,2000000000,7\n[Cell(2:1)]\nBounds=0,0,-5,7\n");
  for (int32_t col = 3; col <= kMaxNavCells; ++col)
    TIniList::WriteString(TIniList::ForceSection(skin.get(), u"Cell(" + IntToText(col) + u":1)"), u"Bounds",
                          u"0,0,100000,7");
  SkinnedBar bar({}, skin);
  EXPECT_EQ(bar->Columns, kMaxNavCells);
  EXPECT_EQ(bar->Cells[0].Width, kMaxNavSkinSize);
  EXPECT_EQ(bar->Cells[1].Width, 0);  // a negative width is none
  EXPECT_EQ(bar->Cells[2].Width, kMaxNavSkinSize);
  EXPECT_EQ(bar->TotalWidth, kMaxNavBarExtent);
  ASSERT_NE(bar->FirstImage, nullptr);
  EXPECT_EQ(bar->FirstImage->Width, kMaxNavBarExtent);
  EXPECT_EQ(bar->FirstImage->Height, 7);
}

TEST(NavBar, PicturesShowStatesGreyFacesShiftAndThePlayFace) {
  SkinnedBar bar({0, 1, 2});
  WriteReview(bar->FirstImage.get(), "bar_normal.png");
  const TBitmap& image = *bar->FirstImage;
  // Faces are light blue; the third button's normal face is grey (a point inside its forward
  // triangle, and the same point of the first button's house).
  const TFColorA grey = PixelAt(image, 66 + 2 + 4, 8 + 2 + 10), blue = PixelAt(image, 14 + 2 + 4, 8 + 2 + 10);
  EXPECT_EQ(grey.R, grey.G);
  EXPECT_EQ(grey.G, grey.B);
  EXPECT_GT(grey.R, 200);
  EXPECT_LT(blue.R, blue.B);
  // Cap colours: blue left, green right.
  EXPECT_GT(PixelAt(image, 2, 2).B, 150);
  EXPECT_GT(PixelAt(image, 101, 2).G, 120);

  // The second button's face (at 42, 10) pressed: orange, moved right and down by one pixel, so
  // that the backward triangle's tip at (4, 10) of the face moves from (46, 20) to (47, 21).
  auto orange = [](TFColorA c) { return c.R > 200 && c.G < 160; };
  EXPECT_FALSE(orange(PixelAt(image, 46, 20)));
  EXPECT_GT(PixelAt(image, 46, 20).G, 200);
  bar.Mouse(nmk_Down, 45, 20, kShiftLeft);
  WriteReview(bar->FirstImage.get(), "bar_pressed.png");
  EXPECT_TRUE(orange(PixelAt(*bar->FirstImage, 47, 21)));
  EXPECT_FALSE(orange(PixelAt(*bar->FirstImage, 46, 20)));

  // A pause button shows its play face while the show does not play.
  SkinnedBar pause({3, 4});
  pause.Log.Playing = false;
  pause->SetPosition(0);
  WriteReview(pause->FirstImage.get(), "bar_play_face.png");
  const int32_t gapX = 14 + 2 + 9, midY = 8 + 2 + 10;  // between the pause bars: inside the triangle
  EXPECT_GT(PixelAt(*pause->FirstImage, gapX, midY).B, 200);
  pause.Log.Playing = true;
  pause->SetPosition(20);
  EXPECT_LT(PixelAt(*pause->FirstImage, gapX, midY).B, 100);
}

// The loading policy, driven by hand: every ask of the hook yields (the clock moves on by the
// policy's interval at each yield), and each yield runs g_onYield.
std::atomic<uint32_t> g_policyTick{0};
std::function<void()> g_onYield;
uint32_t PolicyTick() { return g_policyTick.load(); }
void YieldNow(uint32_t) {
  g_policyTick += 6;
  if (g_onYield) g_onYield();
}

class NavBarLoadPolicy : public testing::Test {
 protected:
  void SetUp() override {
    g_policyTick = plat::TimeGetTime();
    plat::SetTickSource(&PolicyTick);
    SetLoadSleepProc(&YieldNow);
    SetLoadYieldMode(1);
    g_policyTick += 6;
  }
  void TearDown() override {
    g_onYield = nullptr;
    SetLoadYieldMode(0);
    SetLoadSleepProc(nullptr);
    plat::SetTickSource(nullptr);
  }
};

// The bar lets the loading policy in between its painting steps: each ask sees the picture one
// step further on, and the panel hears of the change only after the last step.
TEST_F(NavBarLoadPolicy, RepaintAsksBetweenItsSteps) {
  // One 8 x 8 button in a 12 x 12 cell: red cell, green button ground, a 4 x 4 face in the middle
  // (blue; yellow under the pointer); the bar turned by 120 degrees.
  const TFColorA red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255}, yellow{0, 255, 255, 255};
  Ref<TIniFile> skin = qeltest::ParseIni(
      "[Common]\nColsCount=1\nRowsCount=1\n[CellWithObjects]\nCell=1,1\nLeftOffset=2\nTopOffset=2\n"
      "RightOffset=2\nBottomOffset=2\n[Cell(1:1)]\nBounds=0,0,4,4\nflnm_Texture=cell\n[Objects]\nCount=1\n"
      "[Action-home]\nBtnTextureNormalBounds=0,0,4,4\nflnm_BtnTextureNormal=face\nflnm_BtnTextureHover=hover\n"
      "BgTextureNormalBounds=0,0,8,8\nflnm_BgTextureNormal=ground\n");
  auto bar = MakeRef<TNavBar>();
  bar->LoadImage = [&](const UString& name) -> Ref<TSysBitmap> {
    const TFColorA c = name == u"cell" ? red : name == u"ground" ? green : name == u"face" ? blue : yellow;
    Ref<TSysBitmap> b = CreateSysBitmap(8, 8, pfA8R8G8B8);
    for (int32_t y = 0; y < 8; ++y) std::fill_n(reinterpret_cast<TFColorA*>(b->Row8(y)), 8, c);
    return b;
  };
  bar->Hue = 120;
  auto turned = [](TFColorA c) {
    ShiftPixelHSL(c, 120 * 256 / 360, 0, 0);
    return c;
  };
  // What the middle of the face shows at each ask, repeats left out, then "told".
  std::vector<std::string> seen;
  auto note = [&](const std::string& what) {
    if (seen.empty() || seen.back() != what) seen.push_back(what);
  };
  g_onYield = [&] {
    ASSERT_NE(bar->FirstImage, nullptr);
    const TFColorA p = PixelAt(*bar->FirstImage, 6, 6);
    const std::pair<TFColorA, const char*> looks[] = {{red, "cell"},           {blue, "face"},
                                                      {turned(blue), "face turned"}, {yellow, "hover"},
                                                      {turned(yellow), "hover turned"}};
    std::string what = p.A == 0 ? "cleared" : "other";
    for (auto [colour, name] : looks)
      if (p.A != 0 && p == colour) what = name;
    note(what);
  };
  bar->OnFirstImageChanged = [&](const TRect&) { note("told"); };

  bar->Load(skin.get(), u"");
  bar->SetButtons({0});  // the first painting, into a new picture
  EXPECT_EQ(seen, (std::vector<std::string>{"cleared", "cell", "face", "face turned", "told"}));
  seen.clear();
  bar->MouseEvent(1, 0, 6, 6, nmk_Move);  // the button lights up
  EXPECT_EQ(seen, (std::vector<std::string>{"face turned", "cleared", "cell", "hover", "hover turned", "told"}));
}

}  // namespace
