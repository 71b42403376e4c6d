// The retained scene of a drawn form: a tree of frames (position, visibility, optional clip) that
// carry handlers, owned by a frame device. Changes only mark frames; an update pass walks the
// marked path, recomputes origins, shared clips and paint bounds, and reports old and new areas
// to the device. Painting walks the tree once over a surface restricted to the dirty area. The
// device routes mouse records into the tree with capture and hover tracking and keeps the
// handlers that wait for a deferred update. Routing holds references to the frames and handlers
// it calls, so that a handler may release any of them, itself included. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/kvDrawers.h"
#include "app/kvEvents.h"
#include "app/kvForms.h"
#include "text/kvImageTextElement.h"

namespace qel {

class TDrawFrame;
class TFrameDevice;

constexpr TRect kZeroRect{0, 0, 0, 0};

// ---- rectangle routines ---------------------------------------------------------------------

bool IsRectEmpty(const TRect& r);
// a := a ∩ b; an empty result becomes kInvertedEmptyRect and answers false.
bool IntersectRectInPlace(TRect& a, const TRect& b);
inline TRect OffsetRect(const TRect& r, TPoint p) { return OffsetRect(r, p.X, p.Y); }
inline TRect EmptyRect() { return kZeroRect; }
// Button 1 reads bit 4, 4 bit 5, 5 bit 6; other codes count as held.
bool IsButtonDown(int32_t button, uint8_t state);

// A clip rectangle in device coordinates shared by a frame and the descendants that see it, so
// that comparing clips is mostly a pointer test. Counted by its holders; the last one frees it.
struct TClipRef {
  explicit TClipRef(const TRect& r) : Rect(r) {}
  int32_t Count = 0;
  TRect Rect;
};
bool ClipRefHasRect(const TClipRef* ref, const TRect& rect);

// ---- records handed to handlers -------------------------------------------------------------

// Kinds: 0 move, 1 button down, 2 button up, 3 double click, 4 wheel. Buttons: 0, 1 left, 4 right,
// 5 middle. State is the shift state of the key input.
class TMouseData : public TRefObject {
  QEL_CLASS(TMouseData, TRefObject)
  uint8_t Kind = 0;
  uint8_t State = 0;
  int32_t Button = 0;
  TWheelDelta Wheel{};
  // In the coordinates of the frame being asked or served.
  TPoint Pos{0, 0};
  TPoint ScreenPos{0, 0};
  int32_t Hit = 0;
  bool Captured = false;
  int32_t CaptureButton = 0;
  int32_t CaptureHit = 0;
  // The handlers' answer: the cursor to show.
  int32_t Result = 0;
};

class TMouseEx : public TMouseData {
  QEL_CLASS(TMouseEx, TMouseData)
};

// Kinds: 0 key up, 1 key down (Code a virtual key), 2 character (Code the character).
class TKeyboardData : public TRefObject {
  QEL_CLASS(TKeyboardData, TRefObject)
  uint16_t Code = 0;
  uint8_t State = 0;
  uint8_t Kind = 0;
  bool Handled = false;
};

// ---- handlers -------------------------------------------------------------------------------

class TFrameHandler : public TEventHandler {
  QEL_CLASS(TFrameHandler, TEventHandler)
  virtual void StyleChanged() {}
  // Around a change of the frame's position.
  virtual void BeforeMove() {}
  virtual void Moved() {}
  virtual void ShowingChanged(bool /*showing*/) {}
  // Unites the rectangle with what the handler paints, in frame coordinates.
  virtual void GetPaintBounds(TRect& /*rect*/) {}
  virtual void Paint(TDrawSurfaceEx* /*surface*/) {}
  // Non-zero claims the record (the code travels as its Hit).
  virtual int32_t MouseHitTest(TMouseData& /*mouse*/) { return 0; }
  virtual void MouseEvent(TMouseData& /*mouse*/) {}
  virtual void MouseLeave() {}
  virtual void UpdatePass() {}

  // Attaches to a frame that has no handler and hands back the frame it held before (now
  // detached, its shown area invalidated); the new frame is invalidated. A pending update moves
  // along when the device changes.
  Ref<TDrawFrame> SetFrame(Ref<TDrawFrame> frame);
  // Asks for UpdatePass at the end of the current dispatch; false without a frame or device.
  bool ScheduleUpdate();
  void Invalidate();
  TDrawFrame* Frame() const { return frame_.get(); }
  TFrameHandler* GetSelf() { return this; }

  // Position + 1 in the device's pending list, 0 when not pending.
  int32_t PendingIndex = 0;

 protected:
  void Dispose() override;
  // Leaves the device's pending list and mouse target, then lets go of the frame.
  void DetachFrame();

 private:
  friend class TDrawFrame;
  Ref<TDrawFrame> frame_;
};

// ---- frames ---------------------------------------------------------------------------------

class TDrawFrame : public TRefObject {
  QEL_CLASS(TDrawFrame, TRefObject)
  enum : uint8_t {
    kDirtyPath = 1, kInvalid = 2, kMoved = 4, kVisible = 8, kClipping = 16, kShowing = 32, kClipped = 64,
  };

  // For 0 <= index <= ChildCount: a visible child on the same device; the caller owns the one
  // reference. Nil for a bad index.
  Ref<TDrawFrame> InsertChildAt(int32_t index);
  Ref<TDrawFrame> InsertChildAfter(TDrawFrame* f);
  Ref<TDrawFrame> InsertChildBefore(TDrawFrame* f);
  Ref<TDrawFrame> AddChild() { return InsertChildAt(ChildCount()); }
  // The child leaves the array (the caller's reference is untouched); nil for a bad index.
  TDrawFrame* RemoveChildAt(int32_t index);
  TDrawFrame* Child(int32_t index) const {
    return index >= 0 && index < ChildCount() ? Children[size_t(index)] : nullptr;
  }
  int32_t ChildCount() const { return int32_t(Children.size()); }

  void SetPosition(int32_t x, int32_t y);
  void SetVisible(bool v);
  bool IsVisible() const { return Flags & kVisible; }
  bool IsClipping() const { return Flags & kClipping; }
  void SetClip(const TRect& rect, bool on);
  void SetClipping(bool on);
  void SetClipRect(const TRect& rect);
  // Repaint the whole frame and recompute its paint bounds at the next pass.
  void Invalidate();
  void MarkDirty();
  TPoint ScreenOrigin() const;
  TPoint PointToScreen(TPoint p) const;
  int32_t UpdateMouse();
  Ref<TImageTextElement> CreateTextElement(const UString& text, int32_t start, int32_t count,
                                           const TFontParams& font, uint8_t flags);
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font);

  // Holds the new clip and lets go of the old one.
  void SetClipRef(TClipRef* ref);
  void InvalidateShown();
  void UpdateShowing();
  void Hide();
  void ClearShowing();
  // Pos moves into this frame's coordinates; the answer of the claiming handler, 0 for none.
  int32_t HitTestTree(TMouseData& mouse, TDrawFrame*& target);
  void PaintFrame(TDrawSurfaceEx* surface);
  void PaintContent(TDrawSurfaceEx* surface);

  static bool IsVisible(const TDrawFrame* f) { return f && f->IsVisible(); }
  static bool IsClipping(const TDrawFrame* f) { return f && f->IsClipping(); }

  TFrameDevice* Device = nullptr;
  TDrawFrame* Parent = nullptr;
  int32_t fIndex = -1;
  // Not owned: each frame is held by whoever made it and leaves its parent when it goes. Later
  // entries lie on top.
  std::vector<TDrawFrame*> Children;
  TFrameHandler* Handler = nullptr;
  uint8_t Flags = kVisible;
  int32_t X = 0, Y = 0;
  TRect ClipRect = kZeroRect;
  TPoint LastOrigin{0, 0};
  TClipRef* ClipRef = nullptr;
  TRect PaintBounds = kZeroRect;

 protected:
  void Dispose() override;

 private:
  friend class TFrameDevice;
  friend class TFrameHandler;
  // Children that outlive this frame lose their parent and device links.
  void ClearChildren();
  void Detach();
};

// ---- the device -----------------------------------------------------------------------------

class TFrameDevice : public TRefObject {
  QEL_CLASS(TFrameDevice, TRefObject)
  TFrameDevice(float dpiX, float dpiY);

  // Turns the driver of deferred updates on or off.
  virtual void RequestUpdatePass(bool on) = 0;
  virtual int32_t UpdateMouse(TDrawFrame* root);
  virtual TPoint GetScreenOrigin() = 0;
  // Device coordinates; the zero rectangle only asks for an update pass.
  virtual void InvalidateRect(const TRect& rect) = 0;
  virtual Ref<TImageTextElement> CreateTextElement(const UString& text, int32_t start, int32_t count,
                                                   const TFontParams& font, uint8_t flags) = 0;
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) = 0;

  // A new visible root frame on this device (which asks for the first pass).
  Ref<TDrawFrame> CreateRootFrame();
  bool Schedule(TFrameHandler* handler);
  bool Unschedule(TFrameHandler* handler);
  void ProcessPendingUpdates();
  int32_t DispatchMouse(TDrawFrame* root, TPoint pos, TPoint screen, uint8_t state, uint8_t kind, int32_t button,
                        bool hitTesting);
  // The last target gets MouseLeave and the target becomes nil.
  void MouseGone(TDrawFrame* root, TPoint pos, TPoint screen);
  // The claim made by a control during the dispatch reaches the caller's delta.
  bool DispatchWheel(TDrawFrame* root, uint8_t modifiers, TWheelDelta& delta);
  bool SetModifierBit(uint8_t bit, bool on);
  void UpdateTree(TDrawFrame* root, TPoint origin, const TRect& clip);
  void PaintTree(TDrawSurfaceEx* surface, TDrawFrame* root, TPoint origin, const TRect& clip);

  TMouseEx& Mouse() const { return *mouse_; }
  int32_t PendingCount() const { return int32_t(Pending.size()); }

  TPoint LastMousePos{0, 0};
  bool HitTesting = false;
  TDrawFrame* MouseTarget = nullptr;
  float DpiX, DpiY;
  bool UpdatePending = false;
  std::vector<TFrameHandler*> Pending;
  std::vector<TFrameHandler*> Spare;
  int32_t DefaultResult = 0;

 protected:
  void Dispose() override;

 private:
  Ref<TMouseEx> mouse_;
};


}  // namespace qel
