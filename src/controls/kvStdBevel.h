// A frame control that wraps its first child (the target): with AutoSize it takes the target's
// size through its geometry operations and keeps the target in its client area; with
// FollowTarget a move of the target moves the bevel instead. The default bevel has no border.
// UI thread only.
#pragma once

#include <cstdint>

#include "app/kvFrameControls.h"

namespace qel {

class TFrameBevel : public TFrameControl {
  QEL_CLASS(TFrameBevel, TFrameControl)
  explicit TFrameBevel(Ref<TDrawFrame> frame);

  virtual uint8_t GetBevelStyle() = 0;
  virtual void SetBevelStyle(uint8_t style) = 0;
  // The client area inside a bevel of that size.
  virtual void GetClientRect(TRect& rect, TPoint size) = 0;
  // The bevel size (and the client's offset in it) around a client of that size.
  virtual void SizeForClient(TPoint clientSize, TPoint& offset, TPoint& size) = 0;
  virtual void SetOptionA(uint8_t value) { OptionA = value; }
  virtual void SetOptionB(uint8_t value) { OptionB = value; }
  virtual void GetFrameRect(TRect& rect) = 0;

  // Gives the bevel the size around its target's.
  void FitToTarget();

  void ChildAdded(TFrameControl* child) override;
  void Resized() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  bool HitTest(int32_t x, int32_t y) override { return !MouseTransparent && TFrameControl::HitTest(x, y); }

  TFrameControl* Target = nullptr;  // a child: no own reference, cleared when it is disposed
  bool AutoSize = false;
  bool FollowTarget = false;
  int32_t MoveNesting = 0;
  bool MouseTransparent = true;
  bool SkipResize = false;
  uint8_t OptionA = 0, OptionB = 0;  // kept for callers; the bevel itself reads neither
  bool ResizingTarget = false;

 private:
  void MoveTargetTo(TPoint p);
};

class TDefFrameBevel : public TFrameBevel {
  QEL_CLASS(TDefFrameBevel, TFrameBevel)
  using TFrameBevel::TFrameBevel;

  uint8_t GetBevelStyle() override { return BevelStyle; }
  void SetBevelStyle(uint8_t style) override { BevelStyle = style; }
  void GetClientRect(TRect& rect, TPoint size) override { rect = {0, 0, size.X, size.Y}; }
  void SizeForClient(TPoint clientSize, TPoint& offset, TPoint& size) override {
    offset = {0, 0};
    size = clientSize;
  }
  void GetFrameRect(TRect& rect) override { rect = {0, 0, Width, Height}; }

  uint8_t BevelStyle = 0;
};

TFrameBevel* CreateDefBevel(Ref<TDrawFrame> frame);

// The bevel factory; nil until the unit starts.
using TCreateBevelProc = TFrameBevel* (*)(Ref<TDrawFrame> frame, UStringView name);
extern TCreateBevelProc CreateBevelHook;

void StdBevelInit();
void StdBevelDone();

}  // namespace qel
