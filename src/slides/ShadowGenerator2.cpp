/*
 * Makes blurred shadow pictures from parameters packed into a picture name, and draws them.
 * Creating a shadow writes its parameters as text and asks the accessor for the picture of that
 * name; MakeShadow, in the slide host's slot, parses the text back and has the generator fill an
 * alpha canvas, reduced when large, and blur it. Drawing calls the same ReduceShadowSize as the
 * generator to find the scale to undo, so the two must stay in step. Text and ParseShadowName
 * likewise share one field order.
 */
#include "slides/ShadowGenerator2.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "foundation/kvBaseUtils.h"
#include "foundation/zuExceptions.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/kvPixelFormat.h"
#include "imaging/zuLoadCallBack.h"
#include "slides/GeneratorSupport.h"
#include "slides/kvQelObjects4.h"
#include "slides/kvQelSlideHost.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "ShadowGenerator2";

constexpr double kMaxShadowPixels = 700000;
constexpr float kMaxShadowSide = 10000;
constexpr double kNormalisedPixels = 40000;

UString Number2(float v) { return FloatToTextTrim(v, 2); }

// Numbers from a name may lie far outside int32; they land on its ends (NaN on 0).
int32_t RoundInt(double v) {
  return v == v ? int32_t(std::clamp(std::nearbyint(v), double(INT32_MIN), double(INT32_MAX))) : 0;
}

// Numbers out of range land on the nearer end instead of wrapping: 300 becomes 255, not 44.
uint8_t ByteField(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// 2^level for drawing; a level a picture cannot have counts as 0.
double MipScale(int32_t level) { return level >= 0 && level <= 30 ? std::ldexp(1.0, level) : 1.0; }

// The picture's 32-bit bitmap at that mip level, or null. A level at which even the longer side
// has shrunk to nothing is refused: 100 by 60 has level 6 (100 >> 6 is 1) but no level 7.
TSysBitmap* SilhouetteBitmap(TImage* image, int32_t level) {
  if (!image || !image->Store || level < 0 || level > 30) return nullptr;
  const TPoint size = image->Params.Size;
  if ((std::max(size.X, size.Y) >> level) == 0) return nullptr;
  return As<TSysBitmap>(image->Store->GetBitmap(level, pfA8R8G8B8, &TSysBitmap::StaticClassInfo()));
}

// The source reduced 2:1 levels times, the last time into the target; with no level, copied.
void CopyReduced(TSysBitmap* source, TSysBitmap* target, int32_t levels) {
  if (levels == 0) {
    target->CopyRect(target->BoundsRect(), source, {0, 0}, 0);
    return;
  }
  Ref<TSysBitmap> step;
  TSysBitmap* from = source;
  // Each round halves the previous result, and the last one writes into the target, which must
  // already have the final size. A source 800 wide with 3 levels passes through bitmaps of 400 and
  // 200.
  for (int32_t j = 1; j <= levels; j++) {
    Ref<TSysBitmap> next;
    if (j < levels)
      next = CreateSysBitmap(std::max(1, source->Width >> j), std::max(1, source->Height >> j), pfA8R8G8B8);
    HalveBitmap32(from, next ? next.get() : target);
    // The previous step is released here, after HalveBitmap32 has read it. In the last round both
    // next and from become null, and the loop ends.
    step = std::move(next);
    from = step.get();
  }
}

}  // namespace

// Writes black whose alpha runs from GradientFrom towards GradientTo over the whole canvas,
// margins included. Modes 0 to 3 run from corner to corner, 4 to 7 from side to side, 8 is flat,
// and another mode leaves the canvas as it was. The end value is not quite reached: mode 6 from 0
// to 200 over 100 columns ends at 99 * 200 / 100 = 198.
void FillShadowGradient(TSysBitmap* canvas, const TShadowParams& p) {
  const int32_t w = canvas->Width, h = canvas->Height, a = p.GradientFrom, d = p.GradientTo - p.GradientFrom;
  for (int32_t y = h - 1; y >= 0; y--) {
    TFColorA* row = canvas->Row32(y);
    for (int32_t x = 0; x < w; x++) {
      int32_t alpha;
      switch (p.GradientMode) {
        case 0: alpha = a + (x + y) * d / (w + h); break;
        case 1: alpha = a + ((w - 1 - x) + y) * d / (w + h); break;
        case 2: alpha = a + ((w - 1 - x) + (h - 1 - y)) * d / (w + h); break;
        case 3: alpha = a + (x + (h - 1 - y)) * d / (w + h); break;
        case 4: alpha = a + (h - 1 - y) * d / h; break;
        case 5: alpha = a + y * d / h; break;
        case 6: alpha = a + x * d / w; break;
        case 7: alpha = a + (w - 1 - x) * d / w; break;
        case 8: alpha = a; break;
        default: return;
      }
      row[x] = {0, 0, 0, uint8_t(alpha)};
    }
    // Asked after each row; when it answers false, the rows with a lower y keep their earlier
    // fill.
    if (!LoadCallBack()) return;
  }
}

namespace {

// The slide host's "Shadow: " slot: a generator per request, yielding to playback.
Ref<TImage> MakeShadow(TQelSlideHost& host, const UString& rest) {
  TShadowParams params;
  // The prefix is put back because ParseShadowName skips its length before reading the first
  // field.
  ParseShadowName(UString(kShadowPrefix) + rest, params);
  Ref<TShadowGenerator> generator = MakeRef<TShadowGenerator>(HostYieldMethod(host));
  // Text gets one shadow per glyph. Without an installed glyph source, or when that source answers
  // false, it falls through and is treated as one picture.
  if (params.IsText && ShadowGlyphSource && params.Source != kNoShadowSource) {
    std::vector<Ref<TImage>> glyphs;
    if (ShadowGlyphSource(TFileAccessor::GetImage(host.Accessor(), params.Source).get(), glyphs)) {
      std::vector<TImage*> list;
      for (const Ref<TImage>& g : glyphs) list.push_back(g.get());
      return generator->GenerateGlyphs(params, list);
    }
  }
  return generator->Generate(params, host.Accessor());
}
}  // namespace

// While this is null, MakeShadow handles text like any other picture.
TShadowGlyphSource ShadowGlyphSource = nullptr;

// ---- parameters ---------------------------------------------------------------------------------

void TShadowParams::SetMargins(float x, float y) {
  // Equal values keep the cached text. A real change must clear it, or Text would go on naming the
  // old picture.
  if (MarginX == x && MarginY == y) return;
  MarginX = x, MarginY = y;
  TextCache.clear();
}

void TShadowParams::SetRect(float left, float top, float right, float bottom) {
  if (Left == left && Top == top && Right == right && Bottom == bottom) return;
  Left = left, Top = top, Right = right, Bottom = bottom;
  TextCache.clear();
}

const UString& TShadowParams::Text() const {
  if (TextCache.empty()) {
    // The normalised text follows the same fields; it is rebuilt whenever this one is.
    NormalText.clear();
    UString t(kShadowPrefix);
    // ParseShadowName reads the fields in this order, so a change here needs the same change
    // there. Source is left out and appended by ShadowImageName; Is3D and ForceRect do not enter
    // the name.
    for (float v : {Left, Top, Right, Bottom, MarginX, MarginY}) t += Number2(v) + u":";
    t += IntToText(FillAlpha) + u":" + Number2(Size) + u":";
    for (int32_t v : {Contour, int32_t(GradientMode), int32_t(GradientFrom), int32_t(GradientTo), MipLevel})
      t += IntToText(v) + u":";
    t += IsText ? u"1" : u"0";
    TextCache = std::move(t);
  }
  return TextCache;
}

const UString& TShadowParams::NormalisedText() const {
  // Called for its side effect: if a field has changed, Text rebuilds and clears NormalText, which
  // would otherwise outlive the change.
  Text();
  if (NormalText.empty()) {
    TShadowParams normal;
    // Worked out on a copy, so this object keeps its real size. Left and Top must be 0, as
    // NormaliseRectParams asserts.
    normal.Assign(*this);
    NormaliseRectParams(normal);
    NormalText = normal.Text();
  }
  return NormalText;
}

void TShadowParams::Assign(const TShadowParams& o) {
  Left = o.Left, Top = o.Top, Right = o.Right, Bottom = o.Bottom;
  Source = o.Source;
  Size = o.Size;
  FillAlpha = o.FillAlpha;
  MarginX = o.MarginX, MarginY = o.MarginY;
  Contour = o.Contour;
  GradientFrom = o.GradientFrom, GradientTo = o.GradientTo, GradientMode = o.GradientMode;
  MipLevel = o.MipLevel;
  IsText = o.IsText;
  Is3D = o.Is3D;
  ForceRect = o.ForceRect;
  // The other object's cached text is not taken over. NormalText needs no clearing here, since the
  // next Text call does it.
  TextCache.clear();
}

UString ShadowImageName(const TShadowParams& params) { return params.Text() + u":" + params.Source; }

// Is3D and ForceRect are not part of a name and keep the values p came with.
void ParseShadowName(UStringView name, TShadowParams& p) {
  TNameFields f(name, kShadowPrefix.size(), false);
  p.Left = f.NextFloat(0), p.Top = f.NextFloat(0), p.Right = f.NextFloat(0), p.Bottom = f.NextFloat(0);
  p.MarginX = f.NextFloat(0), p.MarginY = f.NextFloat(0);
  p.FillAlpha = ByteField(f.NextInt(255));
  p.Size = f.NextFloat(0);
  p.Contour = f.NextInt(0);
  p.GradientMode = ByteField(f.NextInt(8));
  p.GradientFrom = ByteField(f.NextInt(0));
  p.GradientTo = ByteField(f.NextInt(0));
  p.MipLevel = f.NextInt(0);
  p.IsText = f.Next() == u"1";
  // Taken whole instead of up to the next colon, since a source name may contain colons itself.
  p.Source = UString(f.Rest());
  p.TextCache.clear();
}

void NormaliseRectParams(TShadowParams& p) {
  QEL_ASSERT(p.Left == 0 && p.Top == 0, "");
  const float area = (p.Right + 2 * p.MarginX) * (p.Bottom + 2 * p.MarginY);
  // A rectangle of no area keeps its numbers; the generator refuses it.
  if (area > 0 && std::isfinite(area)) {
    // One factor for sides and margins brings the total area near 40000 and keeps the proportions,
    // so rectangles of the same shape can share a picture. 300 by 100 with margins of 50 totals
    // 400 by 200, so g is about 0.707 and the result is 212 by 71 with margins of 35.
    const float g = std::sqrt(float(kNormalisedPixels) / area);
    p.Right = std::nearbyint(p.Right * g), p.Bottom = std::nearbyint(p.Bottom * g);
    p.MarginX = std::nearbyint(p.MarginX * g), p.MarginY = std::nearbyint(p.MarginY * g);
  }
  p.Source = UString(kNoShadowSource);
  p.TextCache.clear();
}

// Halves both sides together until the area is at most 700000 and neither side exceeds 10000, and
// returns 2 to the power of levels. 2000 by 1000 becomes 1000 by 500 with factor 2 and one level.
// The sides may end up fractional; rounding is left to the caller.
double ReduceShadowSize(float& width, float& height, int32_t& levels) {
  double factor = 1;
  levels = 0;
  // Infinite sizes would halve forever; callers refuse them.
  if (!std::isfinite(width) || !std::isfinite(height)) return factor;
  auto halve = [&] {
    width /= 2, height /= 2;
    factor *= 2;
    levels++;
  };
  while (double(width) * height > kMaxShadowPixels) halve();
  while (width > kMaxShadowSide || height > kMaxShadowSide) halve();
  return factor;
}

T3DPoint ShadowOffset(const T3DPoint& origin, const T3DVector& x, const T3DVector& y, double angle, float distance,
                      float base, bool is3D) {
  // The distance is scaled by the geometric mean of the two axis lengths: axes of 1 and 4 count as
  // 2, so distance 10 with base 100 moves the shadow by 20.
  const double len = std::sqrt(std::hypot(x.X, x.Y) * std::hypot(y.X, y.Y));
  const double rad = angle * std::numbers::pi / 180;
  const double d = len * distance * base * 0.01;
  const double c = std::cos(rad) * d, s = std::sin(rad) * d;
  // A flat shadow falls in the same direction however the object is turned; a 3D one follows the
  // object's own axes.
  if (!is3D) return {float(origin.X + c), float(origin.Y + s), origin.Z};
  // Normalised because d already contains the axis lengths.
  const T3DPoint ux = Normalize3D({x.X, x.Y, x.Z}), uy = Normalize3D({y.X, y.Y, y.Z});
  return {float(origin.X + c * ux.X + s * uy.X), float(origin.Y + c * ux.Y + s * uy.Y),
          float(origin.Z + c * ux.Z + s * uy.Z)};
}

// ---- the generator ------------------------------------------------------------------------------

void TShadowList::Dispose() {
  Clear();
  inherited::Dispose();
}

TShadowGenerator::TShadowGenerator(TShadowProgress progress) : Producer(MakeRef<TShadowProducer>(progress)) {}

void TShadowGenerator::Dispose() {
  Producer.reset();
  inherited::Dispose();
}

// Takes over the canvas and blurs it. One canvas pixel covers factor source pixels, so the radius
// is divided to match: Size 12 at factor 2 blurs by 6. The producer is reused between calls, so
// its radius, colour and curve must be set before each Process.
Ref<TImage> TShadowGenerator::Blur(Ref<TSysBitmap> canvas, const TShadowParams& params, double factor) {
  Ref<TImage> silhouette = ImageFromBitmap(Ref<TBitmap>(std::move(canvas)), ShadowImageName(params));
  Producer->Radius = params.Size / factor;
  // Made white because Draw passes the real colour; this keeps the colour out of the name, and
  // shadows of different colours can share a picture.
  Producer->Color = 0xFFFFFFFF;
  Producer->GetCurves().LoadPreset(params.Contour);
  return Producer->Process(silhouette.get());
}

Ref<TImage> TShadowGenerator::Generate(const TShadowParams& p, TFileAccessor* accessor) {
  float w = p.Right - p.Left + 2 * p.MarginX, h = p.Bottom - p.Top + 2 * p.MarginY;
  // The sizes come from a picture name: refused before anything is made when the slide host
  // would not generate a picture that large (also for sizes that are not numbers).
  if (!(std::fabs(w) < kMaxGeneratedSide + 1 && std::fabs(h) < kMaxGeneratedSide + 1) ||
      !GeneratedSizeAllowed(RoundInt(w), RoundInt(h)))
    return nullptr;
  int32_t levels = 0;
  const double factor = ReduceShadowSize(w, h, levels);
  const int32_t cw = RoundInt(w), ch = RoundInt(h);
  // The earlier check saw the full size; halving and rounding give another one, which is tested
  // before the canvas is allocated.
  if (!GeneratedSizeAllowed(cw, ch)) return nullptr;
  Ref<TSysBitmap> canvas = CreateSysBitmap(cw, ch, pfA8R8G8B8);
  // FillAlpha goes into the alpha byte and remains wherever nothing is drawn over it, as in the
  // margins around a silhouette.
  canvas->FillRect(canvas->BoundsRect(), uint32_t(p.FillAlpha) << 24);
  // By now w and h are reduced but the margins are not, hence the division. A 1000 by 1000
  // rectangle with margins of 100 totals 1200, is halved to 600, and its inner part runs from 50
  // to 550.
  const TRect inner{RoundInt(p.MarginX / factor), RoundInt(p.MarginY / factor), RoundInt(w - p.MarginX / factor),
                    RoundInt(h - p.MarginY / factor)};
  if (p.Source != kNoShadowSource) {
    Ref<TImage> source = TFileAccessor::GetImage(accessor, p.Source);
    TSysBitmap* bitmap = SilhouetteBitmap(source.get(), p.MipLevel);
    if (!bitmap) return nullptr;
    const TRect wanted{RoundInt(p.Left), RoundInt(p.Top), RoundInt(p.Right), RoundInt(p.Bottom)};
    // The name may ask for an area beyond the picture. If nothing of it overlaps, the canvas keeps
    // its plain fill and is still blurred.
    const TRect cutRect = IntersectRects(wanted, bitmap->BoundsRect());
    if (!RectIsEmpty(cutRect)) {
      Ref<TCropBitmap> cut = MakeRef<TCropBitmap>(cutRect, bitmap);
      // Without margins the inner rectangle is the whole canvas, so the reduction can write
      // straight into it. Otherwise it goes through a bitmap of its own, which is then copied
      // inside the margins.
      if (p.MarginX <= 0 && p.MarginY <= 0) {
        CopyReduced(cut.get(), canvas.get(), levels);
      } else {
        const int32_t tw = RoundInt((p.Right - p.Left) / factor), th = RoundInt((p.Bottom - p.Top) / factor);
        if (tw >= 1 && th >= 1) {
          Ref<TSysBitmap> target = CreateSysBitmap(tw, th, pfA8R8G8B8);
          CopyReduced(cut.get(), target.get(), levels);
          canvas->CopyRect(inner, target.get(), {0, 0}, 0);
        }
      }
    }
  } else if (p.GradientFrom == 255 && p.GradientTo == 255) {
    // Opaque at both ends means a plain rectangle, which leaves the margins at FillAlpha. Other
    // values go to FillShadowGradient, which writes over the margins too.
    canvas->FillRect(inner, 0xFF000000);
  } else {
    FillShadowGradient(canvas.get(), p);
  }
  return Blur(std::move(canvas), p, factor);
}

// Answers a small carrier picture; the result proper is the list of shadows tagged onto its store,
// where CreateObjectShadow looks for it. A glyph without a bitmap, or one whose blur yields
// nothing, is skipped, so the list can be shorter than glyphs.
Ref<TImage> TShadowGenerator::GenerateGlyphs(const TShadowParams& p, std::span<TImage* const> glyphs) {
  Ref<TShadowList> list = MakeRef<TShadowList>();
  for (TImage* glyph : glyphs) {
    TSysBitmap* bitmap = SilhouetteBitmap(glyph, p.MipLevel);
    if (!bitmap) continue;
    float w = float(bitmap->Width), h = float(bitmap->Height);
    int32_t levels = 0;
    const double factor = ReduceShadowSize(w, h, levels);
    // A thin glyph can round to 0 after halving, so each side is kept at one pixel or more.
    Ref<TSysBitmap> canvas = CreateSysBitmap(std::max(1, RoundInt(w)), std::max(1, RoundInt(h)), pfA8R8G8B8);
    canvas->FillRect(canvas->BoundsRect(), uint32_t(p.FillAlpha) << 24);
    CopyReduced(bitmap, canvas.get(), levels);
    Ref<TImage> image = Blur(std::move(canvas), p, factor);
    if (!image) continue;
    Ref<TShadow> shadow = MakeRef<TShadow>();
    shadow->SetParams(p);
    shadow->Image = std::move(image);
    // Detach gives up the local reference, so the list takes it over.
    list->Add(shadow.Detach());
  }
  Ref<TImage> answer = ImageFromBitmap(Ref<TBitmap>(CreateSysBitmap(16, 16, pfA8R8G8B8)), u"");
  answer->Store->AddTag(list.Detach());
  return answer;
}

// ---- the object's shadow ------------------------------------------------------------------------

void TShadow::Dispose() {
  Glyphs.clear();
  Image.reset();
  inherited::Dispose();
}

bool TShadow::Matches(const TShadowParams& params) const {
  // ForceRect is not part of the text and has to be compared separately.
  if (Params.ForceRect != params.ForceRect) return false;
  // A normalised shadow holds scaled numbers, so it is compared with the caller's parameters
  // scaled the same way.
  return Params.Text() == (Normalised ? params.NormalisedText() : params.Text());
}

void TShadow::Draw(T3DDrawer* drawer, const T3DPoint& origin, const TFloatPoint& pixelOffset, const T3DVector& xAxis,
                   const T3DVector& yAxis, float distance, double angle, float opacity, TFColor colour) {
  // Written as a negation so that an opacity that is not a number also draws nothing.
  if (!(opacity > 0) || !Image) return;
  TBitmapDrawParams dp;
  dp.Opacity = opacity;
  dp.UseColor = 1;
  dp.Color = colour;
  const double k = MipScale(Params.MipLevel);
  float w = Params.Right - Params.Left + 2 * Params.MarginX, h = Params.Bottom - Params.Top + 2 * Params.MarginY;
  T3DVector x = xAxis, y = yAxis;
  // For a normalised shadow the axes span the whole shadow with its margins, and are divided down
  // to one pixel: an axis of length 400 over a width of 200 gives 2 per pixel. This must come
  // before ShadowOffset, which measures the axes.
  if (Normalised && w != 0 && h != 0) {
    x = {x.X / w, x.Y / w, x.Z / w};
    y = {y.X / h, y.Y / h, y.Z / h};
  }
  T3DPoint o = ShadowOffset(origin, x, y, angle, distance, DistanceBase, Params.Is3D);
  int32_t levels = 0;
  // Repeats the generator's reduction: w and h become the canvas size, and s is the number of
  // full-size pixels one picture pixel covers.
  const double s = ReduceShadowSize(w, h, levels) * k;
  // Blurring can make the picture larger than the canvas, and the origin moves back by half the
  // surplus. A picture 640 wide for a canvas of 600 at s = 2 starts 40 steps earlier along x.
  const double backX = (Image->Params.Size.X - w) * 0.5 * s, backY = (Image->Params.Size.Y - h) * 0.5 * s;
  o = {float(o.X - x.X * backX - y.X * backY), float(o.Y - x.Y * backX - y.Y * backY),
       float(o.Z - x.Z * backX - y.Z * backY)};
  const T3DVector u{float(x.X * s), float(x.Y * s), float(x.Z * s)}, v{float(y.X * s), float(y.Y * s), float(y.Z * s)};
  // The axes have grown by s, so the pixel offset is divided by it to stay the same distance: 10
  // at s = 2 is passed as 5.
  drawer->DrawBitmap(Image.get(), o, {float(pixelOffset.X / s), float(pixelOffset.Y / s)}, u, v, dp);
}

// Repeats the reduction GenerateGlyphs made, so glyphSize must be the size of the glyph's bitmap
// at the shadow's mip level. Offset is how far the blurred picture reaches beyond the glyph on the
// left and top. The Image pointer is borrowed from this shadow and is null when it has none.
void TShadow::GetGlyphPlacement(TPoint glyphSize, TGlyphShadowPlacement& placement) const {
  float w = float(glyphSize.X), h = float(glyphSize.Y);
  int32_t levels = 0;
  const double s = ReduceShadowSize(w, h, levels) * MipScale(Params.MipLevel);
  placement.Image = Image.get();
  placement.Scale = s;
  const TPoint size = Image ? Image->Params.Size : TPoint{0, 0};
  placement.Offset = {float((size.X - w) * 0.5 * s), float((size.Y - h) * 0.5 * s)};
}

void TShadow::Preload(T3DDrawer* drawer) {
  if (Image) drawer->PreloadTexture(Image.get(), TBitmapDrawParams{});
}

Ref<TShadow> CreateObjectShadow(TImage* sourceImage, const UString& sourceName, const TShadowParams& params,
                                double scale, TFileAccessor* accessor) {
  Ref<TShadow> shadow = MakeRef<TShadow>();
  TShadowParams& p = shadow->Params;
  p.Assign(params);
  // A silhouette needs an alpha channel, and a name by which the generator can fetch the picture.
  // Failing either, the shadow is that of a rectangle.
  const bool usable = sourceImage && sourceImage->Params.PixelFormat == pfA8R8G8B8 && !sourceName.empty();
  p.Source = usable && !p.ForceRect ? sourceName : UString(kNoShadowSource);
  const float size = p.Size;
  // The scaled size is used just to build the name: Size 10 at scale 1.5 asks for a blur of 15. It
  // is put back afterwards because Matches compares with the caller's unscaled parameters.
  p.SetSize(float(size * scale));
  shadow->Image = TFileAccessor::GetImage(accessor, ShadowImageName(p));
  p.SetSize(size);
  // A picture made by GenerateGlyphs carries its glyph shadows as a tag on the store. The cast
  // relies on that list holding nothing but TShadow objects.
  if (shadow->Image)
    if (auto* list = As<TShadowList>(TBitmapStore::FindTag(shadow->Image->Store.get(), TShadowList::StaticClassInfo())))
      for (int32_t i = 0; i < list->Count(); i++) shadow->Glyphs.push_back(static_cast<TShadow*>(list->Get(i)));
  return shadow;
}

Ref<TShadow> CreateRectShadow(const TShadowParams& params, TFileAccessor* accessor) {
  Ref<TShadow> shadow = MakeRef<TShadow>();
  TShadowParams& p = shadow->Params;
  p.Assign(params);
  NormaliseRectParams(p);
  const float size = p.Size;
  // Right and Bottom are already normalised, so the blur fits the shared picture and not the real
  // rectangle: 200 by 200 with Size 20 gives 10. The original size returns below for Matches.
  p.SetSize(std::sqrt(p.Right * p.Bottom) * size / 400);
  shadow->Image = TFileAccessor::GetImage(accessor, ShadowImageName(p));
  p.SetSize(size);
  // Makes Draw divide the axes by the shadow's size, and Matches compare normalised texts.
  shadow->Normalised = true;
  return shadow;
}

void ShadowGeneratorInit() { NamedImageGenerators[nik_Shadow] = &MakeShadow; }
void ShadowGeneratorDone() { NamedImageGenerators[nik_Shadow] = nullptr; }

}  // namespace qel
