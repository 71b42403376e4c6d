/*
 * Connects a skinned bar to the player: it builds the bar, finds where its pictures go and
 * translates pointer positions into the bar's own pixels. Layout has to come before Build, because
 * a picture that arrives while the panel is not laid out is dropped. From then on the bar pushes
 * pictures through its change callbacks, which place them and hand them to OnFirstImage and
 * OnSecondImage. A pointer event runs the other way: PassOn maps it and calls the bar, the bar may
 * call back into NavButtonAction, which fills Action, and Finish gives Action to the caller.
 */
#include "player/QelNavigationPanel3.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/zuScreen.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/zuStringUtils.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "QelNavigationPanel3";

constexpr std::array<UStringView, 9> kPositionNames = {u"Left-Top",     u"Top",    u"Right-Top",
                                                       u"Right",        u"Right-Bottom", u"Bottom",
                                                       u"Left-Bottom",  u"Left",   u"Center"};

// Halves go to the even neighbour in the default rounding mode, so 2.5 gives 2 and 3.5 gives 4.
// Values out of range saturate, and NaN fails the first test and gives the smallest integer, so
// the cast is never undefined.
int32_t RoundEven(double v) {
  const double r = std::nearbyint(v);
  if (!(r > -2147483648.0)) return -2147483647 - 1;
  if (!(r < 2147483647.0)) return 2147483647;
  return int32_t(r);
}

bool IsEmptyRect(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

}  // namespace

UStringView PositionName(int32_t index) {
  return kPositionNames[size_t(index >= 0 && index < kPositionCenter ? index : kPositionCenter)];
}

int32_t PositionIndex(UStringView name) {
  for (int32_t i = 0; i < kPositionCenter; ++i)
    if (SameTextFolded(name, kPositionNames[size_t(i)])) return i;
  return kPositionCenter;
}

// The item is anchored by the same edge or corner as the container, and o moves it inwards. Index
// 2 with o = 5 gives Position (95, -95) and Item (100, -100): the item's top right corner sits
// just inside the container's.
TAnchorPair AnchorFromPosition(int32_t index, float o) {
  switch (index) {
    case 0: return {{o - 100, o - 100}, {-100, -100}};
    case 1: return {{0, o - 100}, {0, -100}};
    case 2: return {{100 - o, o - 100}, {100, -100}};
    case 3: return {{100 - o, 0}, {100, 0}};
    case 4: return {{100 - o, 100 - o}, {100, 100}};
    case 5: return {{0, 100 - o}, {0, 100}};
    case 6: return {{o - 100, 100 - o}, {-100, 100}};
    case 7: return {{o - 100, 0}, {-100, 0}};
    default: return {};
  }
}

// Takes the anchor point in the container and steps back by the anchor point in the item. With a
// container from 0 to 1000, Position.X 95, Item.X 100 and w 200, Left is 975 - 200 = 775 and Right
// is 975. Right and Bottom are added afterwards, so rounding never changes the item's size.
TRect PlaceItem(const TAnchorPair& a, const TRect& c, int32_t w, int32_t h) {
  TRect r;
  r.Left = c.Left + RoundEven(double(c.Right - c.Left) * (a.Position.X / 100.0 + 1) * 0.5) -
           RoundEven((a.Item.X + 100.0) * w / 200.0);
  r.Right = r.Left + w;
  r.Top = c.Top + RoundEven(double(c.Bottom - c.Top) * (a.Position.Y / 100.0 + 1) * 0.5) -
          RoundEven((a.Item.Y + 100.0) * h / 200.0);
  r.Bottom = r.Top + h;
  return r;
}

// ---- the panel ----------------------------------------------------------------------------------

TNavPanel::TNavPanel(std::vector<UString> buttonNames, float viewScale)
    : ViewScale(viewScale), ButtonNames(std::move(buttonNames)) {}

void TNavPanel::Dispose() {
  FirstImage.reset();
  SecondImage.reset();
  Bar.reset();
  ButtonNames.clear();
  OnFirstImage = nullptr;
  OnSecondImage = nullptr;
  inherited::Dispose();
}

void TNavPanel::Layout(float viewScale, const TAnchorPair& anchor, const TRect& container) {
  ViewScale = viewScale;
  Anchor = anchor;
  Container = container;
  LaidOut = true;
}

void TNavPanel::Build(const UString& skinFile, double duration, double volume, bool useVideoScale, bool videoExit) {
  // The old bar goes first, so every early return below leaves the panel without a bar, and the
  // other methods test for that.
  Bar.reset();
  Duration = duration;
  QEL_ASSERT(Files, "TNavPanel.Build: no file accessor");
  Ref<TStream> stream;
  try {
    stream = Files->OpenStream(skinFile);
  } catch (const std::exception&) {
    stream.reset();
  }
  if (!stream) return;
  auto skin = MakeRef<TIniFile>();
  if (!skin->LoadFromStream(*stream)) return;
  VideoStyle = TIniList::ReadBool(TIniList::FindSection(skin.get(), u"Common"), u"VideoStyle", false);
  if (!NavBarFactory) return;
  Bar = NavBarFactory(VideoStyle ? u"video" : u"");
  if (!Bar) return;

  // The second picture and the upper-half test are connected together or not at all; PassOn takes
  // the presence of PointerInUpperHalf as the sign that there are two pictures.
  const bool exitPicture = VideoStyle && videoExit;
  Bar->OnFirstImageChanged = [this](const TRect&) { FirstImageChanged(); };
  if (exitPicture) Bar->OnSecondImageChanged = [this](const TRect& rect) { SecondImageChanged(rect); };
  // The loader must be set before Load, since LoadNavBarImage answers nil without one.
  Bar->LoadImage = [this](const UString& name) { return LoadBarImage(name); };
  Bar->OnButtonClicked = [this](int32_t index) { NavButtonAction(index); };
  Bar->IsPlaying = Engine.IsPlaying;
  Bar->Seek = Engine.Seek;
  Bar->ChangeVolume = Engine.SetVolume;
  Bar->TogglePause = Engine.TogglePause;
  Bar->GetDuration = [this] { return Duration; };
  if (exitPicture) Bar->PointerInUpperHalf = [this] { return UpperHalf; };
  Bar->ShowBackground = ShowBackground;
  Bar->Hue = Hue;

  // The first character decides the path style. The folder keeps its closing separator:
  // "/a/nav.ini" gives "/a/", and a bare file name gives an empty folder.
  const char16_t separator = !skinFile.empty() && skinFile[0] == u'/' ? u'/' : u'\\';
  const size_t last = skinFile.rfind(separator);
  Bar->Load(skin.get(), last == UString::npos ? UString() : skinFile.substr(0, last + 1));

  Bar->SetWidth(Container.Right - Container.Left);
  if (useVideoScale) {
    // ViewScale is a percentage of the container's height: 1080 pixels at 10 make a bar 108 high.
    Bar->SetHeight(RoundEven((Container.Bottom - Container.Top) * double(ViewScale) * 0.01));
  } else {
    int32_t dpiX = 96, dpiY = 96;
    if (TScreen* screen = GetScreen()) screen->PixelsPerInch(dpiX, dpiY);
    Bar->SetScale(dpiX / 96.0);
  }
  std::vector<int32_t> ids;
  for (const UString& name : ButtonNames) {
    // Names the bar does not know are dropped, so a button's position can differ from its place in
    // the panel's ButtonNames. That is why NavButtonAction looks names up through the bar's
    // ButtonIds.
    auto it = std::find(Bar->ButtonNames.begin(), Bar->ButtonNames.end(), name);
    if (it != Bar->ButtonNames.end()) ids.push_back(int32_t(it - Bar->ButtonNames.begin()));
  }
  Bar->SetButtons(ids);
  Bar->SetPosition(0);
  Bar->SetVolume(volume);
}

void TNavPanel::Update(double showTime) {
  if (Bar) Bar->SetPosition(showTime);
}

Ref<TSysBitmap> TNavPanel::LoadBarImage(const UString& name) {
  QEL_ASSERT(Files, "TNavPanel: no file accessor");
  Ref<TImage> image = TFileAccessor::GetImage(Files, name);
  TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
  if (!bitmap) return nullptr;
  // The copy gives the bar pixels of its own, apart from the image they were loaded from.
  Ref<TSysBitmap> copy = CreateSysBitmap(bitmap->Width, bitmap->Height, pfA8R8G8B8);
  copy->Assign(bitmap);
  return copy;
}

void TNavPanel::FirstImageChanged() {
  if (!OnFirstImage || !LaidOut || !Bar || !Bar->FirstImage || !ImageFromBitmap) return;
  TSysBitmap* bitmap = Bar->FirstImage.get();
  const int32_t iw = bitmap->Width, ih = bitmap->Height;
  if (iw <= 0 || ih <= 0) return;
  if (VideoStyle) {
    // The video bar is drawn at its own pixel size, centred on the container's bottom edge,
    // whatever Anchor says.
    FirstRect = PlaceItem({{0, 100}, {0, 100}}, Container, iw, ih);
  } else {
    // The height comes from ViewScale and the width follows the picture's aspect: a container 1000
    // high at 10 and a 600 x 50 picture give 1200 x 100.
    const int32_t h = RoundEven((Container.Bottom - Container.Top) * double(ViewScale) / 100.0);
    const int32_t w = RoundEven(double(h) * iw / ih);
    FirstRect = PlaceItem(Anchor, Container, w, h);
  }
  FirstImage = ImageFromBitmap(bitmap, {});
  // FirstIndex goes by reference: the receiver stores its record number there, and the next
  // picture comes with that number.
  OnFirstImage(FirstImage.get(), TBitmapDrawParams{}, FirstRect, FirstIndex);
}

void TNavPanel::SecondImageChanged(const TRect& rect) {
  if (!OnSecondImage || !LaidOut || !Bar || !Bar->SecondImage || !ImageFromBitmap) return;
  const int32_t w = rect.Right - rect.Left, h = rect.Bottom - rect.Top;
  SecondRect = {Container.Right - w, Container.Top, Container.Right, Container.Top + h};
  SecondImage = ImageFromBitmap(Bar->SecondImage.get(), {});
  OnSecondImage(SecondImage.get(), TBitmapDrawParams{}, SecondRect, SecondIndex);
}

bool TNavPanel::HitTest(int32_t x, int32_t y) const {
  auto inside = [x, y](const TRect& r) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; };
  return inside(FirstRect) || (VideoStyle && inside(SecondRect));
}

bool TNavPanel::PassOn(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) {
  if (!Bar) return false;
  TRect rect = FirstRect;
  TSysBitmap* picture = Bar->FirstImage.get();
  if (Bar->PointerInUpperHalf) {
    UpperHalf = y < (Container.Top + Container.Bottom) / 2.0;
    if (UpperHalf) {
      rect = SecondRect;
      picture = Bar->SecondImage.get();
    }
  }
  if (IsEmptyRect(rect) || !picture) return false;
  // Scales from the drawn rectangle to the picture: with Left 100, a width of 1200 and a picture
  // 600 wide, x = 700 becomes 300. Points outside are not clamped, so the bar can tell that the
  // pointer has left.
  const int32_t px = RoundEven(double(picture->Width) * (x - rect.Left) / (rect.Right - rect.Left));
  const int32_t py = RoundEven(double(picture->Height) * (y - rect.Top) / (rect.Bottom - rect.Top));
  Bar->MouseEvent(button, shift, px, py, kind);
  return true;
}

void TNavPanel::Finish(TQelActionInfo& action, int32_t x, int32_t y) {
  // Hover is renewed only after PassOn has run, so the handlers' tests still see the value of the
  // previous event.
  Hover = HitTest(x, y);
  // Over the bar an event without a command still gets a code, which lets the caller see that the
  // panel took it.
  if (Hover && Action.Code == kActNone) Action.Code = kActNavBarNoCommand;
  action = Action;
}

void TNavPanel::MouseDown(int32_t button, uint32_t shift, int32_t x, int32_t y, TQelActionInfo& action) {
  Action = {};
  if ((HitTest(x, y) || Hover) && button == 1) PassOn(button, shift, x, y, nmk_Down);
  Pressed = true;
  Finish(action, x, y);
}

void TNavPanel::MouseMove(uint32_t shift, int32_t x, int32_t y, TQelActionInfo& action) {
  Action = {};
  // The old Hover lets the first move outside through, so the bar can drop its highlight; Pressed
  // keeps a drag going beyond the edge.
  if (HitTest(x, y) || Hover || Pressed) PassOn(1, shift, x, y, nmk_Move);
  Finish(action, x, y);
}

void TNavPanel::MouseUp(int32_t button, uint32_t shift, int32_t x, int32_t y, TQelActionInfo& action) {
  Action = {};
  if ((HitTest(x, y) || Hover || Pressed) && button == 1) PassOn(button, shift, x, y, nmk_Up);
  Pressed = false;
  Finish(action, x, y);
}

void TNavPanel::NavButtonAction(int32_t index) {
  if (!Bar) return;
  // The video bar reports fixed button numbers, which must be handled before index is used as a
  // position in ButtonIds.
  if (VideoStyle && index == kNavPlayPauseButton) {
    Action = {kActPause, 0, {}};
    return;
  }
  if (VideoStyle && index == kNavExitButton) {
    Action = {kActExit, 0, {}};
    return;
  }
  if (index < 0 || size_t(index) >= Bar->ButtonIds.size()) return;
  const int32_t id = Bar->ButtonIds[size_t(index)];
  if (id < 0 || size_t(id) >= Bar->ButtonNames.size()) return;
  const UString name = LowerCaseStr(Bar->ButtonNames[size_t(id)]);
  static const struct {
    UStringView Name;
    int32_t Code;
  } kButtons[] = {{u"home", kActGoToSlide}, {u"forward", kActNextSlide}, {u"backward", kActPrevSlide},
                  {u"print", kActPrint},    {u"pause", kActPause},       {u"help", kActHelp},
                  {u"exit", kActExit}};
  // A name that is not in the table leaves Action empty, and Finish then decides what the caller
  // gets.
  for (const auto& b : kButtons)
    if (name == b.Name) Action = {b.Code, 0, {}};
}

}  // namespace qel
