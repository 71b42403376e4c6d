/*
 * Runs a tree of frame controls on a recording device. Named controls let the event log turn an
 * event into a "name:id" line, so tests compare whole sequences across parents and children. Keys
 * enter at the root, go to the deepest focused control and bubble up, and Tab and the arrows move
 * the focus; mouse and wheel records enter through the device. The fixture holds the root, and the
 * other controls belong to the tree, so releasing a parent releases what is below it.
 */
#include "app/kvFrameControls.h"

#include <gtest/gtest.h>

#include "FrameTestSupport.h"
#include "app/kvKeyInput.h"

using namespace qel;
using apptest::TRecordingDevice;

namespace {

// Logs "name:event" for every event of the controls it listens to.
class TEventLog : public TEventHandler {
  QEL_CLASS(TEventLog, TEventHandler)
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject*) override {
    // A sender without a name would give a line that starts with the colon, so tests name the
    // controls they listen to.
    Lines.push_back(UToUtf8(TFrameControl::GetName(As<TFrameControl>(sender))) + ":" + std::to_string(param));
  }
  void Listen(TFrameControl* c, std::initializer_list<int32_t> ids) {
    for (int32_t id : ids) TFrameControl::GetEvents(c)->Subscribe(id, this);
  }
  // Reading empties the log, so the next check sees just what happened since this one.
  std::vector<std::string> Take() { return std::exchange(Lines, {}); }
  std::vector<std::string> Lines;
};

struct ControlTree : ::testing::Test {
  Ref<TRecordingDevice> device = MakeRef<TRecordingDevice>();
  Ref<TFrameControl> root = MakeRef<TFrameControl>(device->CreateRootFrame());
  Ref<TEventLog> events = MakeRef<TEventLog>();

  ControlTree() {
    TFrameControl::SetName(root.get(), u"root");
    root->SetSize(200, 200);
  }
  // Members go in reverse order of declaration, so the log's reference would be dropped before the
  // root. Releasing the root here lets the tree come down while the device and the log are still
  // held.
  ~ControlTree() override { root.reset(); }

  // The pointer returned is not counted. A test leaves the control to its parent or gives it up
  // with TRefObject::Release, and must not use the pointer after that.
  TFrameControl* Add(TFrameControl* parent, const char16_t* name, bool tabStop = true) {
    auto* c = NewControl<TFrameControl>(parent->AddChildFrame());
    TFrameControl::SetName(c, name);
    c->SetTabStop(tabStop);
    c->SetSize(10, 10);
    return c;
  }
  static std::vector<UString> Names(TFrameControl* parent) {
    std::vector<UString> out;
    for (TFrameControl* c = parent->FirstChild(); c; c = c->NextSibling()) out.push_back(TFrameControl::GetName(c));
    return out;
  }
  UString FocusedName() { return TFrameControl::GetName(root->DeepestFocused()); }
  bool Key(uint8_t kind, uint16_t code, uint8_t state = 0) {
    auto key = MakeRef<TKeyboardData>();
    key->Kind = kind;
    key->Code = code;
    key->State = state;
    root->DispatchKey(*key);
    // The record is shared with the handlers, so Handled shows whether one of them or the focus
    // navigation took the key.
    return key->Handled;
  }
};

TEST_F(ControlTree, ChildrenFollowTheOrderOfTheirFrames) {
  TFrameControl* a = Add(root.get(), u"a");
  TFrameControl* b = Add(root.get(), u"b");
  // Made on a frame placed before b's: inserted before b.
  auto* c = NewControl<TFrameControl>(root->Frame()->InsertChildBefore(b->Frame()));
  TFrameControl::SetName(c, u"c");
  // Made on a frame deeper than the root's children: appended after the last child.
  Ref<TDrawFrame> between = root->Frame()->InsertChildBefore(a->Frame());
  auto* d = NewControl<TFrameControl>(between->AddChild());
  TFrameControl::SetName(d, u"d");
  EXPECT_EQ(Names(root.get()), (std::vector<UString>{u"a", u"c", u"b", u"d"}));
  for (int32_t i = 0; i < root->ChildCount; ++i) EXPECT_EQ(root->Child(i)->Index, i);
  // The frame in between has no control of its own, so the parent is the nearest control above it.
  // That frame stands before a's, yet d still comes last.
  EXPECT_EQ(d->Parent, root.get());
  EXPECT_EQ(d->GetRoot(), root.get());

  // A released child leaves its parent; the rest are renumbered.
  TRefObject::Release(c);
  EXPECT_EQ(Names(root.get()), (std::vector<UString>{u"a", u"b", u"d"}));
  // Index follows the position in the list: b stood at 2 behind a and c, and moves up to 1.
  EXPECT_EQ(b->Index, 1);
}

TEST_F(ControlTree, EnabledStateIsInheritedUnlessSetOnTheControl) {
  TFrameControl* panel = Add(root.get(), u"panel");
  TFrameControl* inherits = Add(panel, u"inherits");
  TFrameControl* own = Add(panel, u"own");
  // State 1 enables the control whatever its parent says, 0 takes over the parent's state and 2
  // disables it.
  own->SetEnabledState(1);
  events->Listen(panel, {kCtrlEvEnabled});
  events->Listen(inherits, {kCtrlEvEnabled});
  events->Listen(own, {kCtrlEvEnabled});

  panel->SetEnabled(false);
  // The event follows the effective state, parent first. The control named own stays enabled, so
  // it is silent.
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"panel:6", "inherits:6"}));
  EXPECT_FALSE(inherits->IsEnabled());
  EXPECT_TRUE(own->IsEnabled());

  struct Case {
    uint8_t state;
    bool enabled;
    std::vector<std::string> fired;
  } cases[] = {
      {1, true, {"inherits:6"}},   // enabled on its own under a disabled parent
      {0, false, {"inherits:6"}},  // SetEnabled(true) stores "inherit": disabled again
      {2, false, {}},              // disabled either way: no event
  };
  for (const Case& c : cases) {
    // The cases build on each other: the effective state goes from disabled to enabled, back to
    // disabled, and then stays there, which is why the last one fires nothing.
    inherits->SetEnabledState(c.state);
    EXPECT_EQ(inherits->IsEnabled(), c.enabled) << int(c.state);
    EXPECT_EQ(events->Take(), c.fired) << int(c.state);
  }
}

TEST_F(ControlTree, SizeChangesFireOnlyWhenTheConstrainedSizeDiffers) {
  TFrameControl* a = Add(root.get(), u"a");
  events->Listen(a, {kCtrlEvResizing, kCtrlEvResized});
  // Add has already given the control this size.
  a->SetSize(10, 10);
  EXPECT_TRUE(events->Take().empty());
  a->SetSize(-5, 20);
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"a:7", "a:8"}));
  EXPECT_EQ(a->GetBoundsRect(), (TRect{0, 0, 0, 20}));
  // The request differs from the one before, but -1 is raised to 0 as -5 was. The comparison is
  // made after that, so nothing fires.
  a->SetSize(-1, 20);
  EXPECT_TRUE(events->Take().empty());
}

TEST_F(ControlTree, TabAndArrowsMoveTheFocusAndWrapAround) {
  TFrameControl* a = Add(root.get(), u"a");
  // The panel takes no focus itself, yet its child b is reached: the search goes down through it,
  // which makes the order a, b, c.
  TFrameControl* panel = Add(root.get(), u"panel", false);
  Add(panel, u"b");
  TFrameControl* hidden = Add(panel, u"hidden");
  // Hiding or disabling a control takes its whole subtree out. The controls under hidden and off
  // are tab stops themselves and still get no focus.
  hidden->SetVisible(false);
  Add(hidden, u"under-hidden");
  TFrameControl* off = Add(root.get(), u"off");
  off->SetEnabled(false);
  Add(off, u"under-off");
  Add(root.get(), u"c");
  (void)a;

  struct Step {
    uint8_t kind;
    uint16_t code;
    uint8_t state;
    bool handled;
    UString focus;
  } steps[] = {
      {2, 9, 0, true, u"a"},
      {2, 9, 0, true, u"b"},
      {2, 9, 0, true, u"c"},
      {2, 9, 0, true, u"a"},           // wraps to the first
      {2, 9, kShiftShift, true, u"c"},  // Shift+Tab wraps to the last
      {2, 9, kShiftShift, true, u"b"},
      {1, 39, 0, true, u"c"},           // right
      {1, 40, 0, true, u"a"},           // down wraps
      {1, 37, 0, true, u"c"},           // left wraps back
      {1, 38, 0, true, u"b"},           // up
      {2, 9, kShiftCtrl, false, u"b"},  // Ctrl+Tab is not navigation
      {2, 9, kShiftLeft, false, u"b"},  // nor Tab with a mouse button held
      {1, 65, 0, false, u"b"},
  };
  for (const Step& s : steps) {
    // The steps form one chain: each starts from the focus the previous one left, so moving a row
    // changes what the next ones should expect.
    EXPECT_EQ(Key(s.kind, s.code, s.state), s.handled) << UToUtf8(s.focus);
    EXPECT_EQ(FocusedName(), s.focus);
  }
}

TEST_F(ControlTree, NavigationWithOneOrNoCandidate) {
  // Nothing to go to: the focus stays and the key is still taken.
  Add(root.get(), u"plain", false);
  EXPECT_TRUE(Key(2, 9));
  // With no focused child, the deepest focused control is the root itself.
  EXPECT_EQ(FocusedName(), u"root");
  // Backwards from nothing focused: the last candidate.
  Add(root.get(), u"x");
  Add(root.get(), u"y");
  EXPECT_TRUE(Key(2, 9, kShiftShift));
  EXPECT_EQ(FocusedName(), u"y");
  // A lone candidate keeps the focus.
  root->Child(1)->SetTabStop(false);
  // Child 1 is x, since plain holds index 0, so y is the one candidate left.
  EXPECT_TRUE(Key(2, 9));
  EXPECT_EQ(FocusedName(), u"y");
}

TEST_F(ControlTree, KeysGoToTheDeepestFocusedControlThenBubbleUp) {
  TFrameControl* panel = Add(root.get(), u"panel");
  TFrameControl* edit = Add(panel, u"edit");
  TFrameControl::SetFocus(edit);
  // Focusing the innermost control makes the whole path from the root active, and keys travel down
  // that path.
  EXPECT_TRUE(root->Active && panel->Active && edit->Active);
  for (TFrameControl* c : {root.get(), panel, edit}) events->Listen(c, {kCtrlEvKeyPress, kCtrlEvKeyDown});
  EXPECT_FALSE(Key(1, 65));
  // Key press (14) goes to the focused control alone; key down (15) climbs from there through the
  // parents to the root.
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"edit:14", "edit:15", "panel:15", "root:15"}));

  // A control that marks the record handled stops it.
  struct Stop : TEventHandler {
    // The unchecked cast relies on this handler being subscribed to key down alone, whose data is
    // a keyboard record.
    void HandleEvent(TRefObject*, int32_t, TRefObject* data) override { static_cast<TKeyboardData*>(data)->Handled = true; }
  };
  auto stop = MakeRef<Stop>();
  TFrameControl::GetEvents(panel)->Subscribe(kCtrlEvKeyDown, stop.get());
  EXPECT_TRUE(Key(1, 65));
  // The mark is looked at before the record climbs to the next parent, so the panel still logs it
  // and the root does not.
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"edit:14", "edit:15", "panel:15"}));
}

TEST_F(ControlTree, RemovingTheFocusedChildClearsTheFocusFirst) {
  TFrameControl* a = Add(root.get(), u"a");
  TFrameControl::SetFocus(a);
  events->Listen(a, {kCtrlEvUnfocused, kCtrlEvActive, kCtrlEvDispose});
  events->Listen(root.get(), {kCtrlEvFocusedChildChanged, kCtrlEvChildRemoved});
  TRefObject::Release(a);
  // The control announces its disposal (0), then loses focus and activity (4 and 5). The root
  // reports the changed focus (18) before the removal (17), so a removal handler is not the first
  // to learn that the focus has gone.
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"a:0", "a:4", "a:5", "root:18", "root:17"}));
  EXPECT_EQ(root->FocusedChild, nullptr);
  EXPECT_EQ(root->ChildCount, 0);
}

TEST_F(ControlTree, DisposingAParentReleasesItsChildren) {
  TFrameControl* panel = Add(root.get(), u"panel");
  TFrameControl* a = Add(panel, u"a");
  Add(a, u"b");
  events->Listen(panel, {kCtrlEvDispose, kCtrlEvChildRemoved});
  events->Listen(a, {kCtrlEvDispose, kCtrlEvChildRemoved});
  TRefObject::Release(panel);
  // The order is top down: a leaves the panel's list (17) before its own disposal starts (0). One
  // release of the panel is enough for the whole branch.
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"panel:0", "panel:17", "a:0", "a:17"}));
  EXPECT_EQ(root->ChildCount, 0);
  // The frames go along with their controls.
  EXPECT_EQ(root->Frame()->ChildCount(), 0);
}

TEST_F(ControlTree, WheelRecordsPassOverTheInnerPartsOfACompositeControl) {
  TFrameControl* composite = Add(root.get(), u"composite");
  composite->SetSize(50, 50);
  // Controls made while the counter is lowered count as inner parts of a composite. It has to be
  // raised again right after, or later controls would be taken for inner parts too.
  --TopLevelCreationCount;
  TFrameControl* inner = Add(composite, u"inner");
  ++TopLevelCreationCount;
  inner->SetSize(50, 50);
  device->Pass(root->Frame());
  events->Listen(composite, {kCtrlEvMouse});
  events->Listen(inner, {kCtrlEvMouse});
  device->DispatchMouse(root->Frame(), {5, 5}, {5, 5}, 0, 0, 0, true);
  // Both controls cover the point, and an ordinary mouse record goes to the innermost one.
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"inner:11"}));
  TWheelDelta delta = MakeWheelDelta(1, 0);
  // The wheel call carries no position and relies on where the mouse was last routed, so the move
  // above has to come first. The mouse rests on inner, but the record is handed to the composite
  // around it.
  device->DispatchWheel(root->Frame(), 0, delta);
  EXPECT_EQ(events->Take(), (std::vector<std::string>{"composite:11"}));
}

}  // namespace
