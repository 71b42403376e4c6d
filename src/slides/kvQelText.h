// The text object's rules that stand apart from the object itself: the lines a node's "Text"
// value gives, and the raster factor of its picture. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "foundation/kvStrings.h"

namespace qel {

// Limits of a text picture, so that a large scale on a large screen cannot ask for a picture no
// texture or memory can hold.
constexpr double kMaxTextPictureSide = 30000;
constexpr double kMaxTextPicturePixels = 10000000;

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

}  // namespace qel
