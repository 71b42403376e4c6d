// The text element over the text services: the text is cut into font runs by the font fallback,
// the runs are put into visual order and shaped, and the element keeps the glyphs, the
// character-to-glyph map, the carets, the advances and the ink box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gdi/gditext.h"
#include "text/kvTextElement.h"

namespace qel {

struct TTextRun {
  TFontParams Font{};
  int32_t Start = 0;   // 0-based index of the first character
  int32_t Length = 0;  // characters
  int32_t GlyphCount = 0;
  int32_t Width = 0;  // sum of the glyph advances
  bool Found = false;
};

// (text, position, count, font, found, accept): may refuse a covered run.
using TRunFilter = std::function<void(const UString& text, int32_t position, int32_t count, const TFontParams& font,
                                      bool found, bool& accept)>;

class TWinTextElement : public TTextElementEx {
  QEL_CLASS(TWinTextElement, TTextElementEx)
 public:
  // A size of 0 or below is laid out at 8 pt.
  TWinTextElement(const TFontParams& font, int32_t direction);
  ~TWinTextElement() override;

  void GetFontMetrics(TFontMetrics& metrics) override;
  TCaretPos GetCaretPos(int32_t index) override;
  bool IsClusterTail(int32_t index) override;
  int32_t GetUnderlineSize() override;
  int32_t GetUnderlinePosition() override;
  int32_t MeasureRange(int32_t start, int32_t count) override;
  void GetExtent(TTextExtent& extent) override;
  Ref<TTextElement> CopyRange(int32_t start, int32_t count) override;
  // The base rectangle, one pixel wider on the systems whose text ink reaches one pixel further.
  void GetInkRect(TRect& rect, TPoint origin) override;
  int32_t GetGlyphCount() override { return GlyphCount; }
  void GetGlyphInfo(int32_t index, TGlyphInfo& info) override;

  // Inserts source[sourceStart, sourceStart + sourceCount) (1-based) before position (1-based,
  // clamped to the text) and lays the text out again.
  void InsertText(int32_t position, const UString& source, int32_t sourceStart, int32_t sourceCount);

  UString Text;
  std::vector<TTextRun> Runs;  // visual order once laid out
  TFontMetrics Metrics{};      // cached; computed while Height is 0
  int32_t InkLeft = 0, InkWidth = 0, RightOverhang = 0, Advance = 0;
  std::vector<int32_t> Carets;       // Count + 1: entry k is the caret before character k + 1
  std::vector<int32_t> CharToGlyph;  // Count: the first glyph of each character
  std::vector<uint16_t> Glyphs;      // in drawing order
  int32_t GlyphCount = 0;
  std::vector<int32_t> Advances;  // Count + 1, the last -1
  TRunFilter RunFilter;
  // Both set: the contexts layout measures in; otherwise a screen context for each layout.
  std::function<plat::HDC()> DCSource;
  std::function<void(plat::HDC)> DCRelease;

 private:
  void Relayout();
  void AddRun(const UString& text, int32_t position, int32_t count, const TFontParams& font, bool found,
              bool& accept);
  // mayReorder: what plat::TextMayReorder answers for the whole text.
  void LayoutRuns(bool mayReorder);
  // mayReorder: what plat::TextMayReorder answers for the whole text.
  void ReorderRuns(plat::HDC dc, bool mayReorder);
  void ShapeRun(size_t index, int32_t pen, plat::HDC dc, int32_t direction, bool mayReorder);
  int32_t ScanDirection(int32_t start, int32_t length, int32_t direction) const;
  plat::HDC TakeDC();
  void GiveDC(plat::HDC dc);

  int32_t inkRight_ = 0;  // while the runs are laid out

  // What layout learnt of every glyph, kept for the glyph infos: a text asks for the info of every
  // glyph in turn, and shaping its runs again for them would double the cost of a long line.
  std::vector<int32_t> glyphDx_;      // per glyph, the advance layout gave it
  std::vector<plat::Abc> glyphAbc_;   // per glyph
  std::vector<uint8_t> runLaidOut_;   // per run: bit 0, its advances serve the infos; bit 1, its widths were read

  // The glyph infos' view of one run. Dropped whenever the runs change.
  struct TRunGlyphs {
    size_t Run = SIZE_MAX;
    int32_t FirstGlyph = 0, X = 0;  // the run's first glyph index and pen position
    int32_t Ascent = 0, Descent = 0;
    UString Key;                    // the glyph key of the run's font and style
    std::vector<int32_t> Pen;       // per glyph, from the run's start
    std::vector<int32_t> Dx;
    bool AbcRead = false;           // else the widths could not be read
  };
  TRunGlyphs runGlyphs_;
  void LoadRunGlyphs(size_t run, int32_t firstGlyph, int32_t x);
};

// Called on the worker with each face's name just before its sample is laid out.
using TFontSampleStep = std::function<void(const UString& face)>;

// The font thread over the installed families of the font services.
class TWinFontThread : public TFontThread {
  QEL_CLASS(TWinFontThread, TFontThread)
 public:
  // Starts the worker; beforeSample, when set, sees (and may hold) the worker at every face.
  explicit TWinFontThread(TFontSampleStep beforeSample = {});

 private:
  void FontThreadRun();
  // Set before the worker starts and never changed, so the worker reads it without a lock.
  const TFontSampleStep beforeSample_;
};

// Appends the installed families not yet in the list (none beginning with "@"), each with a
// TFontInfo the list then owns, sorts the list and drops repeated names.
void EnumFontNames(TStringList* list);
// The size whose font's cell is at most h pixels high, near h.
float SizeForPixelHeight(const TFontParams& font, int32_t h);

// The face name runs without a covering font are laid out in.
extern UString MissingGlyphFont;

void WinTextElementInit();
void WinTextElementDone();

}  // namespace qel
