// The slide loader: a worker that keeps the slide producer's render size in step with the window
// and lets the slide cache build the slides due around the show time, and hands every change of
// the prepared set to the engine on the UI thread as a snapshot, a TSlidesCache.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "app/kvAppPostman.h"
#include "player/kvQelDrawController.h"
#include "slides/kvQelSource.h"
#include "slides/kvSlideProducer.h"

namespace qel {

class TQelSlideLoader;

// A snapshot of prepared slide items in slide order, at most three; the engine's own set of the
// slides it draws from is one too (without an owner). UI thread, except while the loader's worker
// fills a new snapshot.
class TSlidesCache : public TRefObject {
  QEL_CLASS(TSlidesCache, TRefObject)

 public:
  static constexpr int32_t kCapacity = 3;

  explicit TSlidesCache(TQelSlideLoader* owner = nullptr) : Owner(owner) {}

  // Shares the first min(count, highIndex + 1) items that are not nil, in place of the current
  // ones; more than three in all is an assertion failure.
  void AddSlides(const Ref<TDrawContainer>* items, int32_t highIndex, int32_t count);
  // Shares the other's items in place of the current ones.
  void CopyFrom(const TSlidesCache& other);
  // Moves the other's items here in place of the current ones; the other is left empty.
  void TakeFrom(TSlidesCache& other);
  // Lets go of every item and empties the list.
  void ReleaseAll();
  void Clear() { ReleaseAll(); }

  // Nil-safe: 0 items, no item, no cover for a nil list.
  static int32_t GetCount(const TSlidesCache* list) { return list ? list->Count : 0; }
  static TDrawContainer* GetItem(const TSlidesCache* list, int32_t index);
  // Some item shows its slide fully at t, or at least two are visible at t (a transition with
  // both of its slides).
  static bool CoversTime(const TSlidesCache* list, double t);

  int32_t Count = 0;
  Ref<TDrawContainer> Items[kCapacity];
  TQelSlideLoader* Owner;  // not referenced
  // The next older snapshot while they wait in the loader's queue.
  Ref<TSlidesCache> Next;

 protected:
  void Dispose() override;
};

// Called on the loader's worker for every slide item it produces.
using TSlidePreparedEvent = std::function<void(TSlideCache* cache, TDrawContainer* item)>;
// Called on the UI thread with each snapshot, oldest first; the snapshot is released afterwards,
// so the handler moves the items it keeps (TSlidesCache::TakeFrom).
using TSlidesChangedEvent = std::function<void(TSlidesCache* set)>;

class TQelSlideLoader : public TAppPostMonitor {
  QEL_CLASS(TQelSlideLoader, TAppPostMonitor)

 public:
  // Starts the worker. The source, the draw controller and onSlidesChanged must be given
  // (assertions otherwise). A source handed over as a Ref is released with the loader. keepCount
  // is the slide cache's window, kept within 1 to 3.
  TQelSlideLoader(RefOrBorrow<TQelSource> source, TQelDrawController* drawController,
                  TQelSlideHost::TEffectResourceMethod producerHook, TSlidePreparedEvent onSlidePrepared,
                  TSlidesChangedEvent onSlidesChanged, double startTime, int32_t keepCount);

  // The producer's view follows the draw controller's view rectangle, at least 10 x 10 pixels,
  // and the cover switch. The worker calls it every cycle.
  void UpdateRenderSize();
  // Asks the worker to stop and closes the post box: no snapshot is delivered afterwards.
  void Stop() { Terminate(); }

  // The show time the slides are chosen for; the UI thread writes it every frame, the worker
  // reads it, without a lock.
  double GetShowTime() const { return ShowClock->GetValue(); }
  void SetShowTime(double t) { ShowClock->Value = t; }
  // The cover switch of the command line; any thread, taken up by the worker's next cycle.
  void SetCoverMode(bool cover) { CoverMode.store(cover); }
  TQelSlideHost* SlideHost() const { return Producer->Host.get(); }
  // Snapshots waiting for the UI thread.
  int32_t PendingCount();

  RefOrBorrow<TQelSource> Source;
  // Held, so that a worker that outlives its engine never reads a freed controller.
  Ref<TQelDrawController> DrawController;
  TIniFile* Description;  // the source's
  Ref<TSlideCache> SlideCache;
  TSlideProducer* Producer;  // the slide cache's
  int32_t KeepCount = 1;
  TSlidesChangedEvent OnSlidesChanged;
  int32_t InstanceNumber;
  std::atomic<bool> CoverMode{false};
  // The producer's CurrentTiming: every slide item reads the show time from it.
  Ref<TTiming> ShowClock;

 protected:
  void Execute() override;
  void HandleMessage(uint32_t code, Ref<TRefObject>& data) override;
  void Dispose() override;

 private:
  // Worker: a new snapshot of the cache's items goes into the queue.
  void OnSetChanged(Ref<TDrawContainer>* items, int32_t count);

  TSlidePreparedEvent OnSlidePrepared;
  // Newest first, chained through Next; inside the monitor.
  Ref<TSlidesCache> PendingSets;
  // The text of the last failure logged by the worker, so that one that repeats every cycle is
  // logged once. Worker only.
  UString LastError;
};

}  // namespace qel
