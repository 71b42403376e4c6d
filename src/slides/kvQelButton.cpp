/*
 * Keeps a button's picture in step with its skin, state, caption width and colour shift. Setters
 * record a change and mark the face stale; LoadPicture then works out the width from the caption
 * and either swaps in a prepared face or asks the file accessor for one by a name built from those
 * values. ApplyTheme must have found a producer before a face can be made. PreloadTextures
 * prepares the faces of the three states, which SetState later relies on for quick swaps.
 */
#include "slides/kvQelButton.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvCaseFolding.h"
#include "slides/kvQelSlideHost.h"

namespace qel {

namespace {
// Rows of a key frame that hold the horizontal and vertical scale.
constexpr int32_t kRowScaleX = 4, kRowScaleY = 5;

TQelObject* MakeButton(TQelObject* parent, TQelObjectProps& props) {
  return TQelObject::Create<TQelButton>(parent, props);
}

// Rounds to the nearest integer. NaN gives 0, and the clamp comes before the cast because casting
// a double outside the int32_t range is undefined.
int32_t RoundClamped(double v) {
  if (!(v == v)) return 0;
  return int32_t(std::nearbyint(std::clamp(v, -2147483648.0, 2147483647.0)));
}
}  // namespace

float CaptionInset(const TQelObjectProps& caption) {
  return caption.KeyFrames.empty() ? 0 : 100 - caption.KeyFrames[0]->Value(kRowScaleX);
}

void TQelButton::Dispose() {
  // Caption and Producer are plain pointers the button does not own, so they are cleared and not
  // freed; the faces are counted references.
  Caption = nullptr;
  Producer = nullptr;
  NormalFace.reset();
  HoverFace.reset();
  PressedFace.reset();
  inherited::Dispose();
}

void TQelButton::InitDefaults() {
  inherited::InitDefaults();
  State = bs_Normal;
  BtnOpacity = 100;
  TxtOpacity = 100;
}

// ---- reading ------------------------------------------------------------------------------------

void TQelButton::ReadParams() {
  // With Image empty, ApplyTheme takes the skin's own offset, caption inset and minimum width,
  // which the keys read below may then override.
  Image.reset();
  Changed = 1;
  TQelObjectProps& p = *Props;
  SetTheme(p.ReadString(u"Theme", u""));
  SetBtnOpacity(float(TIniItem::GetFloat(p.FindKey(u"BtnOpacity"), 100.0)));
  SetTxtOpacity(float(TIniItem::GetFloat(p.FindKey(u"TxtOpacity"), 100.0)));
  SetHue(TIniItem::GetInt(p.FindKey(u"Hue"), 0));
  SetSaturation(TIniItem::GetInt(p.FindKey(u"Saturation"), 0));
  SetLightness(TIniItem::GetInt(p.FindKey(u"Lightness"), 0));
  inherited::ReadParams();
  // The skin's minimum width is the key's default: the theme was applied above.
  SetBtnMinWidth(float(TIniItem::GetFloat(p.FindKey(u"BtnMinWidth"), BtnMinWidth)));
  SetBtnOffsetX(float(TIniItem::GetFloat(p.FindKey(u"BtnOffsetX"), 100.0)));
  // The inherited reader has just set the bias from its key; a button discards that value, so this
  // must come after it.
  MipLodBias = 0;
}

void TQelButton::UpdateTime(double time, bool recurse) {
  LastTime = time;
  inherited::UpdateTime(time, recurse);
}

// ---- setters ------------------------------------------------------------------------------------

void TQelButton::SetTheme(const UString& value) {
  // Names that differ only in case count as the same skin. After a fall-back Theme holds the
  // substitute's name, so setting the absent name again makes another attempt.
  if (SameTextFolded(Theme, value)) return;
  Theme = value;
  ApplyTheme();
}

void TQelButton::SetBtnOpacity(float value) {
  if (BtnOpacity == value) return;
  BtnOpacity = value;
  Changed = 1;
}

void TQelButton::SetTxtOpacity(float value) {
  if (TxtOpacity == value) return;
  TxtOpacity = value;
  Changed = 1;
}

void TQelButton::SetBtnOffsetX(float value) {
  if (BtnOffsetX == value) return;
  BtnOffsetX = value;
  Changed = 1;
}

void TQelButton::SetBtnMinWidth(float value) {
  if (BtnMinWidth == value) return;
  BtnMinWidth = value;
  Changed = 1;
}

void TQelButton::SetHue(int32_t value) {
  if (Hue == value) return;
  Hue = value;
  // The colour shift is part of the face's name, so faces prepared with the old shift no longer
  // fit. The saturation and lightness setters follow the same pattern.
  DropPreparedFaces();
  NeedsNewFace = 1;
  Changed = 1;
}

void TQelButton::SetSaturation(int32_t value) {
  if (Saturation == value) return;
  Saturation = value;
  DropPreparedFaces();
  NeedsNewFace = 1;
  Changed = 1;
}

void TQelButton::SetLightness(int32_t value) {
  if (Lightness == value) return;
  Lightness = value;
  DropPreparedFaces();
  NeedsNewFace = 1;
  Changed = 1;
}

void TQelButton::SetState(uint8_t value) {
  if (State == value) return;
  State = value;
  // LoadPicture returns early while it has a picture that is not marked stale, so the flag must be
  // set before the call, and State before both.
  NeedsNewFace = 1;
  ContentChanged = 1;
  LoadPicture();
}

// ---- the skin -----------------------------------------------------------------------------------

void TQelButton::ApplyTheme() {
  TQelSlideHost* host = GetHost();
  if (!host) return;
  TButtonProducer* producer = nullptr;
  if (UStringView(Theme).starts_with(kCustomButtonPrefix)) {
    producer = host->FindButtonProducer(Theme);
    producer->LoadCustom(UStringView(Theme).substr(kCustomButtonPrefix.size()), host->Accessor());
  } else {
    const UString& folder = host->ButtonsFolder;
    // The path takes its separator from the folder: a leading slash gives a slash; anything else,
    // an empty folder included, gives a backslash.
    const char16_t delimiter = !folder.empty() && folder[0] == u'/' ? u'/' : u'\\';
    auto open = [&]() -> Ref<TStream> {
      if (!host->Accessor()) return nullptr;
      return host->Accessor()->OpenStream(folder + Theme + delimiter + u"btn.ini");
    };
    Ref<TStream> stream = open();
    // The lambda captures by reference, so the second call opens the substitute skin. If that is
    // absent too, the button keeps the producer and sizes it had.
    if (!stream) {
      Theme = u"Aqua";
      stream = open();
    }
    if (!stream) return;
    producer = host->FindButtonProducer(Theme);
    if (!producer->LoadFromStream(*stream, Theme)) return;
  }
  const TButtonSkinInfo skin = producer->Info();
  Producer = producer;
  FaceWidth = skin.SkinWidth;
  FaceHeight = skin.SkinHeight;
  Filtering = skin.Filtering;
  // An empty Image means the button is being read or has no face yet, so the skin's layout values
  // apply. A button already showing a face keeps its own.
  if (!Image) {
    BtnOffsetX = 100;
    SetCaptionInset(skin.BtnOffset);
    BtnMinWidth = skin.BtnMinWidth;
  }
  if (Caption) Caption->SetCaptionColors(skin.TextColor);
  DropPreparedFaces();
  NeedsNewFace = 1;
  Changed = 1;
  // This has to follow the test of Image above; the next LoadPicture then starts without the old
  // skin's face.
  Image.reset();
}

TFColor TQelButton::ThemeTextColor() { return Producer ? Producer->Info().TextColor : TFColor{0, 0, 0}; }

// A caption with other than one key frame takes the inset on its first one; without key frames
// it has none to take it.
void TQelButton::SetCaptionInset(float inset) {
  if (!Caption) return;
  TQelObjectProps& props = *Caption->CaptionObject().Props;
  if (props.KeyFrames.empty()) return;
  TQelKeyFrame& first = *props.KeyFrames[0];
  const float scale = 100 - inset;
  if (first.Value(kRowScaleX) == scale) return;
  first.SetValue(kRowScaleX, scale);
  first.SetValue(kRowScaleY, scale);
}

// With FaceHeight 40, BtnMinWidth 150, BtnOffsetX 100, an inset of 30 and a ratio of 4, the
// minimum is 60 and the text needs 40 + (40 - 12) * 4 = 152, so the face is 152 wide. It is never
// narrower than it is high.
void TQelButton::UpdateFaceWidth(double ratio) {
  if (!Caption || FaceHeight == 0) return;
  const double h = FaceHeight;
  const double a = CaptionInset(*Caption->CaptionObject().Props);
  const int32_t minWidth = RoundClamped(h * BtnMinWidth / 100);
  const int32_t textWidth = RoundClamped(h * BtnOffsetX / 100 + (h - std::nearbyint(h * a / 100)) * ratio);
  FaceWidth = std::max(FaceHeight, std::max(minWidth, textWidth));
  if (Image && Image->Params.Size.X != FaceWidth) NeedsNewFace = 1;
}

// ---- the picture --------------------------------------------------------------------------------

// Faces prepared for another skin or colour shift must not come back on the next state change.
void TQelButton::DropPreparedFaces() {
  NormalFace.reset();
  HoverFace.reset();
  PressedFace.reset();
}

// Returns a reference so that PreloadTextures can store through it as well as LoadPicture read. A
// value other than hover or pressed selects the normal face.
Ref<TImage>& TQelButton::PreparedFace(uint8_t state) {
  return state == bs_Hover ? HoverFace : state == bs_Pressed ? PressedFace : NormalFace;
}

void TQelButton::LoadPicture() {
  // The width is settled before the early return below, because a changed caption may mark the
  // current face stale.
  if (Caption) {
    const TFloatPoint size = Caption->CaptionSize();
    if (size.Y > 0) UpdateFaceWidth(size.X / size.Y);
  }
  if (Image && !NeedsNewFace) return;
  // Without a skin there is no face to draw (the accessor would answer a placeholder).
  TQelSlideHost* host = GetHost();
  if (!Producer || !host || !host->Accessor()) return;
  // A face prepared before the caption changed has the old width and is passed over. A swap leaves
  // ImageChanged alone, so a shadow that still matches is not rebuilt.
  if (Ref<TImage>& prepared = PreparedFace(State); prepared && prepared->Params.Size.X == FaceWidth) {
    Image = prepared;
  } else {
    Ref<TImage> face = TFileAccessor::GetImage(
        host->Accessor(), BuildButtonImageName(State, FaceWidth, Hue, Saturation, Lightness, Theme));
    Image = std::move(face);
    ImageChanged = 1;
  }
  Changed = 1;
  if (Image) {
    ImagePixelSize = Image->Params.Size;
    SetSize(float(ImagePixelSize.X), float(ImagePixelSize.Y));
    UpdateImageLayout();
    NativeSize = Size;
  }
  NeedsNewFace = 0;
}

void TQelButton::PreloadTextures(T3DDrawer* drawer) {
  // State is assigned directly, as SetState would load at once. Emptying Image around each pass
  // forces LoadPicture to fetch that state's face, and the normal one comes last, through the
  // inherited call, so it is the one left showing.
  for (uint8_t state : {bs_Hover, bs_Pressed}) {
    State = state;
    Image.reset();
    LoadPicture();
    PreparedFace(state) = Image;
    if (Image && drawer && drawer->IsDeviceReady()) {
      TBitmapDrawParams params;
      GetDrawParams(params);
      drawer->PreloadTexture(Image.get(), params);
    }
    Image.reset();
  }
  State = bs_Normal;
  inherited::PreloadTextures(drawer);
  NormalFace = Image;
}

float TQelButton::GetDrawOpacity() { return inherited::GetDrawOpacity() * BtnOpacity / 100; }

// A parent 100 high and a face 40 high give 2.5; a face without height gives 0 instead of a
// division by zero.
double TQelButton::LayoutFitScale(const TFloatPoint& parent) {
  return Size.Y > 0 ? parent.Y / Size.Y : 0;
}

// Measures the height at the current mip level: 400 pixels at level 1 count as 200, giving 200 /
// 400 * 1.1 = 0.55. Negative levels count as 0.
double TQelButton::ShadowScale() { return std::ldexp(double(Size.Y), -std::max(MipLevel, 0)) / 400 * 1.1; }

// The face is a generated picture: its name makes it again for the silhouette, or finds it cached.
UString TQelButton::ShadowSourceName() { return Image ? Image->Params.Name : UString(); }

void QelButtonInit() { ObjectMakers[qot_Button] = &MakeButton; }

}  // namespace qel
