// The platform-neutral clipboard: text and images through abstract operations, and event 1 of
// its own event table whenever the clipboard's content changed. A change is noticed when the
// system says so and, after each write of ours, by one more look 100 ms later, so that a write is
// reported even where no notification comes. One clipboard per process. UI thread only.
#pragma once

#include <cstdint>

#include "app/kvEvents.h"
#include "app/kvTimer2.h"
#include "imaging/kvImage.h"

namespace qel {

// Event id of the clipboard's table: the content changed (no data).
constexpr int32_t kClipbrdChanged = 1;

class TClipbrd : public TEvents {
  QEL_CLASS(TClipbrd, TEvents)
  TClipbrd();

  virtual void GetText(UString& text) = 0;
  virtual void PutText(const UString& text) = 0;
  virtual void PutImage(TImage* image) = 0;
  virtual int32_t GetSequenceNumber() = 0;
  // Whether the clipboard's text begins with text (it may go on beyond it).
  virtual bool TextStartsWith(const UString& text, bool ignoreCase) = 0;
  // Nil when the clipboard holds no picture that can be read.
  virtual Ref<TImage> GetImage() = 0;

  void SetText(const UString& text);
  // False for a nil image or one narrower or lower than 1 pixel, which is not written; otherwise
  // whether the change was registered already while the image was put.
  bool SetBitmap(TImage* image);
  // Fires the change event once per new sequence number; answers whether it fired.
  bool CheckChanged();
  // Looks once more at the next poll.
  void ScheduleCheck();

  // Interval of the look after a write.
  static constexpr int32_t kPollInterval = 100;

  TTimerHandle PollTimer;
  bool CheckPending = false;
  int32_t LastSeq = 0;

 protected:
  void Dispose() override;
  // Call at the end of a derived constructor: LastSeq then starts one below the current number,
  // so that the first check reports a change.
  void StartSequence() { LastSeq = GetSequenceNumber() - 1; }

 private:
  void OnPoll(TRefObject* sender);
};

// The process clipboard, nil before the clipboard unit has started or after it ended.
TClipbrd* Clipbrd();
// Replaces the process clipboard, releasing the previous one.
void SetClipbrd(Ref<TClipbrd> clipboard);

}  // namespace qel
