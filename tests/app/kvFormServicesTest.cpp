/*
 * Runs form services without a window: the stub keeps its rectangle in memory and swaps the modal
 * loop for a callback, so a test can look inside a modal run. The tests follow the links between
 * services, owner, root control and form component, and check that each link is cut when either
 * side goes. The count of live services and the allocation hook are shared between tests, so
 * objects have to be released and the hook cleared before the next test.
 */
#include "app/kvFormServices.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "FrameTestSupport.h"
#include "app/AppTestSupport.h"
#include "app/zuScreen.h"
#include "foundation/zuExceptions.h"

using namespace qel;
using apptest::TRecordingDevice;

namespace {

// Services over a stored rectangle; the modal run is a callback.
class TStubServices : public TFormServices {
  QEL_CLASS(TStubServices, TFormServices)
  using TFormServices::TFormServices;
  UString GetCaption() override { return {}; }
  void SetCaption(const UString&) override {}
  bool GetState(int32_t) override { return false; }
  void SetState(int32_t, bool) override {}
  void GetBounds(TRect& r) override { r = Bounds; }
  void SetBounds(const TRect& r) override {
    Bounds = r;
    ++SetCount;
  }
  bool IsForeground() override { return false; }
  // ShowModal is what the tests call; it ends up here. Without a callback the run ends at once
  // with result 0.
  uint8_t DoShowModal(TFormServices*) override { return ModalRun ? ModalRun() : 0; }
  void ProcessUpdates() override {}
  bool ShowPopup(TFormServices*) override { return false; }
  void CloseWithResult(uint8_t) override {}
  void GetNormalBounds(TRect& r) override { r = Bounds; }
  bool IsKeyDown(uint16_t) override { return false; }

  TRect Bounds{0, 0, 0, 0};
  int SetCount = 0;
  std::function<uint8_t()> ModalRun;
};


TEST(FormServices, TheFirstLiveServicesObjectIsTheMainForm) {
  // Services left alive by an earlier test would take the main form role, so the count has to
  // start at zero.
  ASSERT_EQ(FormServicesCount(), 0);
  auto first = MakeRef<TStubServices>(0);
  auto second = MakeRef<TStubServices>(3);
  EXPECT_TRUE(first->IsMainForm);
  EXPECT_FALSE(second->IsMainForm);
  first.reset();
  second.reset();
  EXPECT_EQ(FormServicesCount(), 0);
  // The role is given afresh once the count is back at zero, not once per process.
  EXPECT_TRUE(MakeRef<TStubServices>(0)->IsMainForm);
}

TEST(FormServices, AModalRunBlocksItsOwnerUntilItEndsEvenByAnException) {
  auto owner = MakeRef<TStubServices>(0);
  auto dialog = MakeRef<TStubServices>(3);
  bool blockedInside = false;
  // Runs inside ShowModal, the one moment when the block and the owner link can be seen; both are
  // undone by the time the call returns.
  dialog->ModalRun = [&] {
    blockedInside = owner->IsBlocked();
    EXPECT_EQ(dialog->Owner, owner.get());
    return uint8_t(7);
  };
  EXPECT_EQ(dialog->ShowModal(owner.get()), 7);
  EXPECT_TRUE(blockedInside);
  EXPECT_FALSE(owner->IsBlocked());

  dialog->ModalRun = []() -> uint8_t { throw std::runtime_error("modal failed"); };
  EXPECT_THROW(dialog->ShowModal(owner.get()), std::runtime_error);
  // The exception path has to undo what the run set up, or the owner would stay blocked by a
  // dialog that has ended.
  EXPECT_EQ(owner->ModalCount, 0);
  EXPECT_EQ(dialog->Owner, nullptr);
}

TEST(FormServices, PlacementOnTheMonitors) {
  apptest::InjectedMonitors monitors;
  auto s = MakeRef<TStubServices>(0);
  s->SetDefaultBounds();
  // The work area is 1920 by 1040. The width 1344 is 70% of it and the height 832 is 80%; half of
  // what remains, 288 and 104, gives the left and top.
  EXPECT_EQ(s->Bounds, (TRect{288, 104, 1632, 936}));

  struct Case {
    TRect before;
    bool center;
    TRect after;
  } cases[] = {
      {{100, 100, 500, 400}, false, {100, 100, 500, 400}},        // wholly on a work area
      {{-200, 100, 200, 400}, false, {0, 100, 400, 400}},         // half off the left edge
      {{1700, 900, 1900, 1100}, false, {1700, 840, 1900, 1040}},  // below the primary work area
      {{3700, 100, 4000, 300}, false, {3540, 100, 3840, 300}},    // off the second monitor's right
      {{100, -50, 500, 1350}, false, {100, -180, 500, 1220}},     // taller than the work area: centred
      {{-200, 100, 200, 400}, true, {760, 370, 1160, 670}},       // centred on the winner
      {{5000, 5000, 5100, 5100}, false, {910, 470, 1010, 570}},   // on no monitor: centred
  };
  for (const Case& c : cases) {
    s->Bounds = c.before;
    // The size is kept in each case and the rectangle just moves. The bottom edge 1100 is 60 below
    // 1040, so that case moves up by 60; a height of 1400 centres at (1040 - 1400) / 2 = -180
    // while its left edge stays at 100.
    s->FitToMonitors(c.center);
    EXPECT_EQ(s->Bounds, c.after) << c.before.Left << "," << c.before.Top << " center " << c.center;
  }
  s->Bounds = {0, 0, 100, 50};
  s->CenterInRect({10, 10, 111, 20});
  // One spare pixel of width halves to 0, so the left edge stays at 10; the height is 40 too
  // large, so the top is 10 - 20 = -10.
  EXPECT_EQ(s->Bounds, (TRect{10, -10, 110, 40}));
}

TEST(FormServices, ControlsFindTheirFormThroughTheRootTag) {
  auto device = MakeRef<TRecordingDevice>();
  auto root = MakeRef<TFrameControl>(device->CreateRootFrame());
  auto* child = NewControl<TFrameControl>(root->AddChildFrame());
  auto s = MakeRef<TStubServices>(0);
  // Links both ways: the root leads to the services and the services remember the root. Either may
  // go first, so both orders are tried below.
  s->SetControl(root.get());
  EXPECT_EQ(GetControlFormServices(child), s.get());
  EXPECT_EQ(GetControlFormServices(nullptr), nullptr);

  // Services gone first: the root leads nowhere.
  s.reset();
  EXPECT_EQ(GetControlFormServices(child), nullptr);

  // Root gone first: the services forget it.
  auto t = MakeRef<TStubServices>(0);
  t->SetControl(root.get());
  root.reset();
  EXPECT_EQ(t->RootTag, nullptr);
  EXPECT_EQ(t->Control, nullptr);
}

TEST(FormServices, AllocationGoesThroughTheFactoryHook) {
  AllocFormFunc = nullptr;
  EXPECT_THROW(AllocFormServices(0, false), EAssertionFailed);
  // Static storage lets the hook write the colour without capturing anything.
  static uint32_t seenColor = 0;
  AllocFormFunc = [](uint8_t kind, uint32_t color) -> Ref<TFormServices> {
    seenColor = color;
    return MakeRef<TStubServices>(kind);
  };
  apptest::InjectedMonitors monitors;
  Ref<TFormServices> s = AllocFormServices(3, true);
  EXPECT_EQ(s->Kind, 3);
  EXPECT_EQ(seenColor, GetStylesStore(ColorSchemeIndex)->MinColor);
  // The stub starts with an empty rectangle, so the allocation itself has put it at the default
  // bounds.
  EXPECT_EQ(TFormServices::GetBoundsRect(s.get()), (TRect{288, 104, 1632, 936}));
  AllocFormFunc = [](uint8_t, uint32_t) -> Ref<TFormServices> { return nullptr; };
  EXPECT_THROW(AllocFormServices(0, false), EAssertionFailed);
  AllocFormFunc = nullptr;
}

class TPanel : public TFormComponent {
  QEL_CLASS(TPanel, TFormComponent)
  TPanel(TFrameControl* owner, bool fill) : TFormComponent(owner, fill) { Margins = {0, 0, 0, 0}; }
  void Setup() override { ++Setups; }
  int Setups = 0;
};

TEST(FormServices, AFormComponentFollowsItsOwnersSizeWhileFillingIt) {
  auto device = MakeRef<TRecordingDevice>();
  auto root = MakeRef<TFrameControl>(device->CreateRootFrame());
  root->SetSize(300, 200);
  auto s = MakeRef<TStubServices>(0);
  s->SetControl(root.get());
  auto* panel = NewFormComponent<TPanel>(root.get(), true, true, true);
  EXPECT_EQ(panel->Setups, 1);
  EXPECT_EQ(root->FocusedChild, panel);
  EXPECT_EQ(panel->FormServices, s.get());
  EXPECT_EQ(panel->GetBoundsRect(), (TRect{0, 0, 300, 200}));
  panel->Margins = {5, 6, 7, 8};
  root->SetSize(400, 300);
  // The margins come off the new size: 400 - 7 = 393 and 300 - 8 = 292.
  EXPECT_EQ(panel->GetBoundsRect(), (TRect{5, 6, 393, 292}));
  panel->SetFillOwner(false);
  root->SetSize(100, 100);
  // The panel keeps its last rectangle, though it is now larger than its owner.
  EXPECT_EQ(panel->GetBoundsRect(), (TRect{5, 6, 393, 292}));
}

}  // namespace
