/*
 * Drives real form windows on a private X server and checks that the form's fields, the native
 * window and what the screen shows agree. The fixture switches the video driver to X11 and builds
 * an application; a test then makes forms, acts on them through the form, the platform layer or
 * xdotool, and pumps messages so that the effects arrive. Small event handlers record or alter
 * what the form reports, and some tests read the screen back as raw pixels. Input sent from
 * outside has no effect on a form until the next pump, so act, pump, check is the usual order. One
 * test needs no window and only checks pixel arithmetic.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/kvDrawForm.h"
#include "app/kvKeyInput.h"
#include "app/winCursors.h"
#include "app/winDrawers.h"
#include "app/winForms.h"
#include "common/ReviewFolder.h"
#include "common/XvfbServer.h"
#include "imaging/kvBitmapSaver.h"
#include "qelfx/PngFile.h"

using namespace qel;

namespace {

// The Win32 numbers of these messages, since the window layer is addressed with them on X11 too.
enum : uint32_t { WM_CLOSE = 0x0010, WM_KEYDOWN = 0x0100, WM_LBUTTONDOWN = 0x0201 };

// Waits for xdotool to end, but the events it caused still have to be pumped. The ASSERT leaves
// only this helper: after a failure the calling test is marked failed and runs on.
void Xdotool(const std::string& args) {
  std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Every test here runs on a private X server, with a fresh application, and leaves the
// offscreen driver running as it found it.
class FormsX11 : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_FAIL returns from SetUp at once, so app_ stays empty. TearDown still runs then, which
    // is why it asks for the display again before it switches drivers.
    if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
    ASSERT_TRUE(plat::VideoInit("x11"));
    // Created after the driver switch, so that the application starts on X11 and not on the
    // offscreen driver.
    app_ = std::make_unique<apptest::AppHolder>();
  }
  void TearDown() override {
    // The application goes before its driver is replaced; the other way round it would be torn
    // down on a driver it was not started on.
    app_.reset();
    if (!qeltest::XvfbServer::Display().empty()) ASSERT_TRUE(plat::VideoInit("offscreen"));
  }
  // Runs one pass over the messages every 5 ms, so Pump(200) makes 40 passes and takes at least
  // about 200 ms. An ms below 5 makes no pass at all.
  void Pump(int ms) {
    for (int i = 0; i < ms / 5; ++i) {
      (*app_)->ProcessMessages(0, 0);
      SDL_Delay(5);
    }
  }
  TWinApplication* App() { return app_->get(); }

  std::unique_ptr<apptest::AppHolder> app_;
};

TWinFormController* Win(TKvForm* form) { return As<TWinFormController>(form->Controller()); }

// Counts the form's change events by id.
class TEventCount : public TEventHandler {
  // Ids takes every event, while Keys and Mice take only those whose data is of the matching
  // class. Mouse events of kind 0 are left out of Mice, so pointer moves do not disturb the lists
  // of presses (1) and releases (2); Ids still counts them.
  QEL_CLASS(TEventCount, TEventHandler)
  void HandleEvent(TRefObject*, int32_t param, TRefObject* data) override {
    Ids.push_back(param);
    if (auto* k = As<TKeybordData>(data)) Keys.push_back({k->Shift, k->Key, k->Kind});
    if (auto* m = As<TFormMouseData>(data); m && m->Kind != 0) Mice.push_back({m->X, m->Y, m->Button, m->Kind});
  }
  int Count(int32_t id) const { return int(std::count(Ids.begin(), Ids.end(), id)); }
  struct Key {
    uint8_t Shift;
    uint16_t Code;
    uint8_t Kind;
    bool operator==(const Key&) const = default;
  };
  struct Mouse {
    int32_t X, Y, Button;
    uint8_t Kind;
    bool operator==(const Mouse&) const = default;
  };
  std::vector<int32_t> Ids;
  std::vector<Key> Keys;
  std::vector<Mouse> Mice;
};

// Subscribes one counter to ids 0 to 23, both included. Events raised before the call are missed,
// so where a test calls it decides what its counts start from. The caller keeps the returned
// reference for as long as it reads the counts.
Ref<TEventCount> Watch(TKvForm* form) {
  auto w = MakeRef<TEventCount>();
  for (int32_t id = 0; id <= 23; ++id) form->Events()->Subscribe(id, w.get());
  return w;
}

class TClosingForm : public TKvForm {
  QEL_CLASS(TClosingForm, TKvForm)
  void CloseQuery(int32_t& action) override { action = Action; }
  // What the form answers when asked to close, whatever was proposed: 0 stays open, 1 hides, 2
  // frees the form, 3 minimises. The default hides, which is what the modal test relies on.
  int32_t Action = 1;
};

// Paints a fixed picture: four coloured quarters and a white frame line.
class TPatternForm : public TDrawForm {
  QEL_CLASS(TPatternForm, TDrawForm)
  TPatternForm() : TDrawForm(false) {}
  void Paint(TDevDrawSurface* s) override {
    const int32_t w = s->Drawer->Size.X, h = s->Drawer->Size.Y;
    s->FillRect({0, 0, w / 2, h / 2}, 0xFFE03020);
    s->FillRect({w / 2, 0, w, h / 2}, 0xFF20B040);
    s->FillRect({0, h / 2, w / 2, h}, 0xFF2040D0);
    s->FillRect({w / 2, h / 2, w, h}, 0xFF808080);
    // Goes over the opaque grey just painted, so this quarter depends on blending and on the order
    // of the two fills.
    s->FillRect({w / 2, h / 2, w, h}, 0x80FFFF00);
    // Fractional edges take the path that plain integer rectangles do not. It starts at 10.5, so
    // the pixel (5, 5) checked later keeps the colour of the first quarter.
    s->FillRectF(10.5f, 10.5f, 40.25f, 12.0f, 0xFFFFFFFF);
    ++Paints;
  }
  int Paints = 0;
};

}  // namespace

TEST_F(FormsX11, WindowFollowsTheFormAndReportsBack) {
  auto form = MakeRef<TKvForm>();
  auto events = Watch(form.get());
  TWinFormController* c = Win(form.get());
  ASSERT_TRUE(c);
  // Without a window the form keeps what it is told; the window is made from those fields.
  form->SetBounds({100, 80, 420, 320});
  form->SetCaption(u"Lumetrix form");
  EXPECT_FALSE(c->HasHandle());
  form->SetVisible(true);
  ASSERT_TRUE(c->HasHandle());
  EXPECT_TRUE(plat::IsWindowVisible(c->Handle));
  EXPECT_EQ(plat::GetWindowTitle(c->Handle), u"Lumetrix form");
  // Gives the X server time to place the window before its rectangle is read back.
  Pump(200);
  int32_t l, t, r, b;
  ASSERT_TRUE(plat::GetWindowRect(c->Handle, l, t, r, b));
  EXPECT_EQ((TRect{l, t, r, b}), (TRect{100, 80, 420, 320}));
  EXPECT_EQ(form->Bounds, (TRect{100, 80, 420, 320}));
  // Moving and resizing go to the window, whose report is the form's new state.
  events->Ids.clear();
  // Both rectangles are 320 x 240 (420 - 100 and 520 - 200 wide), so this is a pure move: one
  // position event and no size event.
  form->SetBounds({200, 150, 520, 390});
  EXPECT_EQ(form->Bounds, (TRect{200, 150, 520, 390}));
  EXPECT_EQ(events->Count(kFormEvAdjustBounds), 1);
  EXPECT_EQ(events->Count(kFormEvPosition), 1);
  EXPECT_EQ(events->Count(kFormEvSize), 0);
  // The corner stays at (200, 150) and the size becomes 400 x 300, which raises the first size
  // event since Ids was cleared.
  form->SetBounds({200, 150, 600, 450});
  EXPECT_EQ(events->Count(kFormEvSize), 1);
  Pump(200);
  ASSERT_TRUE(plat::GetWindowRect(c->Handle, l, t, r, b));
  EXPECT_EQ((TRect{l, t, r, b}), (TRect{200, 150, 600, 450}));
  EXPECT_EQ(form->Bounds, (TRect{200, 150, 600, 450}));
  TRect client;
  form->GetClientRect(client);
  // The client area is as large as the bounds, 600 - 200 by 450 - 150, so a client point maps to
  // the screen by adding the corner alone: (1, 2) gives (201, 152).
  EXPECT_EQ(client, (TRect{0, 0, 400, 300}));
  EXPECT_EQ(form->ClientToScreen({1, 2}), (TPoint{201, 152}));
  // States read back from the window.
  form->SetWindowState(2);
  // Read without pumping, so the new state has to be in the field by the time the call returns.
  EXPECT_EQ(form->WindowState, 2);
  form->SetWindowState(3);
  EXPECT_EQ(form->WindowState, 3);
  form->SetWindowState(0);
  EXPECT_EQ(form->WindowState, 0);
  // Levels 1 and 3 stay on top; a layered picture adds to the style and takes nothing away.
  form->SetFormLevel(1);
  EXPECT_EQ(form->FormLevel, 1);
  EXPECT_TRUE(plat::GetWindowExStyle(c->Handle) & plat::kExTopmost);
  Ref<TSysBitmap> picture = CreateSysBitmap(4, 4, pfA8R8G8B8);
  EXPECT_FALSE(c->SetLayeredImage(picture.get(), 256));
  // An exact comparison: the topmost bit from level 1 must survive and only the layered bit may
  // join it, even though the call itself answered false.
  EXPECT_EQ(plat::GetWindowExStyle(c->Handle), uint32_t(plat::kExTopmost | plat::kExLayered));
  EXPECT_FALSE(SetLayeredAlpha(0, picture.get(), 128, true));
  form->SetFormLevel(3);
  EXPECT_EQ(form->FormLevel, 3);
  form->SetFormLevel(0);
  EXPECT_FALSE(plat::GetWindowExStyle(c->Handle) & plat::kExTopmost);
  EXPECT_FALSE(c->SetTaskbarProgress(1, 0.5f));
  EXPECT_FALSE(c->SetTaskbarProgress(7, 0.5f));
  form->SetVisible(false);
  EXPECT_FALSE(plat::IsWindowVisible(c->Handle));
  EXPECT_FALSE(form->Visible);
}

TEST_F(FormsX11, FullScreenCoversTheMonitorAndLeavingRestores) {
  // What full screen has to give back on leaving. The second case, for example, must return to 400
  // x 400 at (300, 200) with border style 3 and window state 2.
  struct Case {
    TRect bounds;
    uint8_t style;
    uint8_t state;
  };
  // The last bounds touch no monitor: the primary one is used.
  const Case cases[] = {{{100, 100, 500, 400}, 1, 0}, {{300, 200, 700, 600}, 3, 2}, {{5000, 5000, 5300, 5200}, 2, 0}};
  for (const Case& k : cases) {
    auto form = MakeRef<TKvForm>();
    form->SetBounds(k.bounds);
    form->SetBorderStyle(k.style);
    form->SetVisible(true);
    form->SetWindowState(k.state);
    // Changing the state may have changed the bounds, so they are set again. The check below then
    // makes sure that full screen starts from exactly the values the end of the loop compares
    // with.
    form->SetBounds(k.bounds);
    ASSERT_EQ(form->Bounds, k.bounds);
    form->SetFullScreen(true);
    EXPECT_TRUE(form->IsFullScreen());
    EXPECT_EQ(form->BorderStyle, 0);
    // Tests one bit, not the whole value, so a state of 2 or of 3 would both pass.
    EXPECT_TRUE(form->WindowState & 2);
    EXPECT_EQ(form->Bounds, (TRect{0, 0, qeltest::XvfbServer::kWidth, qeltest::XvfbServer::kHeight}));
    // A second call must not save the current values again: leaving would then restore border
    // style 0 and the monitor's rectangle instead of the case's own.
    form->SetFullScreen(true);  // again: nothing changes
    Pump(100);
    form->SetFullScreen(false);
    EXPECT_FALSE(form->IsFullScreen());
    EXPECT_EQ(form->BorderStyle, k.style);
    EXPECT_EQ(form->WindowState, k.state);
    EXPECT_EQ(form->Bounds, k.bounds);
    form->SetVisible(false);
  }
}

TEST_F(FormsX11, CloseActionsNoneHideFreeAndMinimise) {
  for (int32_t action = 0; action <= 3; ++action) {
    // A raw pointer, because a reference held here would keep the form alive after action 2. For
    // the other actions Adopt takes over the reference that came with new, so the form goes at the
    // end of the pass.
    auto* form = new TClosingForm;  // action 2 frees it: the window layer then holds its reference
    Ref<TClosingForm> held = action == 2 ? nullptr : Ref<TClosingForm>::Adopt(form);
    form->Action = action;
    form->SetBounds({50, 50, 250, 200});
    form->SetVisible(true);
    const int32_t before = FormCount();
    Win(form)->Perform(WM_CLOSE, 0, 0);
    Pump(50);
    switch (action) {
      case 0: EXPECT_TRUE(form->Visible); break;
      case 1: EXPECT_FALSE(form->Visible); break;
      // The form is gone by now, so its pointer must not be touched; the drop in the count is the
      // only evidence.
      case 2: EXPECT_EQ(FormCount(), before - 1); break;
      case 3:
        EXPECT_TRUE(form->Visible);
        EXPECT_EQ(form->WindowState, 1);
        break;
    }
  }
}

TEST_F(FormsX11, ModalFormIgnoresItsOwnersInputAndReturnsOnClose) {
  auto owner = MakeRef<TKvForm>();
  owner->SetBounds({40, 40, 400, 300});
  owner->SetVisible(true);
  auto ownerInput = Watch(owner.get());
  auto modal = MakeRef<TClosingForm>();
  modal->SetBounds({100, 100, 300, 250});
  // Runs inside the modal loop, where the test body itself is stuck in ShowModal. Step 0 looks at
  // the owner and sends it input, step 1 closes the modal form and so lets the test continue.
  struct Script {
    TKvForm* Owner;
    TClosingForm* Modal;
    TKvForm* Third;
    bool OwnerEnabled = true;
    void Step(void*, int32_t step, TRefObject*) {
      const plat::WindowId ow = Win(Owner)->Handle;
      if (step == 0) {
        // Stored and not checked here, as the owner is enabled again by the time the test goes on.
        OwnerEnabled = plat::IsWindowEnabled(ow);
        plat::PostMessage(ow, WM_KEYDOWN, 'A', 1);
        plat::PostMessage(ow, WM_LBUTTONDOWN, 1, 0);
        plat::PostMessage(ow, WM_CLOSE, 0, 0);
        // A second modal form over the same owner returns at once without showing.
        Third->ShowModal(Owner);
        // Behind the owner's input, so that the owner is still disabled when it arrives.
        PostCall(*GetApplication(), TCallMethod::Method<&Script::Step>(this), nullptr, 1);
      } else {
        // The modal form answers the close with its default action 1, so it is hidden and not
        // freed, and can still be examined after ShowModal returns.
        Modal->Close();
      }
    }
  };
  auto third = MakeRef<TKvForm>();
  Script script{owner.get(), modal.get(), third.get()};
  // Has to be queued before ShowModal, which does not return until the form is closed; without it
  // nothing would ever close the form.
  PostCall(*App(), TCallMethod::Method<&Script::Step>(&script), nullptr, 0);
  modal->ShowModal(owner.get());
  EXPECT_FALSE(modal->Visible);
  EXPECT_FALSE(script.OwnerEnabled);
  EXPECT_FALSE(third->Visible);
  // After the loop the owner must be usable again, and further down the links between the two
  // forms must be cleared on both sides.
  EXPECT_TRUE(plat::IsWindowEnabled(Win(owner.get())->Handle));
  EXPECT_TRUE(owner->Visible);
  EXPECT_TRUE(ownerInput->Keys.empty());
  EXPECT_TRUE(ownerInput->Mice.empty());
  EXPECT_EQ(Win(modal.get())->ModalOwner, nullptr);
  EXPECT_EQ(owner->Controller()->ModalChild, nullptr);
}

TEST_F(FormsX11, CaptureHoldsUntilTheLastButtonIsUp) {
  auto form = MakeRef<TKvForm>();
  form->SetBounds({100, 100, 300, 250});
  form->SetVisible(true);
  auto events = Watch(form.get());
  Pump(300);
  Xdotool("mousemove 150 160");
  Pump(100);
  Xdotool("mousedown 1");
  Pump(150);
  EXPECT_TRUE(form->HasCapture());
  Xdotool("mousedown 3");
  Pump(100);
  Xdotool("mouseup 1");
  Pump(150);
  // Button 1 is up but button 3 is still down, so the capture must stay.
  EXPECT_TRUE(form->HasCapture());
  // Outside the form, which ends at (300, 250). The release that follows reaches the form only
  // because it holds the capture.
  Xdotool("mousemove 500 500");
  Pump(100);
  Xdotool("mouseup 3");
  Pump(150);
  EXPECT_FALSE(form->HasCapture());
  // At least one event for taking the capture and one for losing it.
  EXPECT_GE(events->Count(kFormEvCapture), 2);
  using M = TEventCount::Mouse;
  // Coordinates stay the form's own while the mouse is away (it was captured).
  const std::vector<M> expected = {{50, 60, 1, 1}, {50, 60, 4, 1}, {50, 60, 1, 2}, {400, 400, 4, 2}};
  // Screen (150, 160) less the corner (100, 100) gives (50, 60), and (500, 500) gives (400, 400).
  // X button 3 is reported as button 4.
  EXPECT_EQ(events->Mice, expected);
}

// Keeps the form at least 160 x 120, moving the edge the user dragged.
class TMinSize : public TEventHandler {
  QEL_CLASS(TMinSize, TEventHandler)
  void HandleEvent(TRefObject*, int32_t, TRefObject* data) override {
    // A reference into the event's data: what is written here is the rectangle the form goes on
    // with.
    TRect& r = As<TAdjustBoundsData>(data)->Rect;
    // Only the right and bottom edges are moved, so the top left corner stays. A rectangle from
    // 100 to 160 becomes 100 to 260.
    r.Right = std::max(r.Right, r.Left + 160);
    r.Bottom = std::max(r.Bottom, r.Top + 120);
  }
};

TEST_F(FormsX11, AResizeByAnotherProgramKeepsTheFormsMinimumSize) {
  auto form = MakeRef<TKvForm>();
  auto minimum = MakeRef<TMinSize>();
  form->Events()->Subscribe(kFormEvAdjustBounds, minimum.get());
  // xdotool finds the window by this caption, so the text must match the search below.
  form->SetCaption(u"resized by xdotool");
  form->SetBorderStyle(0);
  form->SetBounds({100, 100, 400, 300});
  form->SetVisible(true);
  Pump(200);
  struct Case {
    int W, H;
    TRect Expected;
  };
  // 250 x 180 is above the minimum and passes unchanged. 60 x 40 is raised to 160 x 120, giving
  // 260 and 220. 300 x 50 is raised in height only, giving 400 and 220.
  for (const Case& k : {Case{250, 180, {100, 100, 350, 280}}, Case{60, 40, {100, 100, 260, 220}},
                        Case{300, 50, {100, 100, 400, 220}}}) {
    SCOPED_TRACE(k.W);
    Xdotool("search --name 'resized by xdotool' windowsize " + std::to_string(k.W) + " " + std::to_string(k.H));
    // Covers both the resize coming in and the corrected size going back to the X server.
    Pump(300);
    EXPECT_EQ(form->Bounds, k.Expected);
    int32_t l, t, r, b;
    ASSERT_TRUE(plat::GetWindowRect(Win(form.get())->Handle, l, t, r, b));
    EXPECT_EQ((TRect{l, t, r, b}), k.Expected);
  }
  // Locals go in reverse order, so this handler's reference is dropped before the form's.
  // Unsubscribing first means the form cannot call it while it is going away.
  form->Events()->Unsubscribe(kFormEvAdjustBounds, minimum.get());
}

class TThrowOnPress : public TEventHandler {
  QEL_CLASS(TThrowOnPress, TEventHandler)
  void HandleEvent(TRefObject*, int32_t, TRefObject* data) override {
    // Kind 1 is a press, so the exception leaves the handler while the form holds the mouse. Moves
    // and releases pass through.
    if (As<TFormMouseData>(data)->Kind == 1) throw Exception(u"press failed");
  }
};

// Global because the display hook is a plain function without an object to store into. Whoever
// installs the hook clears the list first.
std::vector<UString> g_shown;
void RecordShown(const UString& line) { g_shown.push_back(line); }

TEST_F(FormsX11, AnExceptionUnderCaptureCancelsTheFormsMouseMode) {
  auto form = MakeRef<TKvForm>();
  form->SetBounds({100, 100, 300, 250});
  form->SetVisible(true);
  Pump(200);
  auto events = Watch(form.get());
  auto thrower = MakeRef<TThrowOnPress>();
  form->Events()->Subscribe(kFormEvMouse, thrower.get());
  struct CancelNotices {
    int Count = 0;
    void Hook(TWindowHandle, TMessageRec&, bool&) { ++Count; }
  } notices;
  // Kept in a variable, as the same hook value is needed again to remove it.
  const auto hook = THookMethod::Method<&CancelNotices::Hook>(&notices);
  GetHookManager()->AddHooks(Win(form.get()), {0x001F /* WM_CANCELMODE */}, hook);
  g_shown.clear();
  SetExceptionDisplayHook(&RecordShown);
  // The press takes the capture, then its handler fails: the loop shows the failure and the form
  // hears that its mouse mode ended.
  Win(form.get())->Perform(WM_LBUTTONDOWN, 1, (20 << 16) | 30);
  SetExceptionDisplayHook(nullptr);
  GetHookManager()->RemoveHooks(Win(form.get()), {0x001F}, hook);
  // One cancel notice exactly, and the capture must be gone in all three places that know of it:
  // the form, the platform and CaptureWindow.
  EXPECT_EQ(notices.Count, 1);
  EXPECT_FALSE(form->HasCapture());
  EXPECT_EQ(plat::GetCapture(), 0u);
  EXPECT_EQ(CaptureWindow, 0u);
  // One event for the capture taken by the press, one for its loss after the failure.
  EXPECT_EQ(events->Count(kFormEvCapture), 2);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_NE(g_shown[0].find(u"press failed"), UString::npos);
  form->Events()->Unsubscribe(kFormEvMouse, thrower.get());
}

TEST_F(FormsX11, AWakeUpPumpsTheMouseOnlyWhileTheFormsCaptureOrNoneHoldsIt) {
  auto form = MakeRef<TKvForm>();
  form->SetBounds({100, 100, 300, 250});
  form->SetVisible(true);
  auto other = MakeRef<TKvForm>();
  other->SetBounds({400, 100, 600, 250});
  other->SetVisible(true);
  Pump(200);
  const plat::WindowId window = Win(form.get())->Handle;
  auto events = Watch(form.get());
  // Who holds the mouse when the wake-up arrives. The move behind it may be pumped in the first
  // two cases and has to wait in the third.
  enum Holder { kNobody, kFormController, kSomeoneElse };
  for (Holder holder : {kNobody, kFormController, kSomeoneElse}) {
    SCOPED_TRACE(int(holder));
    if (holder == kFormController) Win(form.get())->SetCapture();
    // A capture taken past the form controller, as a native loop would.
    if (holder == kSomeoneElse) plat::SetCapture(Win(other.get())->Handle);
    events->Ids.clear();
    struct Nothing {
      void Run(void*, int32_t, TRefObject*) {}
    } nothing;
    // The call does nothing; it is posted only to put a wake-up message into the queue ahead of
    // the mouse move.
    ASSERT_TRUE(PostCall(*App(), TCallMethod::Method<&Nothing::Run>(&nothing), nullptr, 0));
    // The position is packed as Win32 does it, x in the low word and y in the high word, here (30,
    // 20).
    ASSERT_TRUE(plat::PostMessage(window, 0x0200 /* WM_MOUSEMOVE */, 0, (20 << 16) | 30));
    // Only the wake-up is taken; the move behind it is pumped by the wake-up or waits.
    App()->ProcessMessages(ApplicationWakeMessage(), ApplicationWakeMessage());
    plat::Msg left;
    // The last argument takes the message out, so a move that waited is not left over for the next
    // holder.
    const bool waiting = plat::PeekMessage(left, 0x0200, 0x0200, true);
    EXPECT_EQ(waiting, holder == kSomeoneElse);
    EXPECT_EQ(events->Count(kFormEvMouse), holder == kSomeoneElse ? 0 : 1);
    // Ends whichever capture this pass took, so the next one starts with nobody holding the mouse.
    plat::ReleaseCapture();
    Pump(20);
  }
}

TEST(LayeredWindow, AlphaIsScaledAndColoursPremultipliedRoundingDown) {
  auto picture = MakeRef<TDirectBitmap>(3, 1, pfA8R8G8B8);
  auto* row = reinterpret_cast<TFColorA*>(picture->RowBytes(0));
  // The fields run blue, green, red, alpha, while the expected values read 0xAARRGGBB: this opaque
  // pixel becomes 0xFFC86432.
  row[0] = {50, 100, 200, 255};
  row[1] = {40, 100, 200, 128};
  row[2] = {40, 100, 200, 0};
  struct Case {
    int32_t Alpha;
    std::vector<uint32_t> Expected;
  };
  // The window's alpha counts in 256ths and colours are then scaled by the resulting alpha over
  // 255. At 128 the first pixel gets 255 * 128 / 256 = 127 (0x7F), and its red 200 * 127 / 255 =
  // 99 (0x63), both rounded down. The second gets alpha 64 and red 50, or 0x40 and 0x32.
  for (const Case& c : {Case{256, {0xFFC86432u, 0x80643214u, 0u}}, Case{128, {0x7F633118u, 0x4032190Au, 0u}},
                        Case{0, {0u, 0u, 0u}}}) {
    SCOPED_TRACE(c.Alpha);
    EXPECT_EQ(LayeredWindowPixels(picture.get(), c.Alpha), c.Expected);
  }
  // Pictures without alpha are opaque.
  auto rgb = MakeRef<TDirectBitmap>(1, 1, pfR8G8B8);
  reinterpret_cast<TFColor*>(rgb->RowBytes(0))[0] = {1, 2, 3};
  EXPECT_EQ(LayeredWindowPixels(rgb.get(), 256), (std::vector<uint32_t>{0xFF030201u}));
  EXPECT_TRUE(LayeredWindowPixels(nullptr, 256).empty());
}

TEST_F(FormsX11, ALayeredImageBlendsWithWhatLiesBelowUnderACompositor) {
  // The backdrop's top left quarter is (0xE0, 0x30, 0x20).
  auto* backdrop = new TPatternForm;
  Ref<TPatternForm> held = Ref<TPatternForm>::Adopt(backdrop);
  backdrop->SetBorderStyle(0);
  backdrop->SetBounds({100, 100, 500, 400});
  backdrop->SetVisible(true);
  Pump(300);
  // Half-transparent white on the left, nothing on the right.
  auto picture = MakeRef<TDirectBitmap>(100, 60, pfA8R8G8B8);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 100; ++x)
      reinterpret_cast<TFColorA*>(picture->RowBytes(y))[x] = x < 50 ? TFColorA{255, 255, 255, 255} : TFColorA{0, 0, 255, 0};
  auto layered = MakeRef<TKvForm>();
  layered->SetBorderStyle(0);
  // Lies wholly within the backdrop's top left quarter, which spans (100, 100) to (300, 250), so a
  // single known colour is below it.
  layered->SetBounds({150, 150, 250, 210});
  // No compositor: nothing could blend the picture, as without a layered window.
  EXPECT_FALSE(layered->Controller()->SetLayeredImage(picture.get(), 128));

  // The shell starts the compositor in the background and prints its process id. The compositor's
  // own output is sent elsewhere, so the pipe carries nothing but that number.
  FILE* started = popen("xcompmgr >/dev/null 2>&1 & echo $!", "r");
  ASSERT_TRUE(started);
  int pid = 0;
  ASSERT_EQ(fscanf(started, "%d", &pid), 1);
  pclose(started);
  // The compositor needs a moment to announce itself; the wait ends after about 2 seconds, or 100
  // turns of 20 ms.
  for (int i = 0; i < 100 && !plat::PerPixelAlphaAvailable(); ++i) SDL_Delay(20);
  ASSERT_TRUE(plat::PerPixelAlphaAvailable());
  EXPECT_TRUE(layered->Controller()->SetLayeredImage(picture.get(), 128));
  EXPECT_TRUE(plat::HasPerPixelAlpha(Win(layered.get())->Handle));
  EXPECT_TRUE(plat::GetWindowExStyle(Win(layered.get())->Handle) & plat::kExLayered);
  layered->SetVisible(true);
  Pump(500);
  // A picture to look at, with 30 pixels of backdrop showing above and to the left. The checks use
  // the raw read below instead.
  const std::string shot = testing::TempDir() + "layered.png";
  std::system(("import -window root -crop 200x120+120+120 " + shot + " 2>/dev/null").c_str());
  // Exactly the layered window's area as bare RGB bytes without a header, so pixel (x, y) starts
  // at (y * 100 + x) * 3.
  FILE* pipe = popen("import -window root -crop 100x60+150+150 -depth 8 rgb:- 2>/dev/null", "r");
  ASSERT_TRUE(pipe);
  std::vector<uint8_t> shown(100 * 60 * 3);
  const size_t got = fread(shown.data(), 1, shown.size(), pipe);
  pclose(pipe);
  // Comes before the size check, so a short read does not leave the compositor running.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(got, shown.size());
  // White at alpha 127 over the backdrop on the left; the backdrop alone on the right.
  const uint8_t* left = &shown[(30 * 100 + 20) * 3];
  const uint8_t* right = &shown[(30 * 100 + 80) * 3];
  // White at alpha 127 adds 127, and 128 / 255 of what lies below remains. For 0xE0 that is 127 +
  // 112 = 239. The comparisons allow 2 either way for rounding.
  const auto blend = [](int below) { return 127 + below * 128 / 255; };
  EXPECT_NEAR(left[0], blend(0xE0), 2);
  EXPECT_NEAR(left[1], blend(0x30), 2);
  EXPECT_NEAR(left[2], blend(0x20), 2);
  EXPECT_EQ((std::vector<int>{right[0], right[1], right[2]}), (std::vector<int>{0xE0, 0x30, 0x20}));
  std::printf("layered window screenshot: %s\n", shot.c_str());
}

// A layered window of 1280 x 960 gets messages of every way in (sent, posted, painted, captured)
// without its face's pixels being copied on the way to its handler.
TEST_F(FormsX11, MessagesToALayeredWindowCopyNoneOfItsFace) {
  FILE* started = popen("xcompmgr >/dev/null 2>&1 & echo $!", "r");
  ASSERT_TRUE(started);
  int pid = 0;
  ASSERT_EQ(fscanf(started, "%d", &pid), 1);
  pclose(started);
  // Stops the compositor on every way out of the test, failed assertions included. Being declared
  // before the form, it is destroyed after it, so the layered window still has its compositor
  // while it goes.
  struct Ender {
    int Pid;
    ~Ender() {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  } ender{pid};
  for (int i = 0; i < 100 && !plat::PerPixelAlphaAvailable(); ++i) SDL_Delay(20);
  ASSERT_TRUE(plat::PerPixelAlphaAvailable());
  auto picture = MakeRef<TDirectBitmap>(1280, 960, pfA8R8G8B8);
  auto layered = MakeRef<TKvForm>();
  layered->SetBorderStyle(0);
  layered->SetBounds({0, 0, 1280, 960});
  ASSERT_TRUE(layered->Controller()->SetLayeredImage(picture.get(), 255));
  layered->SetVisible(true);
  Pump(100);
  const auto window = Win(layered.get())->Handle;
  ASSERT_TRUE(plat::HasPerPixelAlpha(window));
  // Taken once the window is up, so copies made while setting the image and first showing it do
  // not count.
  const uint64_t before = plat::FacePixelCopies();
  // The sent key is handled within the call, the posted one waits for the Pump below, and the
  // invalidate and update pair asks for a paint at once.
  for (int i = 0; i < 20; ++i) {
    plat::SendMessage(window, WM_KEYDOWN, 0x41, 0);
    plat::PostMessage(window, WM_KEYDOWN, 0x42, 0);
    plat::InvalidateRect(window, nullptr);
    plat::UpdateWindow(window);
  }
  plat::SetCapture(window);
  plat::ReleaseCapture();
  Pump(50);
  EXPECT_EQ(plat::FacePixelCopies(), before);
}

TEST_F(FormsX11, CursorIdsMapOntoSystemCursors) {
  using K = plat::SystemCursorKind;
  // Ids 12 and 1500 stand for those without a cursor of their own: one below the registered range,
  // one within it but never registered. Both fall back to the arrow.
  const std::pair<int32_t, K> table[] = {
      {0, K::Arrow},     {1, K::SizeWE},   {2, K::SizeNS},   {3, K::IBeam},   {4, K::Hand},     {5, K::Cross},
      {6, K::SizeNESW},  {7, K::SizeNWSE}, {8, K::SizeAll},  {9, K::Wait},    {12, K::Arrow},   {1500, K::Arrow},
  };
  for (const auto& [id, kind] : table) {
    // Without this a missing system cursor would let the next comparison pass as null against
    // null.
    ASSERT_TRUE(plat::SystemCursor(kind)) << id;
    EXPECT_EQ(CursorHandle(id), plat::SystemCursor(kind)) << id;
    EXPECT_TRUE(SetCursorById(id)) << id;
    EXPECT_EQ(plat::GetCursor(), plat::SystemCursor(kind)) << id;
  }
  // -1 means no cursor at all. Setting it succeeds and leaves the current cursor null, unlike an
  // unknown id, which gives the arrow.
  EXPECT_EQ(CursorHandle(-1), nullptr);
  EXPECT_TRUE(SetCursorById(-1));
  EXPECT_EQ(plat::GetCursor(), nullptr);
  // Cursors from pictures are registered from 1000 up; unknown names give the arrow.
  Ref<TSysBitmap> b = CreateSysBitmap(8, 8, pfA8R8G8B8);
  b->FillRect(b->BoundsRect(), 0xFFFF0000);
  Ref<TImage> image = ImageFromBitmap(std::move(b), u"cursor");
  // Earlier registrations may exist, so the expected id is counted from here: the first registered
  // id plus the number already in the table.
  const int32_t before = RegisteredCursorCount();
  const int32_t id = CursorFromImageHook(image.get(), {3, 3});
  EXPECT_EQ(id, kFirstRegisteredCursor + before);
  EXPECT_TRUE(CursorHandle(id));
  EXPECT_TRUE(SetCursorById(id));
  // A name that cannot be resolved gives 0, which is the arrow's id, so the result can be used as
  // a cursor id without a check.
  EXPECT_EQ(CursorFromNameHook(u"/nonexistent/cursor.cur"), 0);
  EXPECT_EQ(CursorFromNameHook(u"@busy"), 0);
  EXPECT_TRUE(SetCursorById(0));
  // A picture file loaded by name once: the name cache answers the second time.
  const std::string file = testing::TempDir() + "qel-cursor.png";
  ASSERT_TRUE(qelfx::WritePngFile(file, 8, 8, 4, std::string(8 * 8 * 4, '\x7f')));
  const int32_t count = RegisteredCursorCount();
  const int32_t named = CursorFromNameHook(Utf8ToU(file));
  EXPECT_EQ(named, kFirstRegisteredCursor + count);
  EXPECT_EQ(CursorFromNameHook(Utf8ToU(file)), named);
  EXPECT_EQ(RegisteredCursorCount(), count + 1);
  // Clearing the table clears the cache with it: no id of a destroyed cursor is handed out.
  ClearCursors();
  EXPECT_EQ(RegisteredCursorCount(), 0);
  // The name is loaded from the file again and numbering restarts at the first id. That is why the
  // file is deleted only after this.
  EXPECT_EQ(CursorFromNameHook(Utf8ToU(file)), kFirstRegisteredCursor);
  EXPECT_TRUE(SetCursorById(kFirstRegisteredCursor));
  ClearCursors();
  std::remove(file.c_str());
  // A form's cursor follows the form's field.
  auto form = MakeRef<TKvForm>();
  form->SetCursor(3);
  EXPECT_EQ(form->Cursor, 3);
}

TEST_F(FormsX11, PopupKindsNeverGetATaskbarButton) {
  auto form = MakeRef<TKvForm>();
  form->SetShowInTaskbar(true);
  form->SetBounds({10, 10, 110, 110});
  form->SetVisible(true);
  TWinFormController* c = Win(form.get());
  EXPECT_TRUE(plat::HasTaskbarButton(c->Handle));
  // Style 4 is a popup kind: the button goes although the form still asks for one. Going back to
  // style 1 brings it back without asking again, so the form's own setting was kept.
  form->SetBorderStyle(4);
  EXPECT_TRUE(form->Visible);
  EXPECT_FALSE(plat::HasTaskbarButton(c->Handle));
  form->SetBorderStyle(1);
  EXPECT_TRUE(plat::HasTaskbarButton(c->Handle));
  form->SetShowInTaskbar(false);
  EXPECT_FALSE(plat::HasTaskbarButton(c->Handle));
  auto popup = MakeRef<TKvForm>();
  popup->SetShowInTaskbar(true);
  popup->ShowPopup(form.get());
  EXPECT_TRUE(popup->Visible);
  EXPECT_FALSE(plat::HasTaskbarButton(Win(popup.get())->Handle));
}

TEST_F(FormsX11, DrawnFormShowsItsBackBufferAndGetsInput) {
  auto* form = new TPatternForm;  // freed by its close (action 2)
  form->SetBorderStyle(0);
  form->SetBounds({60, 40, 260, 190});
  form->SetVisible(true);
  Pump(400);
  // Fetched once and used to the end of the drawing checks, including after the resize, where the
  // same drawer must report the new size.
  auto* drawer = As<TWinDevDrawer>(form->Surface()->Drawer.get());
  ASSERT_TRUE(drawer);
  ASSERT_TRUE(drawer->BackBuffer);
  EXPECT_EQ(drawer->Size, (TPoint{200, 150}));
  EXPECT_GE(form->Paints, 1);
  // What the X server shows of the window, as raw RGB.
  FILE* pipe = popen("import -window root -crop 200x150+60+40 -depth 8 rgb:- 2>/dev/null", "r");
  ASSERT_TRUE(pipe);
  std::vector<uint8_t> shown(200 * 150 * 3);
  const size_t got = fread(shown.data(), 1, shown.size(), pipe);
  pclose(pipe);
  ASSERT_EQ(got, shown.size());
  int differing = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) {
      // Compares every pixel on the screen with the back buffer by channel name, as the two store
      // red and blue in opposite order.
      const TFColor c = drawer->BackBuffer->Row24(y)[x];
      const uint8_t* s = &shown[size_t(y * 200 + x) * 3];
      if (s[0] != c.R || s[1] != c.G || s[2] != c.B) ++differing;
    }
  EXPECT_EQ(differing, 0);
  // These two pictures are for a person to look at; no check depends on them.
  const std::string review = qeltest::ReviewFolder("forms");
  std::system(("import -window root -crop 200x150+60+40 " + review + "drawn-window.png 2>/dev/null").c_str());
  SaveBitmapToBmpFile(drawer->BackBuffer.get(), Utf8ToU(review + "back-buffer.bmp"));
  // The first quarter's 0xFFE03020 in the order blue, green, red.
  EXPECT_EQ(drawer->BackBuffer->Row24(5)[5], (TFColor{0x20, 0x30, 0xE0}));
  // Keys and clicks through the X server reach the drawn form with virtual-key codes.
  auto input = Watch(form);
  // With the form's corner at (60, 40) this is (40, 60) in its own coordinates, as the mouse list
  // below expects.
  Xdotool("mousemove 100 100");
  Pump(100);
  Xdotool("click 1");
  Xdotool("key --delay 20 F5 Left");
  Pump(400);
  using K = TEventCount::Key;
  // 116 and 37 are the virtual-key codes of F5 and Left; kind 1 is the key going down and 0 its
  // release.
  EXPECT_EQ(input->Keys, (std::vector<K>{{0, 116, 1}, {0, 116, 0}, {0, 37, 1}, {0, 37, 0}}));
  using M = TEventCount::Mouse;
  EXPECT_EQ(input->Mice, (std::vector<M>{{40, 60, 1, 1}, {40, 60, 1, 2}}));
  // Resizing repaints at the new size; closing frees the last form and ends the loop.
  form->SetBounds({60, 40, 160, 100});
  EXPECT_EQ(drawer->Size, (TPoint{100, 60}));
  EXPECT_EQ(drawer->BackBuffer->Width, 100);
  form->SetAccelerated(false);
  EXPECT_FALSE(form->IsAccelerated());
  ASSERT_EQ(FormCount(), 1) << "the loop ends with the last form, so this one has to be the last";
  // The close frees the form, so from here on its pointer and the drawer are no longer used, only
  // the form count and the application.
  Win(form)->Perform(WM_CLOSE, 0, 0);
  Pump(100);
  EXPECT_EQ(FormCount(), 0);
  EXPECT_TRUE(App()->TerminateRequested());
}
