/*
 * Draws what lies over the show, namely dialogs, the logo and the navigation panel's pictures, and
 * routes the pointer to them. CreateThirdSlide reads the options, loads the logo and then builds
 * the panel; logo and panel pictures become records in Images, addressed by index. On each frame
 * Update moves the fades on and Draw hands dialogs and records to the drawer, each in its own
 * view. MouseEvent undoes those views to find the point in a dialog or in the panel. Changed and
 * ContentChanged are raised by whatever alters the picture and cleared at the end of Draw.
 */
#include "player/QelThirdSlide3.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"
#include "imaging/SysBitmapResize.h"
#include "player/kvQelDrawController.h"
#include "player/kvQelEngine2.h"
#include "player/kvQelWindowPlacement.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "QelThirdSlide3";

int32_t RectWidth(const TRect& r) { return r.Right - r.Left; }
int32_t RectHeight(const TRect& r) { return r.Bottom - r.Top; }

// Rounds halves to even in the default mode and saturates, so that an extreme option value cannot
// make the cast undefined; NaN gives the smallest integer.
int32_t RoundEven(double v) {
  const double r = std::nearbyint(v);
  if (!(r > -2147483648.0)) return -2147483647 - 1;
  if (!(r < 2147483647.0)) return 2147483647;
  return int32_t(r);
}

// The progress of a fade in percent; 100 once now is not before its end. Tick differences are
// taken as signed so that the wrap of the 32-bit tick does not matter.
double FadeProgress(uint32_t now, uint32_t start, uint32_t end) {
  const int32_t length = int32_t(end - start);
  if (int32_t(end - now) <= 0 || length <= 0) return 100;
  // With start 1000, end 1500 and now 1200 this is 200 / 500, so 40 percent. A fade of no length
  // has already been answered with 100, so nothing divides by zero.
  return std::clamp(double(int32_t(now - start)) / length * 100.0, 0.0, 100.0);
}

// The logo's position code as a position name.
UStringView LogoPositionName(int32_t code) {
  // Code 4 and any unlisted code mean the centre.
  switch (code) {
    case 0: return u"Left";
    case 1: return u"Top";
    case 2: return u"Right";
    case 3: return u"Bottom";
    case 5: return u"Left-Top";
    case 6: return u"Right-Top";
    case 7: return u"Right-Bottom";
    case 8: return u"Left-Bottom";
    default: return u"Center";
  }
}

// A view with a logical size, placed over rect (the way the root item places a slide).
TViewSettings ViewOver(const TViewSettings& saved, TFloatPoint size, const TFloatRect& rect) {
  TViewSettings v = saved;
  v.DrawRect = rect;
  v.DrawSize = size;
  // Puts the middle of the logical area on the middle of rect: a size 1000 wide over a rectangle
  // from 0 to 1600 gets an origin of 300.
  v.Origin = {(FloatRectWidth(rect) - size.X) * 0.5f + rect.Left, (FloatRectHeight(rect) - size.Y) * 0.5f + rect.Top};
  return v;
}

// size fitted into the viewport keeping its aspect, centred; in viewport pixels.
TFloatRect FittedRect(TFloatPoint size, TPoint viewport) {
  // Sides of at least 1 keep the aspect computation defined for an empty dialog or a minimised
  // window.
  const TSize s{std::max(RoundEven(size.X), 1), std::max(RoundEven(size.Y), 1)};
  const TSize fitted = FitAspect(s, {std::max(viewport.X, 1), std::max(viewport.Y, 1)});
  const float left = (viewport.X - fitted.Width) * 0.5f, top = (viewport.Y - fitted.Height) * 0.5f;
  return {left, top, left + float(fitted.Width), top + float(fitted.Height)};
}

}  // namespace

// Records drawn inside their own view (design units, or the panel's pixels).
class TRecordLayer : public TDrawItem {
  QEL_CLASS(TRecordLayer, TDrawItem)

 public:
  TRecordLayer(TThirdSlide& owner, size_t from, size_t to) : Owner(owner), From(from), To(to) {}
  void Draw(T3DDrawer* drawer) override { Owner.DrawRecords(drawer, From, To); }

  // A plain reference is enough, as Draw makes the layer for a single call. The range includes
  // From and excludes To.
  TThirdSlide& Owner;
  size_t From, To;
};

// Draws the root item's bars in the drawer's current frame.
class TFinalLayer : public TDrawItem {
  QEL_CLASS(TFinalLayer, TDrawItem)

 public:
  explicit TFinalLayer(TRootItem& root) : Root(root) {}
  void Draw(T3DDrawer* drawer) override { Root.DrawFinalLayer(drawer); }

  TRootItem& Root;
};

TThirdSlide::TThirdSlide() : MoveDetector(MakeRef<TMouseMoveDetector>()) {}

void TThirdSlide::Dispose() {
  Dialogs.clear();
  // The panel keeps Files as a raw pointer and its callbacks point back to this object, so it is
  // released while both still exist.
  Panel.reset();
  Images.clear();
  Logo.reset();
  LogoLookup.reset();
  LogoGrade.reset();
  MoveDetector.reset();
  Files.reset();
  Options.reset();
  inherited::Dispose();
}

// ---- creation -----------------------------------------------------------------------------------

Ref<TThirdSlide> CreateThirdSlide(TFileAccessor* files, TIniFile* options, double duration, double volume,
                                  TPoint viewport, const TEngineCallbacks& engine, TColorProfile* destination) {
  QEL_ASSERT(files, "CreateThirdSlide: no file accessor");
  QEL_ASSERT(options, "CreateThirdSlide: no options");
  TIniList* main = TIniList::FindSection(options, u"Main");
  QEL_ASSERT(main, "CreateThirdSlide: no Main section");
  auto integer = [main](UStringView key, int32_t def) { return TIniItem::GetInt(TIniList::FindKey(main, key), def); };
  auto real = [main](UStringView key, double def) { return TIniItem::GetFloat(TIniList::FindKey(main, key), def); };
  auto flag = [main](UStringView key, bool def) { return TIniList::ReadBool(main, key, def); };
  auto text = [main](UStringView key) { return TIniList::ReadString(main, key, u""); };

  // The plain fields are filled first because LoadLogo reads Files and DesignRect, and
  // CreateNavPanel reads Files, Viewport, Engine, Duration and Volume.
  auto o = MakeRef<TThirdSlide>();
  o->Engine = engine;
  o->Files = Ref<TFileAccessor>::Share(files);
  o->Options = Ref<TIniFile>::Share(options);
  o->Duration = duration;
  o->Volume = volume;
  o->Viewport = viewport;
  const TPoint design = ReadDesignSize(main);
  o->DesignRect = {0, 0, design.X, design.Y};

  const UString logo = text(u"opt_logo_fn");
  if (!logo.empty() && flag(u"opt_logo", false)) {
    const int32_t position = integer(u"opt_logo_pos", 0);
    TBitmapDrawParams params;
    params.Opacity = float(real(u"opt_logo_opacity", 100));
    const float offset = float(real(u"opt_logo_offset", 0));
    const float size = float(real(u"opt_logo_size", 10));
    const TAnchorPair anchor = AnchorFromPosition(PositionIndex(LogoPositionName(position)), offset);
    // The logo is loaded before the panel exists, so its record comes ahead of the panel's; Draw
    // splits the list at the first panel record.
    o->LogoIndex = o->LoadLogo(logo, params, anchor, size, destination);
  }

  // The pointer-hiding key has one reader and one default across the player.
  const TShowWindowOptions window = ReadShowWindowOptions(options);
  // When this test fails Panel stays nil, which the methods below take as a show without a
  // navigation bar.
  if (window.HideCursor != 1 && flag(u"opt_fcp", false)) {
    std::vector<UString> buttons;
    // The cap keeps a wild count from driving the loop; the keys are numbered from 1.
    const int32_t count = std::clamp(integer(u"opt_newnavbuttons_count", 0), 0, 1000);
    for (int32_t i = 1; i <= count; ++i) buttons.push_back(text(u"opt_newnavbutton" + IntToText(i)));
    o->AutoHide = o->PanelHidden = flag(u"opt_hidenavbar", false);
    // Seconds become milliseconds; even the cap of 86400 gives 86400000, which fits in 32 bits.
    o->MoveDetector->Interval = uint32_t(std::clamp(integer(u"opt_nav_hideinterval", 0), 0, 86400)) * 1000u;
    // The detector starts as expired, in step with a panel that begins hidden.
    o->MoveDetector->SetExpired(true);
    o->FadeOutTime = std::max(integer(u"opt_nav_hidefadeout", 1000), 0);
    o->FadeInTime = std::max(integer(u"opt_nav_fadein", 500), 0);
    o->WindowBottom = flag(u"opt_nav_wndbottom", true);
    // Must be set before CreateNavPanel, since the first pictures arrive during Build and
    // PanelImageChanged gives them this opacity.
    o->PanelOpacity = o->AutoHide ? 0 : 100;
    float viewScale;
    bool useVideoScale, videoExit;
    TAnchorPair anchor;
    o->ReadNavOptions(viewScale, useVideoScale, videoExit, anchor);
    // The video bar's exit button stands in for the frame's close box where the window has none.
    videoExit = videoExit && window.Request(0, 0).Mode != TWindowMode::Bordered;
    o->CreateNavPanel(text(u"opt_nav_inifile"), std::move(buttons), viewScale, useVideoScale, anchor,
                      integer(u"opt_nav_hue", 0), flag(u"opt_nav_showbg", false), videoExit);
  }
  return o;
}

void TThirdSlide::ReadNavOptions(float& viewScale, bool& useVideoScale, bool& videoExit, TAnchorPair& anchor) {
  TIniList* main = TIniList::FindSection(Options.get(), u"Main");
  // A bar taller than its container would only allocate a larger picture nobody sees.
  const double scale = TIniItem::GetFloat(TIniList::FindKey(main, u"opt_nav_viewscale"), 10);
  // A value outside 0 to 100 is replaced by the default, not by the nearest limit: 150 gives 10,
  // and so does NaN.
  viewScale = float(scale >= 0 && scale <= 100 ? scale : 10);
  useVideoScale = TIniList::ReadBool(main, u"opt_nav_usevideoscale", false);
  videoExit = TIniList::ReadBool(main, u"opt_nav_videoexit", true);
  const float offset = float(TIniItem::GetFloat(TIniList::FindKey(main, u"opt_nav_offset"), 0));
  anchor = AnchorFromPosition(PositionIndex(TIniList::ReadString(main, u"opt_cp", u"Center")), offset);
}

int32_t TThirdSlide::LoadLogo(const UString& fileName, const TBitmapDrawParams& params, const TAnchorPair& anchor,
                              float size, TColorProfile* destination) {
  // The record is added before anything can fail, so the returned index is valid even without a
  // logo; DrawRecords passes over a record that has no image.
  Images.emplace_back();
  const int32_t index = int32_t(Images.size() - 1);
  Ref<TImage> image = TFileAccessor::GetImage(Files.get(), fileName);
  if (!image || !image->Store) return index;
  if (!ColorManagementDisabled.load())
    if (Ref<TColorTransform> transform = CreateColorTransform(image->Store->ColorProfile.get(), destination)) {
      // The logo's own pixels stay unconverted. The transform is applied to a table of 32 x 1024 =
      // 32768 colours, 32 steps for each of three channels, and DrawRecords attaches that table
      // when the logo is drawn.
      LogoLookup = CreateSysBitmap(32, 1024, pfA8R8G8B8);
      FillLattice32(*LogoLookup);
      transform->Apply(LogoLookup.get());
    }
  const int32_t iw = image->Params.Size.X, ih = image->Params.Size.Y;
  // size is a percentage of the design height: 10 on a height of 1080 gives 108.
  const double th = double(RectHeight(DesignRect)) * size / 100.0;
  // A size that is not a positive number gives no logo (halving towards it would never end).
  if (iw <= 0 || ih <= 0 || !(th > 0) || !std::isfinite(th)) return index;
  const double tw = th * iw / ih;
  int32_t w = iw, h = ih;
  // Halves while both sides stay at least as large as the target, leaving less than a factor of
  // two on one side for the drawer. A width of 1000 for a target of 200 goes to 500 and 250, and
  // stops there because 400 is more than 250.
  while (2 * tw <= w && 2 * th <= h) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  // The full-size image is the fallback when no smaller copy can be made.
  Logo = image;
  if (w != iw || h != ih) {
    TBitmap* source = image->Store->GetBitmap(0, pfA8R8G8B8, nullptr);
    if (source && ImageFromBitmap) {
      Ref<TSysBitmap> small = CreateSysBitmap(w, h, pfA8R8G8B8);
      StretchBilinear32(small.get(), source, {0, 0, w, h}, {0, 0, source->Width, source->Height}, 0);
      Logo = ImageFromBitmap(Ref<TBitmap>(std::move(small)), fileName);
    }
  }
  const int32_t rh = RoundEven(th);
  // The width follows the rounded height and the original sides, so the rounding of the halving
  // steps does not distort the logo.
  const int32_t rw = RoundEven(double(rh) * iw / ih);
  UpdateDrawRecord(Logo.get(), params, PlaceItem(anchor, DesignRect, rw, rh), index);
  return index;
}

void TThirdSlide::CreateNavPanel(const UString& skinFile, std::vector<UString> buttons, float viewScale,
                                 bool useVideoScale, const TAnchorPair& anchor, int32_t hue, bool showBackground,
                                 bool videoExit) {
  Panel = MakeRef<TNavPanel>(std::move(buttons), viewScale);
  Panel->Hue = hue;
  Panel->ShowBackground = showBackground;
  // Layout, Files and both picture callbacks have to be in place before Build, which may already
  // deliver pictures. The container is either the whole viewport in pixels or the slide in design
  // units, and PanelView and PanelPoint make the same choice.
  Panel->Layout(viewScale, anchor, WindowBottom ? TRect{0, 0, Viewport.X, Viewport.Y} : DesignRect);
  Panel->Engine = Engine;
  Panel->OnFirstImage = [this](TImage* image, const TBitmapDrawParams& params, const TRect& rect, int32_t& index) {
    OnPanelImage(image, params, rect, index);
  };
  Panel->OnSecondImage = [this](TImage* image, const TBitmapDrawParams& params, const TRect& rect, int32_t& index) {
    OnPanelImage2(image, params, rect, index);
  };
  Panel->Files = Files.get();
  Panel->Build(skinFile, Duration, Volume, useVideoScale, videoExit);
}

void TThirdSlide::Resize(TPoint size, bool fit, bool fullScreen) {
  if (!Panel) return;
  // The first size outside full screen becomes the reference whose aspect PanelView keeps; later
  // sizes do not replace it.
  if (!fullScreen && ReferenceSize.X == 0 && ReferenceSize.Y == 0) ReferenceSize = size;
  Viewport = size;
  Fit = fit;
  // Clearing drops the old pictures but keeps the records, so the indices the panel holds stay
  // valid and the new pictures take over the fade reached.
  ClearDrawRecord(FirstPanelImage);
  ClearDrawRecord(SecondPanelImage);
  float viewScale;
  bool useVideoScale, videoExit;
  TAnchorPair anchor;
  ReadNavOptions(viewScale, useVideoScale, videoExit, anchor);
  videoExit = fullScreen && videoExit;
  // With the slide as container nothing changes here, as the design rectangle does not depend on
  // the window.
  if (WindowBottom) Panel->Layout(viewScale, anchor, {0, 0, size.X, size.Y});
  TIniList* main = TIniList::FindSection(Options.get(), u"Main");
  Panel->Build(TIniList::ReadString(main, u"opt_nav_inifile", u""), Duration, Volume, useVideoScale, videoExit);
}

// ---- records ------------------------------------------------------------------------------------

int32_t TThirdSlide::AddDrawRecord(TImage* image, const TBitmapDrawParams& params, const TRect& rect) {
  Images.emplace_back();
  const int32_t index = int32_t(Images.size() - 1);
  UpdateDrawRecord(image, params, rect, index);
  return index;
}

void TThirdSlide::UpdateDrawRecord(TImage* image, const TBitmapDrawParams& params, const TRect& rect, int32_t index) {
  if (index < 0 || size_t(index) >= Images.size()) return;
  TBmpData& r = Images[size_t(index)];
  r.Image = Ref<TImage>::Share(image);
  r.Params = params;
  r.Position = {float(rect.Left), float(rect.Top)};
  r.Anchor = {0, 0};
  const TPoint size = image ? image->Params.Size : TPoint{0, 0};
  // The axes hold the scale from image pixels to the target: an image 200 wide in a rectangle 100
  // wide gets 0.5. A missing or empty image gets 0 instead of a division by zero.
  r.XAxis = {size.X > 0 ? float(RectWidth(rect)) / float(size.X) : 0.0f, 0};
  r.YAxis = {0, size.Y > 0 ? float(RectHeight(rect)) / float(size.Y) : 0.0f};
}

void TThirdSlide::ClearDrawRecord(int32_t index) {
  if (index < 0 || size_t(index) >= Images.size()) return;
  // The entry stays in the list, because erasing it would shift the indices kept by the logo and
  // the panel.
  Images[size_t(index)].Image.reset();
}

void TThirdSlide::OnPanelImage(TImage* image, const TBitmapDrawParams& params, const TRect& rect, int32_t& index) {
  PanelImageChanged(FirstPanelImage, image, params, rect, index);
}

void TThirdSlide::OnPanelImage2(TImage* image, const TBitmapDrawParams& params, const TRect& rect, int32_t& index) {
  PanelImageChanged(SecondPanelImage, image, params, rect, index);
}

void TThirdSlide::PanelImageChanged(int32_t& slot, TImage* image, const TBitmapDrawParams& params, const TRect& rect,
                                    int32_t& index) {
  // An index of -1 means the panel has no record for this picture yet; the new number goes back to
  // the panel through index and is kept here in slot.
  if (index == -1) {
    TBitmapDrawParams p = params;
    // A new picture of a hidden panel must not flash before the next fade step.
    if (AutoHide) p.Opacity = PanelOpacity;
    index = AddDrawRecord(image, p, rect);
  } else {
    // The record keeps its fade.
    const bool known = slot >= 0 && size_t(slot) < Images.size();
    UpdateDrawRecord(image, known ? Images[size_t(slot)].Params : params, rect, index);
  }
  ContentChanged = 1;
  slot = index;
}

// ---- the frame ----------------------------------------------------------------------------------

void TThirdSlide::Update(double showTime) {
  // Both fades use the same tick, so they see the same moment within a frame.
  const uint32_t now = MoveDetectorTick();
  UpdateDialogFade(now);
  if (!Panel) return;
  Panel->Update(showTime);
  if (AutoHide) UpdatePanelFade(now);
}

void TThirdSlide::UpdateDialogFade(uint32_t now) {
  if (CurrentDialog < 0 || size_t(CurrentDialog) >= Dialogs.size()) return;
  TQelDialog* dialog = Dialogs[size_t(CurrentDialog)].get();
  // The fade waits for the first drawing, so time spent before the dialog is on screen does not
  // eat into it.
  if (!dialog->DrawnOnce) return;
  // This is where a closing dialog really goes away, once it has faded below 1 percent. The index
  // is stale afterwards, hence the return.
  if (Closing && dialog->Opacity < 1) {
    RemoveDialog(CurrentDialog);
    return;
  }
  // A requested fade starts at the current tick, so the progress computed below is 0: an opening
  // dialog begins at 0 and a closing one at 100.
  if (RestartFade) {
    DialogFadeStart = now;
    DialogFadeEnd = now + kDialogFadeMs;
    RestartFade = false;
  }
  const double p = FadeProgress(now, DialogFadeStart, DialogFadeEnd);
  DialogOpacity = float(Closing ? 100 - p : p);
  // Tiny differences are ignored, so a finished fade stops asking for redraws.
  if (std::abs(DialogOpacity - dialog->Opacity) > 0.001f) {
    dialog->Opacity = DialogOpacity;
    Changed = 1;
  }
}

void TThirdSlide::UpdatePanelFade(uint32_t now) {
  const double p = FadeProgress(now, PanelFadeStart, PanelFadeEnd);
  // The pointer resting over the panel keeps it shown.
  if (Panel->Hover) MoveDetector->SetExpired(false);
  const bool hidden = MoveDetector->Expired();
  if (hidden != PanelHidden) {
    PanelHidden = hidden;
    // A fade that reverses part-way starts from the opacity reached.
    const int32_t d = hidden ? FadeOutTime : FadeInTime;
    // Dates the new fade back so that the opacity carries on. If a fade-out is at 40 percent, the
    // opacity is 60; with a fade-in of 500 ms the end becomes now + 200 and the start now - 300,
    // which is 60 percent done. After a finished fade p is 100 and the new one takes its full
    // time.
    PanelFadeEnd = now + uint32_t(RoundEven(d * p / 100.0));
    PanelFadeStart = PanelFadeEnd - uint32_t(d);
    return;
  }
  PanelOpacity = float(hidden ? 100 - p : p);
  SetPanelImageOpacity(FirstPanelImage, PanelOpacity);
  SetPanelImageOpacity(SecondPanelImage, PanelOpacity);
}

void TThirdSlide::SetPanelImageOpacity(int32_t index, float opacity) {
  if (index < 0 || size_t(index) >= Images.size()) return;
  TBitmapDrawParams& params = Images[size_t(index)].Params;
  if (std::abs(params.Opacity - opacity) > 0.001f) {
    params.Opacity = opacity;
    Changed = 1;
  }
}

bool TThirdSlide::NeedsRedraw() {
  if (inherited::NeedsRedraw()) return true;
  return std::any_of(Dialogs.begin(), Dialogs.end(), [](const Ref<TQelDialog>& d) { return d->NeedsRedraw(); });
}

// Gives 2 while the pointer is over the panel, 1 while a self-hiding panel is shown and 0
// otherwise, which includes a permanent panel without the pointer.
int32_t TThirdSlide::NavBarState() const {
  if (!Panel) return 0;
  if (Panel->Hover) return 2;
  return AutoHide && !PanelHidden ? 1 : 0;
}

bool TThirdSlide::NeedsFrames() const {
  const bool dialogFades = CurrentDialog >= 0 && size_t(CurrentDialog) < Dialogs.size() &&
                           (Closing || Dialogs[size_t(CurrentDialog)]->Opacity < 100);
  // The opacity test covers the fade-out, during which PanelHidden is already set and NavBarState
  // may be 0.
  return dialogFades || NavBarState() != 0 || (AutoHide && PanelOpacity > 0);
}

TViewSettings TThirdSlide::DesignView(const TViewSettings& saved) const {
  const TFloatPoint design{float(RectWidth(DesignRect)), float(RectHeight(DesignRect))};
  TFloatRect over = saved.DrawRect;
  // Without a slide rectangle the design is centred on the whole viewport.
  if (FloatRectIsEmpty(over))
    over = {0, 0, float(RectWidth(saved.Viewport)), float(RectHeight(saved.Viewport))};
  return ViewOver(saved, design, over);
}

TViewSettings TThirdSlide::PanelView(const TViewSettings& saved) const {
  // The container is the design rectangle: the bar sits on the slide with the logo.
  if (!WindowBottom) return DesignView(saved);
  const float vw = float(RectWidth(saved.Viewport)), vh = float(RectHeight(saved.Viewport));
  const float rw = float(std::max(ReferenceSize.X, 1)), rh = float(std::max(ReferenceSize.Y, 1));
  const bool narrower = RectWidth(DesignRect) * vh < RectHeight(DesignRect) * vw;
  // Pixels of the viewer from its top-left corner: the container is the viewer's rectangle.
  TFloatPoint size = narrower != Fit ? TFloatPoint{vh * rw / rh, vh} : TFloatPoint{vw, vw * rh / rw};
  return ViewOver(saved, size, {0, 0, size.X, size.Y});
}

void TThirdSlide::Draw(T3DDrawer* drawer) {
  TViewSettings saved = drawer->CurrentView;
  // Without a windowed size from Resize, the design's size serves as the reference.
  if (ReferenceSize.X == 0 && ReferenceSize.Y == 0) ReferenceSize = {RectWidth(DesignRect), RectHeight(DesignRect)};
  // Kept for PanelPoint, which has to undo the placement of the frame last drawn.
  SlideRect = saved.DrawRect;
  const TPoint viewport{RectWidth(saved.Viewport), RectHeight(saved.Viewport)};
  for (const Ref<TQelDialog>& dialog : Dialogs) {
    drawer->DrawWithView(dialog.get(), ViewOver(saved, dialog->Size, FittedRect(dialog->Size, viewport)));
    // Lets UpdateDialogFade begin the dialog's fade.
    dialog->DrawnOnce = true;
  }
  const bool panelShown = Panel && !HidePanelImages;
  size_t firstPanel = size_t(std::min(FirstPanelImage, SecondPanelImage));
  if (!panelShown || firstPanel > Images.size()) firstPanel = Images.size();
  if (firstPanel > 0) {
    auto layer = MakeRef<TRecordLayer>(*this, 0, firstPanel);
    drawer->DrawWithView(layer.get(), DesignView(saved));
  }
  bool finalDrawn = false;
  // Panel records are handed over after the root's bars, the other records before them.
  if (firstPanel < Images.size()) {
    if (Root) {
      auto bars = MakeRef<TFinalLayer>(*Root);
      drawer->DrawWithView(bars.get(), saved);
      finalDrawn = true;
    }
    auto layer = MakeRef<TRecordLayer>(*this, firstPanel, Images.size());
    drawer->DrawWithView(layer.get(), PanelView(saved));
  }
  // Without panel records the bars still have to be drawn; finalDrawn keeps them from being drawn
  // twice.
  if (!finalDrawn && Root) {
    auto bars = MakeRef<TFinalLayer>(*Root);
    drawer->DrawWithView(bars.get(), saved);
  }
  // Cleared only at the end, so a change made since the last frame is reported until a frame has
  // been drawn.
  Changed = 0;
  ContentChanged = 0;
}

void TThirdSlide::DrawRecords(T3DDrawer* drawer, size_t from, size_t to) {
  for (size_t i = from; i < to && i < Images.size(); ++i) {
    TBmpData& r = Images[i];
    if (!r.Image) continue;
    if (HidePanelImages && (int32_t(i) == FirstPanelImage || int32_t(i) == SecondPanelImage)) continue;
    if (int32_t(i) == LogoIndex && LogoLookup && drawer->Screen) {
      // Made on first use because it needs the drawer's screen, which is not there when the logo
      // is loaded.
      if (!LogoGrade) LogoGrade = MakeRef<TColorGradeWrapper>(nullptr);
      LogoGrade->Update(drawer->Screen, 3, LogoLookup.get());
      r.Params.Mask.Texture1 = r.Params.Mask.Texture2 = LogoGrade->Texture.get();
      r.Params.Mask.Param = 0;
      r.Params.Mask.Mode = 1;
    }
    drawer->DrawBitmap(r.Image.get(), {r.Position.X, r.Position.Y, 0}, r.Anchor, {r.XAxis.X, r.XAxis.Y, 0},
                       {r.YAxis.X, r.YAxis.Y, 0}, r.Params);
  }
}

// ---- the pointer --------------------------------------------------------------------------------

TPoint TThirdSlide::PanelPoint(int32_t x, int32_t y) const {
  if (WindowBottom || FloatRectIsEmpty(SlideRect)) return {x, y};
  // The reverse of DesignView: with SlideRect from 100 to 900 and a design 1600 wide, x = 500
  // gives 400 / 800 * 1600 = 800.
  return {RoundEven((x - SlideRect.Left) / FloatRectWidth(SlideRect) * RectWidth(DesignRect)),
          RoundEven((y - SlideRect.Top) / FloatRectHeight(SlideRect) * RectHeight(DesignRect))};
}

void TThirdSlide::MouseEvent(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind,
                             TQelActionInfo& action, TQelObject*& hit, bool& handled) {
  action = {};
  hit = nullptr;
  // Goes from the newest dialog to the oldest and stops at the first that reports a hit.
  for (size_t i = Dialogs.size(); i-- > 0;) {
    TQelDialog* dialog = Dialogs[i].get();
    const TFloatRect fitted = FittedRect(dialog->Size, Viewport);
    const float fw = FloatRectWidth(fitted), fh = FloatRectHeight(fitted);
    if (!(fw > 0) || !(fh > 0)) continue;
    // Turns window pixels into the dialog's own units: in a viewport 1000 wide, with the dialog
    // fitted to 800 and 400 units wide, x = 500 gives (500 - 100) / 800 * 400 = 200.
    const double dx = std::nearbyint((x - (Viewport.X - fw) / 2.0) / fw * dialog->Size.X);
    const double dy = std::nearbyint((y - (Viewport.Y - fh) / 2.0) / fh * dialog->Size.Y);
    TQelActionInfo found;
    hit = SlideMouseEvent(dialog, shift, float(dx), float(dy), button, kind, found, true);
    // Checked even without a hit, since a dialog may need redrawing because the pointer has just
    // left one of its objects.
    if (dialog->NeedsRedraw()) Changed = 1;
    if (hit) {
      action = found;
      break;
    }
  }
  MoveDetector->Moved(x, y);
  TQelActionInfo panelAction;
  // The panel gets the event even if a dialog was hit, so its Hover and Pressed stay up to date.
  // Kinds 0, 1 and 2 are move, press and release; kind 3 does not concern it.
  if (Panel) {
    const TPoint p = PanelPoint(x, y);
    switch (kind) {
      case 0: Panel->MouseMove(shift, p.X, p.Y, panelAction); break;
      case 1: Panel->MouseDown(button, shift, p.X, p.Y, panelAction); break;
      case 2: Panel->MouseUp(button, shift, p.X, p.Y, panelAction); break;
      case 3: break;
      default: AssertFailed(u"TThirdSlide.MouseEvent: unknown kind", kUnitName, __LINE__);
    }
  }
  // The panel wins over a dialog. Finish sets a code whenever the pointer is over the bar, so a
  // dialog object under the bar is not reported as hit.
  if (panelAction.Code != kActNone) {
    action = panelAction;
    hit = nullptr;
  }
  handled = hit || (Panel && Panel->Hover) || panelAction.Code != kActNone;
}

// ---- dialogs ------------------------------------------------------------------------------------

void TThirdSlide::OpenDialog(Ref<TQelDialog> dialog) {
  // While a dialog is closing, the request is dropped, not queued.
  if (!dialog || Closing) return;
  int32_t index;
  // Opening a dialog that is already open closes it, so one command can toggle it.
  if (FindDialog(dialog->DialogName, index)) {
    StartClosingDialog(index);
    return;
  }
  Dialogs.push_back(std::move(dialog));
  ContentChanged = 1;
  RestartFade = true;
  CurrentDialog = int32_t(Dialogs.size() - 1);
}

void TThirdSlide::StartClosingDialog(int32_t index) {
  // One dialog closes at a time. This only starts the fade; UpdateDialogFade removes the dialog
  // when it ends.
  if (Closing || Dialogs.empty()) return;
  Closing = true;
  RestartFade = true;
  // An index outside the list, such as -1, means the newest dialog.
  CurrentDialog = index >= 0 && size_t(index) < Dialogs.size() ? index : int32_t(Dialogs.size() - 1);
}

void TThirdSlide::RemoveDialog(int32_t index) {
  if (index == -1) index = int32_t(Dialogs.size()) - 1;
  QEL_ASSERT(index >= 0 && size_t(index) < Dialogs.size(), "TThirdSlide.RemoveDialog: no such dialog");
  // Until this line a dialog that fades out is still open, though it may no longer show: opening
  // one then is passed over.
  EngineLog()->WriteLine(u"TThirdSlide: dialog " + Dialogs[size_t(index)]->DialogName + u" closed");
  Dialogs.erase(Dialogs.begin() + index);
  // Keeps CurrentDialog on the same dialog after the erase: if it was 2 and entry 0 goes, it
  // becomes 1.
  if (CurrentDialog == index)
    CurrentDialog = -1;
  else if (CurrentDialog > index)
    --CurrentDialog;
  ContentChanged = 1;
  Closing = false;
}

TQelDialog* TThirdSlide::FindDialog(const UString& name, int32_t& index) {
  // The comparison is exact, including case, and the pointer returned does not keep the dialog
  // alive.
  for (size_t i = 0; i < Dialogs.size(); ++i)
    if (Dialogs[i]->DialogName == name) {
      index = int32_t(i);
      return Dialogs[i].get();
    }
  index = -1;
  return nullptr;
}

TQelDialog* TThirdSlide::LastDialog() { return Dialogs.empty() ? nullptr : Dialogs.back().get(); }

void TThirdSlide::CloseNavigationDialogs() {
  bool keptOne = false;
  // Keeps the newest pausing dialog and removes the other pausing ones at once, without a fade.
  // Going backwards means an erase does not move entries still to be visited.
  for (size_t i = Dialogs.size(); i-- > 0;) {
    if (!Dialogs[i]->Pause) continue;
    if (!keptOne) {
      keptOne = true;
      continue;
    }
    RemoveDialog(int32_t(i));
  }
  // The one kept is looked up again, because the removals may have changed its index. Of A
  // (pausing), B and C (pausing), A vanishes, B stays and C fades out.
  for (size_t i = 0; i < Dialogs.size(); ++i)
    if (Dialogs[i]->Pause) {
      StartClosingDialog(int32_t(i));
      return;
    }
}

bool TThirdSlide::HasPauseDialog() {
  // A pausing dialog that is fading out still counts until RemoveDialog takes it off the list.
  return std::any_of(Dialogs.begin(), Dialogs.end(), [](const Ref<TQelDialog>& d) { return d->Pause; });
}

}  // namespace qel
