// The software painter of vector shapes: fills and strokes of TPath shapes on 32-bit bitmaps, in
// a solid colour or a linear gradient, through the anti-aliased rasterizer.
//
// Not thread-safe: a helper, its gradient and its bitmap are used by one thread at a time; users
// on different threads keep their own helpers.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "foundation/SysObj.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvRasterizer.h"
#include "imaging/kvRasterizerTypes.h"

namespace qel {

struct TGradientItem {
  float Position;  // 0 .. 1
  TColor32 Color;
};
using TGradientItemArray = std::vector<TGradientItem>;

// Kept sorted by position.
struct TGradientList {
  TGradientItemArray Items;  // its size is the capacity
  int32_t Count = 0;
};

constexpr int32_t kGradientTableSize = 1025;

// Colours along a line, read from a table of 1,025 entries: entry 0 at the line's start, entry
// 1024 at its end. Order of use: add stops, set the line, build the table, paint.
class TLinearGradient : public TRefObject {
  QEL_CLASS(TLinearGradient, TRefObject)
  // A stop at a position that existing stops already have goes after them.
  void AddStop(float position, TColor32 color);
  // False when the points coincide: every point then reads entry 0.
  bool SetLine(const TFloatPoint& start, const TFloatPoint& end);
  // Each stop's alpha times the opacity (0 .. 1). Entries outside the first and last stop keep
  // what they held. A stop outside 0 .. 1 is an assertion failure before anything is written.
  void BuildTable(float opacity);
  TColor32 ColorAt(const TFloatPoint& p) const;

  TFloatBasis Axis{};  // U = (end - start) / 1024, V = U turned a quarter turn
  TColor32 ColorTable[kGradientTableSize] = {};
  TGradientList Stops;
};

// The colour with its alpha := round(alpha * opacity), held to 0 .. 255.
TColor32 ScaleColorAlpha(TColor32 color, float opacity);

class TRasterHelper;
// Maps a path item to bitmap pixels.
using TPointTransformProc = TEventMethod<TFloatPoint(TRasterHelper* helper, const TPathItem* item)>;

// Stroke modes.
constexpr int32_t kStrokeNone = 0;
constexpr int32_t kStrokeClosed = 1;
constexpr int32_t kStrokeOpen = 2;

// Path points beyond this many pixels from the origin are pulled in to it.
constexpr float kPathCoordinateLimit = 67108864.0f;  // 2^26
// A curve becomes at most this many straight pieces (2^(depth - 1) for the flatteners' depth),
// so that a curve near the coordinate limit cannot flood the outline with edges. Only curves
// tens of thousands of pixels long reach the bound; the chord error then shrinks with the square of the
// piece count and stays under a pixel even for a curve across the whole coordinate range.
constexpr int32_t kCurveFlattenDepth = 15;
constexpr int32_t kMaxCurvePieces = 1 << (kCurveFlattenDepth - 1);

// Each coordinate held to +-kPathCoordinateLimit; NaN becomes 0.
TFloatPoint ClampPathPoint(const TFloatPoint& p);
// The flatness test of the helper's curves: a chord under 2 pixels in both directions.
bool IsFlatStep(float dx, float dy, float tolerance);

class TRasterHelper : public TRefObject {
  QEL_CLASS(TRasterHelper, TRefObject)
  TRasterHelper();

  void ResetTransform();
  // A new W x H "A8R8G8B8" bitmap filled with the colour at alpha 0.
  void BeginPaint(int32_t w, int32_t h);
  void BeginPaintFilled(int32_t w, int32_t h, TColor32 color);
  // Paints on the caller's bitmap: "A8R8G8B8", "A8B8G8R8" or "A8r8g8b8", a system or a direct
  // bitmap. The helper keeps no reference on it.
  void BeginPaintOn(TBitmap* bitmap);
  // The painted bitmap with one reference for the caller: the one a begin call created, or the
  // caller's own bitmap again.
  Ref<TBitmap> EndPaint();
  bool Painting() const { return target_ != nullptr; }

  // False, painting nothing, when the path does not start with a move, has anything but a move
  // after a close, or lacks the items a curve needs; also while not painting.
  bool FillPath(const TPath& path, bool evenOdd);
  // A stroke of the given full width; flat ends, bevelled corners.
  bool StrokePath(const TPath& path, float width, bool closed);

  TFloatPoint IdentityPointTransform(TRasterHelper* helper, const TPathItem* item);

  uint8_t TransformFlag = 0;
  TColor32 Color = 0xFFFFFFFFu;
  // Paints instead of the colour while set; not owned.
  TLinearGradient* Gradient = nullptr;
  TPointTransformProc PointTransform;
  // Left and top are the first column and row painted; right and bottom are exclusive.
  TRect ClipRect{0, 0, INT32_MAX, INT32_MAX};

 protected:
  void Dispose() override;

 private:
  // How a straight ARGB colour reaches the target's pixels.
  enum class TTargetKind { Straight, Swapped, Premultiplied };

  void StartPaint(TBitmap* bitmap);
  void EmitMove(const TFloatPoint& p);
  void EmitLine(const TFloatPoint& p);
  void FlushStroke();
  void WriteSpan(TOutline* outline, int32_t y, int32_t firstX, int32_t lastX, const uint16_t* coverage);
  void BlendPixel(TFColorA& pixel, TColor32 color) const;

  Ref<TRasterizer> rasterizer_;
  Ref<TOutline> outline_;
  TBitmap* target_ = nullptr;
  Ref<TBitmap> created_;  // the bitmap a begin call made, until EndPaint hands it over
  TBitmapParams rows_;
  TTargetKind targetKind_ = TTargetKind::Straight;
  int32_t strokeMode_ = kStrokeNone;
  int32_t strokeCount_ = 0;
  std::vector<TFloatPoint> strokePoints_;  // its size is the capacity
  float strokeWidth_ = 0.0f;
};

}  // namespace qel
