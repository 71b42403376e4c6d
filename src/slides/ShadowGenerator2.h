// Drop shadows of slide objects: the shadow parameters and their canonical text, which is also
// the shadow picture's name so that equal shadows anywhere in a show share one cached picture;
// the generator that renders the picture for such a name ("Shadow: "); and TShadow, the
// object's handle that requests, reuses and draws its shadow.
//
// Generators run on the thread that asks for the picture, one request at a time per host.
// A TShadow belongs to its object: built on the loading thread, drawn on the UI thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvLists.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvImage.h"
#include "package/kvFileAccessor.h"
#include "render3d/DrawManager3D3.h"
#include "slides/zuShadowProducer2.h"

namespace qel {

constexpr UStringView kShadowPrefix = u"Shadow: ";
// The source of a plain rectangle without a picture.
constexpr UStringView kNoShadowSource = u"N\\A";

struct TShadowParams {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
  UString Source{kNoShadowSource};
  float Size = 16;
  uint8_t FillAlpha = 255;
  float MarginX = 0, MarginY = 0;
  int32_t Contour = 0;
  uint8_t GradientFrom = 255, GradientTo = 255, GradientMode = 8;
  int32_t MipLevel = 0;
  bool IsText = false;
  // Built on demand; every setter clears TextCache.
  mutable UString TextCache;
  mutable UString NormalText;
  bool Is3D = false;
  bool ForceRect = false;

  void SetSize(float value) { Set(Size, value); }
  void SetContour(int32_t value) { Set(Contour, value); }
  void SetIsText(bool value) { Set(IsText, value); }
  void SetFillAlpha(uint8_t value) { Set(FillAlpha, value); }
  void SetGradientFrom(uint8_t value) { Set(GradientFrom, value); }
  void SetGradientTo(uint8_t value) { Set(GradientTo, value); }
  void SetGradientMode(uint8_t value) { Set(GradientMode, value); }
  void SetMipLevel(int32_t value) { Set(MipLevel, value); }
  void SetMargins(float x, float y);
  void SetRect(float left, float top, float right, float bottom);

  // "Shadow: " and the fourteen fields, without the source.
  const UString& Text() const;
  // The canonical text of the rectangle-normalised parameters (see NormaliseRectParams).
  const UString& NormalisedText() const;
  // Copies every field but the two text caches, and clears TextCache.
  void Assign(const TShadowParams& other);

 private:
  template <class T>
  void Set(T& field, T value) {
    if (field == value) return;
    field = value;
    TextCache.clear();
  }
};

// The canonical text, ":" and the source.
UString ShadowImageName(const TShadowParams& params);
// Reads a whole "Shadow: " name; unreadable numbers are 0, FillAlpha 255 and GradientMode 8.
void ParseShadowName(UStringView name, TShadowParams& params);
// Scales a plain rectangle's parameters to about 40,000 pixels so that every rectangle of one
// proportion and blur shares a picture; Left and Top must be 0 (assertion). Size becomes the
// blur of the normalised rectangle.
void NormaliseRectParams(TShadowParams& params);

// Halves width and height until they hold at most 700,000 pixels and neither exceeds 10,000;
// answers the factor (a power of 2) and the number of halvings.
double ReduceShadowSize(float& width, float& height, int32_t& levels);

// A plain rectangle's silhouette: black, the alpha running from GradientFrom to GradientTo in
// the direction of GradientMode (0-3 diagonals, 4-7 along an axis, 8 even; others leave the
// canvas), bottom row first; the load-yield policy may stop it between rows.
void FillShadowGradient(TSysBitmap* canvas, const TShadowParams& params);

// The origin moved by the shadow's distance (percent of base times the axes' mean length) at the
// angle in degrees: along the object's own axes for a 3D shadow, else on screen.
T3DPoint ShadowOffset(const T3DPoint& origin, const T3DVector& xAxis, const T3DVector& yAxis, double angle,
                      float distance, float base, bool is3D);

class TShadow;

// The shadows of a text's glyphs, carried as a tag by the text shadow's placeholder picture; it
// owns its items.
class TShadowList : public TList {
  QEL_CLASS(TShadowList, TList)
 protected:
  void Dispose() override;
};

class TShadowGenerator : public TRefObject {
  QEL_CLASS(TShadowGenerator, TRefObject)
 public:
  explicit TShadowGenerator(TShadowProgress progress = {});

  // The shadow picture of one silhouette; nil when the parameters name a size the slide host
  // would not generate or a mip level the source does not have.
  Ref<TImage> Generate(const TShadowParams& params, TFileAccessor* accessor);
  // A 16 x 16 placeholder whose store carries a TShadowList, one shadow per glyph picture.
  Ref<TImage> GenerateGlyphs(const TShadowParams& params, std::span<TImage* const> glyphs);

  Ref<TShadowProducer> Producer;

 protected:
  void Dispose() override;

 private:
  Ref<TImage> Blur(Ref<TSysBitmap> canvas, const TShadowParams& params, double factor);
};

// Where a glyph's shadow goes, relative to the glyph.
struct TGlyphShadowPlacement {
  TImage* Image = nullptr;  // borrowed from the shadow
  double Scale = 1;
  TFloatPoint Offset;
};

class TShadow : public TRefObject {
  QEL_CLASS(TShadow, TRefObject)
 public:
  void SetParams(const TShadowParams& params) { Params.Assign(params); }
  // Whether this shadow can stand for the new parameters.
  bool Matches(const TShadowParams& params) const;
  // UI thread. Nothing when opacity is not above 0.
  void Draw(T3DDrawer* drawer, const T3DPoint& origin, const TFloatPoint& pixelOffset, const T3DVector& xAxis,
            const T3DVector& yAxis, float distance, double angle, float opacity, TFColor colour);
  void GetGlyphPlacement(TPoint glyphSize, TGlyphShadowPlacement& placement) const;
  void Preload(T3DDrawer* drawer);

  TShadowParams Params;
  bool Normalised = false;
  Ref<TImage> Image;
  std::vector<TShadow*> Glyphs;  // borrowed from the TShadowList the image's store carries
  float DistanceBase = 0;

 protected:
  void Dispose() override;
};

// A shadow of the object's picture (or of its rectangle when the picture cannot serve), its
// picture asked from the accessor so that the slide host generates it once per name.
Ref<TShadow> CreateObjectShadow(TImage* sourceImage, const UString& sourceName, const TShadowParams& params,
                                double scale, TFileAccessor* accessor);
Ref<TShadow> CreateRectShadow(const TShadowParams& params, TFileAccessor* accessor);

// The glyph pictures of a per-glyph text picture, for text shadows; false for any other picture.
// Set by the text pictures' unit; unset, every text shadow is one silhouette.
using TShadowGlyphSource = bool (*)(TImage* image, std::vector<Ref<TImage>>& glyphs);
extern TShadowGlyphSource ShadowGlyphSource;

// Fills the slide host's "Shadow: " slot.
void ShadowGeneratorInit();
void ShadowGeneratorDone();

}  // namespace qel
