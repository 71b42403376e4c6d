/*
 * Supplies the measuring that text elements share, built on the extents and metrics of their
 * subclasses. FitCount asks RangeWidth for ever shorter ranges, and RangeWidth turns to
 * MeasureRange only when its two caches have no answer. The second half keeps a register of live
 * font threads, entered by the constructor and left in Dispose under one lock, through which
 * StopFontThreads reaches them whoever owns them.
 */
#include "text/kvTextElement.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/zuExceptions.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvTextElement";
}

void TTextElement::Dispose() {
  PrefixWidths.clear();
  SuffixWidths.clear();
  inherited::Dispose();
}

int32_t TTextElement::GetWidth() {
  TTextExtent e;
  GetExtent(e);
  return e.Width;
}

// The count is cut at the last character: with Count 10, start 8 and count 5 it becomes 3, a
// suffix kept in SuffixWidths[2]. A range touching neither end is measured at each call, and so is
// one of width 0, as only entries of 1 or more count as known.
int32_t TTextElement::RangeWidth(int32_t start, int32_t count) {
  if (count == 0) return 0;
  if (start <= 1 && count == Count) return GetWidth();
  if (PrefixWidths.empty()) PrefixWidths.assign(size_t(std::max(Count, 0)), -1);
  if (SuffixWidths.empty()) SuffixWidths.assign(size_t(std::max(Count, 0)), -1);
  count = std::min(count, Count - start + 1);
  const bool prefix = start == 1, suffix = start + count - 1 == Count;
  if (count < 1) AssertFailed("", kUnitName, 281);
  if (size_t(count) > PrefixWidths.size()) AssertFailed("", kUnitName, 282);
  if (prefix && PrefixWidths[size_t(count) - 1] >= 1) return PrefixWidths[size_t(count) - 1];
  if (suffix && SuffixWidths[size_t(count) - 1] >= 1) return SuffixWidths[size_t(count) - 1];
  const int32_t w = MeasureRange(start, count);
  if (prefix) PrefixWidths[size_t(count) - 1] = w;
  if (suffix) SuffixWidths[size_t(count) - 1] = w;
  return w;
}

int32_t TTextElement::FitCount(int32_t start, int32_t maxWidth, const TShrinkCallback& shrink) {
  const int32_t s = start <= 0 ? 1 : std::min(start, Count);
  int32_t n = Count - s + 1;
  if (n <= 0) return std::max(n, 0);
  if (s == 1 && maxWidth >= GetWidth()) return n;
  while (n > 0 && RangeWidth(s, n) > maxWidth) {
    const int32_t next = shrink ? shrink(this, n, 0) : n - 1;
    // A callback that does not shrink would never end the search.
    n = next < n ? next : n - 1;
  }
  return std::max(n, 0);
}

void TTextElement::GetInkRect(TRect& rect, TPoint origin) {
  TFontMetrics m;
  GetFontMetrics(m);
  TTextExtent e;
  GetExtent(e);
  const int32_t x = origin.X, y = origin.Y;
  rect.Top = y;
  rect.Bottom = y + m.Height;
  // An opaque background or a line also covers the origin and the right overhang. With x 10,
  // overhangs -2 and 3 and inner width 50 the rectangle runs from 8 to 62; glyphs alone give 8 to
  // 59, both with the extra pixel added below.
  if (!Font.Colors.Transparent || (Font.Style & (kFontUnderline | kFontStrikeOut))) {
    rect.Left = std::min(x, x + e.LeftOverhang);
    rect.Right = std::max(x + e.LeftOverhang + e.InnerWidth + e.RightOverhang, x + e.LeftOverhang + e.InnerWidth);
  } else {
    rect.Left = x + e.LeftOverhang;
    rect.Right = x + e.LeftOverhang + e.InnerWidth;
  }
  rect.Right += 1;
  if (Font.Style & kFontUnderline)
    rect.Bottom = std::max(rect.Bottom, rect.Top + m.Ascent - GetUnderlinePosition() + GetUnderlineSize());
}

void TTextElement::GetLayoutRect(TRect& rect, TPoint origin) {
  TFontMetrics m;
  GetFontMetrics(m);
  rect = {origin.X, origin.Y, origin.X + GetWidth(), origin.Y + m.Height};
}

// Style 5 gives "Bold,Underline"; bits above 3 are ignored. Glyph cache keys contain this text, so
// other words or another order would miss stored caches.
UString StyleText(uint8_t style) {
  static const char16_t* const words[] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  UString out;
  for (int i = 0; i < 4; ++i)
    if (style & (1 << i)) {
      if (!out.empty()) out += u',';
      out += words[i];
    }
  return out;
}

// ---- TFontThread --------------------------------------------------------------------------------

TFontThreadFactory FontThreadFactory = nullptr;

namespace {
// Every font thread from its making until it is freed. Its owner may be a form that outlives the
// units' end, and the thread would go on laying samples out after the font services are gone.
struct TFontThreads {
  std::mutex Lock;
  std::vector<TFontThread*> Live;
};

TFontThreads& FontThreads() {
  // Never freed: a thread may be freed after the statics are gone.
  static TFontThreads* threads = new TFontThreads;
  return *threads;
}
}  // namespace

TFontThread::TFontThread() {
  TFontThreads& threads = FontThreads();
  std::lock_guard guard(threads.Lock);
  threads.Live.push_back(this);
}

void StopFontThreads() {
  // Outlives the lock below on purpose: dropping a last reference runs Dispose, which takes the
  // same lock and would deadlock.
  std::vector<Ref<TFontThread>> running;
  {
    TFontThreads& threads = FontThreads();
    std::lock_guard guard(threads.Lock);
    // One being freed stops itself, on the thread that frees it.
    for (TFontThread* t : threads.Live)
      if (TRefObject::AddRefIfAlive(t)) running.push_back(Ref<TFontThread>::Adopt(t));
  }
  for (const Ref<TFontThread>& t : running) t->StopAndWait();
}

void TFontThread::SetFonts(TStringList* list) {
  Enter();
  if (!Fonts) {
    Fonts = MakeRef<TStringList>();
    Fonts->SetIgnoreCase(true);
  } else {
    Fonts->ClearObjects(true);
  }
  Fonts->Assign(list);
  Leave();
}

void TFontThread::StopAndWait() {
  Terminate();
  WaitFor();
}

void TFontThread::Dispose() {
  // The worker must have ended before the list it may be using is released. After StopFontThreads
  // this is a second stop, which StopAndWait has to bear.
  StopAndWait();
  {
    TFontThreads& threads = FontThreads();
    std::lock_guard guard(threads.Lock);
    std::erase(threads.Live, this);
  }
  if (Fonts) Fonts->ClearObjects(true);
  Fonts.reset();
  inherited::Dispose();
}

}  // namespace qel
