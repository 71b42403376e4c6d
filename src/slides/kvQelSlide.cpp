// The slide root: loading from its section, its time line, background and measuring pass.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>

#include "foundation/zuExceptions.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvPixelFormat.h"
#include "slides/kvQelActions.h"
#include "slides/kvQelButton.h"
#include "slides/kvQelObjects4.h"

#include "effects/kvTransitionFactory.h"
#include "slides/kvQelShowTree.h"
#include "slides/kvQelSlideHost.h"
#include "slides/kvQelText.h"
#include "slides/kvQelValues.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvQelSlide";
// The most times a background picture's tile may repeat across (or down) the slide.
constexpr double kMaxBackgroundTilesAcross = 128;

// Slides are made on the loader's thread and the UI thread alike.
uint64_t NextSlideSerial() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

uint32_t Opaque32(const TFColor& c) { return 0xFF000000u | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B; }

// Drawing handed to the drawing manager as an item of its own, to be drawn through a view.
class TDrawFunction : public TDrawItem {
  QEL_CLASS(TDrawFunction, TDrawItem)

 public:
  explicit TDrawFunction(std::function<void(T3DDrawer*)> body) : Body(std::move(body)) {}
  void Draw(T3DDrawer* drawer) override { Body(drawer); }

 private:
  std::function<void(T3DDrawer*)> Body;
};

// Key frame times a slide's sizes are measured at, at most: each time is a pass over every object,
// and a show's object of 200,000 key frames kept its slide from showing for minutes. Beyond it,
// times spread evenly from the first to the last are measured.
constexpr size_t kMaxMeasuredTimes = 1024;

void CollectKeyTimes(TQelObject* object, std::vector<double>& times) {
  for (const Ref<TQelKeyFrame>& k : object->Props->KeyFrames)
    if (std::isfinite(k->Time)) times.push_back(k->Time);
  for (TQelObject* child : object->Children) CollectKeyTimes(child, times);
}
}  // namespace

TQelSlide::TQelSlide(TQelSlideHost* host, int32_t number, TRefObject* creator)
    : TQelObject(nullptr, nullptr), Host(host), Creator(creator), SlideNumber(number), Serial(NextSlideSerial()) {
  QEL_ASSERT(host, "");
  OwnProps = MakeRef<TQelObjectProps>();
  Props = OwnProps.get();
  PosMode = pm_Absolute;
}

void TQelSlide::Dispose() {
  Transition.reset();
  BackgroundCache.clear();
  BackgroundObjectsA.clear();
  BackgroundObjectsB.clear();
  inherited::Dispose();
  OwnProps.reset();
  Props = nullptr;
  MainCopy.reset();
  SectionCopy.reset();
  TimesCopy.reset();
  PreloadedDrawer = nullptr;
}

double TQelSlide::GetTimeOrigin(TKeyFrameOrigin origin) {
  switch (origin) {
    case SlideBegin: return BeginTime;
    case PrevEffectEnd: return BeginTime + PrevEffectDuration;
    case NextEffectBegin: return EndTime;
    case SlideEnd: return EndTime + NextEffectDuration;
  }
  AssertFailed(std::string_view(), kUnitName, __LINE__);
}

const T3DBasis& TQelSlide::GetParentTransform() {
  CentreFrame.Init({Size.X / 2, Size.Y / 2, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  return CentreFrame;
}

void TQelSlide::ConvertColor(TFColor& out, const TFColor& in) {
  if (ColorManagementDisabled.load())
    out = in;
  else
    ConvertColorToProfile(Host->ColorTarget(), out, in);
}

// ---- loading ------------------------------------------------------------------------------------

void TQelSlide::Load(TIniList* main, TIniList* section, TIniList* times, bool copySections, int32_t index,
                     double prevEffect, double nextEffect, bool keepTimes) {
  if (copySections) {
    auto copy = [](TIniList* list) {
      return list ? Ref<TIniList>::Share(As<TIniList>(list->Clone().get())) : Ref<TIniList>();
    };
    // The old copies stay until the props have moved to the new ones.
    Ref<TIniList> oldMain = std::move(MainCopy), oldSection = std::move(SectionCopy), oldTimes = std::move(TimesCopy);
    MainCopy = copy(main);
    SectionCopy = copy(section);
    TimesCopy = copy(times);
    main = MainCopy.get();
    section = SectionCopy.get();
    times = TimesCopy.get();
    Load(main, section, times, index, prevEffect, nextEffect, keepTimes);
    return;
  }
  Load(main, section, times, index, prevEffect, nextEffect, keepTimes);
}

void TQelSlide::Load(TIniList* main, TIniList* section, TIniList* times, int32_t index, double prevEffect,
                     double nextEffect, bool keepTimes) {
  QEL_ASSERT(section, "");
  Measured = 0;
  SlideIndex = index;
  const int32_t n = TIniItem::GetInt(TIniList::FindKey(times, u"opt_slidescount"), 0);
  // Slide i (0-based) runs from the i-th synchronisation point to the next; the first from 0.
  if (!keepTimes) {
    BeginTime = index >= 1 && index <= n ? TIniItem::GetInt(TIniList::FindKeyNumbered(times, u"opt_synchpos", index), 0)
                                         : 0;
    EndTime = index >= 0 && index < n
                  ? TIniItem::GetInt(TIniList::FindKeyNumbered(times, u"opt_synchpos", index + 1), int32_t(BeginTime))
                  : BeginTime;
  }
  PrevEffectDuration = prevEffect;
  NextEffectDuration = nextEffect;
  TSlideTiming timing;
  timing.SlideDuration = int32_t(std::nearbyint(EndTime - BeginTime) + std::nearbyint(nextEffect));
  timing.PrevEffect = int32_t(std::nearbyint(prevEffect));
  timing.NextEffect = int32_t(std::nearbyint(nextEffect));

  const int32_t scaleMode = TIniItem::GetInt(TIniList::FindKey(section, u"ScaleMode"), 0);
  TSlideTiming authored = timing;
  double scale = 0;
  if (scaleMode == 1 || scaleMode == 2) {
    const TCommaList list = TIniItem::GetCommaList(TIniList::FindKey(section, u"ScaleTimes"), ',');
    auto item = [&](int32_t i) {
      int32_t start = 0, length = 0;
      return list.GetItemRange(i, start, length) ? list.Text.ToIntDef(0, start, length) : 0;
    };
    const int32_t a = item(0), b = item(1), e = item(2);
    const int32_t g = scaleMode == 2 ? a : a + e;
    const int32_t f = scaleMode == 2 ? timing.SlideDuration - timing.NextEffect : timing.SlideDuration;
    if (g != 0) {
      authored = {a + e, b, e};
      scale = double(f) / g;
    }
  }
  ReadBackground(main, section);
  Name = TByteString::FromUnicode(TIniItem::GetName(section));
  TIniObject* root = FindOrCreateRootContainer(*section);
  Props->Read(*root, authored);
  if (scale != 0) Props->Retime(timing, scale, false);
  BuildChildren();
}

void TQelSlide::ReadBackground(TIniList* main, TIniList* section) {
  int32_t bstyle = TIniItem::GetInt(TIniList::FindKey(section, u"bstyle"), 0);
  TIniList* from = bstyle != 0 ? section : main;
  const UString prefix = bstyle != 0 ? u"" : u"opt_";
  auto key = [&](UStringView name) { return TIniList::FindKey(from, prefix + UString(name)); };
  // A slide without its own background takes the show's, style included.
  if (bstyle == 0) bstyle = TIniItem::GetInt(key(u"bstyle"), 0);
  auto colour = [&](UStringView name, const TFColor& def) {
    return ColorRefToFColor(TColorRef(TIniItem::GetInt(key(name), int32_t(FColorToColorRef(def)))));
  };
  TSlideBackground& b = BackgroundA;
  b = TSlideBackground{};
  switch (bstyle) {
    case 1:
      b.Style = 0;
      b.Color1 = colour(u"bcolor", b.Color1);
      break;
    case 2:
      b.Picture = TIniItem::GetString(key(u"bfn"));
      if (!b.Picture.empty()) b.Style = 3;
      b.Size = float(TIniItem::GetFloat(key(u"bsize"), b.Size));
      break;
    case 3: {
      const int32_t cs = TIniItem::GetInt(key(u"bcolorstyle"), 0);
      if (cs == 1 || cs == 2) {
        b.Style = cs == 1 ? 2 : 1;
        b.Color1 = colour(u"bcolor1", b.Color1);
        b.Color2 = colour(u"bcolor2", b.Color2);
      }
      break;
    }
    default: break;
  }
  ConvertColor(b.OutColor1, b.Color1);
  ConvertColor2(b);
}

// The second colour is converted on its own only where it shows: in a gradient of two colours.
void TQelSlide::ConvertColor2(TSlideBackground& b) {
  if (b.Style != 0 && !(b.Color1 == b.Color2))
    ConvertColor(b.OutColor2, b.Color2);
  else
    b.OutColor2 = b.OutColor1;
}

void TQelSlide::SetBackgroundStyle(uint8_t style) {
  if (BackgroundA.Style == style) return;
  BackgroundA.Style = style;
  ConvertColor2(BackgroundA);
  Changed = 1;
}

void TQelSlide::SetBackgroundColor1(const TFColor& c) {
  if (BackgroundA.Color1 == c) return;
  BackgroundA.Color1 = c;
  ConvertColor(BackgroundA.OutColor1, c);
  ConvertColor2(BackgroundA);
  Changed = 1;
}

void TQelSlide::SetBackgroundColor2(const TFColor& c) {
  if (BackgroundA.Color2 == c) return;
  BackgroundA.Color2 = c;
  ConvertColor2(BackgroundA);
  Changed = 1;
}

void TQelSlide::SetBackgroundPicture(const UString& name) {
  if (BackgroundA.Picture == name) return;
  BackgroundA.Picture = name;
  Changed = 1;
}

void TQelSlide::SetBackgroundSize(float percent) {
  if (BackgroundA.Size == percent) return;
  BackgroundA.Size = percent;
  Changed = 1;
}

void TQelSlide::SetBackgroundB(float weight, uint8_t style, const TFColor& c1, const TFColor& c2,
                               const UString& picture, float size) {
  TSlideBackground& b = BackgroundB;
  if (BackgroundBWeight == weight && b.Style == style && b.Color1 == c1 && b.Color2 == c2 && b.Picture == picture &&
      b.Size == size)
    return;
  BackgroundBWeight = weight;
  // Converting is the costly part; a transition changes the weight every frame, the colours once.
  if (b.Style != style || !(b.Color1 == c1) || !(b.Color2 == c2)) {
    b.Style = style;
    b.Color1 = c1;
    b.Color2 = c2;
    ConvertColor(b.OutColor1, c1);
    ConvertColor2(b);
  }
  b.Picture = picture;
  b.Size = size;
  Changed = 1;
}

void TQelSlide::SetBackgroundObjects(TQelSlide* a, TQelSlide* b) {
  auto before = [](TQelSlide* s, std::vector<TQelObject*>& list) {
    list.clear();
    auto end = std::find_if(s->Children.begin(), s->Children.end(), [](TQelObject* o) { return o->Splitter; });
    if (end != s->Children.end()) list.assign(s->Children.begin(), end);
  };
  if (a) before(a, BackgroundObjectsA);
  if (b) before(b, BackgroundObjectsB);
}

// ---- time and layout ----------------------------------------------------------------------------

void TQelSlide::UpdateTime(double time, bool recurse) {
  LocalTime = time - BeginTime;
  inherited::UpdateTime(time, recurse);
}

void TQelSlide::UpdateAll(double time, bool recurse) {
  if (time == LastUpdateAllTime && !NeedsRedraw()) return;
  inherited::UpdateAll(time, recurse);
  LastUpdateAllTime = time;
}

void TQelSlide::UpdateLayout(bool recurse) {
  if (!UpdateGuard) {
    if (DisplaySize.X <= 0 || DisplaySize.Y <= 0) DisplaySize = Size;
    if (!Measured) MeasurePixelSizes(true);
  }
  inherited::UpdateLayout(recurse);
}

void TQelSlide::MeasurePixelSizes(bool live) {
  Measured = 1;
  const double remembered = Props->LastTime + BeginTime;
  std::vector<double> times;
  CollectKeyTimes(this, times);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  if (const size_t n = times.size(); n > kMaxMeasuredTimes) {
    Host->LogOnce(u"Slide " + IntToText(SlideNumber) + u" has " + IntToText(int32_t(std::min<size_t>(n, MaxInt))) +
                  u" key frame times: its sizes are measured at " + IntToText(int32_t(kMaxMeasuredTimes)) + u" of them");
    std::vector<double> spread(kMaxMeasuredTimes);
    for (size_t i = 0; i < kMaxMeasuredTimes; ++i) spread[i] = times[i * (n - 1) / (kMaxMeasuredTimes - 1)];
    times = std::move(spread);
  }
  // A slide whose objects never move is measured as it stands: unmeasured, its pictures would be
  // asked for at full size.
  if (times.empty()) times.push_back(0);
  ResetPixelSizes();
  UpdateGuard = 1;
  for (double t : times) {
    TQelObject::UpdateAll(t + BeginTime, true);
    bool stop = false;
    TQelSlideHost::YieldCheck(Host, this, stop);
    if (stop) break;
    for (TQelObject* child : Children) child->AccumulatePixelSize();
  }
  TQelObject::UpdateAll(remembered, true);
  UpdateGuard = 0;
  // The pass moved every object: the next update must run even at the same time.
  LastUpdateAllTime = -1e300;
  const TFloatPoint display = DisplaySize.X > 0 && DisplaySize.Y > 0 ? DisplaySize : Size;
  RequiredPixelSize = {float(ScaleX() * display.X * 0.01), float(ScaleY() * display.Y * 0.01)};
  bool changed = false;
  for (TQelObject* child : Children) child->ApplyPixelSizes(live, changed);
}

// ---- background pictures ------------------------------------------------------------------------

Ref<TImage> TQelSlide::BackgroundPicture(const TSlideBackground& b, TFloatPoint& tile) {
  if (b.Style != 3 || b.Picture.empty()) return nullptr;
  UString size;
  FloatToText6(size, b.Size);
  const UString cacheName = u"SlideBg: " + size + u":" + b.Picture;
  Ref<TImage> picture;
  for (const auto& [name, cached] : BackgroundCache)
    if (name == cacheName) picture = cached;
  const bool hit = picture != nullptr;
  if (!hit) picture = TFileAccessor::GetImage(Host->Accessor(), b.Picture);
  if (!picture) return nullptr;
  // A picture not yet reduced is measured by what its store knows of it, so that a photograph
  // is decoded only at the level its tiles need rather than at full size first.
  TPoint full = picture->Params.Size;
  if (hit || full.X < 1 || full.Y < 1) {
    TBitmap* bitmap = picture->GetBitmap();
    full = bitmap ? TPoint{bitmap->Width, bitmap->Height} : TPoint{0, 0};
  }
  if (full.X < 1 || full.Y < 1 || !(Size.X > 0) || !(Size.Y > 0)) return nullptr;
  const double pw = full.X, ph = full.Y;
  // The cached picture was reduced; its proportions are the original's.
  if (Size.X / Size.Y >= pw / ph) {
    tile.X = float(b.Size / 100 * Size.X);
    tile.Y = float(tile.X * ph / pw);
  } else {
    tile.Y = float(b.Size / 100 * Size.Y);
    tile.X = float(tile.Y * pw / ph);
  }
  // Every tile is drawn every frame: a size that is not positive, or so small that the tiles
  // would crowd the slide, draws no background rather than stalling.
  if (!(tile.X > 0) || !(tile.Y > 0) || !(Size.X / tile.X <= kMaxBackgroundTilesAcross) ||
      !(Size.Y / tile.Y <= kMaxBackgroundTilesAcross)) {
    Host->LogOnce(u"Slide " + IntToText(SlideIndex + 1) + u": background picture \"" + b.Picture +
                  u"\" at size " + size + u" % not drawn: its tiles would repeat more than " +
                  IntToText(int32_t(kMaxBackgroundTilesAcross)) + u" times across the slide");
    tile = {0, 0};
    return nullptr;
  }
  if (hit) return picture;
  int32_t t = full.X, u = full.Y, level = 0;
  // Halving ends at one pixel: a tile smaller than that on the slide would otherwise keep it going.
  while ((t > 1 || u > 1) && 2 * tile.X <= t && 2 * tile.Y <= u) {
    t = (t + 1) / 2;
    u = (u + 1) / 2;
    level++;
  }
  if (level > 0) {
    // The store's mip level of that depth is the halved picture (a JPEG decodes it scaled in
    // its inverse DCT); a store whose level comes out at another size is resampled from it.
    TBitmap* reduced = picture->Store->GetBitmap(level, nullptr, nullptr);
    if (reduced && reduced->Width == t && reduced->Height == u) {
      Ref<TImage> own = ImageFromBitmap(reduced, cacheName);
      // The level belongs to the picture's store, which must live as long as the reduced image.
      own->Store->AddTag(picture.Detach());
      picture = std::move(own);
    } else {
      TBitmap* source = reduced ? reduced : picture->GetBitmap();
      Ref<TSysBitmap> smaller = CreateSysBitmap(t, u, source->PixelFormat);
      if (ResizeBilinear(smaller.get(), source))
        picture = ImageFromBitmap(Ref<TBitmap>(std::move(smaller)), cacheName);
    }
  }
  if (BackgroundCache.size() > 1) BackgroundCache.erase(BackgroundCache.begin());
  BackgroundCache.emplace_back(cacheName, picture);
  return picture;
}

// ---- drawing ------------------------------------------------------------------------------------

void TQelSlide::DrawBackground(T3DDrawer* drawer, const TSlideBackground& b, const TFloatPoint c[4], int32_t alpha) {
  if (alpha <= 0) return;
  const T3DPoint p0{c[0].X - 2, c[0].Y - 2, 0};
  const T3DVector u{c[1].X + 2 - p0.X, c[1].Y - 2 - p0.Y, 0}, v{c[3].X - 2 - p0.X, c[3].Y + 2 - p0.Y, 0};
  TBoxDrawParams box;
  box.Opacity = float(alpha) / 255 * 100;
  if (b.Style <= 2) {
    // A solid colour is colour-managed like the gradients.
    box.Mode = b.Style == 0 ? 8 : b.Style == 1 ? 6 : 5;
    box.Color1 = Opaque32(b.OutColor1);
    box.Color2 = Opaque32(b.OutColor2);
    drawer->DrawBox(p0, {0, 0}, u, v, box);
    return;
  }
  TFloatPoint tile;
  Ref<TImage> picture = BackgroundPicture(b, tile);
  if (!picture || !(tile.X > 0) || !(tile.Y > 0)) return;
  TBitmap* bitmap = picture->GetBitmap();
  const float cx = p0.X + (u.X + v.X) / 2, cy = p0.Y + (u.Y + v.Y) / 2;
  const int32_t ni = int32_t(std::ceil(Size.X / tile.X / 2)), nj = int32_t(std::ceil(Size.Y / tile.Y / 2));
  TBitmapDrawParams params;
  params.Opacity = box.Opacity;
  const T3DVector tu{tile.X / bitmap->Width, 0, 0}, tv{0, tile.Y / bitmap->Height, 0};
  for (int32_t j = -nj; j <= nj; j++)
    for (int32_t i = -ni; i <= ni; i++)
      drawer->DrawBitmap(picture.get(), {cx + i * tile.X, cy + j * tile.Y, 0},
                         {bitmap->Width / 2.0f, bitmap->Height / 2.0f}, tu, tv, params);
}

void TQelSlide::PreloadTextures(T3DDrawer* drawer) {
  if (!drawer || !drawer->IsDeviceReady() || PreloadedDrawer == drawer) return;
  UpdateLayout(true);
  TFloatPoint tile;
  if (Ref<TImage> picture = BackgroundPicture(tile)) drawer->PreloadTexture(picture.get(), TBitmapDrawParams{});
  // A picture that fails to prepare leaves the others to prepare; it shows as it can when drawn.
  for (TQelObject* child : Children) {
    try {
      child->PreloadTextures(drawer);
    } catch (const std::exception&) {
    }
  }
  PrepareSlideTransition(drawer);
  PreloadedDrawer = drawer;
}

// A show's slide used as this slide's transition is built and its pictures prepared with this
// slide, on the thread that prepares it, rather than on the transition's first frame.
void TQelSlide::PrepareSlideTransition(T3DDrawer* drawer) {
  if (!Transition || !Transition->Effect || Transition->Effect->EffectType != 12) return;
  const TPoint area = Host->GetSlideAreaSize();
  const TRect rect{0, 0, area.X, area.Y};
  if (!Transition->Filter) {
    try {
      Transition->Filter = CreateInitializedTransitionFilter(rect, *Transition->Effect,
                                                             float(Transition->Duration / 1000), Transition->Border, this);
    } catch (const std::exception&) {
      // The transition's first frame asks again and draws what it can.
      return;
    }
  }
  if (auto* effect = As<TSlideEffFilter>(Transition->Filter.get())) {
    effect->DrawRect = rect;
    // The first frame: the effect slide's own start.
    effect->SetProgress(0);
    effect->Prepare(drawer);
  }
}

// An object is placed from the centre of its own slide. One of a slide made at another size (the
// leaving slide, made before the view changed) is moved by half the difference of the sizes, so
// that the two slides' centres meet rather than their corners; the view's origin is in the same
// measure as the slides' sizes, as where the slides themselves are centred in the view.
TViewSettings TQelSlide::CentredView(const TViewSettings& view, const TQelSlide* owner) const {
  if (!owner || owner == this || (owner->Size.X == Size.X && owner->Size.Y == Size.Y)) return view;
  TViewSettings v = view;
  v.Origin = {view.Origin.X + (Size.X - owner->Size.X) * 0.5f, view.Origin.Y + (Size.Y - owner->Size.Y) * 0.5f};
  return v;
}

void TQelSlide::Draw(T3DDrawer* drawer) {
  TFloatPoint corners[4];
  GetScreenCorners(corners, 3, 0);
  const TViewSettings view = drawer->CurrentView;
  if (!NoBackground) {
    const int32_t a = int32_t((1 - BackgroundBWeight) * 255);
    // Background B's objects fade in with it: both are drawn whole into a layer of their own,
    // which is then laid over background A at B's weight.
    Ref<TRenderTargetTexture> layer;
    if (!BackgroundObjectsB.empty()) {
      auto content = MakeRef<TDrawFunction>([&](T3DDrawer* d) {
        DrawBackground(d, BackgroundB, corners, 255);
        for (TQelObject* o : BackgroundObjectsB) d->DrawWithView(o, d->CurrentView);
      });
      TViewSettings inLayer;
      drawer->SubViewParams(inLayer, view);
      layer = drawer->BeginLayer();
      try {
        drawer->DrawWithView(content.get(), inLayer);
      } catch (...) {
        drawer->EndLayer();
        throw;
      }
      drawer->EndLayer();
    }
    DrawBackground(drawer, BackgroundA, corners, 255);
    for (TQelObject* o : BackgroundObjectsA) drawer->DrawWithView(o, CentredView(view, o->GetSlide()));
    if (layer)
      drawer->DrawLayer(std::move(layer), uint8_t(255 - a), view);
    else
      DrawBackground(drawer, BackgroundB, corners, 255 - a);
  }
  if (DrawHook) DrawHook(this, drawer);
  CacheDrawState(false);
  // In a slide-effect transition the effect draws the background layer up to the first splitter.
  size_t first = 0;
  if (drawer->InTransition && NoBackground) {
    auto splitter = std::find_if(Children.begin(), Children.end(), [](TQelObject* o) { return o->Splitter; });
    if (splitter != Children.end()) first = size_t(splitter - Children.begin()) + 1;
  }
  for (size_t i = first; i < Children.size(); i++) drawer->DrawWithView(Children[i], view);
}

namespace {
// Every text and every button of the tree back to its normal look (a button's caption with it):
// only the object under the pointer keeps a hover or pressed state.
void ResetTextStates(TQelObject* object) {
  if (TQelText* text = As<TQelText>(object); text && std::strcmp(object->ClassName(), "TQelText") == 0)
    text->SetButtonState(tbs_Normal);
  for (TQelObject* child : object->Children) ResetTextStates(child);
}

void SetButtonAndCaptionState(TQelButton* b, uint8_t state) {
  b->SetState(state);
  if (b->Caption) b->Caption->SetButtonState(state);
}

void ResetButtonStates(TQelObject* object) {
  if (&object->GetClassInfo() == &TQelButton::StaticClassInfo())
    SetButtonAndCaptionState(static_cast<TQelButton*>(object), bs_Normal);
  for (TQelObject* child : object->Children) ResetButtonStates(child);
}
}  // namespace

// Buttons and texts with actions show hover and pressed looks; every other object takes the
// press-then-release rule.
TQelObject* SlideMouseEvent(TQelSlide* slide, uint32_t buttons, float x, float y, int32_t button, int32_t kind,
                            TQelActionInfo& action, bool enabled) {
  action = {};
  if (slide) {
    ResetTextStates(slide);
    ResetButtonStates(slide);
  }
  if (!slide || !enabled || (buttons != 0 && buttons != kSlideMouseHeld)) return nullptr;
  TFloatPoint local;
  auto clickable = [](void*, TQelObject* o) { return !o->TranspForClick; };
  TQelObject* object = slide->FindObjectAt(x, y, local, clickable, nullptr);
  if (!object) return nullptr;
  TQelActionInfo parsed;
  ParseAction(parsed, object->Action);
  TQelText* text = std::strcmp(object->ClassName(), "TQelText") == 0 ? As<TQelText>(object) : nullptr;
  TQelButton* pushButton =
      &object->GetClassInfo() == &TQelButton::StaticClassInfo() ? static_cast<TQelButton*>(object) : nullptr;
  if ((pushButton || text) && parsed.Code != kActNone) {
    // The two share their states' numbers: normal, hover, pressed.
    auto setState = [&](uint8_t state) {
      if (pushButton) SetButtonAndCaptionState(pushButton, state);
      else text->SetButtonState(state);
    };
    if (kind == smk_Move) {
      setState(buttons == kSlideMouseHeld ? bs_Pressed : bs_Hover);
    } else if (kind == smk_Down && button == 1) {
      setState(bs_Pressed);
      object->SetPressed(true);
    } else if (kind == smk_Up && button == 1) {
      setState(bs_Hover);
      if (object->Pressed) action = parsed;
      object->SetPressed(false);
    }
  } else if (std::strcmp(object->ClassName(), "TQelCheckBox") == 0) {
    if (kind == smk_Up) object->SetPressed(true);
  } else if (kind == smk_Down) {
    object->SetPressed(true);
  } else if (kind == smk_Up) {
    if (object->Pressed) action = parsed;
    object->SetPressed(false);
  }
  return object;
}

}  // namespace qel
