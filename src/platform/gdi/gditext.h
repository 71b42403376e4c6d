// The text half of the drawing layer: fonts made from a face name and a pixel height, their
// metrics, character and glyph widths, shaping with the visual order of mixed-direction text,
// Unicode coverage, and grey anti-aliased drawing into the bitmap selected into a context.
//
// Faces come from fontconfig and FreeType, shaping from HarfBuzz, the bidirectional order from
// FriBidi. A face name is found when fontconfig answers that family or one of its configured
// aliases; any other name draws in the default face, Liberation Sans. Bold and italic are drawn
// synthetically where the family has no such face.
//
// Every advance is rounded to whole pixels once, per glyph, and every width, caret and position
// is a sum of those rounded advances. Text is drawn with grey anti-aliasing only.
//
// Any thread may call. Measuring and shaping run through HarfBuzz on immutable sized fonts and
// per-thread working buffers, side by side; a FreeType face is held only while glyphs of it are
// loaded or rendered, so a long render holds up neither measuring nor another face's render.
// Faces are opened and names resolved under one registry lock. A device context itself belongs
// to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace plat {

using HFONT = GdiObject*;

constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr uint32_t GDI_ERROR = 0xFFFFFFFFu;
constexpr int32_t FW_NORMAL = 400;
constexpr int32_t FW_BOLD = 700;
constexpr uint8_t TMPF_FIXED_PITCH = 0x01;  // set for variable pitch, as the name belies
constexpr uint8_t TMPF_VECTOR = 0x02;
constexpr uint8_t TMPF_TRUETYPE = 0x04;
constexpr uint8_t TMPF_DEVICE = 0x08;

struct LogFontW {
  int32_t Height;  // negative: the em height in pixels; positive: the cell height
  int32_t Width;
  int32_t Escapement;
  int32_t Orientation;
  int32_t Weight;  // 0 means normal
  uint8_t Italic;
  uint8_t Underline;
  uint8_t StrikeOut;
  uint8_t CharSet;
  uint8_t OutPrecision;
  uint8_t ClipPrecision;
  uint8_t Quality;
  uint8_t PitchAndFamily;
  char16_t FaceName[32];
};

struct TextMetricW {
  int32_t Height, Ascent, Descent, InternalLeading, ExternalLeading, AveCharWidth, MaxCharWidth, Weight, Overhang;
  char16_t DefaultChar;
  uint8_t Italic, Underlined, StruckOut;
  uint8_t PitchAndFamily;  // bit 0: variable pitch; TMPF_VECTOR and TMPF_TRUETYPE for outline faces
};

struct OutlineTextMetric {
  uint32_t Size;
  TextMetricW Metrics;
  uint32_t EmSquare;
  int32_t UnderscoreSize, UnderscorePosition;  // position: above the baseline, negative below
  uint32_t StrikeoutSize;
  int32_t StrikeoutPosition;
};

struct Abc {
  int32_t A;
  uint32_t B;
  int32_t C;
};

struct TextSize {
  int32_t Cx, Cy;
};

struct GdiRect {
  int32_t Left, Top, Right, Bottom;
};

// A Unicode range a face covers, both ends included.
struct UnicodeRange {
  uint32_t First, Last;
};

constexpr uint32_t GCP_REORDER = 0x0002;
constexpr uint32_t GCP_USEKERNING = 0x0008;
constexpr uint32_t GCP_GLYPHSHAPE = 0x0010;
constexpr uint32_t GCP_LIGATE = 0x0020;
constexpr uint32_t GCP_DIACRITIC = 0x0100;
constexpr uint32_t GCP_ERROR = 0x8000;
constexpr uint32_t GCP_CLASSIN = 0x00080000;

// Per-character classes of the shaping results.
constexpr char GCPCLASS_LATIN = 1;
constexpr char GCPCLASS_RTL = 2;  // laid out right to left
constexpr char GCPCLASS_NEUTRAL = 3;
constexpr char GCPCLASS_LOCALNUMBER = 4;
constexpr char GCPCLASS_LATINNUMBER = 5;

// The arrays the caller wants are non-null and hold Count entries (glyph arrays GlyphCount).
struct GcpResultsW {
  uint32_t StructSize;
  char16_t* OutString;
  uint32_t* Order;    // per character: the visual index of the first glyph of its cluster
  int32_t* Dx;        // per glyph, in visual order: the advance in whole pixels
  int32_t* CaretPos;  // per character: the caret x, the leading edge of its cluster
  char* Class;        // per character: GCPCLASS_*
  char16_t* Glyphs;   // per glyph, in visual order; 0 for a missing glyph
  uint32_t GlyphCount;  // in: room in the glyph arrays; out: glyphs produced, or needed when the room was short
  int32_t MaxFit;
};

constexpr uint32_t GGI_MARK_NONEXISTING_GLYPHS = 1;
constexpr uint32_t ETO_CLIPPED = 4;

// A font for the request; never nil for a valid request (an unknown face is the default face).
HFONT CreateFontIndirectW(const LogFontW& font);
// A screen context of its own (no bitmap): one for each call, given back with ReleaseDC.
HDC GetDC(void* window);
int ReleaseDC(void* window, HDC dc);
// The family name of the face the context's font draws with.
std::u16string GetTextFaceW(HDC dc);
// True when the font's face was found as asked (by family or alias), false for the default face
// drawn in its place.
bool FontFaceFound(HDC dc);

bool GetTextMetricsW(HDC dc, TextMetricW& metrics);
// What GetTextMetricsW answers for a font made of the request, read from its face without making
// the font or its shaping font at the size; false where CreateFontIndirectW would make none.
bool GetRequestTextMetricsW(const LogFontW& request, TextMetricW& metrics);
// Size of the record filled; 0 when size is below sizeof(OutlineTextMetric) or without a font.
uint32_t GetOutlineTextMetricsA(HDC dc, uint32_t size, OutlineTextMetric* metrics);
bool GetCharABCWidthsW(HDC dc, uint32_t first, uint32_t last, Abc* widths);
bool GetCharABCWidthsI(HDC dc, uint32_t first, uint32_t count, const uint16_t* glyphs, Abc* widths);
// The width of the shaped characters and the font's height.
bool GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, TextSize& size);
// One glyph per UTF-16 unit (a surrogate pair's glyph on its first unit, 0xFFFF on its second);
// a missing glyph is 0xFFFF with GGI_MARK_NONEXISTING_GLYPHS, else 0. The count, or GDI_ERROR.
uint32_t GetGlyphIndicesW(HDC dc, const char16_t* text, int count, uint16_t* glyphs, uint32_t flags);
// Shapes count characters: width and height in the low and high 16 bits, 0 on failure (also
// when the glyphs do not fit the room given). With GCP_REORDER the bidirectional order is
// applied (left-to-right paragraph; leading embedding and override controls are honoured);
// with GCP_GLYPHSHAPE, GCP_LIGATE or GCP_DIACRITIC the text is shaped, else one glyph per
// character in its nominal form.
uint32_t GetCharacterPlacementW(HDC dc, const char16_t* text, int count, int maxExtent, GcpResultsW& results,
                                uint32_t flags);
// A run shaped for a layout, in the arrays a layout keeps: the glyphs, advances and order that
// GetCharacterPlacementW gives with GCP_REORDER and the shaping flags, the widths that
// GetCharABCWidthsI gives for those glyphs, and which units lie right to left. The arrays are
// the caller's, kept between calls so that their room is reused. The glyph arrays take a line's
// runs one after another: a run's glyphs go after those already in Glyphs (Dx and Widths end with
// as many glyphs as Glyphs), so that a line's runs are shaped into one set of arrays with no
// copy; the unit arrays hold the last run's.
struct ShapedRunW {
  std::vector<uint16_t> Glyphs;  // per glyph, in visual order; 0 for an id past 0xFFFF
  std::vector<int32_t> Dx;       // per glyph: the advance in whole pixels
  std::vector<Abc> Widths;       // per glyph
  std::vector<uint32_t> Order;   // per unit: the visual index of the first glyph of its cluster, from the run's first
  // Per unit: 1 where its class is GCPCLASS_RTL. Filled only for a run with such a unit (AnyRtl):
  // a run without one, shaped left to right, leaves it as it was.
  std::vector<uint8_t> Rtl;
  bool AnyRtl = false;  // some unit's class is GCPCLASS_RTL
};
// Shapes count units (at least one) of text with the selected font into the run, its glyphs after
// those already there; false without a font or text, the run then left as it was. mayReorder
// false: the caller found that TextMayReorder answers false for a text that holds these units, and
// so for them; a line's runs ask it once.
bool ShapeRunW(HDC dc, const char16_t* text, int count, ShapedRunW& run, bool mayReorder = true);
// True when the bidirectional order may differ from the text's own: a character is right to left,
// an Arabic number, or an embedding, override or isolate control. Otherwise GCP_REORDER leaves
// every character where it stands.
bool TextMayReorder(const char16_t* text, int count);
// The Unicode ranges of the face: the count is written to actual; false when more than max.
bool GetFontUnicodeRanges(HDC dc, uint32_t max, UnicodeRange* ranges, uint32_t& actual);

// ---- glyph outlines ----
constexpr uint32_t GGO_NATIVE = 2;
constexpr uint32_t GGO_BEZIER = 3;
constexpr uint32_t GGO_UNHINTED = 0x0100;
constexpr uint32_t GGO_GLYPH_INDEX = 0x0080;
constexpr uint32_t TT_POLYGON_TYPE = 24;
constexpr uint16_t TT_PRIM_LINE = 1;
constexpr uint16_t TT_PRIM_QSPLINE = 2;
constexpr uint16_t TT_PRIM_CSPLINE = 3;

// 16.16 fixed point, as the outline records hold it.
struct Fixed {
  uint16_t Fract;
  int16_t Value;
};
struct Mat2 {
  Fixed eM11, eM12, eM21, eM22;
};
struct PointFx {
  Fixed X, Y;
};
struct GlyphMetrics {
  uint32_t BlackBoxX, BlackBoxY;
  int32_t OriginX, OriginY;
  int16_t CellIncX, CellIncY;
};
// The record layout of an outline buffer: a polygon header of 16 bytes (cb, dwType, pfxStart),
// then curve records (wType, cpfx, cpfx points of 8 bytes), polygon after polygon.
struct TtPolygonHeader {
  uint32_t Cb;
  uint32_t Type;
  PointFx Start;
};

// The unhinted outline of a glyph index of the selected font (only GGO_NATIVE or GGO_BEZIER with
// GGO_GLYPH_INDEX), its points in pixels at the font's size through the matrix. With GGO_BEZIER
// the curves are cubic (TT_PRIM_CSPLINE), with GGO_NATIVE quadratic (TT_PRIM_QSPLINE). With no
// buffer (or size 0) the bytes needed; else the bytes written, GDI_ERROR when they do not fit or
// the glyph has no outline. A blank glyph needs 0 bytes.
uint32_t GetGlyphOutlineW(HDC dc, uint32_t glyph, uint32_t format, GlyphMetrics& metrics, uint32_t size,
                          void* buffer, const Mat2& matrix);
// ---- font families ----
constexpr uint32_t RASTER_FONTTYPE = 1;
constexpr uint32_t DEVICE_FONTTYPE = 2;
constexpr uint32_t TRUETYPE_FONTTYPE = 4;
constexpr uint8_t FIXED_PITCH = 1;
constexpr uint8_t VARIABLE_PITCH = 2;
// One call per installed family, with its name (up to 31 characters) and pitch in the record;
// the font type is TRUETYPE_FONTTYPE for outline faces, RASTER_FONTTYPE otherwise. A zero answer
// ends the enumeration. Answers the last answer, 1 when there was no family.
using FontFamilyProc = std::function<int(const LogFontW& font, const TextMetricW& metrics, uint32_t fontType)>;
int EnumFontFamiliesW(HDC dc, const FontFamilyProc& proc);

ColorRef SetTextColor(HDC dc, ColorRef color);
ColorRef SetBkColor(HDC dc, ColorRef color);
int SetBkMode(HDC dc, int mode);
// Draws the shaped text with its top-left cell corner at (x, y) into the selected 24- or 32-bit
// bitmap (a 32-bit pixel's alpha byte is left alone), clipped to clip with ETO_CLIPPED; an opaque
// background fills the text's cell first. dx, when given, replaces the advances of the glyphs.
bool ExtTextOutW(HDC dc, int x, int y, uint32_t options, const GdiRect* clip, const char16_t* text, int count,
                 const int32_t* dx);

// The screen's dots per inch (96 unless set), for LOGPIXELSX and LOGPIXELSY.
int GetScreenDpi();
void SetScreenDpi(int dpi);

// Called after each glyph a drawing call has loaded, while its face is held, so that a test can
// hold a render part-way and see what other threads do meanwhile. nullptr, the default, calls
// nothing.
void SetGlyphRenderProbe(void (*probe)());
// How many pixel sizes the face of the context's font keeps shaping fonts for, between the fonts
// made of it. For tests: the number stays small however many sizes are asked for.
size_t ShapingSizesKept(HDC dc);
// Makes a font file's families available to this process, as a private font resource.
bool AddFontResourceExW(const std::u16string& path);

}  // namespace plat
