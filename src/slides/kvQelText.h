// The text object: a slide object that shows its node's lines in a font and colour, rasterised
// at the size its key frames reach on screen, optionally animated glyph by glyph, and the
// caption of a button with a colour per button state. Before it, the rules that stand apart
// from the object itself (pure functions; any thread): the lines a node's "Text" value gives,
// and the raster factor of its picture.
//
// Thread rules: those of every slide object. The picture is produced on the thread that lays the
// object out (the slide loader or the UI thread); drawing and hit tests run on the UI thread.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "foundation/kvStrings.h"
#include "slides/kvQelButton.h"
#include "slides/kvQelImage.h"
#include "slides/kvTextMacroValues.h"
#include "slides/kvTextMacros.h"
#include "text/kvTextTransformer.h"

namespace qel {

// Limits of a text picture, so that a large scale on a large screen cannot ask for a picture no
// texture or memory can hold.
constexpr double kMaxTextPictureSide = 30000;
constexpr double kMaxTextPicturePixels = 10000000;
// Characters of a text animated letter by letter, at most. Each letter is a picture and a texture
// of its own, all made before the slide shows: a show's text of 20,000 letters held its first
// slide back 15 s, one of 200,000 for minutes. A longer text is drawn whole, its key frames still
// moving it, and the log says so once.
constexpr int32_t kMaxAnimatedLetters = 4096;

// The node's raw "Text" value as lines: escapes undone (a value with a malformed escape is taken
// as written), one pair of enclosing double quotes removed, cut at line ends; a button caption
// keeps its first line only, and when every line is empty a single blank line is appended.
void ReadTextLines(UStringView raw, bool buttonCaption, TStringList* lines);

// The scale at which a text of width x height (at scale 1) is rasterised: largestScale percent of
// pixelHeight over the height, halved until the picture keeps the limits above. A text whose key
// frames never scale it (largestScale 0), and any factor that is not a positive number, is drawn
// at factor 1.
float TextRasterFactor(double largestScale, double pixelHeight, double width, double height);

class TQelObjectProps;

// The largest Scale.X or Scale.Y (percent, absolute) among the key frames that animate the scale
// group; 0 when none does.
float LargestKeyFrameScale(const TQelObjectProps& props);
// Multiplies Scale.X and Scale.Y of every key frame that animates the scale group: a text
// re-measured to a new height keeps the on-screen size of its lines.
void ScaleKeyFrameScales(TQelObjectProps& props, double k);

// The text, hover and click colours (B, G, R in the low 24 bits). Uniform colours are rasterised
// into the picture; otherwise the picture is white and the drawer tints it with the colour of the
// button state, so a change among non-uniform colours needs no new picture.
struct TTextColors {
  uint32_t Colors[3] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF};  // text, hover, click

  bool Uniform() const { return Colors[0] == Colors[1] && Colors[1] == Colors[2]; }
  // Stores colour i; true when the picture must be produced again.
  bool Set(int32_t i, uint32_t color);
};

// Button states of a text: the caption of a button, or a text with an action under the pointer.
enum TTextButtonState : uint8_t { tbs_Normal = 0, tbs_Hover = 1, tbs_Pressed = 2 };

class TQelText : public TQelImage, public TButtonCaption {
  QEL_CLASS(TQelText, TQelImage)

 public:
  using TQelImage::TQelImage;

  // ---- object operations ----
  void UpdateLayout(bool recurse) override;
  bool HitTest(const TFloatPoint& point, float& x, float& y) override;
  void DrawSelf(T3DDrawer* drawer) override;
  TSysBitmap* GetColorLookup() override { return nullptr; }
  void ReadParams() override;
  void Load(bool reuse) override;
  void UpdateTime(double time, bool recurse) override;
  void InitDefaults() override;
  void PreloadTextures(T3DDrawer* drawer) override;
  void CacheDrawState(bool recurse) override;
  bool NeedsRedraw() override;
  void LoadPicture() override;
  float GetDrawOpacity() override;
  void GetDrawParams(TBitmapDrawParams& params, T3DDrawer* drawer = nullptr) override;
  // A text's picture is made at the size it is shown: no frame zoom, no mip level.
  bool PlacesPicture() override { return false; }
  void PlacePicture() override {}
  void PixelSizeChanged() override { InvalidateText(); }
  // A text measures its shadow by its line height; an animated text casts one per glyph.
  double ShadowScale() override;
  float ShadowDistanceBase() override;
  bool ShadowOfGlyphs() override { return Transformer != nullptr; }
  UString ShadowSourceName() override;

  // ---- setters ----
  // A colour change needs a new picture only while the colours are, or become, uniform.
  void SetTextColor(const TFColor& value) { SetColor(0, value); }
  void SetHoverColor(const TFColor& value) { SetColor(1, value); }
  void SetClickColor(const TFColor& value) { SetColor(2, value); }
  void SetFontName(const UString& value);
  void SetFontStyle(uint8_t value);
  void SetAlignment(uint8_t value);
  void SetLineSpacing(int32_t value);
  void SetRasterize(bool value);
  void SetButtonState(uint8_t value) override;

  // ---- as a button's caption ----
  TQelObject& CaptionObject() override { return *this; }
  TFloatPoint CaptionSize() override;
  void SetCaptionColors(const TFColor& color) override;
  void InvalidateText();

  // The first child of a button.
  bool IsButtonCaption();
  // The text's size at scale 1 (picture units).
  TFloatPoint MeasureText();
  // Whether the glyph animation still runs at the object's current time.
  bool GlyphAnimationActive();
  // The converted colour of the current button state.
  TFColor DrawColor() const { return DrawColors[ButtonState > 2 ? 0 : ButtonState]; }
  // The picture's key (a "Text: " name) as the last production made it.
  const UString& PictureKey() const { return Key; }

  Ref<TTextTransformer> Transformer;
  TVectorTextStore TextElement;
  TTextParams TextParams;
  Ref<TStringList> Lines, ExpandedLines;
  Ref<TMTParser> MacroParser;
  Ref<TTextMacroValues> MacroValues;
  uint8_t TextDirty = 0;
  uint8_t IsComment = 0;
  double LastTime = 0;  // show time of the last UpdateTime
  TFColor Colors[3] = {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}};      // text, hover, click
  TFColor DrawColors[3] = {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}};  // in the output profile
  UString FontName;
  uint8_t FontStyle = 0;
  uint8_t Alignment = 1;
  int32_t LineSpacing = 0;
  uint8_t ButtonState = tbs_Normal;
  uint8_t Rasterize = 0;
  TFloatPoint MeasuredSize{0, 0};
  TFloatRect TextRect{0, 0, 0, 0};
  TFloatPoint DrawShift{0, 0};
  TFloatPoint TextOrigin{0, 0};
  float RasterFactor = 0;
  float TextHeight = 0;
  UString RawText;
  TFloatPoint GlyphOrigin{0, 0};
  uint8_t GlyphsActive = 0;
  UString RasterizedGUID;

 protected:
  void Dispose() override;

 private:
  bool ColorsUniform() const;
  // The colours in the host's output profile (copies while colour management is off).
  void ConvertColors();
  void SetColor(int32_t i, const TFColor& value);
  void ApplyTextParams();
  void ExpandTextMacros();
  void ResolveMacro(UStringView name, int32_t n, UString& value);
  TFloatPoint TextOffset();
  void ProduceTextImage();
  void ApplyTextImage(Ref<TImage> picture, const UString& key);
  void UpdateTextTransform();
  // The animation's progress at the current time; -1 when the key frames span no time.
  double GlyphProgress();
  void DrawGlyph(T3DDrawer* drawer, TImage* glyph, const TGlyphDrawParams& d, const TBitmapDrawParams& params);
  // The glyph's shadow, moved as the glyph is.
  void DrawGlyphShadow(T3DDrawer* drawer, TShadow* shadow, TImage* glyph, const TGlyphDrawParams& d,
                       float opacity);
  // The glyph pictures of a per-glyph picture, in the order of its glyph list.
  std::vector<TImage*> GlyphPictures() const;

  UString Key;
};

// Registers the text for "Text" blocks.
void QelTextInit();

}  // namespace qel
