/*
 * Keeps a bevel and its first child in step, in both directions. Resized pushes the client area
 * onto the target, while HandleEvent answers the target's own resizes and moves by changing the
 * bevel. SkipResize, ResizingTarget and MoveNesting mark changes made here, so that one side's
 * answer does not set off the other again.
 */
#include "controls/kvStdBevel.h"

namespace qel {

TCreateBevelProc CreateBevelHook = nullptr;

TFrameBevel::TFrameBevel(Ref<TDrawFrame> frame) : TFrameControl(std::move(frame)) {
  // The bevel follows nothing of its parent's size; the subscription is kept as callers expect.
  if (Parent) GetEvents(Parent)->Subscribe(kCtrlEvResized, this);
}

void TFrameBevel::ChildAdded(TFrameControl* child) {
  TFrameControl::ChildAdded(child);
  // Later children are ignored while there is a target; once it is disposed, the next child added
  // takes its place.
  if (Target) return;
  Target = child;
  TEventsWithTags* events = GetEvents(child);
  events->Subscribe(kCtrlEvResized, this);
  events->Subscribe(kCtrlEvDispose, this);
  events->Subscribe(kCtrlEvMoved, this);
}

void TFrameBevel::MoveTargetTo(TPoint p) {
  ++MoveNesting;
  // The destructor lowers the count even if SetPosPt throws; a count left raised would stop
  // FollowTarget for good.
  struct Lower {
    int32_t& n;
    ~Lower() { --n; }
  } lower{MoveNesting};
  Target->SetPosPt(p);
}

void TFrameBevel::Resized() {
  TFrameControl::Resized();
  if (!AutoSize) return;
  if (SkipResize) {
    SkipResize = false;
    return;
  }
  if (!Target) return;
  TRect r;
  GetClientRect(r, {Width, Height});
  MoveTargetTo({r.Left, r.Top});
  const bool saved = ResizingTarget;
  ResizingTarget = true;
  Target->SetSize(r.Right - r.Left, r.Bottom - r.Top);
  ResizingTarget = saved;
}

void TFrameBevel::FitToTarget() {
  if (!Target) return;
  TPoint offset, size;
  SizeForClient({Target->Width, Target->Height}, offset, size);
  SetSizePt(size);
}

void TFrameBevel::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  if (!Target || sender != Target) {
    TFrameControl::HandleEvent(sender, param, data);
    return;
  }
  switch (param) {
    case kCtrlEvDispose:
      Target = nullptr;
      break;
    case kCtrlEvResized:
      if (!ResizingTarget && AutoSize) {
        // Makes Resized return early, so the bevel's new size is not pushed back onto the target
        // that caused it.
        SkipResize = true;
        FitToTarget();
        // A size the bevel already had makes no resize to consume the flag.
        SkipResize = false;
      }
      break;
    case kCtrlEvMoved:
      if (FollowTarget && !SkipResize && MoveNesting == 0) {
        SkipResize = true;
        TRect r;
        GetClientRect(r, {Width, Height});
        const TPoint t = Target->GetPos();
        // With a client offset of {2, 2}, a target moved to {12, 7} puts the bevel at {10, 5} and
        // then returns to {2, 2}.
        SetPos(t.X - r.Left, t.Y - r.Top);
        MoveTargetTo({r.Left, r.Top});
        SkipResize = false;
      }
      break;
    default:
      break;
  }
}

TFrameBevel* CreateDefBevel(Ref<TDrawFrame> frame) { return NewControl<TDefFrameBevel>(std::move(frame)); }

namespace {

TFrameBevel* CreateNamedBevel(Ref<TDrawFrame> frame, UStringView name) {
  TFrameBevel* bevel = CreateDefBevel(std::move(frame));
  if (!name.empty()) TFrameControl::SetName(bevel, name);
  return bevel;
}

}  // namespace

void StdBevelInit() { CreateBevelHook = &CreateNamedBevel; }
void StdBevelDone() { CreateBevelHook = nullptr; }

}  // namespace qel
