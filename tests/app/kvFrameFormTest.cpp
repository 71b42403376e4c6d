#include "app/kvFrameForm.h"

#include <gtest/gtest.h>

#include "app/FrameFormFixtures.h"
#include "app/kvFrameControls.h"
#include "app/kvKeyInput.h"

using namespace qel;

namespace {

using apptest::TBox;

// A drawn form with a root control sized to its client area.
struct FrameFormHost {
  Ref<TDrawFrameForm> form;
  Ref<TFrameControl> root;
  TBox* a = nullptr;
  TBox* b = nullptr;
  std::vector<std::string> log;
  std::vector<std::pair<uint16_t, uint8_t>> keys;
  bool handleKeys = false;

  FrameFormHost() {
    struct TForm : TDrawFrameForm {
      TForm() : TDrawFrameForm(false) {}
    };
    form = Ref<TDrawFrameForm>::Adopt(new TForm);
    root = MakeRef<TFrameControl>(Ref<TDrawFrame>::Share(form->RootFrame()));
    form->OnResize = TFormResizeMethod::Method<&FrameFormHost::Resize>(this);
    form->OnKey = TFormKeyMethod::Method<&FrameFormHost::KeyIn>(this);
    a = NewControl<TBox>(root->AddChildFrame(), 0xFFFF0000u, log, "A");
    a->SetBoundsRect({10, 10, 60, 60});
    b = NewControl<TBox>(root->AddChildFrame(), 0xFF0000FFu, log, "B");
    b->SetBoundsRect({100, 10, 150, 60});
    form->SetBorderStyle(0);
    form->SetBounds({50, 50, 250, 150});
    form->SetVisible(true);
  }
  ~FrameFormHost() {
    form->OnResize = {};
    form->OnKey = {};
    root.reset();
    form->Hide();
    form.reset();
  }
  void Resize(int32_t w, int32_t h) { root->SetSize(w, h); }
  void KeyIn(TKeyboardData& k) {
    keys.push_back({k.Code, k.Kind});
    k.Handled = handleKeys;
  }
};

class FrameForm : public apptest::FormFixture {};
class FrameFormX11 : public apptest::FormFixtureX11 {};

TEST_F(FrameFormX11, AnUpdateScheduledInAMouseHandlerRunsAtTheEndOfItsBracketAndRepaintsOnlyWhatIsDirty) {
  FrameFormHost host;
  ASSERT_TRUE(host.form->Surface());
  EXPECT_EQ(host.root->Width, 200);
  Pump(200);
  // The pointer over the window; the records then come straight, without the window system's
  // own repaints in between.
  Xdotool("mousemove 70 70");
  host.form->RepaintAll(nullptr);
  const int paintsA = host.a->Paints, paintsB = host.b->Paints;
  host.log.clear();
  host.form->Mouse(kShiftLeft, 20, 20, 1, 1);
  EXPECT_EQ(host.log, (std::vector<std::string>{"A:down", "A:update"}));
  EXPECT_EQ(host.form->UpdateCount, 0);
  EXPECT_EQ(host.a->Paints, paintsA + 1);
  EXPECT_EQ(host.b->Paints, paintsB);
  EXPECT_FALSE(host.form->FrameTimer() && host.form->FrameTimer()->Enabled);
  auto* drawer = As<TSysDevDrawer>(host.form->Surface()->Drawer.get());
  ASSERT_TRUE(drawer && drawer->BackBuffer);
  EXPECT_EQ(drawer->BackBuffer->Row24(20)[20], (TFColor{0, 0xFF, 0}));
  EXPECT_EQ(drawer->BackBuffer->Row24(20)[110], (TFColor{0xFF, 0, 0}));

  // Held and moved outside, the press stays with A; released there, A gets the release first.
  host.log.clear();
  host.form->Mouse(kShiftLeft, 120, 20, 0, 0);
  host.form->Mouse(0, 120, 20, 1, 2);
  EXPECT_EQ(host.log, (std::vector<std::string>{"A:move", "A:up", "A:leave", "B:move"}));
  EXPECT_FALSE(host.form->MouseCaptured);

  // A modifier key changes the mouse record's state and routes the mouse again.
  host.log.clear();
  uint16_t shift = 16;
  host.form->Key(kShiftShift, shift, 1);
  EXPECT_EQ(host.log, (std::vector<std::string>{"B:move"}));
  EXPECT_EQ(host.form->Device()->Mouse().State & kShiftShift, kShiftShift);
}

TEST_F(FrameForm, KeysReachTheKeyCallbackAndHandledKeysComeBackConsumed) {
  FrameFormHost host;
  struct Case {
    bool handled;
    uint16_t code;
    uint16_t after;
  } cases[] = {{false, 65, 65}, {true, 65, 0}};
  for (const Case& c : cases) {
    host.handleKeys = c.handled;
    uint16_t key = c.code;
    host.form->Key(0, key, 1);
    EXPECT_EQ(key, c.after);
  }
}

TEST_F(FrameFormX11, InputWhileAModalFormRunsIsIgnoredAndTheOwnersBracketsComeBack) {
  FrameFormHost owner;
  FrameFormHost dialog;
  dialog.form->SetBounds({300, 300, 400, 400});
  Pump(200);
  Xdotool("mousemove 70 70");
  ASSERT_FALSE(owner.log.empty());
  owner.log.clear();
  dialog.form->Hide();
  owner.form->BeginUpdate(2);
  struct Script {
    FrameFormHost* Owner;
    FrameFormHost* Dialog;
    int OwnerBrackets = -1;
    void Step(void*, int32_t, TRefObject*) {
      OwnerBrackets = Owner->form->UpdateCount;
      Owner->form->Mouse(kShiftLeft, 20, 20, 1, 1);
      uint16_t key = 65;
      Owner->form->Key(0, key, 1);
      Dialog->form->Hide();
    }
  } script{&owner, &dialog};
  PostCall(**app_, TCallMethod::Method<&Script::Step>(&script), nullptr, 0);
  dialog.form->ShowModal(owner.form.get());
  EXPECT_EQ(script.OwnerBrackets, 0);
  EXPECT_TRUE(owner.log.empty());
  EXPECT_TRUE(owner.keys.empty());
  EXPECT_EQ(owner.form->UpdateCount, 2);
  EXPECT_EQ(owner.form->EventDepth, 0);
  owner.form->EndUpdate();
  owner.form->EndUpdate();
  EXPECT_EQ(FrameLockCount(), 0);
}

}  // namespace
