/*
 * Loads a slide object's picture, lays it out, picks a mip level and draws it with its border and
 * shadow. Setters that change which picture is needed only unload the old one; LoadPicture, called
 * from UpdateLayout and PreloadTextures, fetches the new one and derives the sizes and SourceRect
 * the later steps use. PlacePicture chooses MipLevel from the required pixel size, and DrawSelf
 * maps SourceRect, or one grid cell of a sprite, onto the object. ImageChanged carries the news of
 * a fresh picture to UpdateShadow. The search functions at the end find the main pictures of an
 * object tree.
 */
#include "slides/kvQelImage.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"
#include "imaging/kvPixelFormat.h"
#include "imaging/zuLoadCallBack.h"
#include "slides/kvQelSlideHost.h"
#include "slides/kvQelValues.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvQelImage";

TQelObject* MakeImage(TQelObject* parent, TQelObjectProps& props) {
  return TQelObject::Create<TQelImage>(parent, props);
}

void SetSourceRect(float out[4], const TFloatRect& r) {
  out[0] = r.Left, out[1] = r.Top, out[2] = r.Right, out[3] = r.Bottom;
}

// Plain images only: texts and buttons derive from the image but are never main pictures.
bool IsPlainImage(TQelObject* object) { return &object->GetClassInfo() == &TQelImage::StaticClassInfo(); }
}  // namespace

void TQelImage::Dispose() {
  Image.reset();
  OldImage.reset();
  Shadow.reset();
  ColorLookup.reset();
  inherited::Dispose();
}

void TQelImage::InitDefaults() {
  inherited::InitDefaults();
  Antialiased = 1;
  Filtering = fm_Default;
  BorderParams = TBorderParams{};
  FrameBorderParams = BorderParams;
  Animation = DefaultAnimationParams;
  // Holds until ReadParams runs, which replaces it with the key's value, or 0 when the key is
  // absent.
  MipLodBias = -0.5f;
  ImageIndex = kNoImageIndex;
  // -1 means that no texture has been preloaded, so PlacePicture is free to choose the level.
  PreloadedMipLevel = -1;
}

// ---- reading ------------------------------------------------------------------------------------

void TQelImage::ReadParams() {
  TQelObjectProps& p = *Props;
  SetAntialiased(TIniItem::GetBool(p.FindKey(u"Antialiased"), true));
  Filtering = uint8_t(TIniItem::GetEnum(p.FindKey(u"Filtering"), {u"Nearest", u"Bilinear", u"Default"}, true, fm_Default));
  SetImageName(p.ReadString(u"ImageName", u""));
  SetMipLodBias(float(TIniItem::GetFloat(p.FindKey(u"MipLodBias"), 0.0)));
  ReplaceWithEffectBuffer = uint8_t(TIniItem::GetInt(p.FindKey(u"ReplaceWithEffectBuffer"), 0) & 255);

  TBorderParams border = ReadBorderKeys(p);

  TImageAnimationParams animation;
  animation.Enabled = TIniItem::GetBool(p.FindKey(u"AnimEnable"), false);
  animation.Columns = TIniItem::GetInt(p.FindKey(u"AnimColumns"), 1);
  animation.Rows = TIniItem::GetInt(p.FindKey(u"AnimRows"), 1);
  animation.RepeatCount = TIniItem::GetInt(p.FindKey(u"AnimRepCount"), 0);
  animation.Offset = TIniItem::GetFloat(p.FindKey(u"AnimOffset"), 0.0);
  animation.Count = TIniItem::GetInt(p.FindKey(u"AnimCount"), 0);
  // Only the frames the grid holds can play, and no more durations are kept than that.
  TImageAnimationParams durations = animation;
  // Grid sides below 1 count as 1, and the product is taken in 64 bits because two large int32_t
  // values could overflow. A grid of 4 by 3 with AnimCount 20 allows at most 12 durations.
  const int64_t cells = int64_t(std::max(animation.Columns, 1)) * std::max(animation.Rows, 1);
  durations.Count = int32_t(std::min<int64_t>({animation.Count, cells, kMaxSpriteFrames}));
  ParseFramePercents(TIniItem::GetValueBytes(p.FindKey(u"AnimInterval")), durations);
  // Only the durations come back from the copy; animation keeps the count as the key gave it, and
  // CurrentFrame limits it again.
  animation.Intervals = std::move(durations.Intervals);
  ImageIndex = TIniItem::GetInt(p.FindKey(u"ImageIndex"), kNoImageIndex);
  SetRestoreAlpha(TIniItem::GetInt(p.FindKey(u"RestoreAlpha"), 0));

  SetBorderParams(border);
  FrameBorderParams = border;
  OutBorderColor = OutputBorderColor(*this, border);
  SetAnimationParams(animation);
  // LoadPicture reads the aspect when a picture arrives, but it returns at once for one already
  // loaded, so the new properties need it here.
  if (Image) Props->ReadAspect(ImagePixelSize.X, ImagePixelSize.Y);
  inherited::ReadParams();
}

TBorderParams ReadBorderKeys(const TQelObjectProps& p) {
  TBorderParams border;
  border.EnableBorder = TIniItem::GetBool(p.FindKey(u"EnableBorder"), false);
  border.EnableCrop = TIniItem::GetBool(p.FindKey(u"EnableCrop"), false);
  border.EnableAspect = TIniItem::GetBool(p.FindKey(u"EnableAspect"), false);
  border.BorderWidth = float(TIniItem::GetFloat(p.FindKey(u"BorderWidth"), 1.5));
  border.BorderColor = ReadIniColor32(p.FindKey(u"BorderColor"), 0xFFFFFFFF);
  static constexpr float kNoCrop[4] = {0, 0, 0, 0};
  float crop[4];
  ReadIniFloat4(crop, p.FindKey(u"CropRect"), kNoCrop);
  border.CropRect = {crop[0], crop[1], crop[2], crop[3]};
  border.Aspect = float(TIniItem::GetFloat(p.FindKey(u"Aspect"), 0.0));
  // Zoom and offset have no keys here; they start from the same values UpdateImageLayout puts
  // back.
  border.Zoom = 100;
  border.Offset = {0, 0};
  return border;
}

// Converts the three colour bytes for output and carries the alpha over untouched. Without a
// border the colour comes back unconverted, which does no harm because drawing uses it only when
// the border is enabled.
uint32_t OutputBorderColor(TQelObject& object, const TBorderParams& border) {
  const uint32_t c = border.BorderColor;
  if (!border.EnableBorder) return c;
  TFColor out{}, in{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
  object.GetSlide()->ConvertColor(out, in);
  return (c & 0xFF000000u) | uint32_t(out.R) << 16 | uint32_t(out.G) << 8 | out.B;
}

// ---- setters ------------------------------------------------------------------------------------

void TQelImage::SetAntialiased(bool value) {
  if (Antialiased == uint8_t(value)) return;
  Antialiased = value;
  Changed = 1;
}

void TQelImage::SetFiltering(uint8_t value) {
  if (Filtering == value) return;
  Filtering = value;
  Changed = 1;
}

void TQelImage::SetMipLodBias(float value) {
  if (MipLodBias == value) return;
  MipLodBias = value;
  Changed = 1;
}

void TQelImage::SetBorderParams(const TBorderParams& value) {
  if (BorderParamsEqual(BorderParams, value)) return;
  BorderParams = value;
  Changed = 1;
  // Crop, aspect and border width all shape SourceRect and NativeSize, so the layout is redone at
  // once; it does nothing until a picture is loaded.
  UpdateImageLayout();
}

void TQelImage::SetAnimationParams(const TImageAnimationParams& value) {
  if (SameAnimationParams(Animation, value)) return;
  // Turning animation on or off can change the name the picture is loaded under, since LoadPicture
  // adds the atlas suffix for sprites. Other animation changes need only a new layout.
  if (Animation.Enabled != value.Enabled) UnloadPicture();
  Animation = value;
  Changed = 1;
  UpdateImageLayout();
}

void TQelImage::SetImageName(const UString& value) {
  if (ImageName == value) return;
  ImageName = value;
  Changed = 1;
  UnloadPicture();
}

void TQelImage::SetRestoreAlpha(int32_t value) {
  if (RestoreAlpha == value) return;
  RestoreAlpha = value;
  Changed = 1;
  // The value decides whether LoadPicture asks for the masked form of the picture, so the loaded
  // one no longer fits.
  UnloadPicture();
}

// The picture moves to OldImage until LoadPicture has its successor. A second call before that
// finds Image empty and leaves OldImage as it is.
void TQelImage::UnloadPicture() {
  if (Image) OldImage = std::move(Image);
}

// ---- the picture --------------------------------------------------------------------------------

void TQelImage::LoadPicture() {
  if (Image) return;
  TQelSlideHost* host = GetHost();
  if (!host || !host->Accessor()) return;
  const bool buffer = ReplaceWithEffectBuffer > 0;
  UString name;
  // An effect buffer is requested by number and size, and ImageName is overwritten with the screen
  // size. With buffer 2 and a 1920 by 1080 screen the name is "SlideEffectBuffer:2, 1920, 1080"
  // during an effect; otherwise, with a 1280 by 720 slide area, it is "EffectResource:2, 1280,
  // 720, 1920, 1080".
  if (buffer) {
    ImageName = IntToText(host->ScreenWidth) + u", " + IntToText(host->ScreenHeight);
    const UString n = IntToText(ReplaceWithEffectBuffer);
    if (GetSlide()->InEffect) {
      name = u"SlideEffectBuffer:" + n + u", " + ImageName;
    } else {
      const TPoint area = host->GetSlideAreaSize();
      name = u"EffectResource:" + n + u", " + IntToText(area.X) + u", " + IntToText(area.Y) + u", " + ImageName;
    }
  } else {
    name = RestoreAlpha == 1 ? u"Mask: " + ImageName : ImageName;
    // Only the GIF decoder lays a file's frames out as one grid, and only under this exact suffix.
    if (IsSprite() && UStringView(name).ends_with(u".gif")) name += u"|framesatlas";
  }
  Ref<TImage> picture = TFileAccessor::GetImage(host->Accessor(), name);
  // A failed load changes no picture state: Image stays empty, so the next call tries again.
  if (!picture) return;
  const TPoint size = picture->Params.Size;
  Props->ReadAspect(size.X, size.Y);
  OldImage.reset();
  // The lookup was made from the previous picture's profile and must not be applied to this one.
  ColorLookup.reset();
  ImagePixelSize = size;
  // This is the plain pixel size; UpdateImageLayout below replaces it with the size of one cell or
  // of the bordered picture.
  SetSize(float(size.X), float(size.Y));
  Image = std::move(picture);
  if (!buffer && !ColorManagementDisabled.load()) MakeColorLookup();
  UpdateImageLayout();
  // Makes UpdateShadow build a new shadow even when the shadow parameters are the same as before.
  ImageChanged = 1;
}

// Runs the colour transform over a small lattice instead of the whole picture: 32 by 1024 is 32768
// pixels, or 32 steps for each of three channels. A picture without a profile passes null as its
// source, and when no transform results ColorLookup stays empty.
void TQelImage::MakeColorLookup() {
  TColorProfile* source = Image->Store ? Image->Store->ColorProfile.get() : nullptr;
  Ref<TColorTransform> transform = CreateColorTransform(source, GetHost()->ColorTarget());
  if (!transform) return;
  Ref<TSysBitmap> lookup = CreateSysBitmap(32, 1024, pfA8R8G8B8);
  FillLattice32(*lookup);
  transform->Apply(lookup.get());
  ColorLookup = std::move(lookup);
}

void TQelImage::UpdateImageLayout() {
  if (!Image) return;
  const float w = float(ImagePixelSize.X), h = float(ImagePixelSize.Y);
  // The object takes the size of one cell: a 400 by 300 picture with 4 columns and 3 rows gives
  // 100 by 100. SourceRect still covers the whole grid, as DrawSelf cuts out the current cell
  // itself.
  if (IsSprite()) {
    SetSize(w / float(GridColumns()), h / float(GridRows()));
    NativeSize = Size;
    BorderOffset = {0, 0};
    SetSourceRect(SourceRect, {0, 0, w, h});
    return;
  }
  BorderParams.Zoom = 100;
  BorderParams.Offset = {0, 0};
  int32_t sw = ImagePixelSize.X, sh = ImagePixelSize.Y;
  // An effect buffer is laid out at the object's size, not the picture's, so UpdateLayout sets
  // Size to the slide's before it calls here.
  if (ReplaceWithEffectBuffer > 0) {
    sw = int32_t(std::nearbyint(Size.X));
    sh = int32_t(std::nearbyint(Size.Y));
  }
  TFloatRect r;
  float b = 0;
  ComputeBorderLayout(r, BorderParams, TPoint{sw, sh}, 1, b);
  // The border adds its width on both sides: a 200 by 100 rectangle with b = 5 gives 210 by 110,
  // and the picture starts at 5, 5 inside it.
  NativeSize = {r.Right - r.Left + 2 * b, r.Bottom - r.Top + 2 * b};
  SetSize(NativeSize.X, NativeSize.Y);
  BorderOffset = {b, b};
  LayoutRect = r;
  SetSourceRect(SourceRect, r);
}

TFloatPoint TQelImage::GetImageSize() {
  // For an effect buffer this is the rounded slide size, whether or not a picture is loaded.
  if (ReplaceWithEffectBuffer > 0) {
    const TFloatPoint s = GetSlide()->Size;
    return {std::nearbyint(s.X), std::nearbyint(s.Y)};
  }
  return Image ? TFloatPoint{float(ImagePixelSize.X), float(ImagePixelSize.Y)} : TFloatPoint{0, 0};
}

// ---- sprite frames ------------------------------------------------------------------------------

int32_t TQelImage::CurrentFrame() {
  const TImageAnimationParams& a = Animation;
  const int32_t columns = GridColumns(), rows = GridRows();
  if (!a.Enabled || (columns == 1 && rows == 1) || a.Intervals.empty()) return 0;
  const int64_t cells = int64_t(columns) * rows;
  // The tightest of three limits wins: 12 cells, a count of 10 and 8 listed durations play 8
  // frames.
  const int32_t d = int32_t(std::min<int64_t>({cells, a.Count, int64_t(a.Intervals.size())}));
  if (d <= 0) return 0;
  // Durations that add up to nothing hold the first frame; the 1 ms minimum below then helps only
  // lists with some zero entries.
  int64_t listed = 0;
  for (int32_t j = 0; j < d; j++) listed += a.Intervals[size_t(j)];
  if (listed <= 0) return 0;
  // Every frame lasts at least 1 ms: a cycle of zero-length frames would never advance.
  double cycle = 0;
  for (int32_t j = 0; j < d; j++) cycle += std::max(a.Intervals[size_t(j)], 1);
  // Times before the offset count as 0 and show the first frame. A NaN time passes through
  // std::max and is caught on the next line.
  const double t = std::max(Props->LastTime - a.Offset, 0.0);
  if (!(t == t)) return 0;
  // A finished animation rests on its last frame; a repeat count of 0 or less runs without end.
  if (a.RepeatCount > 0 && t > cycle * a.RepeatCount) return d - 1;
  // A frame ends at its end time inclusive, so a time on a cycle's end is still that cycle's.
  double in = std::fmod(t, cycle);
  // With a cycle of 400, time 400 folds to 0 and would jump to the first frame; setting it back to
  // 400 keeps the last one. Time 0 itself stays on the first.
  if (in == 0 && t > 0) in = cycle;
  double end = 0;
  for (int32_t j = 0; j < d; j++) {
    end += std::max(a.Intervals[size_t(j)], 1);
    if (in <= end) return j;
  }
  return d - 1;
}

bool TQelImage::NeedsRedraw() {
  if (inherited::NeedsRedraw()) return true;
  // CachedFrame is the frame last drawn or cached, so a sprite asks for a redraw only when its
  // time has moved on to another frame.
  return IsSprite() && CurrentFrame() != CachedFrame;
}

void TQelImage::CacheDrawState(bool recurse) {
  CachedFrame = CurrentFrame();
  inherited::CacheDrawState(recurse);
}

// ---- layout -------------------------------------------------------------------------------------

void TQelImage::UpdateLayout(bool recurse) {
  // The picture comes first because both the layout and the shadow depend on its size; the shadow
  // is updated only after an effect buffer has taken the slide's size.
  LoadPicture();
  if (ReplaceWithEffectBuffer > 0) {
    const TFloatPoint s = GetSlide()->Size;
    SetSize(s.X, s.Y);
    UpdateImageLayout();
  }
  UpdateShadow();
  inherited::UpdateLayout(recurse);
}

// ---- drop shadow --------------------------------------------------------------------------------

double TQelImage::ShadowScale() {
  // The mean side at the current mip level, over 400: 800 by 200 gives 400 / 400 = 1 at level 0
  // and 0.5 at level 1.
  const double k = std::ldexp(1.0, -MipLevel);
  return std::sqrt(k * k * double(Size.X) * double(Size.Y)) / 400;
}

float TQelImage::ShadowDistanceBase() { return std::sqrt(Size.X * Size.Y); }

// The atlas suffix is left out here, unlike in LoadPicture; ForceRect is set for sprites instead.
UString TQelImage::ShadowSourceName() { return RestoreAlpha == 1 ? u"Mask: " + ImageName : ImageName; }

void TQelImage::UpdateShadow() {
  if (!ShadowEnabled || !Image || !(Size.X > 0) || !(Size.Y > 0)) return;
  TQelSlideHost* host = GetHost();
  if (!host) return;
  TShadowParams& p = ShadowParams;
  p.SetGradientFrom(255);
  p.SetGradientTo(255);
  p.SetGradientMode(8);
  p.SetMipLevel(MipLevel);
  p.ForceRect = IsSprite();
  p.SetIsText(ShadowOfGlyphs());
  p.Is3D = Shadow3D;
  // A sprite's shadow is one cell of the grid; texts and buttons cast the whole picture.
  if (IsSprite() || !IsPlainImage(this)) {
    // Measured in pixels of the current mip level: a picture 400 wide with 4 columns gives (400 >>
    // 1) / 4 = 50 at level 1.
    p.SetRect(0, 0, float((ImagePixelSize.X >> MipLevel) / GridColumns()),
              float((ImagePixelSize.Y >> MipLevel) / GridRows()));
    p.SetMargins(0, 0);
    p.SetFillAlpha(255);
  } else {
    // Each level halves the sides, so level 2 scales the layout rectangle and border margins by
    // 0.25.
    const float k = float(std::ldexp(1.0, -MipLevel));
    p.SetRect(LayoutRect.Left * k, LayoutRect.Top * k, LayoutRect.Right * k, LayoutRect.Bottom * k);
    p.SetMargins(BorderOffset.X * k, BorderOffset.Y * k);
    p.SetFillAlpha(uint8_t(BorderParams.BorderColor >> 24));
  }
  // ImageChanged is tested as well because equal parameters do not prove that the picture is still
  // the same one.
  if (Shadow && !ImageChanged && Shadow->Matches(p)) {
    Shadow->Params.Is3D = p.Is3D;
    return;
  }
  // The player has no background picture queue: the shadow is made here, at once.
  Shadow = CreateObjectShadow(Image.get(), ShadowSourceName(), p, ShadowScale(), host->Accessor());
  ImageChanged = 0;
}

void TQelImage::DrawShadow(T3DDrawer* drawer, const TFloatPoint& pixelOffset) {
  if (!ShadowEnabled || !Shadow) return;
  // Asked through a virtual method, so that a button can measure the distance by its height
  // instead of its area.
  Shadow->DistanceBase = ShadowDistanceBase();
  Shadow->Params.Is3D = Shadow3D;
  const T3DVector u{Transform.U.X, Transform.U.Y, Transform.U.Z}, v{Transform.V.X, Transform.V.Y, Transform.V.Z};
  Shadow->Draw(drawer, Transform.Origin, pixelOffset, u, v, ShadowDistance, ShadowAngle,
               GetDrawOpacity() * ShadowOpacity / 100, OutputShadowColor);
}

// Chooses the mip level before the inherited placement. Without a required pixel size the level
// stays as it was.
void TQelImage::PlacePicture() {
  if (RequiredPixelSize.X > 0 && RequiredPixelSize.Y > 0) {
    if (IsSprite()) {
      // Sprites stay at the full level; the cell offsets DrawSelf computes are in full-size
      // pixels.
      MipLevel = 0;
    } else {
      const double k = GetHost() ? GetHost()->OversamplingFactor : 1;
      const double w = std::max(std::nearbyint(RequiredPixelSize.X * k), 1.0);
      const double h = std::max(std::nearbyint(RequiredPixelSize.Y * k), 1.0);
      // The level is judged by the part of the picture that shows, so a tight crop can need a
      // finer level than the whole picture would.
      const TPoint source{int32_t(std::nearbyint(SourceRect[2] - SourceRect[0])),
                          int32_t(std::nearbyint(SourceRect[3] - SourceRect[1]))};
      // Sizes beyond int32_t must not be cast, so they fall back to level 0, as NaN does.
      MipLevel = w < 2147483647 && h < 2147483647 ? MipLevelForSize(source, int32_t(w), int32_t(h)) : 0;
    }
    // A preloaded texture stays the one drawn: never ask for a finer level than it holds.
    if (PreloadedMipLevel >= 1 && MipLevel < PreloadedMipLevel) MipLevel = PreloadedMipLevel;
  }
  inherited::PlacePicture();
}

// ---- drawing ------------------------------------------------------------------------------------

void TQelImage::GetDrawParams(TBitmapDrawParams& params, T3DDrawer* drawer) {
  params = TBitmapDrawParams{};
  const bool sprite = IsSprite();
  // Edge smoothing and the border colour are withheld from sprites, whatever their keys say.
  params.Antialiased = Antialiased && !sprite;
  params.Sprite = sprite;
  params.Opacity = GetDrawOpacity();
  params.Filtering = Filtering;
  params.Premultiplied = Image && Image->Params.PixelFormat && Image->Params.PixelFormat->Premultiplied;
  params.ScaleLevel = MipLevel;
  params.MipLodBias = MipLodBias;
  params.GridColumns = sprite ? GridColumns() : 1;
  params.GridRows = sprite ? GridRows() : 1;
  if (BorderParams.EnableBorder && !sprite) params.BorderColor = OutBorderColor;
  // The mask needs a drawer, so PreloadTextures, which passes none, gets parameters without one.
  if (drawer && !HasMask()) GetMask(params.Mask, drawer);
}

void TQelImage::DrawSelf(T3DDrawer* drawer) {
  if (GetOpacity() == 0 || !Image) return;
  const bool sprite = IsSprite();
  const TFloatPoint size = GetSize();
  double sx = 1, sy = 1;
  if (!sprite) {
    if (!(NativeSize.X > 0) || !(NativeSize.Y > 0)) return;
    // Stretch from the laid-out size to the object's: 420 over a native 210 gives sx = 2. Sprites
    // skip this and keep 1.
    sx = size.X / NativeSize.X;
    sy = size.Y / NativeSize.Y;
    if (!(sx > 0) || !(sy > 0)) return;
  }
  const T3DVector u{float(Transform.U.X * sx), float(Transform.U.Y * sx), float(Transform.U.Z * sx)};
  const T3DVector v{float(Transform.V.X * sy), float(Transform.V.Y * sy), float(Transform.V.Z * sy)};
  // Painted before the border and the picture so that both cover it.
  DrawShadow(drawer, {-AnchorOffset.X, -AnchorOffset.Y});
  TBitmapDrawParams params;
  GetDrawParams(params, drawer);
  TFloatPoint origin;
  if (sprite) {
    const int32_t f = CurrentFrame(), columns = GridColumns();
    // Recording the drawn frame here keeps NeedsRedraw quiet until the next frame is due.
    CachedFrame = f;
    // Frames run along the rows: with 4 columns, frame 5 is row 1, column 1.
    const int32_t row = f / columns, column = f % columns;
    // The sprite's texture gives every cell a one-pixel rim of its own edge on each side.
    TFloatRect cell = AnimationFrameRect(ImagePixelSize.X, ImagePixelSize.Y, columns, GridRows(), column, row);
    // Column 0 moves by its own left rim, 1 pixel; column 1 moves by 3, past both rims of column 0
    // and its own left one. Rows work alike.
    OffsetFloatRect(cell, 2 * column + 1, 2 * row + 1);
    params.Crop = cell;
    origin = {cell.Left - AnchorOffset.X, cell.Top - AnchorOffset.Y};
  } else {
    params.Crop = {SourceRect[0], SourceRect[1], SourceRect[2], SourceRect[3]};
    if (BorderParams.EnableBorder)
      drawer->DrawBorder(Transform.Origin, Vector3D(Transform.U.X, Transform.U.Y, Transform.U.Z),
                         Vector3D(Transform.V.X, Transform.V.Y, Transform.V.Z), {-AnchorOffset.X, -AnchorOffset.Y},
                         BorderOffset, size, OutBorderColor, params.Opacity, Antialiased != 0);
    // The origin is in source pixels, so object distances are divided by the stretch. With
    // SourceRect starting at 10, no anchor offset, a border of 5 and sx = 2, it is 10 - 5 / 2 =
    // 7.5.
    origin = {float(SourceRect[0] - (AnchorOffset.X + BorderOffset.X) / sx),
              float(SourceRect[1] - (AnchorOffset.Y + BorderOffset.Y) / sy)};
  }
  drawer->DrawBitmap(Image.get(), Transform.Origin, origin, u, v, params);
}

// Tells whether drawing at the required size would reach for a level coarser than MipLevel. It
// answers true when that cannot be judged, for sprites and unknown sizes, so PreloadTextures then
// does not set its last flag.
bool TQelImage::LargestDrawSamplesBelowLevel() {
  if (IsSprite() || !(RequiredPixelSize.X > 0) || !(RequiredPixelSize.Y > 0)) return true;
  const double k = GetHost() ? GetHost()->OversamplingFactor : 1;
  const double w = RequiredPixelSize.X * k, h = RequiredPixelSize.Y * k;
  const double level = std::ldexp(1.0, -MipLevel);
  // Level pixels a drawn pixel spans along each side, against the step the bias lets through.
  const double rho = std::max((SourceRect[2] - SourceRect[0]) * level / w, (SourceRect[3] - SourceRect[1]) * level / h);
  // A source 1000 wide is 500 at level 1; drawn 400 wide, rho is 1.25. A bias of -0.5 multiplies
  // it by about 0.71, giving 0.88, so the answer is false. The negated test makes NaN answer true.
  return !(rho * std::exp2(MipLodBias) <= 1);
}

void TQelImage::PreloadTextures(T3DDrawer* drawer) {
  LoadPicture();
  if (!(Size.X > 0) || !(Size.Y > 0) || !Image || !drawer || !drawer->IsDeviceReady()) return;
  TBitmapDrawParams params;
  GetDrawParams(params);
  drawer->PreloadTexture(Image.get(), params, LoadIsUrgent() && !LargestDrawSamplesBelowLevel());
  // PlacePicture reads this to avoid asking for a finer level than the texture now holds, so it
  // must be the level the parameters above were filled with.
  PreloadedMipLevel = MipLevel;
  UpdateShadow();
  if (Shadow) Shadow->Preload(drawer);
  inherited::PreloadTextures(drawer);
}

// ---- main pictures ------------------------------------------------------------------------------

namespace {
// Tests this one object and leaves the children to its callers. The name is filled in on a match,
// but size only when the picture is loaded; otherwise the caller's value stays.
template <class Match>
TQelObject* FindImage(TQelObject* object, UString& name, TPoint& size, Match match) {
  if (!object) return nullptr;
  if (IsPlainImage(object)) {
    TQelImage* image = static_cast<TQelImage*>(object);
    if (image->ImageIndex != kNoImageIndex && match(image->ImageIndex)) {
      name = image->ImageName;
      if (image->Image) size = image->ImagePixelSize;
      return object;
    }
  }
  return nullptr;
}
}  // namespace

// Searches depth first: the object itself, then its children in order, so a parent wins over its
// children and an earlier child's subtree over a later one. A null object gives null.
TQelObject* BaseFindFirstMainImage(TQelObject* object, UString& name, TPoint& size) {
  if (TQelObject* found = FindImage(object, name, size, [](int32_t) { return true; })) return found;
  if (!object) return nullptr;
  for (TQelObject* child : object->Children)
    if (TQelObject* found = FindFirstMainImage(child, name, size)) return found;
  return nullptr;
}

// The same walk, but only a picture with this very index matches. Asking for kNoImageIndex finds
// nothing, since FindImage leaves out images without an index.
TQelObject* BaseFindMainImage(TQelObject* object, int32_t index, UString& name, TPoint& size) {
  if (TQelObject* found = FindImage(object, name, size, [index](int32_t i) { return i == index; })) return found;
  if (!object) return nullptr;
  for (TQelObject* child : object->Children)
    if (TQelObject* found = FindMainImage(child, index, name, size)) return found;
  return nullptr;
}

// Still and animated images share one class; the animation keys decide whether the picture plays.
void QelImageInit() { ObjectMakers[qot_StaticImage] = ObjectMakers[qot_AniImage] = &MakeImage; }

}  // namespace qel
