#include "text/winFontSubstitute.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "foundation/kvCaseFolding.h"
#include "foundation/kvCharClass.h"
#include "foundation/kvSysLocale.h"
#include "platform/gdi/gditext.h"
#include "text/winFontUtils.h"

namespace qel {

namespace {

// The families the fallback starts with, then the script table: the faces a Debian system with
// fonts-liberation2, fonts-dejavu-core, fonts-noto-core and fonts-wqy-microhei has for each slot.
const char16_t* const kLeadingFallbacks[] = {u"Liberation Sans",    u"DejaVu Sans",        u"Noto Sans",
                                             u"Noto Serif",         u"Noto Sans Ethiopic", u"Noto Sans Cherokee"};
enum TScriptSlot : int32_t {
  kSlotEmoji,
  kSlotThai,
  kSlotKorean,
  kSlotTraditionalChinese,
  kSlotSimplifiedChinese,
  kSlotMongolian,
  kSlotPhagsPa,
  kSlotIndic,
  kSlotJapanese,
  kSlotSymbols,
  kSlotCount
};
// A slot may take several faces where one face of the table covers scripts that Debian splits into
// a face each: the Indic slot's face writes the nine scripts of India and Sinhala.
const std::initializer_list<const char16_t*> kScriptFallbacks[kSlotCount] = {
    {u"Noto Sans Symbols 2"},
    {u"Noto Sans Thai"},
    {u"WenQuanYi Micro Hei"},
    {u"WenQuanYi Micro Hei"},
    {u"WenQuanYi Micro Hei"},
    {u"Noto Sans Mongolian"},
    {u"Noto Sans PhagsPa"},
    {u"Noto Sans Devanagari", u"Noto Sans Bengali", u"Noto Sans Gurmukhi", u"Noto Sans Gujarati", u"Noto Sans Oriya",
     u"Noto Sans Tamil", u"Noto Sans Telugu", u"Noto Sans Kannada", u"Noto Sans Malayalam", u"Noto Sans Sinhala"},
    {u"WenQuanYi Micro Hei"},
    {u"Noto Sans Symbols"}};

constexpr int32_t kLangChinese = 4, kLangJapanese = 17, kLangKorean = 18;

// Equal names, their units compared at once: a string's own comparison steps through them one by
// one, and every run of every layout compares a few names.
bool SameName(const UString& a, const UString& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// Shapes with the order array only, the glyph arrays given room for the glyphs the text can make.
struct TPlacement {
  std::vector<uint32_t> Order;
  std::vector<char16_t> Glyphs;
  uint32_t GlyphCount = 0;
  bool Run(plat::HDC dc, const char16_t* text, int32_t count, int32_t room, uint32_t flags, bool glyphs) {
    Order.assign(size_t(count), 0);
    Glyphs.assign(glyphs ? size_t(room) : 0, 0);
    plat::GcpResultsW r{};
    r.StructSize = sizeof r;
    r.Order = Order.data();
    r.Glyphs = glyphs ? Glyphs.data() : nullptr;
    r.GlyphCount = uint32_t(room);
    const bool ok = plat::GetCharacterPlacementW(dc, text, count, 0, r, flags) != 0;
    GlyphCount = r.GlyphCount;
    return ok;
  }
};

}  // namespace

TFontReplacer::TFontReplacer() {
  int32_t dpiX;
  GetScreenDpi(dpiX, dpi_);
}

TFontItem* TFontReplacer::FindFont(const TFontParams& font) {
  if (foundItem_ && SameName(font.Name, foundName_)) return foundItem_;
  auto it = table_.find(CaseFoldRange(font.Name, 1, int64_t(font.Name.size())));
  if (it == table_.end()) return nullptr;
  foundName_ = font.Name;
  foundItem_ = it->second.get();
  return foundItem_;
}

TFontItem* TFontReplacer::AddFont(const TFontParams& font, bool fallback) {
  TScreenFont s(font);
  plat::TextMetricW tm;
  if (!s.Made() || !plat::GetTextMetricsW(s.DC(), tm)) return nullptr;
  auto item = MakeRef<TFontItem>(font, uint8_t(tm.PitchAndFamily & 1));
  TFontItem* p = item.get();
  foundItem_ = nullptr;
  table_[CaseFoldRange(font.Name, 1, int64_t(font.Name.size()))] = std::move(item);
  if (fallback) {
    p->FallbackPlace = int32_t(fallback_.size());
    fallback_.push_back(p);
  }
  return p;
}

TFontItem* TFontReplacer::FindOrAddFont(const TFontParams& font, bool fallback) {
  lock_.Enter();
  TFontItem* item = FindFont(font);
  if (!item) item = AddFont(font, fallback);
  if (item) LoadFontInfo(item);
  lock_.Leave();
  return item;
}

void TFontReplacer::LoadFontInfo(TFontItem* item) {
  if (item->CoverageLoaded) return;
  TScreenFont s(CreateFontHandle(item->Font));
  plat::TextMetricW tm;
  if (!s.Made() || !plat::GetTextMetricsW(s.DC(), tm)) {
    item->DefaultChar = u'?';
    item->DefaultGlyph = 3;
    return;
  }
  item->DefaultChar = tm.DefaultChar;
  TPlacement p;
  if (p.Run(s.DC(), &item->DefaultChar, 1, 17, plat::GCP_GLYPHSHAPE, true)) {
    item->DefaultGlyph = p.Glyphs[0];
    LoadCoverage(item);
  }
}

void TFontReplacer::ReadCoverage(TFontItem* item) {
  // The face's character map serves every style: one set in all four slots.
  auto set = MakeRef<TFontUnicodeChars>();
  FontCoverage(item->Font, *set);
  for (auto& slot : item->Coverage) slot = set;
  item->CoverageLoaded = true;
}

void TFontReplacer::ReadStyleCoverage(TFontItem* item, int32_t style) {
  Ref<TFontUnicodeChars>& cover = item->Coverage[style & 3];
  cover = MakeRef<TFontUnicodeChars>();
  FontCoverage(item->Font, *cover);
}

int32_t TFontReplacer::CoveredPrefix(TFontItem* item, int32_t style, const UString& text, int32_t position,
                                     int32_t length) {
  const TFontUnicodeChars& cover = StyleCoverage(item, style);
  int32_t k = 0;
  while (k < length) {
    const char16_t u = text[size_t(position + k) - 1];
    if (IsHighSurrogate(u)) {
      if (length - k < 2 || !IsLowSurrogate(text[size_t(position + k)])) break;
      const char32_t cp = CombineSurrogates(u, text[size_t(position + k)]);
      if (!cover.Contains(cp)) break;
      k += 2;
    } else {
      if (!cover.Contains(u)) break;
      ++k;
    }
  }
  // Only a cluster of more uncovered units than one can shape into fewer glyphs than units, the
  // one case where the shaper's answer changes k.
  if (length - k > 1) {
    TFontParams f = item->Font;
    f.Style = uint8_t(style & 3);
    TScreenFont s(f);
    TPlacement p;
    const uint32_t flags = plat::GCP_ERROR | plat::GCP_DIACRITIC | plat::GCP_GLYPHSHAPE | plat::GCP_REORDER;
    if (s.Made() && p.Run(s.DC(), text.data() + position - 1, length, length * 3 / 2 + 16, flags, true) &&
        int64_t(p.GlyphCount) < length - k) {
      k = 0;
      while (k < length && p.Glyphs[p.Order[size_t(k)]] != item->DefaultGlyph) ++k;
    }
  }
  return k;
}

double TFontReplacer::MatchFontSize(TFontItem* item, const TFontMetrics& target, const TFontParams& font) {
  if (item->MatchCached && SameFontMetrics(item->MatchTarget, target) && item->MatchStyle == font.Style)
    return item->MatchSize;
  const float dpi = float(dpi_);
  auto styleIt = std::find_if(item->MeasuredAscents.begin(), item->MeasuredAscents.end(),
                              [&](const TFontItem::TStyleAscents& a) { return a.Style == font.Style; });
  if (styleIt == item->MeasuredAscents.end()) {
    item->MeasuredAscents.push_back({font.Style, {}});
    styleIt = item->MeasuredAscents.end() - 1;
  }
  std::vector<int32_t>& known = styleIt->Ascents;
  auto sizeOf = [&](int32_t n) { return double(n) * -72.0 / dpi; };
  // The size answered is that of the height measured last.
  int32_t last = 0;
  auto measure = [&](int32_t n) {
    last = n;
    const int64_t at = 1 - int64_t(n);
    if (at >= 0 && size_t(at) < known.size() && known[size_t(at)] != TFontItem::kUnmeasured)
      return known[size_t(at)];
    TFontMetrics m;
    GdiFontMetrics(m, item->Font.Name, dpi_, float(sizeOf(n)), font.Style);
    if (at >= 0 && size_t(at) < TFontItem::kMaxMeasuredHeight) {
      if (size_t(at) >= known.size()) known.resize(size_t(at) + 1, TFontItem::kUnmeasured);
      known[size_t(at)] = m.Ascent;
    }
    return m.Ascent;
  };
  int32_t n = -int32_t(std::nearbyint(dpi * (font.Size + 10.0f) / 72.0f));
  while (measure(n) > target.Ascent && n <= 0) ++n;
  while (n > -256) {
    if (measure(n - 1) > target.Ascent) break;
    --n;
  }
  const double size = sizeOf(last);
  item->MatchCached = true;
  item->MatchTarget = target;
  item->MatchStyle = font.Style;
  item->MatchSize = size;
  return size;
}

const TFontMetrics& TFontReplacer::TargetMetrics(const TFontParams& font) {
  TTargetFont& t = target_;
  if (!t.Known || t.Size != font.Size || t.Style != font.Style || !SameName(t.Name, font.Name)) {
    GdiFontMetrics(t.Metrics, font.Name, dpi_, font.Size, font.Style);
    t.Name = font.Name;
    t.Size = font.Size;
    t.Style = font.Style;
    t.Known = true;
  }
  return t.Metrics;
}

bool TFontReplacer::ReportRun(const UString& text, int32_t position, int32_t count, TFontItem* item,
                              const TFontParams& font) {
  bool accept = false;
  if (count == 0 || !callback_ || !*callback_) return false;
  // The record of the last run reported lends its name's room to this one; a run filter that lays
  // text out meanwhile finds it taken and makes its own.
  TFontParams runFont = std::move(runFont_);
  runFont.Name = item->Font.Name;
  runFont.Size = font.Size;
  runFont.Style = font.Style;
  runFont.Colors = font.Colors;
  // As SameFontFace(runFont, font) answers: the size and style are the font's, and a size that is not
  // a number is no size matched.
  if (!(SameName(runFont.Name, font.Name) && font.Size == font.Size))
    runFont.Size = float(MatchFontSize(item, TargetMetrics(font), font));
  (*callback_)(text, position, count, runFont, true, accept);
  runFont_ = std::move(runFont);
  return accept;
}

int32_t TFontReplacer::FallbackIndex(const TFontItem* item) const { return item->FallbackPlace; }

inline int32_t TFontReplacer::NextFallback(int32_t after, uint8_t pitch) const {
  for (size_t i = size_t(after + 1); i < fallback_.size(); ++i)
    if (fallback_[i]->Pitch == pitch) return int32_t(i);
  return -1;
}

// Inline, with the step past the list's end apart: every fallback face passed over asks it.
inline int32_t TFontReplacer::FallbackAfter(TFontItem* item, bool topLevel, const TFontParams& font) {
  const int32_t e = NextFallback(topLevel ? -1 : FallbackIndex(item), item->Pitch);
  return e == -1 ? FallbackPastEnd(item, font) : e;
}

int32_t TFontReplacer::FallbackPastEnd(TFontItem* item, const TFontParams& font) {
  TFontItem* own = FindFont(font);
  return own && own->Pitch == item->Pitch ? NextFallback(FallbackIndex(own), uint8_t(item->Pitch ^ 1)) : -1;
}

bool TFontReplacer::SingleUnits(const UString& text, int32_t first, int32_t last) {
  for (int32_t p = first; p <= last; ++p)
    if (IsHighSurrogate(text[size_t(p) - 1]) || (p < last && CharClass(text[size_t(p)]) == kCharClassCombining))
      return false;
  return true;
}

// Inline: a stretch a line's font leaves passes over most of the fallback faces, each asked here.
inline bool TFontReplacer::CoversNoUnit(TFontItem* item, int32_t style, const UString& text, int32_t first,
                                        int32_t last) {
  LoadCoverage(item);
  const TFontUnicodeChars& set = StyleCoverage(item, style);
  for (int32_t p = first; p <= last; ++p)
    if (set.Contains(text[size_t(p) - 1])) return false;
  return true;
}

void TFontReplacer::AssignFonts(const UString& text, int32_t first, int32_t last, TFontItem* item,
                                const TFontParams& font, bool topLevel) {
  LoadCoverage(item);
  const int32_t style = FontStyleIndex(font.Style);
  const TFontUnicodeChars& set = StyleCoverage(item, style);
  // Most clusters are one unit that is no half of a pair and has no mark after it: the set alone
  // answers for those, as CoveredPrefix would, without its call and the cluster's measuring.
  auto single = [&](int32_t p) {
    return !IsHighSurrogate(text[size_t(p) - 1]) && (p + 1 > last || CharClass(text[size_t(p)]) != kCharClassCombining);
  };
  int32_t pos = first;
  while (pos <= last) {
    int32_t n = 0;
    while (pos + n <= last) {
      if (single(pos + n)) {
        if (!set.Contains(text[size_t(pos + n) - 1])) break;
        ++n;
        continue;
      }
      const int32_t len = ClusterLength(text, pos + n, last);
      if (CoveredPrefix(item, style, text, pos + n, len) < len) break;
      n += len;
    }
    const bool accept = n >= 1 ? ReportRun(text, pos, n, item, font) : true;
    if (accept) {
      pos += n;
      n = 0;
      while (pos + n <= last) {
        if (single(pos + n)) {
          if (set.Contains(text[size_t(pos + n) - 1])) break;
          ++n;
          continue;
        }
        const int32_t len = ClusterLength(text, pos + n, last);
        if (CoveredPrefix(item, style, text, pos + n, len) >= len) break;
        n += len;
      }
    }
    if (n > 0) {
      int32_t e = FallbackAfter(item, topLevel, font);
      // A face that covers no unit of the stretch would hand all of it on to the face after it, as
      // the faces before a script's own do: those are passed over on their coverage alone, where
      // every unit is a cluster of its own.
      if (SingleUnits(text, pos, pos + n - 1))
        while (e >= 0 && size_t(e) < fallback_.size() && CoversNoUnit(fallback_[size_t(e)], style, text, pos, pos + n - 1))
          e = FallbackAfter(fallback_[size_t(e)], false, font);
      if (e >= 0 && size_t(e) < fallback_.size()) {
        AssignFonts(text, pos, pos + n - 1, fallback_[size_t(e)], font, false);
      } else if (callback_ && *callback_) {
        bool ignored = false;
        (*callback_)(text, pos, n, font, false, ignored);
      }
    }
    pos += n;
  }
}

void TFontReplacer::SplitByVisualOrder(const UString& text, int32_t pos, int32_t last, TFontItem* item,
                                       const TFontParams& font, const std::vector<uint32_t>& order, int32_t start) {
  while (pos <= last) {
    int32_t i = 1;
    auto visual = [&](int32_t p) { return int64_t(order[size_t(p - start)]); };
    while (pos + i <= last && std::abs(visual(pos + i) - visual(pos + i - 1)) <= 1) ++i;
    AssignFonts(text, pos, pos + i - 1, item, font, true);
    pos += i;
  }
}

void TFontReplacer::SplitIntoFontRuns(const UString& text, int32_t start, int32_t count, const TFontParams& font,
                                      const TRunCallback& callback) {
  if (text.empty() || count == 0) return;
  const int32_t first = std::max(start, 1);
  const int64_t n = std::min<int64_t>(count, int64_t(text.size()) - first + 1);
  if (n <= 0) return;
  SplitIntoFontRuns(text, first, count, font, callback, plat::TextMayReorder(text.data() + first - 1, int(n)));
}

void TFontReplacer::SplitIntoFontRuns(const UString& text, int32_t start, int32_t count, const TFontParams& font,
                                      const TRunCallback& callback, bool mayReorder) {
  if (text.empty() || count == 0) return;
  start = std::max(start, 1);
  count = int32_t(std::min<int64_t>(count, int64_t(text.size()) - start + 1));
  if (count <= 0) return;
  lock_.Enter();
  // The split's own callback, not a copy: a nested split (a run filter laying text out) puts its
  // own in its place and the one before back.
  const TRunCallback* previous = std::exchange(callback_, &callback);
  try {
    TFontItem* item = FindFont(font);
    if (!item) item = FindOrAddFont(font, false);
    if (item) {
      LoadFontInfo(item);
      if (mayReorder) {
        // The visual order comes of the characters alone, whatever the context's font: the font
        // itself is made for the runs' shaping, not for this.
        TScreenFont s(plat::HFONT(nullptr));
        TPlacement p;
        p.Run(s.DC(), text.data() + start - 1, count, count * 3 / 2 + 15, plat::GCP_REORDER, false);
        SplitByVisualOrder(text, start, start + count - 1, item, font, p.Order, start);
      } else {
        // The visual order is the text's: one stretch.
        AssignFonts(text, start, start + count - 1, item, font, true);
      }
    }
  } catch (...) {
    callback_ = previous;
    lock_.Leave();
    throw;
  }
  callback_ = previous;
  lock_.Leave();
}

std::vector<UString> BuildFallbackList() {
  std::vector<UString> names(std::begin(kLeadingFallbacks), std::end(kLeadingFallbacks));
  TLocaleSettings locale{};
  GetLocaleSettings(locale);
  // A user's own language comes first among the scripts: the slot of the face made for it, not
  // the slot a neighbouring script's face happens to take in the table.
  std::vector<int> preferred;
  if (locale.PrimaryLanguage == kLangChinese) preferred = {kSlotTraditionalChinese, kSlotSimplifiedChinese};
  if (locale.PrimaryLanguage == kLangJapanese) preferred = {kSlotJapanese};
  if (locale.PrimaryLanguage == kLangKorean) preferred = {kSlotKorean};
  auto add = [&names](int slot) {
    for (const char16_t* face : kScriptFallbacks[slot]) names.emplace_back(face);
  };
  for (int i : preferred) add(i);
  for (int i = 0; i < kSlotCount; ++i)
    if (std::find(preferred.begin(), preferred.end(), i) == preferred.end()) add(i);
  return names;
}

namespace {
LockedRef<TFontReplacer> g_replacer;
}

Ref<TFontReplacer> GetFontReplacer() { return g_replacer.Get(); }

void FontSubstituteInit() {
  if (GetFontReplacer()) return;
  auto replacer = MakeRef<TFontReplacer>();
  TFontParams font{};
  font.Size = 10.0f;
  for (const UString& name : BuildFallbackList()) {
    font.Name = name;
    // A family this system lacks would only stand in for the default face again.
    TScreenFont s(font);
    if (s.Made() && plat::FontFaceFound(s.DC())) replacer->FindOrAddFont(font, true);
  }
  g_replacer.Set(std::move(replacer));
}

void FontSubstituteDone() { g_replacer.Set(nullptr); }

}  // namespace qel
