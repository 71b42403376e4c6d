// The base of every windowless control: the handler of one frame of a form's frame tree that
// adds a control tree (parent, ordered children), keyboard focus along a chain of focused
// children, Tab and arrow-key navigation, an enabled state inherited from the parent, a size, DPI
// scaling through the form's styles, and a lazily made event table on which nearly every
// operation fires a numbered event. Behaviour is attached by subscribing to those events.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/kvDrawFrames.h"
#include "app/kvStyles.h"
#include "foundation/kvByteString.h"
#include "foundation/kvLists.h"

namespace qel {

class TFrameControl;

// Numbered events of a control; the data argument is in brackets.
enum : int32_t {
  kCtrlEvDispose = 0,
  kCtrlEvChanged = 1,  // [caller's data]
  kCtrlEvUpdate = 2,
  kCtrlEvFocused = 3,
  kCtrlEvUnfocused = 4,
  kCtrlEvActive = 5,
  kCtrlEvEnabled = 6,
  kCtrlEvResizing = 7,
  kCtrlEvResized = 8,
  kCtrlEvBeforeMove = 9,
  kCtrlEvMoved = 10,
  kCtrlEvMouse = 11,  // [TMouseData]
  kCtrlEvMouseLeave = 12,
  kCtrlEvClick = 13,
  kCtrlEvKeyPress = 14,  // [TKeyboardData]
  kCtrlEvKeyDown = 15,   // [TKeyboardData]
  kCtrlEvChildAdded = 16,    // [child]
  kCtrlEvChildRemoved = 17,  // [child]
  kCtrlEvFocusedChildChanged = 18,
  kCtrlEvFocusedChildChanging = 19,
  kCtrlEvVisible = 20,
};

// A control's event table and the auxiliary objects attached to the control.
class TEventsWithTags : public TEvents {
  QEL_CLASS(TEventsWithTags, TEvents)
  using TEvents::TEvents;
  // Made on first use; its items are the control's (released with it).
  TList* GetTags();

  Ref<TList> Tags;

 protected:
  void Dispose() override;
};

// Composite controls lower it around making their inner parts, which then let wheel records pass.
extern int32_t TopLevelCreationCount;

class TFrameControl : public TFrameHandler {
  QEL_CLASS(TFrameControl, TFrameHandler)
  // The frame must have no handler. A control made under a parent control belongs to it: the new
  // object's one reference is the parent's (make it with NewControl). A root control's reference
  // is its creator's.
  explicit TFrameControl(Ref<TDrawFrame> frame);

  // ---- the frame handler's operations ----
  void BeforeMove() override { Notify(kCtrlEvBeforeMove); }
  void Moved() override { Notify(kCtrlEvMoved); }
  void GetPaintBounds(TRect& rect) override { rect = UnionRect(rect, {0, 0, Width, Height}); }
  int32_t MouseHitTest(TMouseData& mouse) override;
  void MouseEvent(TMouseData& mouse) override { Notify(kCtrlEvMouse, &mouse); }
  void MouseLeave() override { Notify(kCtrlEvMouseLeave); }
  void UpdatePass() override { Update(); }

  // ---- the control's own operations ----
  virtual void EnabledChanged();
  virtual void VisibleChanged() { Notify(kCtrlEvVisible); }
  virtual void ConstrainSize(int32_t& w, int32_t& h);
  virtual void Resizing() { Notify(kCtrlEvResizing); }
  virtual void Resized();
  virtual void ActiveChanged() { Notify(kCtrlEvActive); }
  virtual void FocusChanged(bool focused) { Notify(focused ? kCtrlEvFocused : kCtrlEvUnfocused); }
  virtual void FocusedChildChanging() { Notify(kCtrlEvFocusedChildChanging); }
  virtual void FocusedChildChanged() { Notify(kCtrlEvFocusedChildChanged); }
  virtual void ChildAdded(TFrameControl* child) { Notify(kCtrlEvChildAdded, child); }
  virtual void ChildRemoved(TFrameControl* child) { Notify(kCtrlEvChildRemoved, child); }
  virtual void Update() { Notify(kCtrlEvUpdate); }
  virtual void Changed(TRefObject* data) { Notify(kCtrlEvChanged, data); }
  virtual void Click() { Notify(kCtrlEvClick); }
  virtual bool GetTabStop() { return TabStop; }
  virtual void SetTabStop(bool on) { TabStop = on; }
  // Bit 0 Tab navigation, bit 1 arrow-key navigation.
  virtual uint8_t GetNavigationKeys() { return 3; }
  virtual void KeyPress(TKeyboardData& key) { Notify(kCtrlEvKeyPress, &key); }
  virtual void KeyDown(TKeyboardData& key);
  virtual void GetFontParams(TFontParams& font);
  virtual void ParentFontChanged(bool& /*descend*/) {}
  // The root's override supplies them; nil without one.
  virtual TControlStyles* GetStyles();
  virtual Ref<TDrawFrame> AddChildFrame();
  virtual bool HitTest(int32_t x, int32_t y) { return x >= 0 && x < Width && y >= 0 && y < Height; }
  virtual int32_t GetWidth() { return Width; }
  virtual int32_t GetHeightFor(int32_t /*width*/) { return Height; }

  // ---- events and tags ----
  void Notify(int32_t code, TRefObject* data = nullptr);
  static TEventsWithTags* GetEvents(TFrameControl* c);
  TList* GetTags();
  static TRefObject* FindTag(TFrameControl* c, const ClassInfo& cls);
  template <class T>
  static T* FindTag(TFrameControl* c) {
    return static_cast<T*>(FindTag(c, T::StaticClassInfo()));
  }

  // ---- the tree ----
  TFrameControl* FirstChild() const { return ChildCount > 0 ? Children[0] : nullptr; }
  TFrameControl* NextSibling() const;
  TFrameControl* GetRoot();
  TFrameControl* Child(int32_t i) const { return i >= 0 && i < ChildCount ? Children[size_t(i)] : nullptr; }
  // The array takes over one reference of the child.
  bool InsertChild(int32_t index, TFrameControl* child);
  // The child leaves the array and the parent's reference goes to the caller.
  TFrameControl* RemoveChildAt(int32_t index);

  // ---- size and position ----
  void SetSize(int32_t w, int32_t h);
  void SetSizePt(TPoint size) { SetSize(size.X, size.Y); }
  int32_t SetWidth(int32_t w);
  TPoint GetPos() const;
  void SetPos(int32_t x, int32_t y);
  void SetPosPt(TPoint p) { SetPos(p.X, p.Y); }
  TRect GetBoundsRect() const;
  void SetBoundsRect(const TRect& r);
  TPoint ClientToScreen(int32_t x, int32_t y) const;
  TPoint ScreenToClient(int32_t x, int32_t y) const;
  int32_t ScaleX(double v);
  int32_t ScaleY(double v);
  int32_t Scale(double v) { return ScaleX(v); }

  // ---- visibility, enabling, focus ----
  bool IsVisible() const { return Frame() && Frame()->IsVisible(); }
  void SetVisible(bool v);
  bool IsEnabled() const;
  void SetEnabledState(uint8_t s);
  void SetEnabled(bool on) { SetEnabledState(on ? 0 : 2); }
  void SetFocusedChild(TFrameControl* child);
  static void SetActive(TFrameControl* c, bool value);
  static void SetFocus(TFrameControl* c);
  // Focused child, its focused child and so on; the control itself when nothing is focused.
  TFrameControl* DeepestFocused();
  // The focused chain gets the record: KeyPress at the deepest, then KeyDown up to the root
  // until one marks it handled. The drawn-form services install it as the form's key handler.
  void DispatchKey(TKeyboardData& key);
  // Tab (character 9, with Shift backwards) and arrows (key down 37 to 40) move the focus;
  // true when the record was a navigation key (it is then marked handled).
  bool NavigateFocus(TKeyboardData& key);
  static void MoveFocus(TFrameControl* root, uint8_t kind, bool backward);
  bool IsFocusCandidate(uint8_t kind);
  // Depth-first pre-order from this control, skipping the subtrees of invisible or disabled
  // controls; the visitor answers false to stop. False when stopped.
  bool WalkFocusable(const std::function<bool(TFrameControl*)>& visit);

  int32_t UpdateMouse() { return Frame() ? Frame()->UpdateMouse() : 0; }
  void PropagateParentFont();

  static UString GetName(const TFrameControl* c);
  static void SetName(TFrameControl* c, UStringView name);

  TByteString Name;
  TFrameControl* Parent = nullptr;
  int32_t Index = -1;
  bool RemovedByParent = false;
  // Each entry holds the parent's reference to the child.
  std::vector<TFrameControl*> Children;
  int32_t ChildCount = 0;
  TFrameControl* FocusedChild = nullptr;
  bool Active = false;
  bool TabStop = false;
  bool WheelHitTest = true;
  // 0 inherit from the parent, 1 enabled, 2 disabled.
  uint8_t EnabledState = 0;
  int32_t Width = 0, Height = 0;
  int32_t Baseline = -1;

 protected:
  void Dispose() override;
  void ClearChildren();

 private:
  static void SetFocusedFlag(TFrameControl* c, bool focused);
  Ref<TEventsWithTags> events_;
};

// A new child control under the parent its frame belongs to; the parent holds it.
template <class T, class... A>
T* NewControl(A&&... args) {
  return MakeRef<T>(std::forward<A>(args)...).Detach();
}

// Nil-safe: the top of the control's parent chain.
TFrameControl* GetRootControl(TFrameControl* c);
// Length of a zero-terminated 8-bit text; nil gives 0.
int32_t AnsiStrLength(const char* text);
inline TRect InitRect(int32_t left, int32_t top, int32_t right, int32_t bottom) { return {left, top, right, bottom}; }

}  // namespace qel
