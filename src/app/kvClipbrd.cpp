/*
 * Fires the change event once for each new sequence number it sees. SetText and SetBitmap write
 * through the derived class and start the timer, whose OnPoll then has CheckChanged compare the
 * system's number with LastSeq.
 */
#include "app/kvClipbrd.h"

namespace qel {

namespace {

TClipbrd* g_clipbrd = nullptr;

}  // namespace

TClipbrd::TClipbrd() : TEvents(this, 16) {
  PollTimer.Interval = kPollInterval;
  PollTimer.OnTimer = TNotifyMethod::Method<&TClipbrd::OnPoll>(this);
}

void TClipbrd::Dispose() {
  PollTimer.Stop();
  if (g_clipbrd == this) g_clipbrd = nullptr;
  inherited::Dispose();
}

void TClipbrd::SetText(const UString& text) {
  PutText(text);
  ScheduleCheck();
}

bool TClipbrd::SetBitmap(TImage* image) {
  if (!image) return false;
  TBitmap* bitmap = image->GetBitmap();
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return false;
  const int32_t before = LastSeq;
  PutImage(image);
  ScheduleCheck();
  return LastSeq != before;
}

bool TClipbrd::CheckChanged() {
  const int32_t seq = GetSequenceNumber();
  if (seq == LastSeq) return false;
  // Stored before firing, so a handler that checks again finds the numbers equal and does not fire
  // a second time.
  LastSeq = seq;
  Fire(kClipbrdChanged);
  return true;
}

void TClipbrd::ScheduleCheck() {
  CheckPending = true;
  PollTimer.SetEnabled(true);
}

void TClipbrd::OnPoll(TRefObject*) {
  // Stopped first: a handler of the change event may write again and schedule a new look.
  PollTimer.Stop();
  if (std::exchange(CheckPending, false)) CheckChanged();
}

TClipbrd* Clipbrd() { return g_clipbrd; }

void SetClipbrd(Ref<TClipbrd> clipboard) {
  // The new clipboard is in place before the old one is released, whose Dispose then leaves the
  // global alone.
  TClipbrd* old = std::exchange(g_clipbrd, clipboard.Detach());
  if (old) TRefObject::Release(old);
}

}  // namespace qel
