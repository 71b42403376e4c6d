#include "text/winTextElement.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "foundation/kvSysLocale.h"
#include "text/winFontSubstitute.h"
#include "text/winFontUtils.h"

namespace qel {

UString MissingGlyphFont = u"Wingdings";

namespace {

constexpr char16_t kDirectionControls[5] = {0, 0x202A, 0x202B, 0x202D, 0x202E};
constexpr uint32_t kShapeFlags =
    plat::GCP_CLASSIN | plat::GCP_DIACRITIC | plat::GCP_LIGATE | plat::GCP_GLYPHSHAPE | plat::GCP_REORDER;

constexpr uint32_t kWantOrder = 1, kWantDx = 2, kWantCaret = 4, kWantClass = 8, kWantGlyphs = 16;

struct TPlacement {
  std::vector<int32_t> Order;  // -1 where the shaper gave nothing
  std::vector<int32_t> Dx;
  std::vector<int32_t> Caret;
  std::vector<char> Class;
  std::vector<char16_t> Glyphs;
  int32_t GlyphCount = 0;
};

// Shapes characters [start, start + count) (1-based) of text; when the shaper fails, one glyph per
// character with its ABC advance stands in.
void GetCharacterPlacementEx(TPlacement& r, plat::HDC dc, const UString& text, int32_t start, int32_t count,
                             uint32_t flags, uint32_t wanted, bool& ok) {
  const size_t n = size_t(std::max(count, 0));
  auto fill = [&](auto& v, uint32_t bit, size_t size, auto value) {
    if (wanted & bit) {
      v.assign(size, value);
    } else {
      v.clear();
    }
  };
  // Room for one glyph per character first; a script whose vowel signs split into two glyphs
  // (Bengali, Tamil, Malayalam) needs more, and the shaper says how many.
  size_t room = n;
  for (int32_t attempt = 0;; ++attempt) {
    fill(r.Order, kWantOrder, n + 1, -1);
    fill(r.Dx, kWantDx, room + 1, -1);
    fill(r.Caret, kWantCaret, n, 0);
    fill(r.Class, kWantClass, 2 * n, char(0));
    fill(r.Glyphs, kWantGlyphs, std::max(room, 2 * n), char16_t(0));
    plat::GcpResultsW g{};
    g.StructSize = sizeof g;
    // The order is int32 here and uint32 to the shaper: the same object representation.
    g.Order = r.Order.empty() ? nullptr : reinterpret_cast<uint32_t*>(r.Order.data());
    g.Dx = r.Dx.empty() ? nullptr : r.Dx.data();
    g.CaretPos = r.Caret.empty() ? nullptr : r.Caret.data();
    g.Class = r.Class.empty() ? nullptr : r.Class.data();
    g.Glyphs = r.Glyphs.empty() ? nullptr : r.Glyphs.data();
    g.GlyphCount = uint32_t(room);
    g.MaxFit = count;
    ok = count > 0 && plat::GetCharacterPlacementW(dc, text.data() + start - 1, count, count, g, flags) != 0;
    r.GlyphCount = ok ? int32_t(g.GlyphCount) : 0;
    // Once is enough: the same characters in the same font ask for the same room again.
    if (ok || attempt > 0 || g.GlyphCount <= room) break;
    room = g.GlyphCount;
  }
  if (!ok && (wanted & (kWantOrder | kWantDx | kWantCaret | kWantGlyphs))) {
    if (r.Glyphs.empty()) r.Glyphs.assign(2 * n, 0);
    for (size_t j = 0; j < n; ++j) {
      if (!r.Order.empty()) r.Order[j] = int32_t(j);
      if (!r.Dx.empty()) r.Dx[j] = 0;
      if (!r.Caret.empty()) r.Caret[j] = 0;
    }
    std::vector<uint16_t> indices(n);
    if (n && plat::GetGlyphIndicesW(dc, text.data() + start - 1, count, indices.data(),
                                    plat::GGI_MARK_NONEXISTING_GLYPHS) != plat::GDI_ERROR) {
      std::copy(indices.begin(), indices.end(), r.Glyphs.begin());
      std::vector<plat::Abc> abc(n);
      if (plat::GetCharABCWidthsI(dc, 0, uint32_t(n), indices.data(), abc.data()))
        for (size_t j = 0; j < n; ++j) {
          const int32_t w = abc[j].A + int32_t(abc[j].B) + abc[j].C;
          if (!r.Dx.empty()) r.Dx[j] = w;
          if (!r.Caret.empty()) r.Caret[j] = w;
        }
    }
    r.GlyphCount = int32_t(n);
  }
}

// The fonts of a line's runs, selected in turn into its context: runs take turns among a few
// fonts, and each is made once for the line rather than once a run. At the end the context holds
// its own font again and the fonts are deleted.
class TRunFonts {
 public:
  explicit TRunFonts(plat::HDC dc) : dc_(dc) {
    int32_t dpiX;
    GetScreenDpi(dpiX, dpiY_);
  }
  ~TRunFonts() {
    if (original_) plat::SelectObject(dc_, original_);
    for (size_t i = 0; i < count_; ++i)
      if (TMade& m = At(i); m.Handle) plat::DeleteObject(m.Handle);
  }
  TRunFonts(const TRunFonts&) = delete;
  TRunFonts& operator=(const TRunFonts&) = delete;

  // The font stays the caller's until this ends.
  void Select(const TFontParams& font) {
    size_t i = 0;
    while (i < count_ && !Same(*At(i).Params, font)) ++i;
    if (i == count_) {
      // As CreateFontHandle makes it, at the screen's vertical resolution, read once for the line.
      const TMade made{&font, CreateGdiFont(font.Name, dpiY_, font.Size, font.Style)};
      if (count_ < few_.size()) {
        few_[count_] = made;
      } else {
        more_.push_back(made);
      }
      ++count_;
    }
    if (plat::HFONT handle = At(i).Handle) {
      plat::HGDIOBJ previous = plat::SelectObject(dc_, handle);
      if (!original_) original_ = previous;
    } else if (original_) {
      // A font that could not be made leaves the context's own.
      plat::SelectObject(dc_, original_);
    }
  }

 private:
  struct TMade {
    const TFontParams* Params;
    plat::HFONT Handle;
  };
  TMade& At(size_t i) { return i < few_.size() ? few_[i] : more_[i - few_.size()]; }
  // As SameFont answers, the size and style first and the names' units at once.
  static bool Same(const TFontParams& a, const TFontParams& b) {
    return a.Size == b.Size && a.Style == b.Style && a.Name.size() == b.Name.size() &&
           std::memcmp(a.Name.data(), b.Name.data(), a.Name.size() * sizeof(char16_t)) == 0;
  }
  plat::HDC dc_;
  int32_t dpiY_ = 96;
  // A line uses a few fonts: their records stay here, and only a line of more takes room for them.
  std::array<TMade, 4> few_{};
  std::vector<TMade> more_;
  size_t count_ = 0;
  plat::HGDIOBJ original_ = nullptr;  // what the context held before
};

// The working arrays of shaping one run, kept per thread so that a line allocates them once.
struct TRunScratch {
  UString Text;
  TPlacement Placement;
  plat::ShapedRunW Shaped;
  std::vector<char> IsStart;
  std::vector<int32_t> Pos, CaretOf;
};

TRunScratch& RunScratch() {
  thread_local TRunScratch scratch;
  return scratch;
}

// A line's glyph arrays lent to the thread's shaping record for as long as its runs are shaped, and
// given back at the end, however it ends.
class TLentGlyphs {
 public:
  TLentGlyphs(plat::ShapedRunW& shaped, std::vector<uint16_t>& glyphs, std::vector<int32_t>& dx,
              std::vector<plat::Abc>& widths)
      : shaped_(shaped), glyphs_(glyphs), dx_(dx), widths_(widths) {
    Swap();
  }
  ~TLentGlyphs() { Swap(); }
  TLentGlyphs(const TLentGlyphs&) = delete;
  TLentGlyphs& operator=(const TLentGlyphs&) = delete;

 private:
  void Swap() {
    shaped_.Glyphs.swap(glyphs_);
    shaped_.Dx.swap(dx_);
    shaped_.Widths.swap(widths_);
  }
  plat::ShapedRunW& shaped_;
  std::vector<uint16_t>& glyphs_;
  std::vector<int32_t>& dx_;
  std::vector<plat::Abc>& widths_;
};

// The arrays of the element this thread let go of last, empty but with their room, for the next
// element made here: a show lays its short lines out in elements made for them, and each would
// allocate its text, runs, carets, maps and glyph arrays anew. The room of a long line is let go.
struct TSpareArrays {
  UString Text;
  std::vector<TTextRun> Runs;
  std::vector<int32_t> Carets, CharToGlyph, Advances, GlyphDx;
  std::vector<uint16_t> Glyphs;
  std::vector<plat::Abc> GlyphAbc;
  std::vector<uint8_t> RunLaidOut;
  bool Held = false;
  // The rooms of face names too long to stand in a string itself, kept from the runs let go of for
  // the runs made next: a fallback face's name would take a block of its own at every layout.
  std::vector<UString> Names;
};

// Set once the thread's spare arrays are destroyed: an element let go of later in the thread's end
// (or in the process's, by a static object) frees its own.
thread_local bool g_spareGone = false;

struct TSpareHolder {
  TSpareArrays Arrays;
  ~TSpareHolder() { g_spareGone = true; }
};

TSpareArrays* SpareArrays() {
  if (g_spareGone) return nullptr;
  thread_local TSpareHolder holder;
  return &holder.Arrays;
}

// Units a line may hold for its arrays to be kept: a few kilobytes a thread.
constexpr size_t kMaxSpareUnits = 512;
constexpr size_t kMaxSpareNames = 8, kMaxSpareNameRoom = 64;

// Empties the runs, keeping the rooms of their long names, though not of a name longer than a face's.
void ClearRuns(std::vector<TTextRun>& runs, TSpareArrays* spare) {
  if (spare)
    for (TTextRun& run : runs) {
      const size_t room = run.Font.Name.capacity();
      if (room > UString().capacity() && room <= kMaxSpareNameRoom && spare->Names.size() < kMaxSpareNames)
        spare->Names.push_back(std::move(run.Font.Name));
    }
  runs.clear();
}

}  // namespace

TWinTextElement::TWinTextElement(const TFontParams& font, int32_t direction) : TTextElementEx(font, direction) {
  if (Font.Size <= 0) Font.Size = 8.0f;
  if (TSpareArrays* spare = SpareArrays(); spare && spare->Held) {
    // Moved rather than swapped: a string's swap weighs which of the two stand in themselves.
    Text = std::move(spare->Text);
    Runs.swap(spare->Runs);
    Carets.swap(spare->Carets);
    CharToGlyph.swap(spare->CharToGlyph);
    Advances.swap(spare->Advances);
    glyphDx_.swap(spare->GlyphDx);
    Glyphs.swap(spare->Glyphs);
    glyphAbc_.swap(spare->GlyphAbc);
    runLaidOut_.swap(spare->RunLaidOut);
    spare->Held = false;
  }
}

TWinTextElement::~TWinTextElement() {
  TSpareArrays* spare = SpareArrays();
  if (!spare || spare->Held) return;
  const size_t room = std::max({Text.capacity(), Runs.capacity(), Carets.capacity(), CharToGlyph.capacity(),
                                Advances.capacity(), glyphDx_.capacity(), Glyphs.capacity(), glyphAbc_.capacity(),
                                runLaidOut_.capacity()});
  if (room > kMaxSpareUnits) return;
  Text.clear();
  ClearRuns(Runs, spare);
  Carets.clear();
  CharToGlyph.clear();
  Advances.clear();
  glyphDx_.clear();
  Glyphs.clear();
  glyphAbc_.clear();
  runLaidOut_.clear();
  spare->Text = std::move(Text);
  spare->Runs.swap(Runs);
  spare->Carets.swap(Carets);
  spare->CharToGlyph.swap(CharToGlyph);
  spare->Advances.swap(Advances);
  spare->GlyphDx.swap(glyphDx_);
  spare->Glyphs.swap(Glyphs);
  spare->GlyphAbc.swap(glyphAbc_);
  spare->RunLaidOut.swap(runLaidOut_);
  spare->Held = true;
}

plat::HDC TWinTextElement::TakeDC() { return DCSource && DCRelease ? DCSource() : plat::GetDC(nullptr); }

void TWinTextElement::GiveDC(plat::HDC dc) {
  if (DCSource && DCRelease) {
    DCRelease(dc);
  } else {
    plat::ReleaseDC(nullptr, dc);
  }
}

void TWinTextElement::GetFontMetrics(TFontMetrics& metrics) {
  if (Metrics.Height == 0) {
    plat::HDC dc = TakeDC();
    {
      TSelectedFont f(dc, Font);
      GetDCFontMetrics(Metrics, dc);
    }
    GiveDC(dc);
  }
  metrics = Metrics;
}

TCaretPos TWinTextElement::GetCaretPos(int32_t index) {
  if (Carets.empty()) return {};
  index = std::clamp(index, 0, Count);
  if (index == 0) return {Carets[0], Carets[0]};
  return {Carets[size_t(index) - 1], Carets[size_t(index)]};
}

bool TWinTextElement::IsClusterTail(int32_t index) {
  if (index <= 1 || index > Count || CharToGlyph.size() < size_t(Count)) return false;
  return CharToGlyph[size_t(index) - 2] == CharToGlyph[size_t(index) - 1];
}

int32_t TWinTextElement::GetUnderlineSize() {
  TScreenFont s(Font);
  plat::OutlineTextMetric otm{};
  return plat::GetOutlineTextMetricsA(s.DC(), sizeof otm, &otm) ? otm.UnderscoreSize : 0;
}

int32_t TWinTextElement::GetUnderlinePosition() {
  TScreenFont s(Font);
  plat::OutlineTextMetric otm{};
  return plat::GetOutlineTextMetricsA(s.DC(), sizeof otm, &otm) ? otm.UnderscorePosition : 0;
}

int32_t TWinTextElement::MeasureRange(int32_t start, int32_t count) {
  const int64_t from = int64_t(start) - 1, to = from + count;
  if (count <= 0 || Runs.empty()) return 0;
  int32_t sum = 0;
  plat::HDC dc = TakeDC();
  // Runs stand in visual order after layout; what a range covers is found by text position.
  for (const TTextRun& run : Runs) {
    const int64_t d = std::max<int64_t>(from, run.Start), e = std::min<int64_t>(to, int64_t(run.Start) + run.Length);
    if (e <= d) continue;
    TSelectedFont f(dc, run.Font);
    plat::TextSize size{0, 0};
    if (plat::GetTextExtentPoint32W(dc, Text.data() + d, int(e - d), size)) sum += size.Cx;
  }
  GiveDC(dc);
  return sum;
}

void TWinTextElement::GetExtent(TTextExtent& extent) {
  if (Count == 0) {
    extent = TTextExtent{};
    return;
  }
  extent = {InkLeft, InkWidth, RightOverhang, Advance};
}

Ref<TTextElement> TWinTextElement::CopyRange(int32_t start, int32_t count) {
  auto copy = MakeRef<TWinTextElement>(Font, Direction);
  copy->DCSource = DCSource;
  copy->DCRelease = DCRelease;
  copy->InsertText(0, Text, start, count);
  return copy;
}

void TWinTextElement::GetInkRect(TRect& rect, TPoint origin) {
  TTextElement::GetInkRect(rect, origin);
  const int32_t version = GetWindowsVersionClass();
  if (version >= 10 && version <= 13) rect.Right += 1;
}

void TWinTextElement::InsertText(int32_t position, const UString& source, int32_t sourceStart, int32_t sourceCount) {
  const int64_t length = int64_t(source.size());
  const int64_t e = sourceStart > 0 ? std::min<int64_t>(length, sourceStart) : 1;
  // An empty source, or a start past its end, inserts nothing.
  const int64_t n = sourceCount < 0 || length == 0 ? 0 : std::clamp<int64_t>(length - e + 1, 0, sourceCount);
  position = int32_t(std::clamp<int64_t>(position, 1, int64_t(Text.size()) + 1));
  if (n > 0) Text.insert(size_t(position) - 1, source, size_t(e) - 1, size_t(n));
  Relayout();
}

void TWinTextElement::Relayout() {
  Count = int32_t(Text.size());
  ClearRuns(Runs, SpareArrays());
  runGlyphs_ = {};
  glyphDx_.clear();
  glyphAbc_.clear();
  runLaidOut_.clear();
  GlyphCount = 0;
  InkLeft = InkWidth = RightOverhang = Advance = 0;
  CharToGlyph.assign(size_t(Count), 0);
  Advances.assign(size_t(Count) + 1, 0);
  Glyphs.clear();
  Carets.clear();
  // Widths measured before belong to the old text.
  PrefixWidths.clear();
  SuffixWidths.clear();
  if (Count < 1) return;
  // Asked once for the line: the font runs, their order and their shaping are read from it.
  const bool mayReorder = plat::TextMayReorder(Text.data(), Count);
  // The replacer's lock serialises the building of runs of every element.
  if (Ref<TFontReplacer> replacer = GetFontReplacer())
    replacer->SplitIntoFontRuns(
        Text, 1, Count, Font,
        [this](const UString& text, int32_t position, int32_t count, const TFontParams& font, bool found,
               bool& accept) { AddRun(text, position, count, font, found, accept); },
        mayReorder);
  Carets.assign(size_t(Count) + 1, 0);
  LayoutRuns(mayReorder);
}

void TWinTextElement::AddRun(const UString& text, int32_t position, int32_t count, const TFontParams& font,
                             bool found, bool& accept) {
  accept = true;
  if (found && RunFilter) RunFilter(text, position, count, font, found, accept);
  if (!accept) return;
  if (Runs.capacity() == Runs.size()) Runs.reserve(std::max<size_t>(4, Runs.size() * 2));
  TTextRun& run = Runs.emplace_back();
  if (font.Name.size() > run.Font.Name.capacity())
    if (TSpareArrays* spare = SpareArrays(); spare && !spare->Names.empty()) {
      run.Font.Name = std::move(spare->Names.back());
      spare->Names.pop_back();
    }
  run.Font = font;
  if (!found) run.Font.Name = MissingGlyphFont;
  run.Start = position - 1;
  run.Length = count;
  run.Found = found;
}

int32_t TWinTextElement::ScanDirection(int32_t start, int32_t length, int32_t direction) const {
  for (int32_t k = start; k < start + length && k < Count; ++k)
    for (int32_t d = 1; d <= 4; ++d)
      if (Text[size_t(k)] == kDirectionControls[d]) direction = d;
  return direction;
}

// Called by Relayout alone, which has emptied the glyphs and sized and zeroed the carets, the
// character-to-glyph map and the advances.
void TWinTextElement::LayoutRuns(bool mayReorder) {
  if (Count <= 0 || Runs.empty()) return;
  InkLeft = INT32_MAX;
  inkRight_ = -INT32_MAX;
  plat::HDC dc = TakeDC();
  if (Runs.size() > 1) ReorderRuns(dc, mayReorder);
  runLaidOut_.assign(Runs.size(), 0);
  // Most lines have a glyph a unit: the runs' glyphs go in without the arrays growing run by run.
  Glyphs.reserve(size_t(Count));
  glyphDx_.reserve(size_t(Count));
  glyphAbc_.reserve(size_t(Count));
  int32_t d = Direction;
  {
    // The runs are shaped one after another straight into the line's glyph arrays.
    TLentGlyphs lent(RunScratch().Shaped, Glyphs, glyphDx_, glyphAbc_);
    TRunFonts fonts(dc);
    for (size_t i = 0; i < Runs.size(); ++i) {
      fonts.Select(Runs[i].Font);
      ShapeRun(i, Advance, dc, d, mayReorder);
      Advance += Runs[i].Width;
      // A direction control is a character that may reorder: a line without one keeps its own.
      if (mayReorder && i + 1 < Runs.size()) d = ScanDirection(Runs[i].Start, Runs[i].Length, d);
      GlyphCount += Runs[i].GlyphCount;
    }
  }
  GiveDC(dc);
  Advances[size_t(Count)] = -1;
  InkWidth = inkRight_ - InkLeft;
  RightOverhang = Advance - inkRight_;
}

void TWinTextElement::ReorderRuns(plat::HDC dc, bool mayReorder) {
  const bool control = Direction >= 1 && Direction <= 4;
  if (!control && !mayReorder) {
    // Every character stands where it is: the runs keep the text's order, and no run is cut. The
    // fallback reports them in that order already, and a sort would still take a buffer.
    auto textOrder = [](const TTextRun& a, const TTextRun& b) { return a.Start < b.Start; };
    if (!std::is_sorted(Runs.begin(), Runs.end(), textOrder)) std::stable_sort(Runs.begin(), Runs.end(), textOrder);
    return;
  }
  const UString s = control ? kDirectionControls[Direction] + Text : Text;
  TPlacement r;
  bool ok;
  // The split needs the visual order alone, which the characters give whatever the context's font:
  // the line's own font is made for its runs, not for this.
  GetCharacterPlacementEx(r, dc, s, 1, int32_t(s.size()), kShapeFlags, kWantOrder, ok);
  const size_t skip = control ? 1 : 0;
  auto visual = [&](int32_t k) { return int64_t(r.Order[size_t(k) + skip]); };
  for (size_t i = 0; i < Runs.size(); ++i)
    for (int32_t j = 1; j < Runs[i].Length; ++j) {
      const int32_t a = Runs[i].Start + j - 1;
      if (std::abs(visual(a) - visual(a + 1)) > 1) {
        TTextRun tail = Runs[i];
        tail.Start = Runs[i].Start + j;
        tail.Length = Runs[i].Length - j;
        Runs[i].Length = j;
        Runs.push_back(tail);
        break;
      }
    }
  auto leftmost = [&](const TTextRun& run) {
    return std::min(visual(run.Start), visual(run.Start + run.Length - 1));
  };
  std::stable_sort(Runs.begin(), Runs.end(),
                   [&](const TTextRun& a, const TTextRun& b) { return leftmost(a) < leftmost(b); });
}

void TWinTextElement::ShapeRun(size_t index, int32_t pen, plat::HDC dc, int32_t d, bool mayReorder) {
  TTextRun& run = Runs[index];
  const int32_t n = run.Length;
  TRunScratch& w = RunScratch();
  const bool control = d >= 1 && d <= 4;
  // The line's glyph arrays, lent by LayoutRuns: the runs before this one fill them so far.
  plat::ShapedRunW& s = w.Shaped;
  const size_t first = s.Glyphs.size();
  // A run with no direction control ahead of it is shaped straight into the arrays read below;
  // one behind a control, or one the shaper fails, goes through the general placement.
  const bool direct = !control && n > 0 && plat::ShapeRunW(dc, Text.data() + run.Start, n, s, mayReorder);
  bool abcRead = direct && s.Glyphs.size() > first;
  if (!direct) {
    UString& t = w.Text;
    t.clear();
    if (control) t += kDirectionControls[d];
    t.append(Text, size_t(run.Start), size_t(n));
    TPlacement& r = w.Placement;
    bool ok;
    GetCharacterPlacementEx(r, dc, t, 1, int32_t(t.size()), kShapeFlags,
                            kWantOrder | kWantDx | kWantClass | kWantGlyphs, ok);
    int32_t glyphCount = r.GlyphCount;
    if (control) {
      if (r.Order[0] == 0)
        for (int32_t k = 1; k <= n; ++k) --r.Order[size_t(k)];
      r.Order.erase(r.Order.begin());
      r.Dx.erase(r.Dx.begin());
      r.Class.erase(r.Class.begin());
      r.Glyphs.erase(r.Glyphs.begin());
      glyphCount = std::max(glyphCount - 1, 0);
    }
    // The shaper's glyph count is what is copied and what offsets the runs after this one.
    const size_t e = size_t(std::clamp(glyphCount, 0, int32_t(r.Glyphs.size())));
    s.Glyphs.resize(first);
    s.Glyphs.insert(s.Glyphs.end(), r.Glyphs.begin(), r.Glyphs.begin() + ptrdiff_t(e));
    s.Dx.resize(first);
    s.Dx.resize(first + e, 0);
    std::copy_n(r.Dx.begin(), std::min(e, r.Dx.size()), s.Dx.begin() + ptrdiff_t(first));
    s.Order.resize(size_t(n));
    s.Rtl.resize(size_t(n));
    s.AnyRtl = false;
    for (size_t k = 0; k < size_t(n); ++k) {
      s.Order[k] = uint32_t(r.Order[k]);
      s.Rtl[k] = k < r.Class.size() && r.Class[k] == plat::GCPCLASS_RTL;
      s.AnyRtl = s.AnyRtl || s.Rtl[k];
    }
    s.Widths.resize(first);
    s.Widths.resize(first + e, plat::Abc{0, 0, 0});
    abcRead = e > 0 && plat::GetCharABCWidthsI(dc, 0, uint32_t(e), s.Glyphs.data() + first, s.Widths.data() + first);
  }
  const int32_t e = int32_t(s.Glyphs.size() - first);
  const int32_t* dxs = s.Dx.data() + first;
  // Past the glyphs (a ligature's last characters), no advance.
  auto dx = [&](int32_t g) { return g < e ? dxs[g] : -1; };
  run.GlyphCount = e;
  const plat::Abc* abc = s.Widths.data() + first;
  // A run shaped behind a direction control, or drawn in the missing-glyph face, is measured
  // apart for the infos: its advances here are not the ones they report.
  runLaidOut_[index] = uint8_t((run.Found && !control ? 1 : 0) | (abcRead ? 2 : 0));
  // The pen position of every glyph from the run's start, and the ink they cover. The element's
  // fields are read once and written back once: the stores to the arrays could alias them.
  // Only grown: its room from the runs before serves without a call.
  std::vector<int32_t>& positions = w.Pos;
  if (positions.size() < size_t(std::max(e, 1))) positions.resize(size_t(std::max(e, 1)));
  int32_t* pos = positions.data();
  pos[0] = 0;
  int32_t x = 0, inkLeft = InkLeft, inkRight = inkRight_;
  for (int32_t g = 0; g < e; ++g) {
    pos[g] = x;
    inkLeft = std::min(inkLeft, pen + x + abc[g].A);
    inkRight = std::max(inkRight, pen + x + abc[g].A + int32_t(abc[g].B));
    x += dxs[g];
  }
  InkLeft = inkLeft;
  inkRight_ = inkRight;
  run.Width = x;
  // A character's caret is the leading edge of its cluster: the left one for the text read left to
  // right, corrected below where a character lies right to left.
  uint32_t* order = s.Order.data();
  const int32_t lastGlyph = std::max(e - 1, 0), firstGlyph = GlyphCount;
  int32_t* charToGlyph = CharToGlyph.data() + run.Start;
  int32_t* advances = Advances.data() + run.Start;
  int32_t* carets = Carets.data() + run.Start;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t g = std::clamp(int32_t(order[k]), 0, lastGlyph);
    order[k] = uint32_t(g);
    charToGlyph[k] = firstGlyph + g;
    advances[k] = dx(k);
    carets[k] = pen + pos[g];
  }
  const bool anyRtl = d == 4 || s.AnyRtl;
  const bool lastRun = run.Start + n == Count && n > 0;
  if (!anyRtl && !lastRun) return;
  // Where each cluster starts, for the clusters' widths.
  std::vector<char>& isStart = w.IsStart;
  isStart.assign(size_t(std::max(e, 1)), false);
  for (int32_t k = 0; k < n; ++k) isStart[order[k]] = true;
  // A character laid out right to left has its caret at the right edge of its cluster; the class
  // is the character's own, not that of the glyph that happens to share its index.
  auto rtl = [&](int32_t k) { return (s.AnyRtl && s.Rtl[size_t(k)] != 0) || d == 4; };
  auto clusterWidth = [&](int32_t g) {
    int32_t w = dx(g);
    for (int32_t j = g + 1; j < e && !isStart[size_t(j)]; ++j) w += dx(j);
    return w;
  };
  if (anyRtl) {
    std::vector<int32_t>& caretOf = w.CaretOf;
    caretOf.assign(pos, pos + std::max(e, 1));
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t g = order[k];
      if ((k == 0 || g != order[k - 1]) && rtl(k)) caretOf[g] = pos[g] + clusterWidth(int32_t(g));
    }
    for (int32_t k = 0; k < n; ++k) carets[k] = pen + caretOf[order[k]];
  }
  if (lastRun) {
    const int32_t w = clusterWidth(int32_t(order[n - 1]));
    Carets[size_t(Count)] = Carets[size_t(Count) - 1] + (rtl(n - 1) ? -w : w);
  }
}

void TWinTextElement::LoadRunGlyphs(size_t index, int32_t firstGlyph, int32_t x) {
  TRunGlyphs& m = runGlyphs_;
  const TTextRun& run = Runs[index];
  m.Run = index;
  m.FirstGlyph = firstGlyph;
  m.X = x;
  // Made once per run: every glyph of a long line names it.
  m.Key = run.Font.Name + u":" + StyleText(run.Font.Style);
  const int32_t count = std::max(run.GlyphCount, 0);
  const bool laidOut = index < runLaidOut_.size() && (runLaidOut_[index] & 1) &&
                       size_t(firstGlyph) + size_t(count) <= glyphDx_.size();
  m.AbcRead = index < runLaidOut_.size() && (runLaidOut_[index] & 2) &&
              size_t(firstGlyph) + size_t(count) <= glyphAbc_.size();
  plat::HDC dc = TakeDC();
  {
    TSelectedFont f(dc, run.Font);
    TFontMetrics fm;
    GetDCFontMetrics(fm, dc);
    m.Ascent = fm.Ascent;
    m.Descent = fm.Descent;
    if (laidOut) {
      m.Dx.assign(glyphDx_.begin() + firstGlyph, glyphDx_.begin() + firstGlyph + count);
    } else {
      const UString letters = run.Found ? Text : UString(size_t(Count), u'L');
      TPlacement r;
      bool ok;
      GetCharacterPlacementEx(r, dc, letters, run.Start + 1, run.Length,
                              plat::GCP_DIACRITIC | plat::GCP_LIGATE | plat::GCP_GLYPHSHAPE | plat::GCP_REORDER,
                              kWantOrder | kWantDx | kWantClass | kWantGlyphs, ok);
      m.Dx = std::move(r.Dx);
    }
  }
  GiveDC(dc);
  m.Pen.assign(size_t(count), 0);
  int32_t pen = 0;
  for (int32_t g = 0; g < count; ++g) {
    m.Pen[size_t(g)] = pen;
    if (g < int32_t(m.Dx.size())) pen += m.Dx[size_t(g)];
  }
}

void TWinTextElement::GetGlyphInfo(int32_t index, TGlyphInfo& info) {
  // The record is cleared field by field and its key left until the answer is known: a caller
  // reading every glyph into one record makes no string a glyph, and copies a run's key once.
  info.ID.Glyph = 0;
  info.ID.Size = 0;
  info.A = info.B = info.C = info.Advance = info.Ascent = info.Descent = info.Height = info.X = 0;
  if (index < 0 || index >= GlyphCount || size_t(index) >= Glyphs.size()) {
    info.ID.Key.clear();
    return;
  }
  info.ID.Glyph = Glyphs[size_t(index)];
  int32_t before = 0;
  size_t i = 0;
  // Glyphs are asked for in turn: the run of the one before is the likely one.
  if (runGlyphs_.Run < Runs.size() && index >= runGlyphs_.FirstGlyph) {
    i = runGlyphs_.Run;
    before = runGlyphs_.FirstGlyph;
    info.X = runGlyphs_.X;
    index -= before;
  }
  for (; i < Runs.size(); ++i) {
    if (index < Runs[i].GlyphCount) break;
    index -= Runs[i].GlyphCount;
    info.X += Runs[i].Width;
    before += Runs[i].GlyphCount;
  }
  if (i == Runs.size()) {
    info.ID.Key = Font.Name + u":" + StyleText(Font.Style);
    info.ID.Size = Font.Size;
    return;
  }
  const TTextRun& run = Runs[i];
  info.ID.Size = run.Font.Size;
  if (runGlyphs_.Run != i) LoadRunGlyphs(i, before, info.X);
  const TRunGlyphs& m = runGlyphs_;
  if (info.ID.Key != m.Key) info.ID.Key = m.Key;
  info.Ascent = m.Ascent;
  info.Descent = m.Descent;
  info.X += m.Pen[size_t(index)];
  if (m.AbcRead) {
    const plat::Abc& abc = glyphAbc_[size_t(m.FirstGlyph + index)];
    info.A = abc.A;
    info.B = int32_t(abc.B);
    info.C = abc.C;
  } else {
    info.B = index < int32_t(m.Dx.size()) ? m.Dx[size_t(index)] : 0;
  }
  info.Advance = info.A + info.B + info.C;
  info.Height = info.Ascent + info.Descent;
}

// ---- TWinFontThread -----------------------------------------------------------------------------

namespace {
Ref<TFontThread> MakeWinFontThread() { return MakeRef<TWinFontThread>(); }
}  // namespace

TWinFontThread::TWinFontThread(TFontSampleStep beforeSample) : beforeSample_(std::move(beforeSample)) {
  Run([this] { FontThreadRun(); }, false);
}

void EnumFontNames(TStringList* list) {
  plat::HDC dc = plat::GetDC(nullptr);
  plat::EnumFontFamiliesW(dc, [list](const plat::LogFontW& lf, const plat::TextMetricW&, uint32_t type) {
    size_t n = 0;
    while (n < 31 && lf.FaceName[n]) ++n;
    const UString name(lf.FaceName, n);
    if (name.empty() || name[0] == u'@' || list->IndexOf(name) >= 0) return 1;
    auto info = MakeRef<TFontInfo>();
    info->Name = name;
    info->Scalable = (type & plat::TRUETYPE_FONTTYPE) ||
                     ((type & plat::DEVICE_FONTTYPE) && (lf.PitchAndFamily & plat::VARIABLE_PITCH));
    info->FixedPitch = lf.PitchAndFamily & 1;
    list->AddObject(name, info.Detach());
    return 1;
  });
  plat::ReleaseDC(nullptr, dc);
  list->Sort();
  for (int32_t i = list->GetCount() - 1; i > 0; --i)
    if (list->SameStrings(list->GetString(i), list->GetString(i - 1))) TRefObject::Free(list->Extract(i));
}

float SizeForPixelHeight(const TFontParams& font, int32_t h) {
  TFontMetrics m;
  ScreenFontMetrics(m, font);
  if (m.Height == 0) ScreenFontMetrics(m, font);
  if (m.Height == 0) return font.Size;
  TFontParams sized = font;
  sized.Size = font.Size * float(h) / float(m.Height);
  ScreenFontMetrics(m, sized);
  if (m.Height > h) sized.Size += float(h - m.Height) / float(h);
  return sized.Size;
}

void TWinFontThread::FontThreadRun() {
  auto list = MakeRef<TStringList>();
  list->SetIgnoreCase(true);
  // The system's family list and the enumeration are one source here (fontconfig), so there is
  // no second list to merge first.
  EnumFontNames(list.get());
  SetFonts(list.get());
  for (int32_t i = 0; i < list->GetCount() && !StopRequested(); ++i) {
    TFontParams font{};
    MakeFontParams(font, list->GetString(i), 9, 0, TFColor{0, 0, 0}, TFColor{255, 255, 255}, true);
    font.Size = SizeForPixelHeight(font, 22);
    if (beforeSample_) beforeSample_(list->GetString(i));
    // Laying the sample out registers the face and its coverage with the font fallback.
    auto element = MakeRef<TWinTextElement>(font, 0);
    element->InsertText(1, u"Sample", 1, 6);
  }
}

void WinTextElementInit() { FontThreadFactory = &MakeWinFontThread; }

void WinTextElementDone() {
  StopFontThreads();
  MissingGlyphFont = u"Wingdings";
  FontThreadFactory = nullptr;
}

}  // namespace qel
