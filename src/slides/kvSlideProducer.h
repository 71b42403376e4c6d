// Slide object trees for the current view: where the slide sits in a window, each slide built
// with its times and transition, whole slides used as transitions, dialogs, and the window of
// prepared slides the slide loader keeps around the show time.
//
// Thread rules: producing, the cache's update and FindSlideAtTime run on the slide loader
// thread; GetSlideRect and SetViewSize are called by the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "effects/kvQelEffect.h"
#include "slides/kvQelObjects4.h"
#include "slides/kvQelSlideHost.h"
#include "slides/kvQelSource.h"
#include "slides/kvSlideTimes.h"

namespace qel {

// A dialog shown over the show: the help dialog or one of the show's own. The overlay opens it,
// fades it in and out through Opacity and closes it. UI thread only once produced.
class TQelDialog : public TQelSlide {
  QEL_CLASS(TQelDialog, TQelSlide)

 public:
  using TQelSlide::TQelSlide;
  // Only the objects, with the drawer's current view: the overlay centres the dialog's own size.
  void Draw(T3DDrawer* drawer) override;
  float GetSlideOpacity() override { return Opacity; }

  // "DialogPause": the show holds while the dialog is open, and moving between slides closes it.
  bool Pause = true;
  UString DialogName;
  float Opacity = 0;  // 0 .. 100
  // The fade-in starts only after the first draw, so a slow first frame does not eat it.
  bool DrawnOnce = false;
};

// A produced slide with its times; the slide is nil when its section is missing.
class TDrawContainer : public TRefObject {
  QEL_CLASS(TDrawContainer, TRefObject)

 public:
  // Brings the slide's objects to show time t and the transition's elapsed time with them.
  void SetTime(double t);

  TFloatPoint SlideSize{0, 0};
  Ref<TTiming> Timing;
  Ref<TQelSlide> Slide;
  double Start = 0, Finish = 0, EffectIn = 0, EffectOut = 0;
  double LoopOffset = 0;
  TQelFilter* Transition = nullptr;  // owned by the slide
  int32_t Index = 0;
};

class TSlideProducer : public TRefObject {
  QEL_CLASS(TSlideProducer, TRefObject)

 public:
  // Without a host the producer makes one over the source's accessor and owns it.
  TSlideProducer(RefOrBorrow<TQelSource> source, TQelSlideHost::TEffectResourceMethod effectResource,
                 TQelSlideHost* host);

  void SetViewSize(TPoint size, float scaleX, float scaleY, bool coverMode);
  bool GetModeFlag() const { return CoverMode; }
  void SetScreenSize(TPoint size);
  // Where the slide sits in a window of that size.
  TRect GetSlideRect(TPoint window);
  // The part of the view the slide covers; empty when none.
  TRect VisibleSlideRect();
  // The slide size in layout units; false when it is below 32 units wide (a stand-in size is
  // given then).
  bool LayoutSlideSize(TFloatPoint& size);
  Ref<TDrawContainer> ProduceSlide(int32_t index);
  Ref<TQelSlide> CreateEffectSlide(TIniList* section);
  Ref<TQelDialog> CreateDialog(const UString& name);
  // The dialog section for a name: "help" or a custom dialog's name; nil when none.
  TIniList* FindDialogSection(const UString& name);
  void FindSlideAtTime(double t, int32_t& current, int32_t& next);

  RefOrBorrow<TQelSource> Source;
  TPoint ViewSize{0, 0};
  float ScaleX = 100, ScaleY = 100;
  double Aspect = 1.333333333;
  bool CoverMode = false;
  TFloatPoint ViewCenter{0, 0};
  TPoint SlideSize{0, 0};
  TPoint ScreenSize{1920, 1080};
  bool FullFixedSize = false;
  int32_t Cursor = 0;
  RefOrBorrow<TQelSlideHost> Host;
  bool FitWithoutLimit = false;
  Ref<TTiming> CurrentTiming;

 protected:
  void Dispose() override;

 private:
  void UpdateLayout();
  // Steps shared by the view's layout and GetSlideRect: the slide's pixel size in a view.
  TPoint FitSize(TPoint view, double aspect) const;
  Ref<TQelSlide> CreateSlide(int32_t index, int32_t loop);
  // Sizes a new slide to the view and sets its scale so that it fills SlideSize.
  void SizeSlide(TQelSlide& slide);

  // SlideSize and ViewSize are written by the UI thread and read by the host's size callback.
  mutable std::mutex LayoutLock;
  int32_t EffectSlideCounter = 0;
};

// The window of prepared slides from the current one on.
class TSlideCache : public TRefObject {
  QEL_CLASS(TSlideCache, TRefObject)

 public:
  TSlideCache(RefOrBorrow<TSlideProducer> producer, int32_t windowSize);

  // One step of the loader: evicts what left the window, produces at most one missing slide, or
  // re-produces stale ones after a change of view size. True when the cache changed.
  bool Update(double t);
  void Clear();

  RefOrBorrow<TSlideProducer> Producer;
  int32_t LastIndex = -2147483647;
  int32_t Count = 0;
  Ref<TDrawContainer> Items[3];
  int32_t WindowSize = 1;
  int64_t LastCheckTick = 0;
  std::function<void(TSlideCache* cache, TDrawContainer* added)> OnAdd;
  // Asked after each build: once true, the slide just built is dropped without OnAdd or a change.
  std::function<bool()> StopRequested;
  std::function<void(TSlideCache* cache, Ref<TDrawContainer>* items, int32_t count)> OnListChanged;

 protected:
  void Dispose() override;

 private:
  void ListChanged();
};

}  // namespace qel
