/*
 * Builds the slides around the show clock on a worker thread and passes snapshots of the current
 * set to the engine's callback. Execute updates the slide cache in a loop; when the cache's list
 * changes, OnSetChanged copies it into a TSlidesCache and pushes that onto PendingSets. A posted
 * message then makes HandleMessage take the whole queue and deliver it oldest first. PendingSets
 * is shared between the two sides, so it is touched under the loader's lock.
 */
#include "player/kvQelSlideLoader2.h"

#include <algorithm>
#include <optional>

#include "foundation/SysLock.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "imaging/zuLoadCallBack.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvQelSlideLoader2";

constexpr uint32_t kSetsChanged = 1;
constexpr int32_t kMinRenderSide = 10;
// The pause between two rounds of the worker, and so roughly how long a moved clock or a resized
// view can wait to be noticed.
constexpr uint32_t kCycleMs = 10;

std::atomic<int32_t> g_loaderCount{0};
}  // namespace

// ---- snapshots ----------------------------------------------------------------------------------

void TSlidesCache::Dispose() {
  // Unlinked one by one: a long queue must not release itself recursively.
  while (Ref<TSlidesCache> next = std::move(Next)) Next = std::move(next->Next);
  ReleaseAll();
  inherited::Dispose();
}

// The number taken is limited by both arguments: highIndex 2 with count 5 gives 3. Null entries
// are skipped and the rest close up, so the first Count items are never null, which CoversTime
// relies on.
void TSlidesCache::AddSlides(const Ref<TDrawContainer>* items, int32_t highIndex, int32_t count) {
  const int32_t n = std::max(0, std::min(count, highIndex + 1));
  QEL_ASSERT(Count + n <= kCapacity, "TSlidesCache.AddSlides: more than 3 slides");
  ReleaseAll();
  for (int32_t i = 0; i < n; i++)
    if (items[i]) Items[Count++] = items[i];
}

void TSlidesCache::CopyFrom(const TSlidesCache& other) {
  // Releasing first would empty the very list about to be copied.
  if (&other == this) return;
  ReleaseAll();
  for (int32_t i = 0; i < std::min(other.Count, kCapacity); i++) Items[Count++] = other.Items[i];
}

void TSlidesCache::TakeFrom(TSlidesCache& other) {
  if (&other == this) return;
  ReleaseAll();
  for (int32_t i = 0; i < std::min(other.Count, kCapacity); i++) Items[Count++] = std::move(other.Items[i]);
  // The moved references are already empty; this also sets the other list's Count to 0, so it does
  // not claim items it has lost.
  other.ReleaseAll();
}

void TSlidesCache::ReleaseAll() {
  for (Ref<TDrawContainer>& item : Items) item.reset();
  Count = 0;
}

TDrawContainer* TSlidesCache::GetItem(const TSlidesCache* list, int32_t index) {
  if (!list || index < 0 || index >= list->Count) return nullptr;
  return list->Items[index].get();
}

// A time is covered when one slide is past its entry effect and not yet finished, or when two
// slides overlap in their effects. Say A finishes at 5000 with EffectOut 1000, and B starts at
// 5000 with EffectIn 1000. At 5500 neither is fully in, but both are visible, so the answer is
// true; with A alone it would be false.
bool TSlidesCache::CoversTime(const TSlidesCache* list, double t) {
  if (!list) return false;
  int32_t visible = 0;
  for (int32_t i = 0; i < list->Count; i++) {
    const TDrawContainer& c = *list->Items[i];
    if (c.Start + c.EffectIn <= t && t <= c.Finish) return true;
    if (c.Start <= t && t <= c.Finish + c.EffectOut) visible++;
  }
  return visible >= 2;
}

// ---- the loader ---------------------------------------------------------------------------------

TQelSlideLoader::TQelSlideLoader(RefOrBorrow<TQelSource> source, TQelDrawController* drawController,
                                 TQelSlideHost::TEffectResourceMethod producerHook,
                                 TSlidePreparedEvent onSlidePrepared, TSlidesChangedEvent onSlidesChanged,
                                 double startTime, int32_t keepCount)
    : Source(std::move(source)),
      DrawController(Ref<TQelDrawController>::Share(drawController)),
      OnSlidesChanged(std::move(onSlidesChanged)),
      InstanceNumber(++g_loaderCount),
      OnSlidePrepared(std::move(onSlidePrepared)) {
  QEL_ASSERT(Source, "TQelSlideLoader: no source");
  QEL_ASSERT(OnSlidesChanged, "TQelSlideLoader: no OnSlidesChanged");
  QEL_ASSERT(DrawController, "TQelSlideLoader: no draw controller");
  Description = Source->Description.get();
  ShowClock = MakeRef<TTiming>();
  ShowClock->Value = startTime;
  Ref<TSlideProducer> producer = MakeRef<TSlideProducer>(Source.get(), std::move(producerHook), nullptr);
  // The producer shares the clock object itself, so it reads the same show time as the worker
  // loop.
  producer->CurrentTiming = ShowClock;
  // A plain pointer kept for UpdateRenderSize; the cache owns the producer from the next line on,
  // so the pointer is valid only as long as SlideCache is.
  Producer = producer.get();
  SlideCache = MakeRef<TSlideCache>(std::move(producer), keepCount);
  SlideCache->OnAdd = [this](TSlideCache* cache, TDrawContainer* item) {
    if (!OnSlidePrepared) return;
    // The slide is kept and delivered even when its preparation fails; the drawer loads what it
    // still lacks when it draws.
    try {
      // The first slide is awaited on an empty screen: nothing plays yet that its pictures
      // would have to make room for.
      std::optional<TLoadUrgent> urgent;
      if (cache->Count == 0)
        urgent.emplace();
      else
        WaitForFirstFrame();
      // The urgent mark, when set, lasts until this call has returned or thrown.
      OnSlidePrepared(cache, item);
    } catch (...) {
      LogCurrentException(u"TQelSlideLoader.OnSlidePrepared");
    }
  };
  SlideCache->StopRequested = [this] { return StopRequested(); };
  SlideCache->OnListChanged = [this](TSlideCache*, Ref<TDrawContainer>* items, int32_t count) {
    OnSetChanged(items, count);
  };
  KeepCount = SlideCache->WindowSize;
  UpdateRenderSize();
  // Starting comes last: the worker uses the cache, its callbacks and the render size at once.
  Start();
}

void TQelSlideLoader::Dispose() {
  {
    TLockGuard inside(*this);
    PendingSets.reset();
  }
  SlideCache.reset();
  // The producer belonged to the cache just released, so the borrowed pointer is dropped with it.
  Producer = nullptr;
  Source.reset();
  ShowClock.reset();
  DrawController.reset();
  inherited::Dispose();
}

void TQelSlideLoader::UpdateRenderSize() {
  TPoint size{0, 0};
  if (DrawController) {
    const TRect r = DrawController->GetViewRect();
    size = {r.Right - r.Left, r.Bottom - r.Top};
  }
  // An unsized or minimised view still yields a usable size: 0 by 0 becomes 10 by 10.
  size = {std::max(size.X, kMinRenderSide), std::max(size.Y, kMinRenderSide)};
  const bool cover = CoverMode.load();
  // This runs in every worker round, so an unchanged size and mode must not reach the producer
  // again.
  if (size.X == Producer->ViewSize.X && size.Y == Producer->ViewSize.Y && Producer->GetModeFlag() == cover) return;
  Producer->SetViewSize(size, 100, 100, cover);
}

void TQelSlideLoader::Execute() {
  while (!StopRequested()) {
    try {
      UpdateRenderSize();
      // The stop request is looked at again because an update may build slides and take long.
      if (!StopRequested()) SlideCache->Update(ShowClock->GetValue());
    } catch (...) {
      // The worker goes on: a slide that cannot be built arrives without its slide, and the
      // engine keeps getting the others.
      const UString text = CurrentExceptionText();
      // A failure that repeats every round is logged once; the same text is written again only
      // after a different one has come between.
      if (text != LastError) GetLog()->WriteLine(u"TQelSlideLoader: " + text);
      LastError = text;
    }
    SysSleep(kCycleMs);
  }
}

void TQelSlideLoader::OnSetChanged(Ref<TDrawContainer>* items, int32_t count) {
  if (!OnSlidesChanged) return;
  Ref<TSlidesCache> set = MakeRef<TSlidesCache>(this);
  set->AddSlides(items, TSlidesCache::kCapacity - 1, count);
  bool first;
  {
    TLockGuard inside(*this);
    // New sets go to the head, so the queue runs newest first and HandleMessage has to reverse it.
    set->Next = std::move(PendingSets);
    first = !set->Next;
    PendingSets = std::move(set);
  }
  // One message fetches the whole queue: only the first snapshot of an empty queue posts.
  if (first)
    if (TAppPostBox* box = Box()) box->Post(kSetsChanged, nullptr);
}

// Counts the sets not yet fetched; those HandleMessage has already detached are not included.
int32_t TQelSlideLoader::PendingCount() {
  TLockGuard inside(*this);
  int32_t n = 0;
  for (TSlidesCache* s = PendingSets.get(); s; s = s->Next.get()) n++;
  return n;
}

void TQelSlideLoader::HandleMessage(uint32_t code, Ref<TRefObject>&) {
  QEL_ASSERT(code == kSetsChanged, "-TQelSlideLoader.PostCallback: Unknown EventID");
  Ref<TSlidesCache> newestFirst;
  {
    TLockGuard inside(*this);
    // Detaching the whole queue leaves it empty, so the next set posts a new message. The
    // callbacks then run without the lock, and the worker can keep adding.
    newestFirst = std::move(PendingSets);
  }
  Ref<TSlidesCache> oldestFirst;
  // Reverses the list by moving links: C, B, A becomes A, B, C.
  while (newestFirst) {
    Ref<TSlidesCache> next = std::move(newestFirst->Next);
    newestFirst->Next = std::move(oldestFirst);
    oldestFirst = std::move(newestFirst);
    newestFirst = std::move(next);
  }
  while (oldestFirst) {
    Ref<TSlidesCache> set = std::move(oldestFirst);
    // The link is cut before delivery, so the callback gets a single set and not the chain behind
    // it.
    oldestFirst = std::move(set->Next);
    OnSlidesChanged(set.get());
  }
}

}  // namespace qel
