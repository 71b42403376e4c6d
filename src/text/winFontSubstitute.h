// Font fallback: which installed font draws each stretch of a text. Fonts are registered with
// their Unicode coverage; a text is cut into runs of one font each, in text order within each
// visually contiguous stretch, and every run goes to a callback that may refuse it (the
// characters then go on to the next fallback font).
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/zuThreads2.h"
#include "imaging/kvFontParams.h"
#include "text/kvTextServices.h"
#include "text/winDWTextUtils.h"

namespace qel {

class TFontItem : public TRefObject {
  QEL_CLASS(TFontItem, TRefObject)
 public:
  TFontItem(const TFontParams& font, uint8_t pitch) : Pitch(pitch), Font(font) {}

  uint8_t Pitch;                       // 1: variable pitch
  Ref<TFontUnicodeChars> Coverage[4];  // by FontStyleIndex
  TFontParams Font;
  char16_t DefaultChar = u'?';
  uint16_t DefaultGlyph = 3;
  // The size found for the last target metrics and style.
  uint8_t MatchStyle = 0;
  TFontMetrics MatchTarget{};
  double MatchSize = 0;
  bool MatchCached = false;
  bool CoverageLoaded = false;
  // Its place in the replacer's fallback list, -1 when it is none of its fallbacks: every fallback
  // step of every layout asks for it.
  int32_t FallbackPlace = -1;
  // The ascent of the face at each pixel height and style measured while matching sizes: every new
  // target size steps through much the same heights again. A style's entries stand at 1 - n for
  // the request height n (negative for a pixel height), kUnmeasured where not measured yet; heights
  // past kMaxMeasuredHeight are measured each time.
  static constexpr int32_t kUnmeasured = INT32_MIN;
  static constexpr size_t kMaxMeasuredHeight = 4096;
  struct TStyleAscents {
    uint8_t Style = 0;
    std::vector<int32_t> Ascents;
  };
  std::vector<TStyleAscents> MeasuredAscents;
};

// (text, position 1-based, count, font, found, accept)
using TRunCallback =
    std::function<void(const UString& text, int32_t position, int32_t count, const TFontParams& font, bool found,
                       bool& accept)>;

class TFontReplacer : public TRefObject {
  QEL_CLASS(TFontReplacer, TRefObject)
 public:
  TFontReplacer();

  // Reports the runs of [start, start + count) (1-based) of text to the callback, with the lock
  // held. Any thread; callers are serialised.
  void SplitIntoFontRuns(const UString& text, int32_t start, int32_t count, const TFontParams& font,
                         const TRunCallback& callback);
  // The same, for a caller that asked plat::TextMayReorder of those units already (a layout asks it
  // once for its line): mayReorder is its answer, for the range within the text.
  void SplitIntoFontRuns(const UString& text, int32_t start, int32_t count, const TFontParams& font,
                         const TRunCallback& callback, bool mayReorder);
  TFontItem* FindOrAddFont(const TFontParams& font, bool fallback);

  const std::vector<TFontItem*>& FallbackList() const { return fallback_; }
  int32_t Dpi() const { return dpi_; }

  // How many leading units of the cluster at position (1-based) the item covers in the style.
  // The characters the item's face holds in the style, read from the face the first time asked.
  // Inline: every fallback step of every layout asks it.
  const TFontUnicodeChars& StyleCoverage(TFontItem* item, int32_t style) {
    const Ref<TFontUnicodeChars>& cover = item->Coverage[style & 3];
    if (!cover) ReadStyleCoverage(item, style);
    return *cover;
  }
  int32_t CoveredPrefix(TFontItem* item, int32_t style, const UString& text, int32_t position, int32_t length);
  double MatchFontSize(TFontItem* item, const TFontMetrics& target, const TFontParams& font);

 private:
  TFontItem* FindFont(const TFontParams& font);
  TFontItem* AddFont(const TFontParams& font, bool fallback);
  void LoadFontInfo(TFontItem* item);
  // Every fallback step of every layout asks it: inline, the face's coverage read the first time.
  void LoadCoverage(TFontItem* item) {
    if (!item->CoverageLoaded) ReadCoverage(item);
  }
  void ReadCoverage(TFontItem* item);
  void ReadStyleCoverage(TFontItem* item, int32_t style);
  bool ReportRun(const UString& text, int32_t position, int32_t count, TFontItem* item, const TFontParams& font);
  void AssignFonts(const UString& text, int32_t first, int32_t last, TFontItem* item, const TFontParams& font,
                   bool topLevel);
  void SplitByVisualOrder(const UString& text, int32_t pos, int32_t last, TFontItem* item, const TFontParams& font,
                          const std::vector<uint32_t>& order, int32_t start);
  int32_t NextFallback(int32_t after, uint8_t pitch) const;
  // The fallback face AssignFonts hands the units an item leaves uncovered to, -1 for none.
  int32_t FallbackAfter(TFontItem* item, bool topLevel, const TFontParams& font);
  // FallbackAfter's answer once the list after the item has no face of its pitch.
  int32_t FallbackPastEnd(TFontItem* item, const TFontParams& font);
  // True when every unit of [first, last] (1-based) is a cluster of its own, as a face's split of
  // that stretch takes it: no half of a pair, and no mark after it within the stretch.
  static bool SingleUnits(const UString& text, int32_t first, int32_t last);
  // True when the item covers none of the units of [first, last] in the style.
  bool CoversNoUnit(TFontItem* item, int32_t style, const UString& text, int32_t first, int32_t last);
  int32_t FallbackIndex(const TFontItem* item) const;

  std::unordered_map<UString, Ref<TFontItem>> table_;
  // The name last found and its item: every text of a show asks for its own font first, and the
  // table's key is a case-folded copy of the name. Items stay as long as the replacer.
  TFontParams runFont_{};  // the font of the run reported last, kept for its name's room
  UString foundName_;
  TFontItem* foundItem_ = nullptr;
  std::vector<TFontItem*> fallback_;
  TCriticalSection lock_;
  const TRunCallback* callback_ = nullptr;  // the running split's
  int32_t dpi_ = 96;
  // The metrics of the font last asked for, which every fallback run of a text matches its size to.
  struct TTargetFont {
    UString Name;
    float Size = 0;
    uint8_t Style = 0;
    TFontMetrics Metrics{};
    bool Known = false;
  } target_;
  const TFontMetrics& TargetMetrics(const TFontParams& font);
};

// The single replacer, nil before the text units start and after they end, as a reference of the
// caller's: the end step lets go of it while a loader or the font thread may be splitting a text.
Ref<TFontReplacer> GetFontReplacer();

// The fallback face names in order, for this desktop's language.
std::vector<UString> BuildFallbackList();

void FontSubstituteInit();
void FontSubstituteDone();

}  // namespace qel
