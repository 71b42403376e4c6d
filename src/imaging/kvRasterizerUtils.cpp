/*
 * Turns paths into blended pixels. A begin call fixes the target bitmap and its row table;
 * FillPath then maps each point, flattens curves to lines and sends them to the outline, and the
 * rasterizer hands the coverage runs back to WriteSpan, which blends them in. Strokes take the
 * same route, except that each polyline is collected first and then emitted as an outline of its
 * two sides. A gradient serves as a colour table that WriteSpan reads per pixel, so it has to be
 * built before painting. EndPaint releases the target and makes the next begin call possible.
 */
#include "imaging/kvRasterizerUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/kvSvgUtils.h"
#include "foundation/zuExceptions.h"
#include "imaging/SysPixelFormat.h"

namespace qel {

static constexpr const char* kUnitName = "kvRasterizerUtils";

namespace {

constexpr const char* kPaintOpen = "Previous TRasterHelper.BeginPaint not Closed";
constexpr float kMinStrokeWidth = 0.0001f;

TColor32 WithAlpha(TColor32 c, uint32_t alpha) { return (c & 0xFFFFFFu) | alpha << 24; }

// x / 255 rounded to nearest, for x up to 255 * 255.
inline uint32_t Div255(uint32_t x) {
  // Exact without a division: 127 gives 255 >> 8 = 0, while 128 gives 257 >> 8 = 1.
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Source-over of a premultiplied colour onto a premultiplied pixel; alpha blends like the colours.
void BlendPremultipliedToPixel(TFColorA& pixel, TColor32 color) {
  const uint32_t sa = color >> 24;
  if (sa == 0) return;
  if (sa == 255) {
    std::memcpy(&pixel, &color, 4);
    return;
  }
  // No channel can overflow as long as the colour is premultiplied: a channel is at most sa, and
  // the kept part of the pixel at most 255 - sa.
  const uint32_t keep = 255 - sa;
  pixel.B = static_cast<uint8_t>((color & 0xFF) + Div255(pixel.B * keep));
  pixel.G = static_cast<uint8_t>(((color >> 8) & 0xFF) + Div255(pixel.G * keep));
  pixel.R = static_cast<uint8_t>(((color >> 16) & 0xFF) + Div255(pixel.R * keep));
  pixel.A = static_cast<uint8_t>(sa + Div255(pixel.A * keep));
}

float ClampCoordinate(float v) {
  // NaN fails both comparisons inside std::clamp and would pass through it unchanged.
  if (v != v) return 0.0f;
  return std::clamp(v, -kPathCoordinateLimit, kPathCoordinateLimit);
}

}  // namespace

TColor32 ScaleColorAlpha(TColor32 color, float opacity) {
  const float a = std::nearbyint(static_cast<float>(color >> 24) * opacity);
  // Compared as float before the cast, because converting a negative or too large float to
  // unsigned is undefined. NaN fails both tests and ends as 0.
  const uint32_t alpha = a >= 255.0f ? 255u : a > 0.0f ? static_cast<uint32_t>(a) : 0u;
  return WithAlpha(color, alpha);
}

TFloatPoint ClampPathPoint(const TFloatPoint& p) { return {ClampCoordinate(p.X), ClampCoordinate(p.Y)}; }

bool IsFlatStep(float dx, float dy, float) { return std::fabs(dx) < 2.0f && std::fabs(dy) < 2.0f; }

// ---- TLinearGradient ---------------------------------------------------------------------------

void TLinearGradient::AddStop(float position, TColor32 color) {
  // The strict comparison below puts an equal position behind its peers: 0.5 added to 0, 0.5, 1
  // goes to index 2.
  int32_t at = Stops.Count;
  for (int32_t i = 0; i < Stops.Count; ++i)
    if (Stops.Items[size_t(i)].Position > position) {
      at = i;
      break;
    }
  // Growing comes before the iterators are taken, since a resize may invalidate them. The shift
  // then runs from the back because source and destination overlap.
  GrowArray(Stops.Items, int64_t{Stops.Count} + 1, 4, kUnitName, __LINE__);
  std::copy_backward(Stops.Items.begin() + at, Stops.Items.begin() + Stops.Count,
                     Stops.Items.begin() + Stops.Count + 1);
  Stops.Items[size_t(at)] = {position, color};
  ++Stops.Count;
}

bool TLinearGradient::SetLine(const TFloatPoint& start, const TFloatPoint& end) {
  // One step of U is one table entry, which lets ColorAt use its result directly as the index.
  const TFloatPoint u{(end.X - start.X) / 1024.0f, (end.Y - start.Y) / 1024.0f};
  const TFlatVector v = VectorNormalRight({u.X, u.Y});
  return Axis.Init(start, u, {v.X, v.Y});
}

void TLinearGradient::BuildTable(float opacity) {
  const int32_t count = Stops.Count;
  const TGradientItem* stops = Stops.Items.data();
  // Without two stops there is nothing to interpolate: a single stop fills the whole table, and no
  // stop at all gives black at the given opacity.
  if (count <= 1) {
    const TColor32 c = ScaleColorAlpha(count == 1 ? stops[0].Color : 0xFF000000u, opacity);
    std::fill(std::begin(ColorTable), std::end(ColorTable), c);
    return;
  }
  // Every stop is checked before the first entry is written, so a bad one changes nothing.
  for (int32_t k = 0; k < count; ++k) QEL_ASSERT(stops[k].Position >= 0.0f && stops[k].Position <= 1.0f, "");
  // Each pair of neighbours fills its entries with both ends included, so a shared entry is
  // written twice. Stops at 0, 0.5, 0.5 and 1 fill 0..512, then set 512 to the third stop's
  // colour, then fill 512..1024: a hard edge in which the later stop wins.
  for (int32_t k = 0; k + 1 < count; ++k) {
    const int32_t i0 = static_cast<int32_t>(std::nearbyint(stops[k].Position * 1024.0f));
    const int32_t n = static_cast<int32_t>(std::nearbyint(stops[k + 1].Position * 1024.0f)) - i0;
    QEL_ASSERT(i0 >= 0 && n >= 0 && i0 + n <= 1024, "");
    const TColor32 c0 = ScaleColorAlpha(stops[k].Color, opacity);
    const TColor32 c1 = ScaleColorAlpha(stops[k + 1].Color, opacity);
    if (n == 0) {
      ColorTable[i0] = c1;
      continue;
    }
    // The weight runs from 0 to 256 whatever the distance; with n = 512, entry i = 128 gets 64.
    // The n = 0 case above keeps this from dividing by zero.
    for (int32_t i = 0; i <= n; ++i)
      ColorTable[i0 + i] = LerpColor32(c0, c1, static_cast<int32_t>(std::nearbyint(i * 256.0 / n)));
  }
}

TColor32 TLinearGradient::ColorAt(const TFloatPoint& p) const {
  const float dx = p.X - Axis.Origin.X;
  const float dy = p.Y - Axis.Origin.Y;
  // Solves p - Origin = t * U + s * V for t alone, so the distance sideways from the line has no
  // effect. For a line from (0, 0) to (1024, 0), U is (1, 0) and the point (300, 50) reads entry
  // 300.
  const float t = dx * Axis.V.Y - dy * Axis.V.X;
  const double index = std::nearbyint(static_cast<double>(t) * Axis.InvDet);
  // Written as a negation so that NaN also lands on entry 0. Both limits are tested on the double,
  // as a cast of an out-of-range value would be undefined.
  if (!(index > 0.0)) return ColorTable[0];
  if (index >= 1024.0) return ColorTable[1024];
  return ColorTable[static_cast<int32_t>(index)];
}

// ---- TRasterHelper -----------------------------------------------------------------------------

TRasterHelper::TRasterHelper() {
  rasterizer_ = MakeRef<TRasterizer>();
  outline_ = MakeRef<TOutline>();
  outline_->SpanProc = [this](TOutline* o, int32_t y, int32_t firstX, int32_t lastX, const uint16_t* c) {
    WriteSpan(o, y, firstX, lastX, c);
  };
  ResetTransform();
}

void TRasterHelper::Dispose() {
  // The open state is noted first and reported last, so that everything is released even when the
  // assertion fails.
  const bool open = target_ != nullptr;
  target_ = nullptr;
  created_.reset();
  outline_.reset();
  rasterizer_.reset();
  inherited::Dispose();
  if (open) AssertFailed(kPaintOpen, kUnitName, __LINE__);
}

TFloatPoint TRasterHelper::IdentityPointTransform(TRasterHelper*, const TPathItem* item) {
  return {item->X, item->Y};
}

void TRasterHelper::ResetTransform() {
  PointTransform = TPointTransformProc::Method<&TRasterHelper::IdentityPointTransform>(this);
  TransformFlag = 0;
}

void TRasterHelper::BeginPaint(int32_t w, int32_t h) { BeginPaintFilled(w, h, WithAlpha(Color, 0)); }

void TRasterHelper::BeginPaintFilled(int32_t w, int32_t h, TColor32 color) {
  QEL_ASSERT(!target_, kPaintOpen);
  QEL_ASSERT(w >= 1 && h >= 1, "TRasterHelper.BeginPaint: W or H = 0");
  auto bitmap = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  bitmap->FillRect({0, 0, w, h}, color);
  // created_ is set after this call, so a failure in it leaves no bitmap behind for a later
  // EndPaint to return.
  StartPaint(bitmap.get());
  created_ = std::move(bitmap);
}

void TRasterHelper::BeginPaintOn(TBitmap* bitmap) {
  QEL_ASSERT(!target_, kPaintOpen);
  QEL_ASSERT(bitmap, "ABitmap Parameter Not Assigned");
  QEL_ASSERT(bitmap->PixelFormat == pfA8R8G8B8 || bitmap->PixelFormat == pfA8B8G8R8 ||
                 bitmap->PixelFormat == pfA8r8g8b8,
             "Ivalid ABitmap PixelFormat");
  StartPaint(bitmap);
}

void TRasterHelper::StartPaint(TBitmap* bitmap) {
  // Pixels are written through the row table, which only system and direct bitmaps have.
  QEL_ASSERT(BitmapParamsOf(bitmap, rows_), "");
  targetKind_ = bitmap->PixelFormat == pfA8B8G8R8   ? TTargetKind::Swapped
                : bitmap->PixelFormat == pfA8r8g8b8 ? TTargetKind::Premultiplied
                                                    : TTargetKind::Straight;
  // Set last: if the row table cannot be had, the helper does not count as painting.
  target_ = bitmap;
}

Ref<TBitmap> TRasterHelper::EndPaint() {
  QEL_ASSERT(target_, "No Previous Call of TRasterHelper.BeginPaint");
  // A bitmap made by a begin call is handed over with the helper's own reference; for the caller's
  // bitmap a new reference is made.
  Ref<TBitmap> result = created_ ? std::move(created_) : Ref<TBitmap>::Share(target_);
  target_ = nullptr;
  rows_ = {};
  return result;
}

bool TRasterHelper::StrokePath(const TPath& path, float width, bool closed) {
  strokeWidth_ = width;
  strokeMode_ = closed ? kStrokeClosed : kStrokeOpen;
  // Puts the mode back on every way out, exceptions included; otherwise the next FillPath would
  // draw a stroke.
  struct ModeReset {
    int32_t& mode;
    ~ModeReset() { mode = kStrokeNone; }
  } reset{strokeMode_};
  return FillPath(path, false);
}

bool TRasterHelper::FillPath(const TPath& path, bool evenOdd) {
  if (!target_) return false;
  QEL_ASSERT(PointTransform, "");
  outline_->Reset();
  if (strokeMode_ == kStrokeNone) {
    outline_->EvenOdd = evenOdd;
  } else {
    // The negated test also catches a NaN width. Such a stroke counts as done before the path is
    // read, so a malformed path is not reported here.
    if (!(strokeWidth_ >= kMinStrokeWidth)) return true;
    strokeCount_ = 0;
    // Inner overlaps of a stroke's corners must not cancel out.
    outline_->EvenOdd = false;
  }

  TBezierSink curve;
  curve.Line = [this](const TFloatPoint& p) { EmitLine(p); };
  curve.Test = IsFlatStep;
  // The clamp follows the transform, so the limit applies to bitmap pixels. Curves are flattened
  // from mapped points too, which makes the flatness test independent of the transform's scale.
  auto map = [this](const TPathItem& item) { return ClampPathPoint(PointTransform(this, &item)); };

  const TPathItem* items = path.Items.data();
  const int32_t count = std::min<int64_t>(path.Count, static_cast<int64_t>(path.Items.size()));
  bool expectMove = true;
  TFloatPoint previous;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t command = items[i].Command;
    if (expectMove) {
      // Rendering starts after the whole path has been read, so returning early leaves the bitmap
      // untouched; the next call resets the half-filled outline.
      if (command != kPathMove) return false;
      expectMove = false;
    }
    // A close adds no edge here. For a fill the outline shuts the contour at its next move or
    // finish, but a stroke gets no segment back to the start, so a path to be stroked as closed
    // must return there itself.
    if (command == kPathClose) {
      expectMove = true;
      continue;
    }
    TFloatPoint p = map(items[i]);
    switch (command) {
      case kPathMove:
        EmitMove(p);
        break;
      case kPathLine:
        EmitLine(p);
        break;
      case kPathQuad:
      case kPathCubic: {
        // The control points after this one and the end point follow as items of their own.
        const int32_t more = command == kPathQuad ? 1 : 2;
        // A quad at i = 4 with count = 5 has 1 item left including itself and needs 2, so the path
        // is refused. The commands of the items that follow are not looked at.
        if (count - i <= more) return false;
        TFloatPoint* points[] = {&curve.P1, &curve.P2, &curve.P3};
        curve.P0 = previous;
        curve.P1 = p;
        for (int32_t k = 1; k <= more; ++k) *points[k] = map(items[i + k]);
        const TFloatPoint end = *points[more];
        if (command == kPathQuad)
          FlattenQuadBezier(curve, previous, end, 0.0, 1.0, kCurveFlattenDepth);
        else
          FlattenCubicBezier(curve, previous, end, 0.0, 1.0, kCurveFlattenDepth);
        p = end;
        i += more;
        break;
      }
      default:
        AssertFailed("Unknown Path Command", kUnitName, __LINE__);
    }
    // Already mapped and clamped; the next curve starts from it.
    previous = p;
  }
  // The last polyline has no following move to flush it.
  if (strokeMode_ != kStrokeNone) FlushStroke();

  // Right and bottom limit the rasterizer itself; left and top are applied in WriteSpan, because
  // rendering starts at column 0 and row 0.
  const int32_t w = std::min(ClipRect.Right, target_->Width);
  const int32_t h = std::min(ClipRect.Bottom, target_->Height);
  if (w >= 1 && h >= 1) rasterizer_->Render(outline_.get(), w, h);
  return true;
}

void TRasterHelper::EmitMove(const TFloatPoint& p) {
  if (strokeMode_ == kStrokeNone) {
    outline_->MoveTo(p);
    return;
  }
  // A new contour ends the polyline collected so far, which must be drawn before its points are
  // overwritten.
  FlushStroke();
  EmitLine(p);
}

void TRasterHelper::EmitLine(const TFloatPoint& p) {
  if (strokeMode_ == kStrokeNone) {
    outline_->AddPoint(p);
    return;
  }
  // Stroke points are held back because the second side walks them in reverse and needs the whole
  // polyline.
  GrowArray(strokePoints_, int64_t{strokeCount_} + 1, 64, kUnitName, __LINE__);
  strokePoints_[size_t(strokeCount_++)] = p;
}

// One side of the polyline forwards, the other backwards, each segment moved out by half the
// width along its normal. The two sides join across the ends (flat caps) for an open stroke;
// for a closed one each side is its own contour.
void TRasterHelper::FlushStroke() {
  const int32_t n = strokeCount_;
  // Cleared before the early return, so a lone point is dropped instead of joining the next
  // polyline.
  strokeCount_ = 0;
  if (n < 2 || !(strokeWidth_ > kMinStrokeWidth)) return;
  const bool closed = strokeMode_ == kStrokeClosed;
  const TFloatPoint* pts = strokePoints_.data();
  for (int32_t pass = 0; pass < 2; ++pass)
    for (int32_t k = 0; k + 1 < n; ++k) {
      const TFloatPoint a = pass == 0 ? pts[k] : pts[n - 1 - k];
      const TFloatPoint b = pass == 0 ? pts[k + 1] : pts[n - 2 - k];
      // For width 2 and the segment (0, 0) to (10, 0), v is (0, -10) and the divisor 10, so the
      // offset is (0, -1). The backward pass turns the sign, giving the other side at y = 1.
      const TFlatVector v{b.Y - a.Y, a.X - b.X};
      // A zero-length segment keeps v = 0 and so gets no offset.
      const TFlatVector offset = VectorDiv(v, 2.0f * VectorLength(v) / strokeWidth_);
      const TFloatPoint from = PointMove(a, offset);
      // Each segment brings its own start and end, and the edge linking one segment's end to the
      // next one's start forms the bevel. In an open stroke the backward pass continues the same
      // contour, which draws the flat cap.
      if (k == 0 && (pass == 0 || closed))
        outline_->MoveTo(from);
      else
        outline_->AddPoint(from);
      outline_->AddPoint(PointMove(b, offset));
    }
}

void TRasterHelper::BlendPixel(TFColorA& pixel, TColor32 color) const {
  switch (targetKind_) {
    case TTargetKind::Straight:
      BlendColorToPixel(pixel, color);
      break;
    // 0xFF102030 is blended as 0xFF302010.
    case TTargetKind::Swapped:
      // Red and blue trade places in memory; blending the swapped colour keeps each channel on
      // its own byte.
      BlendColorToPixel(pixel, (color & 0xFF00FF00u) | (color >> 16 & 0xFF) | (color & 0xFF) << 16);
      break;
    case TTargetKind::Premultiplied:
      // The same premultiplication the pixel converters apply.
      BlendPremultipliedToPixel(pixel, PremultiplyPixel256(color));
      break;
  }
}

void TRasterHelper::WriteSpan(TOutline*, int32_t y, int32_t firstX, int32_t lastX, const uint16_t* coverage) {
  if (y < ClipRect.Top) return;
  // Coverage and row are both indexed by bitmap column, so raising firstX is enough. A run wholly
  // left of the clip ends up with firstX > lastX and the loops do nothing.
  firstX = std::max(firstX, ClipRect.Left);
  TFColorA* row = reinterpret_cast<TFColorA*>(rows_.ScanLines[size_t(y)]);
  if (!Gradient && targetKind_ == TTargetKind::Straight) {
    // A solid colour on straight pixels, the common case of text and shapes: the colour's scaled
    // alphas are looked up rather than recomputed per pixel.
    const TColor32 color = Color;
    const uint32_t alpha = color >> 24;
    for (int32_t x = firstX; x <= lastX; ++x) {
      const uint32_t c = coverage[x];
      if (c == 0) continue;
      // Full coverage skips the scaling, which would turn alpha 255 * 255 >> 8 into 254 one step
      // below it. At 128 of 256 an opaque colour gets alpha 127.
      const TColor32 scaled = c < 256 ? WithAlpha(color, alpha * c >> 8) : color;
      // An opaque colour or a clear pixel takes the colour as it is, as the blend would give it.
      if ((scaled >> 24) == 255 || (row[x].A == 0 && (scaled >> 24) != 0))
        std::memcpy(&row[x], &scaled, 4);
      else
        BlendColorToPixel(row[x], scaled);
    }
    return;
  }
  for (int32_t x = firstX; x <= lastX; ++x) {
    const uint32_t c = coverage[x];
    if (c == 0) continue;
    // The gradient is read at bitmap coordinates: PointTransform does not move it, so its line has
    // to be set in bitmap pixels.
    TColor32 color = Gradient ? Gradient->ColorAt({static_cast<float>(x), static_cast<float>(y)}) : Color;
    if (c < 256) color = WithAlpha(color, (color >> 24) * c >> 8);
    BlendPixel(row[x], color);
  }
}

}  // namespace qel
