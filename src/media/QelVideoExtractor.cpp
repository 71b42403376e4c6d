#include "media/QelVideoExtractor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "QelVideoExtractor";

// A clip that names no usable rate still steps in frames of some length: every time would
// otherwise be frame 0 and every frame's span infinite.
constexpr double kFallbackFrameRate = 25;

// A pool frame farther than this from the wanted one was decoded for another time: half a second
// of the clip, and never fewer frames than a decoder that keeps up may lag by.
constexpr double kStaleSeconds = 0.5;
constexpr int64_t kMinStaleFrames = 4;

// An image that leaves a stopped extractor may outlive it: its notice must not reach it.
void Forget(TFrameSlot& slot) {
  if (slot.Image) slot.Image->OnContentLost = {};
}

// Exact: the difference to the invalid mark does not fit 32 bits.
int64_t Distance(int32_t a, int32_t b) { return std::llabs(int64_t(a) - int64_t(b)); }

struct Inside {
  explicit Inside(TMonitor& m) : Monitor(m) { Monitor.Enter(); }
  ~Inside() { Monitor.Leave(); }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
  TMonitor& Monitor;
};
}  // namespace

TQelVideoExtractor::TQelVideoExtractor(RefOrBorrow<TFrameSource> source) : source_(std::move(source)) {
  if (!source_) AssertFailed(std::string_view(), kUnitName, __LINE__);
  params_ = source_->Params;
  if (!(params_.FrameRate > 0) || !std::isfinite(params_.FrameRate)) params_.FrameRate = kFallbackFrameRate;
}

Ref<TQelVideoExtractor> TQelVideoExtractor::Create(Ref<TFrameSource> source) {
  Ref<TQelVideoExtractor> e = Ref<TQelVideoExtractor>::Adopt(new TQelVideoExtractor(std::move(source)));
  e->Start();
  return e;
}

Ref<TQelVideoExtractor> TQelVideoExtractor::Create(TFrameSource& source) {
  Ref<TQelVideoExtractor> e = Ref<TQelVideoExtractor>::Adopt(new TQelVideoExtractor(&source));
  e->Start();
  return e;
}

void TQelVideoExtractor::Start() {
  if (!Run([this] { Worker(); }, false)) {
    // Without a worker nothing is ever decoded: waiting requests must not wait for one.
    Inside in(*this);
    workerDone_ = true;
    return;
  }
  // Decoding ahead yields to drawing until the first frame is out.
  if (TActiveThread* t = Thread()) t->SetPriority(t->GetPriority() - 1);
}

void TQelVideoExtractor::Dispose() {
  source_.reset();
  slots_.clear();
  unprepared_.clear();
  inherited::Dispose();
}

void TQelVideoExtractor::Stop() {
  std::vector<TFrameSlot> gone;
  std::vector<Ref<TYUVImage>> unprepared;
  {
    Inside in(*this);
    Terminate();
    gone.swap(slots_);
    unprepared.swap(unprepared_);
    for (TFrameSlot& g : gone) Forget(g);
  }
  // The images go outside the monitor: a device image may wait for a plane lock to end.
  gone.clear();
  unprepared.clear();
}

// ---- the pool --------------------------------------------------------------------------------------

void TQelVideoExtractor::AddSlot(TFrameSlot slot) {
  if (slots_.size() == slots_.capacity()) slots_.reserve(slots_.empty() ? 4 : slots_.capacity() * 2);
  slots_.push_back(std::move(slot));
}

TFrameSlot TQelVideoExtractor::RemoveSlot(int32_t i) {
  if (i < 0 || i >= int32_t(slots_.size())) return {};
  TFrameSlot slot = std::move(slots_[size_t(i)]);
  slots_.erase(slots_.begin() + i);
  return slot;
}

int32_t TQelVideoExtractor::FindSlot(int32_t f) const {
  for (int32_t i = int32_t(slots_.size()) - 1; i >= 0; --i)
    if (slots_[size_t(i)].FrameIndex == f) return i;
  return -1;
}

int32_t TQelVideoExtractor::AheadFrame() const {
  if (takenNext_ < 0) return kNoFrame;
  auto had = [&](int64_t f) { return f == takenFrame_ || f == decoding_ || FindSlot(int32_t(f)) >= 0; };
  if (!had(takenNext_)) return takenNext_;
  // Only a frame the display has passed makes room: the frames from the taken one on are each
  // still wanted, were one of them painted over the clip would show a frame of another time.
  bool spare = false;
  for (const TFrameSlot& s : slots_) spare = spare || s.FrameIndex < takenWant_;
  if (!spare) return kNoFrame;
  const int64_t last =
      std::min<int64_t>(int64_t(takenNext_) + std::max(images_ - 2, 0), int64_t(params_.FrameCount) - 1);
  for (int64_t f = int64_t(takenNext_) + 1; f <= last; ++f)
    if (!had(f)) return int32_t(f);
  return kNoFrame;
}

void TQelVideoExtractor::AddImage(Ref<TYUVImage> image) {
  if (!image) return;
  {
    Inside in(*this);
    ++images_;
    if (!StopRequested()) unprepared_.push_back(image);
  }
  image->OnContentLost = TEventMethod<void(TYUVImage*)>::Method<&TQelVideoExtractor::ContentLost>(this);
  TFrameSlot slot{std::move(image), kNoFrame, kNoFrame};
  PutBack(slot);
}

void TQelVideoExtractor::PutBack(TFrameSlot& slot) {
  if (!slot.Image) return;
  Inside in(*this);
  // After Stop the pool stays empty: the image goes with the caller's copy.
  if (StopRequested()) {
    TFrameSlot gone = std::move(slot);
    slot = {};
    Forget(gone);
    return;
  }
  AddSlot(std::move(slot));
  slot = {};
}

int32_t TQelVideoExtractor::SlotCount() {
  Inside in(*this);
  return int32_t(slots_.size());
}

std::vector<int32_t> TQelVideoExtractor::SlotFrames() {
  Inside in(*this);
  std::vector<int32_t> frames;
  frames.reserve(slots_.size());
  for (const TFrameSlot& s : slots_) frames.push_back(s.FrameIndex);
  return frames;
}

int32_t TQelVideoExtractor::RequestedFrame() {
  Inside in(*this);
  return requested_;
}

bool TQelVideoExtractor::WorkerDone() {
  Inside in(*this);
  return workerDone_;
}

// ---- times and frames -----------------------------------------------------------------------------

int32_t TQelVideoExtractor::FrameAt(double t) const {
  const double n = std::nearbyint(t * params_.FrameRate * 0.001);
  if (!(n >= 0)) return params_.FrameCount > 0 ? 0 : -1;
  if (n >= params_.FrameCount) return params_.FrameCount - 1;
  return int32_t(n);
}

void TQelVideoExtractor::FrameTimes(int32_t i, double& start, double& end) const {
  start = double(float((float(i) - 0.5f) * 1000.0f)) / params_.FrameRate;
  end = double(float((float(i) + 0.5f) * 1000.0f)) / params_.FrameRate;
}

// ---- the drawing side -------------------------------------------------------------------------------

void TQelVideoExtractor::Request(double t, bool wait) {
  Inside in(*this);
  for (TFrameSlot& s : slots_)
    if (s.Image && s.Image->Invalid.load()) s.FrameIndex = kInvalidFrame;
  const int32_t want = FrameAt(t);
  // A frame asked for by name sets aside what the last take planned: decoding on after it could
  // paint over the very frame asked for, far from the take.
  takenNext_ = kNoFrame;
  // No such frame: nothing would ever deliver it.
  if (want < 0) return;
  if (FindSlot(want) < 0) requested_ = want;
  if (!wait) return;
  // Only an image in the pool or with the worker can ever hold the frame.
  while (!StopRequested() && !workerDone_ && requested_ == want && (!slots_.empty() || workerHolds_)) Wait();
}

bool TQelVideoExtractor::TakeFrame(TFrameSlot& slot, double t, double displayRate) {
  Inside in(*this);
  const int32_t want = FrameAt(t);
  // After a jump the pool still holds what was decoded for the old time, and the worker may yet
  // bring one more: those frames are forgotten, so that the taker waits for the wanted frame
  // rather than showing one of another time. A decoder that merely lags keeps its frames.
  const int64_t near = std::max<int64_t>(kMinStaleFrames, int64_t(std::ceil(params_.FrameRate * kStaleSeconds)));
  bool dropped = false;
  for (TFrameSlot& s : slots_)
    if (s.FrameIndex >= 0 && Distance(want, s.FrameIndex) > near) {
      s.FrameIndex = kInvalidFrame;
      dropped = true;
    }
  int32_t chosen = -1;
  int64_t best = 0;
  for (int32_t i = 0; i < int32_t(slots_.size()); ++i) {
    const int32_t f = slots_[size_t(i)].FrameIndex;
    const int64_t d = Distance(want, f);
    // Among equally near frames the last one not after the wanted one wins.
    if (chosen < 0 || d < best || (d == best && int64_t(f) == int64_t(want) - best)) {
      chosen = i;
      best = d;
    }
  }
  if (chosen < 0) {
    slot = {};
    return false;
  }
  const bool exact = best == 0;
  slot = RemoveSlot(chosen);
  slot.Wanted = want;
  int32_t next = want + 1;
  if (displayRate > 0) {
    next = FrameAt(t + 1000 / displayRate);
    if (next == want) next = want + 1;
  }
  takenWant_ = want;
  takenFrame_ = slot.FrameIndex;
  takenNext_ = next;
  if (dropped && slot.FrameIndex < 0 && FindSlot(want) < 0)
    requested_ = want;
  else if (const int32_t ahead = AheadFrame(); ahead != kNoFrame)
    requested_ = ahead;
  return exact;
}

void TQelVideoExtractor::ContentLost(TYUVImage* image) {
  if (!image) AssertFailed(std::string_view(), kUnitName, __LINE__);
  Inside in(*this);
  for (TFrameSlot& s : slots_)
    if (s.Image.get() == image) {
      requested_ = s.FrameIndex;
      s.FrameIndex = kNoFrame;
    }
}

// ---- the worker ------------------------------------------------------------------------------------

void TQelVideoExtractor::Worker() {
  Ref<TFrameSource> source = Ref<TFrameSource>::Share(source_.get());
  bool raised = false;
  for (;;) {
    int32_t req = kNoFrame;
    Ref<TYUVImage> unprepared;
    {
      Inside in(*this);
      while (!StopRequested() && unprepared_.empty() && (requested_ < 0 || slots_.empty())) Wait();
      Sleep(0);
      if (!unprepared_.empty()) {
        unprepared = std::move(unprepared_.back());
        unprepared_.pop_back();
      } else {
        req = requested_;
        decoding_ = req;
      }
    }
    if (StopRequested()) break;
    if (unprepared) {
      try {
        unprepared->Prepare();
      } catch (const std::exception&) {
        // Unprepared, the image is made ready by its first frame instead.
      }
      // Outside the monitor, as every image the worker lets go of.
      unprepared.reset();
      continue;
    }
    bool ok = false;
    try {
      ok = source->SeekToFrame(req);
    } catch (const std::exception&) {
      ok = false;
    }
    if (StopRequested()) break;
    TFrameSlot slot;
    {
      Inside in(*this);
      decoding_ = kNoFrame;
      if (FindSlot(req) >= 0) {
        if (requested_ == req) requested_ = AheadFrame();
        continue;
      }
      if (slots_.empty()) continue;  // emptied by Stop meanwhile
      decoding_ = req;
      int32_t chosen = 0;
      int64_t worst = Distance(req, slots_[0].FrameIndex);
      for (int32_t i = 1; i < int32_t(slots_.size()); ++i) {
        const int32_t f = slots_[size_t(i)].FrameIndex;
        const int64_t d = Distance(req, f);
        // Among equally far frames the last one after the requested one goes.
        if (d > worst || (d == worst && int64_t(f) == int64_t(req) + worst)) {
          chosen = i;
          worst = d;
        }
      }
      slot = RemoveSlot(chosen);
      workerHolds_ = true;
    }
    bool painted = false;
    try {
      painted = ok && source->RenderToYUV(*slot.Image);
    } catch (const std::exception&) {
      painted = false;
    }
    // A picture that failed names no frame: were it stamped as the request, the frame would
    // never be asked for again and the clip would stand still on whatever the image held.
    if (painted) {
      slot.FrameIndex = req;
      slot.Image->Invalid = false;
    } else {
      slot.FrameIndex = kInvalidFrame;
      if (!failureLogged_) {
        failureLogged_ = true;
        GetLog()->WriteLine(u"Video: frame " + IntToText(req) + u" could not be decoded; the clip shows the nearest frame it has");
      }
    }
    if (!raised) {
      raised = true;
      if (TActiveThread* t = Thread()) t->SetPriority(t->GetPriority() + 1);
    }
    {
      Inside in(*this);
      workerHolds_ = false;
      decoding_ = kNoFrame;
      if (!StopRequested())
        AddSlot(std::move(slot));
      else
        Forget(slot);
      // Nothing newer asked for: on with the frames after the taken one while there is room. A
      // frame that failed ends it, or the worker would try it again and again.
      if (requested_ == req) requested_ = painted ? AheadFrame() : kNoFrame;
    }
    // After Stop the image is let go here, outside the monitor.
    slot = {};
    if (StopRequested()) break;
  }
  {
    Inside in(*this);
    workerDone_ = true;
    workerHolds_ = false;
    decoding_ = kNoFrame;
  }
  source.reset();
}

}  // namespace qel
