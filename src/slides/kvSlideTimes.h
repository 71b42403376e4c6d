// The show clock's table: one time record per slide, built when the show source is made from the
// "Times" section and the effect catalogue, and the queries the engine, the slide producer and the
// music code ask of it. Times are ms from the start of the first slide; slide indexes past the end
// are later passes of a repeating show, -1 is the moment before the show.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"

namespace qel {

class TQelSource;

struct TSlideTime {
  // The transition into the slide begins (the previous slide's synchronisation point).
  double Start = 0;
  // The slide's own synchronisation point: the transition to the next slide begins.
  double Finish = 0;
  // The transition into the slide, never longer than the slide.
  double EffectIn = 0;
  // The transition into the next slide, unclamped.
  double EffectOut = 0;
  UString SlideId;
};

// The end action of a slide's "Pers_EndAction".
enum class TEndAction : int32_t { None = -1, Timer = 0, Pause = 1, Loop = 2 };

// The show time from which a show was opened, shared by every slide container.
class TTiming : public TRefObject {
  QEL_CLASS(TTiming, TRefObject)

 public:
  virtual double GetValue() const { return Value.load(std::memory_order_relaxed); }
  // Written by the UI thread every frame and read by the slide loader without a lock.
  std::atomic<double> Value{0};
};

// Fills the source's SlideTimes and TotalLength; a synchronisation point before the previous
// one raises EQelSourceError ("Incorrect time ...").
void BuildSlideTimes(TQelSource& source);
// The record of slide index (copied without the id) and its pass: 0 within the first pass,
// index div SlideCount past it, with one TotalLength per pass added; -1 for indexes below 0.
int32_t GetSlideTime(const TQelSource& source, int32_t index, TSlideTime& record);
// The first index, counting up from -1, whose Start <= t <= Finish: a time on a synchronisation
// point belongs to the earlier slide. Costs the same for any pass; times before the show's
// earliest record answer -1.
int32_t SlideAtTime(const TQelSource& source, double t);
// The last slide index a show ever plays: its last slide when it stops or closes at its end,
// INT32_MAX for a repeating show (or one without slides), whose passes go on.
int32_t LastPlayedIndex(const TQelSource& source);
double GetLoopLength(const TSlideTime& record);
// True for "pause" and "loop"; loopLength is 0 unless the action is a loop. A slide without an
// action of its own pauses in a manual show ("opt_manualshow").
bool GetEndAction(const TQelSource& source, int32_t index, double& loopLength, TEndAction& action);
// The slide's program to run ("Pers_RunApp" "1" and "RunAppFN"); true when it names one.
bool GetRunAppFile(const TQelSource& source, int32_t index, UString& fileName);
inline void AddTime(double& x, double d) { x += d; }

}  // namespace qel
