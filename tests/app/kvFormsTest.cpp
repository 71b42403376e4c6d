/*
 * Checks the form model and the screen queries. Forms get a windowless controller whose counters
 * show which requests reached it, and an event log compares exact id sequences, so an extra or
 * reordered event fails as surely as a lost one. The screen tests mostly replace the monitor list
 * to get fixed numbers. The form list, the screen and its monitor source outlive a single test, so
 * counts are compared with a starting value and a replaced source is put back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/AppTestSupport.h"
#include "app/FormTestController.h"
#include "app/kvForms.h"
#include "app/kvScreenSaverUtils.h"
#include "app/zuScreen.h"
#include "text/kvTextServices.h"

using namespace qel;
using apptest::MakeWindowlessController;
using apptest::TWindowlessController;

namespace {

// Records every event id fired on a form.
class TEventLog : public TEventHandler {
  QEL_CLASS(TEventLog, TEventHandler)
  void HandleEvent(TRefObject*, int32_t param, TRefObject* data) override {
    Ids.push_back(param);
    // The key is changed in the event data, and the form hands the change back through the
    // reference parameter of Key. A cast that does not match gives null, so one handler copes with
    // different kinds of data.
    if (auto* k = As<TKeybordData>(data); k && SwallowKey) k->Key = 0;
    // The form stores the rectangle as the subscribers leave it, so a change made here ends up in
    // Bounds.
    if (auto* a = As<TAdjustBoundsData>(data)) a->Rect.Right += AdjustWidth;
  }
  std::vector<int32_t> Ids;
  bool SwallowKey = false;
  int32_t AdjustWidth = 0;
};

Ref<TEventLog> Watch(TKvForm& form) {
  auto log = MakeRef<TEventLog>();
  // Ids 4 and 14 to 19 are not subscribed, so an empty log says nothing about them.
  for (int32_t id : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 21, 22, 23}) form.Events()->Subscribe(id, log.get());
  return log;
}


}  // namespace

TEST(FormModel, SettersWithoutAWindowStoreTheValueAndFireOnlyOnChange) {
  auto form = MakeRef<TKvForm>(&MakeWindowlessController);
  auto log = Watch(*form);
  form->SetCaption(u"Show");
  form->SetCaption(u"Show");
  EXPECT_EQ(log->Ids, (std::vector<int32_t>{3}));
  EXPECT_EQ(form->Caption, u"Show");
  log->Ids.clear();
  log->AdjustWidth = 10;
  form->SetBounds({0, 0, 100, 50});
  // Adjustment first, then size before position; the subscriber widened the rectangle.
  EXPECT_EQ(log->Ids, (std::vector<int32_t>{23, 8}));
  EXPECT_EQ(form->Bounds, (TRect{0, 0, 110, 50}));
  log->Ids.clear();
  // With the widening still on, the next call would change the size too and event 8 would join.
  // Now the rectangle keeps its 110 by 50 (130 - 20 and 80 - 30), and just the position event
  // follows the adjustment.
  log->AdjustWidth = 0;
  form->SetBounds({20, 30, 130, 80});
  EXPECT_EQ(log->Ids, (std::vector<int32_t>{23, 7}));
  EXPECT_EQ(form->Bounds, (TRect{20, 30, 130, 80}));
  log->Ids.clear();
  form->SetVisible(true);
  form->SetWindowState(2);
  form->SetBorderIcons(7);  // unchanged
  EXPECT_EQ(log->Ids, (std::vector<int32_t>{6, 11}));
}

TEST(FormModel, BatchesStoreEveryValueBeforeFiringInBatchOrder) {
  auto form = MakeRef<TKvForm>(&MakeWindowlessController);
  std::vector<TRect> seen;
  struct Probe : TEventHandler {
    TKvForm* form;
    std::vector<TRect>* seen;
    // Samples the bounds at the moment of the event; a form that stored and fired item by item
    // would show the old size in the first sample.
    void HandleEvent(TRefObject*, int32_t, TRefObject*) override { seen->push_back(form->Bounds); }
  };
  auto probe = MakeRef<Probe>();
  probe->form = form.get();
  probe->seen = &seen;
  form->Events()->Subscribe(7, probe.get());
  form->Events()->Subscribe(8, probe.get());
  auto log = Watch(*form);
  TFormUpdate batch[3];
  // Position and size are separate items that meet in one rectangle: 5 + 40 = 45 and 6 + 30 = 36.
  batch[0].Kind = kUpdPosition, batch[0].Left = 5, batch[0].Top = 6;
  batch[1].Kind = kUpdSize, batch[1].Width = 40, batch[1].Height = 30;
  batch[2].Kind = kUpdActivated;
  form->ApplyUpdates(batch);
  // Event 23 is subscribed but absent: unlike SetBounds, a batch does not ask subscribers to
  // adjust the rectangle.
  EXPECT_EQ(log->Ids, (std::vector<int32_t>{7, 8, 1}));
  // Both handlers already saw the whole batch.
  EXPECT_EQ(seen, (std::vector<TRect>{{5, 6, 45, 36}, {5, 6, 45, 36}}));
  EXPECT_TRUE(form->Active);
  TFormUpdate capture;
  capture.Kind = kUpdCapture;
  // A capture item is refused in a batch, and an empty batch is an error too, not a call without
  // effect.
  EXPECT_THROW(form->ApplyUpdates({&capture, 1}), std::exception);
  EXPECT_THROW(form->ApplyUpdates({}), std::exception);
}

TEST(FormModel, ModalChildrenKeysWheelAndTheFormList) {
  const int32_t before = FormCount();
  auto owner = MakeRef<TKvForm>(&MakeWindowlessController);
  auto child = MakeRef<TKvForm>(&MakeWindowlessController);
  EXPECT_EQ(FormCount(), before + 2);
  // The list runs from the newest form to the oldest.
  EXPECT_EQ(FirstForm(), child.get());
  EXPECT_EQ(NextForm(child.get()), owner.get());
  // Setting the link by hand gives the owner a modal child without running a modal loop.
  owner->Controller()->ModalChild = child->Controller();
  // A modal form shown over an owner that has one returns at once; a close request does nothing.
  auto other = MakeRef<TKvForm>(&MakeWindowlessController);
  other->ShowModal(owner.get());
  EXPECT_FALSE(other->Visible);
  owner->Close();
  EXPECT_EQ(static_cast<TWindowlessController*>(owner->Controller())->Closes, 0);
  EXPECT_EQ(GetCloseAction(owner->Controller()), 0);
  TFormUpdate activate;
  activate.Kind = kUpdActivated;
  owner->ApplyUpdates({&activate, 1});
  // An owner with a modal child does not become active itself; the activation is passed on to the
  // child's controller.
  EXPECT_FALSE(owner->Active);
  EXPECT_EQ(static_cast<TWindowlessController*>(child->Controller())->Activations, 1);
  owner->Controller()->ModalChild = nullptr;
  EXPECT_EQ(GetCloseAction(owner->Controller()), 1);

  auto log = Watch(*owner);
  log->SwallowKey = true;
  uint16_t key = 65;
  owner->Key(2, key, 1);
  EXPECT_EQ(key, 0);
  // The first control that asks owns the wheel step.
  TWheelDelta d = MakeWheelDelta(2, 0);
  int first = 0, second = 0;
  // The two addresses stand for two controls. The first claim takes the whole step of 2, and a
  // later one by another address gets 0.
  EXPECT_EQ(ClaimedDeltaY(d, &first), 2.0f);
  EXPECT_EQ(ClaimedDeltaY(d, &second), 0.0f);
  other.reset();
  child.reset();
  EXPECT_EQ(FormCount(), before + 1);
}

TEST(Screen, MonitorLookupAndDesktopFromAnInjectedList) {
  apptest::InjectedMonitors monitors;
  TScreen* screen = GetScreen();
  // The screen may still hold a list read before the injection, so it has to read again.
  screen->RefreshMonitors();
  ASSERT_EQ(screen->MonitorCount(), 2);
  struct Case {
    TRect rect;
    int32_t monitor;
  };
  const Case cases[] = {
      {{1820, 0, 2020, 100}, 0},   // equal halves: the earlier monitor
      {{1900, 0, 2020, 100}, 1},   // mostly on the second
      {{5000, 0, 5100, 100}, -1},  // outside every monitor
      {{10, 10, 10, 50}, -1},      // empty
  };
  for (const Case& c : cases) {
    // The larger overlap wins. The first monitor ends at 1920, so 1900 to 2020 has 20 pixels on it
    // and 100 on the second, while 1820 to 2020 has 100 on each.
    const TDisplayMonitor* m = screen->MonitorFromRect(c.rect);
    EXPECT_EQ(m ? m->Index : -1, c.monitor) << c.rect.Left;
  }
  TRect desktop = kEmptyRect;
  screen->GetDesktopRect(desktop);
  // The desktop spans both monitors, whereas the work area and screen size below are those of the
  // primary one.
  EXPECT_EQ(desktop, (TRect{0, 0, 3840, 1080}));
  TRect work, bounds;
  EXPECT_TRUE(screen->GetWorkArea(work));
  EXPECT_EQ(work, (TRect{0, 0, 1920, 1040}));
  GetBoundsRect(nullptr, bounds);
  EXPECT_EQ(bounds, kEmptyRect);
  EXPECT_TRUE(IsPrimary(screen->GetMonitor(0)));
  EXPECT_FALSE(IsPrimary(screen->GetMonitor(1)));
  int32_t w, h;
  screen->GetScreenSize(w, h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
}

TEST(Screen, HeadlessDisplayFactsAndKeepDisplayOn) {
  ASSERT_TRUE(plat::VideoInit());
  TScreen* screen = GetScreen();
  screen->RefreshMonitors();
  EXPECT_GE(screen->MonitorCount(), 1);
  int32_t dx, dy;
  // These values come from the machine's display driver, so just their lower limits can be
  // checked.
  screen->PixelsPerInch(dx, dy);
  EXPECT_GT(dx, 0);
  EXPECT_GE(screen->ColorDepth(), 0);
  const int32_t before = KeepDisplayOnRequests();
  screen->SetKeepDisplayOn(true);
  screen->SetKeepDisplayOn(true);
  // Asking twice for the same setting counts as one request.
  EXPECT_EQ(KeepDisplayOnRequests(), before + 1);
  EXPECT_TRUE(screen->KeepDisplayOn());
  screen->SetKeepDisplayOn(false);
}

// Fonts are made at the screen's resolution; the screens stand in a room above text, so text reads
// them through what the start-up hands it.
TEST(Screen, TextMeasuresAtTheScreensResolution) {
  TMonitorSource previous = SetMonitorSource([] {
    plat::DisplayInfo d;
    // Different values for the two axes would show up a swap.
    d.Right = 1920, d.Bottom = 1080, d.Primary = true, d.DpiX = 144, d.DpiY = 120;
    return std::vector<plat::DisplayInfo>{d};
  });
  ScreenDone();  // the screen reads the resolution once
  int32_t dpiX = 0, dpiY = 0;
  GetScreenDpi(dpiX, dpiY);
  // Puts the source back and drops the screen once more, or later tests would go on reading 144 by
  // 120.
  SetMonitorSource(previous);
  ScreenDone();
  EXPECT_EQ(dpiX, 144);
  EXPECT_EQ(dpiY, 120);
}

TEST(Screen, ScreenSaverFlagIsTheProcessOwn) {
  TScreenSaverUtils* s = GetScreenSaverUtils();
  // Stopping tells whether there was a mode to stop: false before the start, true once after it,
  // then false again.
  EXPECT_FALSE(s->StopScreenSaverMode());
  EXPECT_TRUE(s->StartScreenSaverMode());
  EXPECT_TRUE(s->IsScreenSaverModeActive());
  EXPECT_TRUE(s->StopScreenSaverMode());
  EXPECT_FALSE(s->StopScreenSaverMode());
}
