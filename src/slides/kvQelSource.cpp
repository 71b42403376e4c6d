/*
 * Turns a show's parsed description into what playback asks for: the design size, the slide count
 * and, for a slide, its transition effect with duration and border. The constructor normalises
 * settings and writes corrected values back into the description, then builds the pool of default
 * effects and the slide times; a show without slides or length is refused with an exception.
 * GetSlideEffect reads the slide's own entry or draws from the pool through PickDefault, which
 * hands out a clone narrowed by ReduceToVariant. Random picks advance shared state (generator,
 * sequence counter, parity toggle), so asking twice for one slide may give two different effects.
 */
#include "slides/kvQelSource.h"

#include <algorithm>
#include <cctype>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvTime.h"
#include "slides/kvQelValues.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuLog.h"
#include "foundation/zuStringUtils.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvQelSource";
}  // namespace

namespace {

bool SameText(UStringView a, UStringView b) { return TByteString::FromUnicode(a).CompareUnicodeCI(b) == 0; }

double TextToDouble(UStringView text, double def) { return TByteString::FromUnicode(text).ToFloatDef(def); }

// Whether the name is the prefix, in any letter case, followed by a number.
bool IsNumbered(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size()) return false;
  // Only the name's letters are folded, so the prefix must be passed in lower case. The size check
  // above has already ruled out a bare prefix: "slide" fails, "Slide12" passes.
  for (size_t i = 0; i < prefix.size(); i++)
    if (std::tolower(static_cast<unsigned char>(name[i])) != prefix[i]) return false;
  return std::all_of(name.begin() + long(prefix.size()), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The most slides the show describes: a slide has a section of its own or a timing point, or it
// is empty and untimed.
int32_t DescribedSlides(TIniFile* description, TIniList* times) {
  const TSectionList* sections = description->Sections();
  int32_t slides = 0, points = 0;
  for (int32_t i = 0, n = TObjectList::GetCount(sections); i < n; i++)
    slides += IsNumbered(TSectionList::GetSection(sections, i)->Name().View(), "slide");
  for (int32_t i = 0, n = times ? times->Count() : 0; i < n; i++)
    points += IsNumbered(times->Item(i)->Name().View(), "opt_synchpos");
  // The larger of the two counts wins: 12 numbered sections and 10 timing points allow 12 slides.
  // The floor of 1 lets a show with neither keep a count of one.
  return std::max({slides, points, 1});
}

// The record a catalogue entry of a standard index stands for, when it names a built-in effect:
// "dissolve" (2) and "hourhand" .. "swap" (4 .. 13).
int32_t EffectTypeOfStdIndex(int32_t index) {
  // 0 means no built-in effect, and the pool then skips the entry. The run 4 .. 13 maps to record
  // types 2 .. 11.
  if (index == 2) return kEffectDissolve;
  if (index >= 4 && index <= 13) return index - 2;
  return 0;
}

// The custom record over the first variant of the entry that its options select; nil when none.
Ref<TQelEffect> FirstCustomVariant(TEffectProp& entry) {
  const int32_t count = entry.CountVariants();
  // A variant that is selected but yields no section is passed over, and the search goes on with
  // the next one.
  for (int32_t j = 0; j < count; j++)
    if (entry.SelectVariant(j))
      if (Ref<TIniList> section = entry.CopySection(j)) return MakeCustomEffect(std::move(section));
  return nullptr;
}

// Keeps only variant v of the flags a pool record allows, counting the variants as its readers
// counted them.
void ReduceToVariant(TQelEffect& e, uint32_t v) {
  // Stays 0 for effects whose flags are one plain list. For the three types below, two leading
  // flags are each combined with this many direction flags, and a variant is one allowed pair.
  int32_t directions = 0;
  switch (e.EffectType) {
    case kEffectHourhand: directions = 9; break;
    case kEffectShapes: directions = 3; break;
    case kEffectCurling: directions = 8; break;
  }
  uint32_t k = 0;
  if (directions > 0) {
    const size_t first = 2;
    // Short records are padded with zeros, so a direction the record does not mention counts as
    // not allowed.
    e.Flags.resize(std::max(e.Flags.size(), first + size_t(directions)), 0);
    std::vector<uint8_t> rows[2];
    for (auto& row : rows) row.assign(e.Flags.begin() + first, e.Flags.begin() + first + directions);
    // k runs on across both leading flags. With both set and directions 0 and 3 allowed, variants
    // 0 and 1 belong to the first flag, 2 and 3 to the second. The outcome is collected in rows
    // because the second pass must still see the original direction flags in order to count them.
    for (size_t j = 0; j < 2; j++) {
      if (!e.Flags[j]) continue;
      e.Flags[j] = 0;
      for (size_t l = 0; l < size_t(directions); l++) {
        if (!e.Flags[first + l]) continue;
        rows[j][l] = v == k;
        if (v == k) e.Flags[j] = 1;
        k++;
      }
    }
    for (size_t l = 0; l < size_t(directions); l++) e.Flags[first + l] = rows[0][l] || rows[1][l];
    return;
  }
  // For a flip only the first four flags are variants; later ones are left as they are. Flags
  // 1,0,1,1 with v = 1 become 0,0,1,0: unset flags are not counted.
  const size_t count = e.EffectType == kEffectFlip ? std::min<size_t>(4, e.Flags.size()) : e.Flags.size();
  for (size_t i = 0; i < count; i++) {
    if (!e.Flags[i]) continue;
    e.Flags[i] = v == k;
    k++;
  }
}

}  // namespace

TQelSource::TQelSource(TFileAccessor* accessor, TIniFile* description)
    : Description(Ref<TIniFile>::Share(description)), Accessor(Ref<TFileAccessor>::Share(accessor)) {
  QEL_ASSERT(accessor, "TQelSource.Create: no file accessor");
  QEL_ASSERT(description, "TQelSource.Create: no show description");
  Random.seed(uint32_t(GetTickCount64Ms()));
  TIniList* main = TIniList::ForceSection(description, u"Main");
  MainSection = main;
  TimesSection = TIniList::FindSection(description, u"Times");
  bool refused = false;
  DesignSize = ReadDesignSize(main, &refused);
  if (refused)
    GetLog()->WriteLine(u"Design size " + TIniList::ReadString(main, u"opt_scr_width", u"") + u" x " +
                        TIniList::ReadString(main, u"opt_scr_height", u"") + u" refused: each side must be 1 to " +
                        IntToText(kMaxDesignSide) + u"; " + IntToText(DesignSize.X) + u" x " +
                        IntToText(DesignSize.Y) + u" is used");
  // The size in use replaces what the show wrote, before the effect manager is built on the same
  // description, so that both see the same numbers.
  TIniItem::SetInt(TIniList::ForceKey(main, u"opt_scr_height"), DesignSize.Y);
  TIniItem::SetInt(TIniList::ForceKey(main, u"opt_scr_width"), DesignSize.X);
  EffectManager = MakeRef<TQELEffectManager>(description, DesignSize.X, DesignSize.Y);

  // The program's own file extension decides, in any letter case. The settings forced here must be
  // written before opt_repeat is read into RepeatMode below.
  ScreenSaver = LowerCaseStr(ExtractFileExtension(ExeName)) == u".scr";
  if (ScreenSaver) {
    for (auto [key, value] : {std::pair<UStringView, UStringView>{u"opt_ssaver", u"1"},
                              {u"opt_fcp", u"0"},
                              {u"opt_hidecursor", u"1"},
                              {u"opt_scr_full", u"1"},
                              {u"opt_repeat", u"repeat"}})
      TIniList::WriteString(main, key, value);
  } else {
    TIniList::WriteString(main, u"opt_ssaver", u"0");
  }

  PauseWhenInactive = TIniList::ReadBool(main, u"opt_pausewheninactive", true);
  RepeatMode = uint8_t(TIniItem::GetEnum(TIniList::FindKey(main, u"opt_repeat"), {u"repeat", u"close", u"stop"}, true, 0));
  SlideCount = TIniItem::GetInt(TIniList::FindKey(TimesSection, u"opt_slidescount"), 0);
  // Every reader of the count allocates or walks by it: a count past the slides the show
  // describes is cut here, and written back so that the loader, the music and the slide order
  // agree.
  if (const int32_t cap = DescribedSlides(description, TimesSection); SlideCount > cap) {
    GetLog()->WriteLine(u"The show's slide count " + IntToText(SlideCount) + u" is cut to " + IntToText(cap) +
                        u", the slides it describes.");
    SlideCount = cap;
    TIniItem::SetInt(TIniList::FindKey(TimesSection, u"opt_slidescount"), SlideCount);
  }
  IntToFColor(HiderColor, TIniItem::GetInt(TIniList::FindKey(main, u"opt_scr_hidercolor"), 0));
  UnsharpAmount = float(TIniItem::GetFloat(TIniList::FindKey(main, u"opt_scr_unsharpamount"), 0));
  MotionBlurFrames = TIniItem::GetInt(TIniList::FindKey(main, u"opt_motion_blur_frames"), 0);
  MotionBlurFade = TIniItem::GetInt(TIniList::FindKey(main, u"opt_motion_blur_fade"), 0);
  // Every slide query divides by the slide count or walks the time table: a show without slides
  // is refused here rather than failing later.
  if (SlideCount < 1) throw EQelSourceError("The show has no slides.");
  // The count is final only here: already cut to the described slides and known to be at least 1.
  SlideTimes.resize(size_t(SlideCount));

  // Needs the effect manager made above, whose entries the pool is read from.
  BuildDefaultPool();
  BuildSlideTimes(*this);
  if (!(TotalLength > 0)) throw EQelSourceError("The show's slides have no length (every \"opt_synchpos\" is 0).");
}

void TQelSource::Dispose() {
  // What was built from the description goes first, then the description and the accessor.
  DefaultEffects.clear();
  EffectManager.reset();
  Description.reset();
  Accessor.reset();
  inherited::Dispose();
}

// A number from 0 to n - 1. For n of 1 or less it is 0 without a draw, since the distribution must
// not be given an upper bound below its lower one.
int32_t TQelSource::RandomBelow(int32_t n) {
  return n <= 1 ? 0 : std::uniform_int_distribution<int32_t>(0, n - 1)(Random);
}

// Reorders only the indices in DefaultOrder, never the effects themselves. Swapping keeps each
// index present exactly once, so a walk through the order still meets the whole pool. The
// reseeding also affects the later draws of RandomBelow.
void TQelSource::ShuffleDefaultOrder() {
  Random.seed(uint32_t(GetTickCount64Ms()));
  const int32_t count = int32_t(DefaultOrder.size());
  for (int32_t i = 0; i + 1 < count; i++) {
    const int32_t r = RandomBelow(count - i);
    if (r != i) std::swap(DefaultOrder[size_t(i)], DefaultOrder[size_t(r)]);
  }
}

void TQelSource::BuildDefaultPool() {
  DefaultEffects.clear();
  DefaultEffectTime = TextToDouble(EffectManager->GetDefaultTimeText(), 0);
  const int32_t count = EffectManager->GetEffectCount();
  for (int32_t i = 0; i < count; i++) {
    TEffectProp* entry = EffectManager->GetEffect(i);
    if (!entry || entry->IsChecked() == 0) continue;
    // A built-in entry enters the pool as one record that carries its variants as flags; a custom
    // entry adds a record for each variant it has selected, so one with three selected variants
    // takes three places.
    if (!SameText(entry->GetBaseName(), u"custom")) {
      const int32_t type = EffectTypeOfStdIndex(TEffectProp::GetStdIndex(entry));
      if (Ref<TQelEffect> e = type ? ReadQelEffect(type, entry) : nullptr) DefaultEffects.push_back(std::move(e));
      continue;
    }
    const int32_t variants = entry->CountVariants();
    for (int32_t j = 0; j < variants; j++)
      if (entry->SelectVariant(j))
        if (Ref<TIniList> section = entry->CopySection(j)) DefaultEffects.push_back(MakeCustomEffect(std::move(section)));
  }
  DefaultOrder.resize(DefaultEffects.size());
  for (size_t i = 0; i < DefaultOrder.size(); i++) DefaultOrder[i] = int32_t(i);
  ShuffleDefaultOrder();
}

Ref<TQelEffect> TQelSource::PickDefault(int32_t slideIndex) {
  const int32_t n = int32_t(DefaultEffects.size());
  if (n == 0) return nullptr;
  int32_t position;
  // Deterministic mode ties the position to the slide and leaves the order alone. Otherwise the
  // counter walks the order, and each time it comes round to position 0 the order is shuffled
  // before it is read: a pool of 5 is used up before the sixth pick starts a new order.
  if (DeterministicEffects) {
    position = ((slideIndex % n) + n) % n;
  } else {
    position = SequenceCounter % n;
    SequenceCounter++;
    if (position == 0) ShuffleDefaultOrder();
  }
  const TQelEffect& q = *DefaultEffects[size_t(DefaultOrder[size_t(position)])];
  QEL_ASSERT(q.VariantCount >= 1, "TQelSource: a default effect without variants");
  const uint32_t variants = uint32_t(q.VariantCount);
  uint32_t v;
  if (DeterministicEffects) {
    v = uint32_t(slideIndex) % variants;
    // Moves v on by one when its parity is not the wanted one. With ParityToggle false and 3
    // variants, slide 3 starts at v = 0 and gets 1, while slide 5 starts at 2 and wraps to 0: with
    // an odd number of variants the parity may still be missed.
    if ((ParityToggle != ((slideIndex & 1) != 0)) != ((v & 1) != 0)) v = (v + 1) % variants;
  } else {
    v = uint32_t(RandomBelow(int32_t(variants)));
    // A set toggle asks for an even variant, a clear one for an odd one, and it flips after each
    // pick, so with an even number of variants successive picks alternate. With 4 variants and the
    // toggle set, a drawn 3 becomes 0.
    if (((v & 1) == 0) != ParityToggle) v = (v + 1) % variants;
    ParityToggle = !ParityToggle;
  }
  // The pool's record must keep all its flags for later picks, so only the copy is narrowed.
  Ref<TQelEffect> copy = q.Clone();
  ReduceToVariant(*copy, v);
  return copy;
}

Ref<TQelEffect> TQelSource::GetSlideEffect(int32_t slideIndex, double& duration, float& border) {
  QEL_ASSERT(SlideCount >= 1, "TQelSource.GetSlideEffect: the show has no slides");
  if (slideIndex >= SlideCount) slideIndex %= SlideCount;
  duration = 0;
  border = 0;
  TEffectProp* entry = EffectManager->GetSlideEffectProp(slideIndex);
  if (!entry) return nullptr;
  duration = TextToDouble(entry->GetValue(u"time"), 0);
  border = float(TextToDouble(entry->GetValue(u"smoothline"), 0));
  const UString name = entry->GetBaseName();
  Ref<TQelEffect> e;
  // Both names draw from the pool and take the border from the drawn effect. "default" also takes
  // the pool's common duration, while "defowntime" keeps the time read from the slide's entry.
  if (SameText(name, u"default") || SameText(name, u"defowntime")) {
    e = PickDefault(slideIndex);
    if (SameText(name, u"default")) duration = DefaultEffectTime;
    border = e ? float(e->Smoothline) : 0.0f;
  } else if (SameText(name, u"quick")) {
    e = nullptr;
  } else if (const int32_t type = EffectTypeOfName(name)) {
    e = ReadQelEffect(type, entry);
  } else {
    e = FirstCustomVariant(*entry);
  }
  if (e && e->EffectType == kEffectMosaic) {
    e->IntParams.resize(std::max<size_t>(e->IntParams.size(), 4), 0);
    // Deterministic mode uses the slide index, so the value repeats for the same slide; otherwise
    // two draws combine into a number from 0 to 16777215 (4095 * 4096 + 4095).
    e->IntParams[3] = DeterministicEffects ? slideIndex : RandomBelow(4096) * 4096 + RandomBelow(4096);
  }
  // No effect and zero duration go together: either one makes the result nil with duration 0. The
  // border may still hold the entry's value then.
  if (!e) duration = 0;
  if (duration == 0) return nullptr;
  return e;
}

// Unless RepeatMode is 0, an index past the last slide has no effect time. Otherwise indices wrap
// both ways: with 10 slides, 10 means slide 0 and -1 means slide 9.
double TQelSource::GetEffectTime(int32_t slideIndex) {
  QEL_ASSERT(SlideCount >= 1, "TQelSource.GetEffectTime: the show has no slides");
  if (RepeatMode != 0 && slideIndex >= SlideCount) return 0;
  return EffectManager->GetEffectTime(((slideIndex % SlideCount) + SlideCount) % SlideCount);
}

// The description is tested before construction, so that a show without one raises EQelSourceError
// instead of meeting the constructor's assertion. The caller gets a plain pointer, not a reference
// of its own.
TQelSource* ShowSource(TQelShowLocator& locator) {
  return As<TQelSource>(locator.Model([](TQelShowLocator& show) -> Ref<TRefObject> {
    if (!show.Description()) throw EQelSourceError("The show has no readable description.");
    return MakeRef<TQelSource>(show.Accessor(), show.Description());
  }));
}

}  // namespace qel
