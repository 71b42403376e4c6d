// Vector icons written in a style sheet as layers of SVG path data, rendered anti-aliased at any
// size, colour and quarter turn. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvImage.h"
#include "imaging/kvRasterizerTypes.h"

namespace qel {

class TIniObject;
class TRasterHelper;

class TIconLayer : public TRefObject {
  QEL_CLASS(TIconLayer, TRefObject)
  TPath Path;
  float Pen = 1.0f;  // read but without effect
  float Pos[2] = {0, 0};
  float Scale[2] = {1, 1};
  UString ColorText;
};

// Turns a colour text into a colour; the default for what it cannot read.
using TColorResolver = std::function<TColor32(UStringView text, TColor32 def)>;

class TVectorIcon : public TRefObject {
  QEL_CLASS(TVectorIcon, TRefObject)
  TVectorIcon();

  // Reads an "object Name:vi" block; true when it has at least one drawable layer.
  bool Load(TIniObject* node);
  // A new image of the icon fitted into width x height at its design aspect, turned by angle
  // (a multiple of 90, clockwise on screen); nil when the fitted size is empty.
  Ref<TImage> Render(int32_t width, int32_t height, TColor32 defaultColor, int32_t angle);
  TColor32 ResolveColor(UStringView text, TColor32 def) const;

  Ref<TRasterHelper> Raster;
  // Pooled: layers are reused from one load to the next.
  std::vector<Ref<TIconLayer>> Layers;
  int32_t LayerCount = 0;
  float Size[2] = {1, 1};
  UString ColorText;
  // Offset x, offset y, factor x, factor y of the layer being filled; the quarter turn swaps axes.
  float PointTransform[4] = {0, 0, 1, 1};
  bool SwapAxes = false;
  TColorResolver ColorResolver;

 protected:
  void Dispose() override;

 private:
  TFloatPoint TransformPoint(TRasterHelper* helper, const TPathItem* item);
};

}  // namespace qel
