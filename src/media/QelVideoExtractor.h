// The video frame extractor: decodes the frames of one clip ahead of need on a worker thread of
// its own into a small pool of YUV images, so that the drawing thread takes the frame nearest to
// the time it wants without waiting for the decoder. Decoding is driven by one request register:
// the drawing side names the frame it will want next, the worker decodes that one frame into the
// pool slot farthest from it. While the pool holds a slot that the drawing side has passed, the
// worker goes on with the frames after that one, so that a frame that decodes slowly has more
// than one display frame's time.
//
// Threads: every operation is for the drawing thread; the worker meets it only inside the
// extractor's monitor, to choose a slot and to give it back. Seeking and painting run outside
// the monitor on a slot that is out of the pool, so the drawing thread waits for the decoder only
// in a waiting Request.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/kvMonitors.h"
#include "render3d/kvVideoSource.h"

namespace qel {

// An empty slot, or no pending request.
constexpr int32_t kNoFrame = -2;
// The frame index of a slot whose picture was found invalid: farther from any request than
// every real frame.
constexpr int32_t kInvalidFrame = -2147483647;

// The images a player gives an extractor: the frame shown, the next one and one decoding ahead.
// With two, each frame is decoded in the one display frame between its request and its time.
constexpr int32_t kPlayerVideoImages = 3;

// One entry of the pool. Moved between the pool, the worker and the taker; whoever holds it
// holds the image's reference.
struct TFrameSlot {
  Ref<TYUVImage> Image;
  int32_t Wanted = kNoFrame;      // the frame the taker asked for when it took the slot
  int32_t FrameIndex = kNoFrame;  // the frame whose picture the image holds
};

class TQelVideoExtractor : public TActiveMonitor {
  QEL_CLASS(TQelVideoExtractor, TActiveMonitor)

 public:
  // The extractor keeps the source for its life; with a borrowed source the caller keeps it
  // alive as long. The worker starts at once and waits until it has images and a request.
  static Ref<TQelVideoExtractor> Create(Ref<TFrameSource> source);
  static Ref<TQelVideoExtractor> Create(TFrameSource& source);

  // Asks the worker to end and empties the pool; does not wait for the worker, which keeps its
  // own reference until it has ended.
  void Stop();
  // The image joins the pool (nothing for nil); its content-lost notice comes here. The worker
  // prepares it before it decodes any other frame.
  void AddImage(Ref<TYUVImage> image);
  // Asks for the frame of time t (ms of video time), in place of any decoding ahead of the last
  // take. With wait, returns once the worker has delivered it, the extractor is stopped, or
  // nothing can ever deliver it (no such frame, or no image in the pool or with the worker).
  void Request(double t, bool wait);
  // Takes the pool slot nearest to the frame of t and asks for the frame the next display frame
  // will want (displayRate frames a second; 0 or less: unknown); when the pool has that one and a
  // slot of a frame before t, for the first one after it that is missing, at most the images but
  // two past it. True when the slot holds exactly the frame wanted. An empty pool gives an empty
  // slot (no image) and false. Frames more than half a second from the wanted one (decoded before
  // a jump) are forgotten first: the slot then names no frame, and the wanted frame itself is
  // asked for.
  bool TakeFrame(TFrameSlot& slot, double t, double displayRate);
  // Gives a slot back and clears the caller's copy; nothing for a slot without an image.
  void PutBack(TFrameSlot& slot);
  // The frame of time t: rounded to nearest (halves to even), within 0..FrameCount-1 (-1 for a
  // source of no frames).
  int32_t FrameAt(double t) const;
  // The span of frame i in ms, centred on i x 1000 / FrameRate.
  void FrameTimes(int32_t i, double& start, double& end) const;
  int32_t SlotCount();
  // The frames the pool holds, read at once: the worker takes slots out and puts them back
  // meanwhile, so a count read before an index may no longer hold.
  std::vector<int32_t> SlotFrames();
  int32_t RequestedFrame();
  bool WorkerDone();
  // The notice of an image whose picture is gone: the slots holding it are decoded again.
  void ContentLost(TYUVImage* image);

  const TVideoParams& Params() const { return params_; }

 protected:
  void Dispose() override;

 private:
  explicit TQelVideoExtractor(RefOrBorrow<TFrameSource> source);
  void Start();
  void Worker();
  void AddSlot(TFrameSlot slot);
  TFrameSlot RemoveSlot(int32_t i);
  // The highest slot index holding frame f, or -1.
  int32_t FindSlot(int32_t f) const;
  // The frame to decode ahead of the last take, kNoFrame for none: the first from its next frame
  // on that neither the pool, the taker nor the worker holds; past the next one only while the
  // pool has a slot of a frame before the taken time, whose frame will not be wanted again.
  int32_t AheadFrame() const;

  RefOrBorrow<TFrameSource> source_;
  TVideoParams params_;
  std::vector<TFrameSlot> slots_;
  // Images given and not prepared yet: the worker prepares them before anything else, since a
  // first frame decoded into one would otherwise come so much later than the others.
  std::vector<Ref<TYUVImage>> unprepared_;
  int32_t requested_ = kNoFrame;
  // The images given to the pool.
  int32_t images_ = 0;
  // Of the last take: the frame wanted, the one taken and the one the next display frame wants;
  // kNoFrame before any take.
  int32_t takenWant_ = kNoFrame, takenFrame_ = kNoFrame, takenNext_ = kNoFrame;
  // The frame the worker is decoding, kNoFrame while it waits.
  int32_t decoding_ = kNoFrame;
  // A slot is out with the worker.
  bool workerHolds_ = false;
  bool workerDone_ = false;
  // The worker's own: a clip that fails to decode says so once, not once a frame.
  bool failureLogged_ = false;
};

}  // namespace qel
