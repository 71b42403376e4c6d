/*
 * Lays out the slide area, builds slides and dialogs from the show description, and keeps a small
 * window of built slides around the current time. SetViewSize derives the pixel size; a slide then
 * gets its layout size, is loaded, and is scaled to fill those pixels, in that order.
 * TSlideCache::Update asks FindSlideAtTime where the show stands, drops what lies outside the
 * window and has ProduceSlide build what is missing, or rebuild slides whose layout size has
 * changed. SetViewSize and the rectangle and size queries share LayoutLock.
 */
#include "slides/kvSlideProducer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "foundation/kvTime.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"
#include "slides/kvSlideOrder.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvSlideProducer";

int32_t RoundInt(double v) { return int32_t(std::nearbyint(v)); }

// Sizes derived through the aspect ratio carry its representation error (1000 / (1000 x 16/9)
// is a hair above 0.5625); a size meant to be a half is rounded as a half.
int32_t RoundSize(double v) { return RoundInt(std::nearbyint(v * 1e6) / 1e6); }

double SlideTimeEnd(const TSlideTime& r) { return r.Finish + r.EffectOut; }
}  // namespace

// ---- containers ---------------------------------------------------------------------------------

void TDrawContainer::SetTime(double t) {
  // Slides of a later pass run on first-pass time, while the transition counts from the
  // container's own Start. In a show of length 60000, loop 2 has the offset 120000, so time 125000
  // updates the slide at 5000.
  if (Slide) Slide->UpdateAll(t - LoopOffset, true);
  if (Transition) Transition->Elapsed = t - Start;
}

// ---- the producer -------------------------------------------------------------------------------

TSlideProducer::TSlideProducer(RefOrBorrow<TQelSource> source, TQelSlideHost::TEffectResourceMethod effectResource,
                               TQelSlideHost* host)
    : Source(std::move(source)) {
  QEL_ASSERT(Source, "");
  TIniList* main = Source->MainSection;
  ScreenSize = Source->DesignSize;
  FullFixedSize = TIniItem::GetBool(TIniList::FindKey(main, u"opt_scr_fullfixedsize"), false);
  if (host) {
    Host = host;
  } else {
    Host = MakeRef<TQelSlideHost>(
        Source->Accessor.get(), TIniList::ReadString(main, u"PathToButtons", u""),
        [this] {
          // Takes LayoutLock through VisibleSlideRect. The callbacks hold a bare this, so they
          // serve only while the producer lives.
          const TRect r = VisibleSlideRect();
          return TPoint{r.Right - r.Left, r.Bottom - r.Top};
        },
        [this](UStringView name) { return TIniList::FindSection(Source->Description.get(), name); },
        std::move(effectResource));
  }
  Host->SlideCount = Source->SlideCount;
  Host->ScreenWidth = ScreenSize.X;
  Host->ScreenHeight = ScreenSize.Y;
  Host->VideoFlags[0] = Host->VideoFlags[1] = 1;
}

void TSlideProducer::Dispose() {
  // Released before Source, which the section callback reads.
  Host.reset();
  Source.reset();
  inherited::Dispose();
}

void TSlideProducer::SetViewSize(TPoint size, float scaleX, float scaleY, bool coverMode) {
  std::lock_guard guard(LayoutLock);
  ScaleX = scaleX;
  ScaleY = scaleY;
  TIniList* main = TIniList::FindSection(Source->Description.get(), u"main");
  // A missing MinorVersion counts as 13. From 13 on the design size gives the aspect; older shows
  // use opt_scr_ratio, or the view's own ratio when that is absent.
  if (TIniItem::GetInt(TIniList::FindKey(main, u"MinorVersion"), 13) >= 13)
    Aspect = size.Y > 0 ? double(ScreenSize.X) / ScreenSize.Y : 1.333333333;
  else
    Aspect = TIniItem::GetFloat(TIniList::FindKey(main, u"opt_scr_ratio"),
                                size.Y > 0 ? double(size.X) / size.Y : 1.333333333);
  CoverMode = coverMode;
  ViewSize = size;
  ViewCenter = {size.X * 0.5f, size.Y * 0.5f};
  UpdateLayout();
}

void TSlideProducer::SetScreenSize(TPoint size) {
  // SlideSize follows only at the next SetViewSize; GetSlideRect uses the new size at once.
  ScreenSize = size;
  Host->ScreenWidth = size.X;
  Host->ScreenHeight = size.Y;
}

TPoint TSlideProducer::FitSize(TPoint view, double aspect) const {
  // Works in units freed from the scale percents, starting from the view's full height. With both
  // scales at 100, a view of 1000 x 1000 and an aspect of 16/9, the start is 1777.8 x 1000:
  // fitting multiplies by 0.5625 for 1000 x 562, covering keeps 1778 x 1000.
  const double px = view.X / double(ScaleX) * 100, py = view.Y / double(ScaleY) * 100;
  double qx = py * aspect, qy = py;
  // An empty side gives factor 0, and so an empty slide, instead of a division by zero.
  auto safeMin = [](double a, double b, double c, double d) { return b == 0 || d == 0 ? 0.0 : std::min(a / b, c / d); };
  double r;
  if (!CoverMode) {
    r = safeMin(px, qx, py, qy);
  } else {
    const double m = safeMin(qx, px, qy, py);
    r = m == 0 ? 0 : 1 / m;
  }
  if (std::fabs(r - 1) > 0.00001) {
    qx *= r;
    qy *= r;
  }
  TPoint s{RoundSize(qx * ScaleX / 100), RoundSize(qy * ScaleY / 100)};
  // Odd sizes would put the slide's centre between pixels.
  if (s.X % 2 != 0 && s.X < view.X) s.X++;
  if (s.Y % 2 != 0 && s.Y < view.Y) s.Y++;
  return s;
}

void TSlideProducer::UpdateLayout() {
  if (!FullFixedSize) {
    SlideSize = FitSize(ViewSize, Aspect);
    return;
  }
  // A fixed-size slide ignores the scales, Aspect and CoverMode. It is bounded by height in a view
  // at least as wide in proportion as the screen size, and by width otherwise. For a screen of
  // 1920 x 1080 in a view of 3840 x 2160, FitWithoutLimit gives 3840 x 2160, the limited branches
  // 1920 x 1080.
  const double vw = ViewSize.X, vh = ViewSize.Y, sw = ScreenSize.X, sh = ScreenSize.Y;
  if (sw <= 0 || sh <= 0) {
    SlideSize = {0, 0};
  } else if (FitWithoutLimit) {
    const double r = vh > 0 && vw / vh >= sw / sh ? vh / sh : vw / sw;
    SlideSize = {RoundInt(sw * r), RoundInt(sh * r)};
  } else if (vh > 0 && vw / vh >= sw / sh) {
    const int32_t h = int32_t(std::min(sh, vh));
    SlideSize = {RoundInt(sw * h / sh), h};
  } else {
    const int32_t w = int32_t(std::min(sw, vw));
    SlideSize = {w, RoundInt(sh * w / sw)};
  }
}

// Independent of the stored view: the aspect comes from ScreenSize, and even a fixed-size slide
// goes through FitSize. A covering slide is returned unclipped.
TRect TSlideProducer::GetSlideRect(TPoint window) {
  std::lock_guard guard(LayoutLock);
  const double aspect = window.Y > 0 && ScreenSize.Y > 0 ? double(ScreenSize.X) / ScreenSize.Y : 1.333333333;
  const TPoint s = FitSize(window, aspect);
  TRect r;
  r.Left = RoundInt(window.X / 2.0 - s.X / 2.0);
  r.Top = RoundInt(window.Y / 2.0 - s.Y / 2.0);
  r.Right = r.Left + s.X;
  r.Bottom = r.Top + s.Y;
  if (CoverMode) return r;
  const TRect c{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, window.X), std::min(r.Bottom, window.Y)};
  return c.Right > c.Left && c.Bottom > c.Top ? c : TRect{0, 0, 0, 0};
}

TRect TSlideProducer::VisibleSlideRect() {
  std::lock_guard guard(LayoutLock);
  const int32_t left = std::max(RoundInt(ViewCenter.X - SlideSize.X / 2.0), 0);
  const int32_t top = std::max(RoundInt(ViewCenter.Y - SlideSize.Y / 2.0), 0);
  // Measured from the unclipped left edge: a slide 1778 wide centred in a view of 1000 starts at
  // -389 and ends at 1389, clipped to 0 and 1000.
  const int32_t right = std::min(RoundInt(ViewCenter.X - SlideSize.X / 2.0) + SlideSize.X, ViewSize.X);
  const int32_t bottom = std::min(RoundInt(ViewCenter.Y - SlideSize.Y / 2.0) + SlideSize.Y, ViewSize.Y);
  return right > left && bottom > top ? TRect{left, top, right, bottom} : TRect{0, 0, 0, 0};
}

bool TSlideProducer::LayoutSlideSize(TFloatPoint& size) {
  std::lock_guard guard(LayoutLock);
  // Undoes the scale percents. Below 32 wide the answer is false, but size still holds a usable
  // value in the proportions of the pixels: 16 x 9 at scale 100 gives 32 x 18.
  size = {float(SlideSize.X / double(ScaleX) * 100), float(SlideSize.Y / double(ScaleY) * 100)};
  if (size.X >= 32) return true;
  size = SlideSize.X > 0 && SlideSize.Y > 0 ? TFloatPoint{32, float(32.0 * SlideSize.Y / SlideSize.X)} : TFloatPoint{32, 18};
  return false;
}

void TSlideProducer::SizeSlide(TQelSlide& slide) {
  TFloatPoint s;
  LayoutSlideSize(s);
  slide.SetSize(s.X, s.Y);
}

namespace {
// After reading: the slide's scale makes its layout size fill its pixel size.
void ScaleSlide(TQelSlide& slide, TPoint pixels) {
  // Divides by Size, so SizeSlide must have run. With a view scale of 50, 800 pixels are 1600
  // layout units, and the result is 50.
  slide.Props->SetValue(4, float(pixels.X * 100.0 / slide.Size.X));
  slide.Props->SetValue(5, float(pixels.Y * 100.0 / slide.Size.Y));
}
}  // namespace

Ref<TQelSlide> TSlideProducer::CreateSlide(int32_t index, int32_t loop) {
  TQelSource& source = *Source;
  if (index < 0) {
    Ref<TQelSlide> blank = MakeRef<TQelSlide>(Host.get(), 0, this);
    SizeSlide(*blank);
    ScaleSlide(*blank, SlideSize);
    // The blank slide covers the time before 0 and closes for as long as the first slide opens.
    blank->BeginTime = -1073741823;
    blank->EndTime = 0;
    blank->PrevEffectDuration = 0;
    blank->NextEffectDuration = source.SlideTimes.empty() ? 0 : source.SlideTimes[0].EffectIn;
    if (TIniList* first = GetSlideSection(source.Description.get(), 0)) blank->ReadBackground(source.MainSection, first);
    return blank;
  }
  QEL_ASSERT(source.SlideCount >= 1, "No Slides in Presentation");
  index %= source.SlideCount;
  TIniList* section = GetSlideSection(source.Description.get(), index);
  if (!section) return nullptr;
  Ref<TQelSlide> slide = MakeRef<TQelSlide>(Host.get(), loop, this);
  SizeSlide(*slide);
  const TSlideTime& times = source.SlideTimes[size_t(index)];
  slide->Load(source.MainSection, section, source.TimesSection, index, times.EffectIn, times.EffectOut, false);
  ScaleSlide(*slide, SlideSize);
  slide->Transition = MakeRef<TQelFilter>();
  double duration = 0;
  float border = 0;
  // Fills duration and border, so it must come before they are copied.
  slide->Transition->Effect = source.GetSlideEffect(index, duration, border);
  slide->Transition->Duration = duration;
  slide->Transition->Border = border;
  return slide;
}

Ref<TDrawContainer> TSlideProducer::ProduceSlide(int32_t index) {
  QEL_ASSERT(CurrentTiming, "TSlideProducer.CurrentTiming not Assigned");
  Ref<TDrawContainer> c = MakeRef<TDrawContainer>();
  c->Index = index;
  c->Timing = CurrentTiming;
  TSlideTime record;
  // Asked with the full index, so the times are those of this pass; only the slide itself is built
  // from the reduced one.
  GetSlideTime(*Source, index, record);
  c->Start = record.Start;
  c->Finish = record.Finish;
  c->EffectIn = record.EffectIn;
  c->EffectOut = record.EffectOut;
  int32_t loop = 0;
  if (index >= Source->SlideCount && Source->SlideCount > 0) {
    // With 5 slides, index 12 gives loop 2 and slide 2.
    loop = index / Source->SlideCount;
    index -= loop * Source->SlideCount;
    c->LoopOffset = loop * Source->TotalLength;
  }
  Ref<TQelSlide> slide;
  try {
    slide = CreateSlide(index, loop);
  } catch (...) {
    // A slide that cannot be built (a broken description, a generator failing) is shown as a
    // missing one, so that the loader goes on to the next instead of trying it again forever.
    LogCurrentException(u"TSlideProducer.ProduceSlide " + IntToText(index));
  }
  if (slide) {
    // TSlideCache::Update compares this with the current layout to find slides built for another
    // size.
    LayoutSlideSize(c->SlideSize);
    c->Transition = slide->Transition.get();
    c->Slide = std::move(slide);
  }
  return c;
}

Ref<TQelSlide> TSlideProducer::CreateEffectSlide(TIniList* section) {
  if (!section) return nullptr;
  Ref<TQelSlide> slide = MakeRef<TQelSlide>(Host.get(), ++EffectSlideCounter, this);
  SizeSlide(*slide);
  slide->BeginTime = 0;
  slide->EndTime = TIniItem::GetInt(TIniList::FindKey(section, u"CustomEffTime"), 2000);
  slide->Load(Source->MainSection, section, Source->TimesSection, -1, 0, 0, true);
  ScaleSlide(*slide, SlideSize);
  return slide;
}

TIniList* TSlideProducer::FindDialogSection(const UString& name) {
  TIniFile* d = Source->Description.get();
  if (name == u"help") {
    // The search ends at the first gap in the numbering, so a help dialog is found only if the
    // numbers run from 1 without holes.
    for (int32_t n = 1;; n++) {
      TIniList* section = TIniList::FindSection(d, u"dialog_" + IntToText(n) + u"_");
      if (!section) return nullptr;
      if (TIniList::ReadString(section, u"help", u"") == u"1") return section;
    }
  }
  // A name listed as custom_dialog3 leads to "dialog_3_"; one that is not listed is used as it
  // stands, "exit" leading to "dialog_exit".
  UString key = name;
  const int32_t count = TIniItem::GetInt(TIniList::FindKey(Source->MainSection, u"opt_customdialogscount"), 0);
  for (int32_t k = 1; k <= count; k++)
    if (TIniItem::GetValueBytes(TIniList::FindKeyNumbered(Source->MainSection, u"custom_dialog", k))
            .CompareUnicodeCI(name) == 0) {
      key = IntToText(k) + u"_";
      break;
    }
  return TIniList::FindSection(d, u"dialog_" + key);
}

void TQelDialog::Draw(T3DDrawer* drawer) {
  // Copied once, so that each child starts from the same view even if drawing one changes
  // CurrentView.
  const TViewSettings view = drawer->CurrentView;
  for (TQelObject* child : Children) drawer->DrawWithView(child, view);
  CacheDrawState(false);
}

Ref<TQelDialog> TSlideProducer::CreateDialog(const UString& name) {
  TIniList* section = FindDialogSection(name);
  if (!section) return nullptr;
  Ref<TQelDialog> dialog = MakeRef<TQelDialog>(Host.get(), 0, this);
  dialog->Pause = TIniItem::GetBool(TIniList::FindKey(section, u"DialogPause"), true);
  SizeSlide(*dialog);
  dialog->DialogName = name;
  dialog->Load(Source->MainSection, section, Source->TimesSection, -1, 0, 0, true);
  ScaleSlide(*dialog, SlideSize);
  dialog->UpdateAll(0, true);
  return dialog;
}

void TSlideProducer::FindSlideAtTime(double t, int32_t& current, int32_t& next) {
  // Cursor stays where the last call left it, so steady playback takes few steps. If slide 0 ends
  // with its effect at 5000 and slide 1 starts at 4000, time 4500 gives 0 and 1; time 5001, with
  // slide 2 still to come, gives 1 for both.
  const double a = std::nearbyint(t);
  TSlideTime r;
  auto end = [&](int32_t i) {
    GetSlideTime(*Source, i, r);
    return std::nearbyint(SlideTimeEnd(r));
  };
  while (Cursor > -1 && a < end(Cursor - 1)) Cursor--;
  // Past the last pass of a show without length nothing further can be found.
  while (Source->TotalLength > 0 && end(Cursor) < a) Cursor++;
  current = next = Cursor;
  GetSlideTime(*Source, Cursor + 1, r);
  if (std::nearbyint(r.Start) <= a && a <= std::nearbyint(SlideTimeEnd(r))) next = Cursor + 1;
}

// ---- the cache ----------------------------------------------------------------------------------

TSlideCache::TSlideCache(RefOrBorrow<TSlideProducer> producer, int32_t windowSize)
    : Producer(std::move(producer)), WindowSize(std::clamp(windowSize, 1, 3)) {
  QEL_ASSERT(Producer, "");
}

void TSlideCache::Dispose() {
  // The slides were built with a pointer to the producer, so they go first.
  Clear();
  Producer.reset();
  inherited::Dispose();
}

void TSlideCache::Clear() {
  for (Ref<TDrawContainer>& item : Items) item.reset();
  LastIndex = -2147483647;
  Count = 0;
}

void TSlideCache::ListChanged() {
  if (OnListChanged) OnListChanged(this, Items, Count);
}

// Builds at most one missing slide per call and then answers true; further calls fill the rest of
// the window.
bool TSlideCache::Update(double t) {
  int32_t first = 0, next = 0;
  Producer->FindSlideAtTime(t, first, next);
  // The records go on past the end for every show, but only a repeating show plays a later pass:
  // a show that stops or closes keeps no slide it will never show (each holds its clips and
  // pictures open), and past its end it stands on its last slide.
  const int32_t end = LastPlayedIndex(*Producer->Source);
  first = std::min(first, end);
  // Added in 64 bits, so a very large index cannot overflow.
  const int32_t last = int32_t(std::min<int64_t>(int64_t(first) + WindowSize - 1, end));
  bool changed = false;
  // The last remaining slide is kept even when outdated, so the list is not empty during the
  // build. After a jump from slide 3 to 7, both stand together until the next call drops 3.
  for (int32_t i = 0; i < Count && Count >= 2;) {
    if (Items[i]->Index >= first && Items[i]->Index <= last) {
      i++;
      continue;
    }
    // Held until the listener has been told of the shortened list, then released at the end of the
    // turn.
    Ref<TDrawContainer> gone = std::move(Items[i]);
    for (int32_t j = i; j + 1 < Count; j++) Items[j] = std::move(Items[j + 1]);
    Count--;
    changed = true;
    ListChanged();
  }
  for (int32_t index = first; index <= last; index++) {
    if (std::any_of(Items, Items + Count, [&](const Ref<TDrawContainer>& c) { return c->Index == index; })) continue;
    if (Count >= 3) break;
    Ref<TDrawContainer> made = Producer->ProduceSlide(index);
    // A build can take long; an owner that asked to stop meanwhile may be gone.
    if (StopRequested && StopRequested()) return changed;
    if (OnAdd) OnAdd(this, made.get());
    int32_t at = 0;
    while (at < Count && Items[at]->Index < index) at++;
    for (int32_t j = Count; j > at; j--) Items[j] = std::move(Items[j - 1]);
    Items[at] = std::move(made);
    Count++;
    LastIndex = index;
    ListChanged();
    return true;
  }
  TFloatPoint size;
  const int64_t now = GetTickCount64Ms();
  // LastCheckTick moves only with a rebuild, so the pause of 100 ms follows a rebuild, not a
  // check. A layout under 32 wide rebuilds nothing.
  if (now - LastCheckTick < 100 || !Producer->LayoutSlideSize(size)) return changed;
  for (int32_t i = 0; i < Count; i++) {
    if (Items[i]->SlideSize == size) continue;
    Ref<TDrawContainer> made = Producer->ProduceSlide(Items[i]->Index);
    if (StopRequested && StopRequested()) return changed;
    if (OnAdd) OnAdd(this, made.get());
    Ref<TDrawContainer> old = std::exchange(Items[i], std::move(made));
    ListChanged();
    old.reset();
    LastCheckTick = GetTickCount64Ms();
    changed = true;
    // Lets the engine take the new slide before the next one is built.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return changed;
}

}  // namespace qel
