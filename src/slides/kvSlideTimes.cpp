/*
 * Turns a show's numbered synchronisation points into one time record per slide and answers time
 * questions from those records. BuildSlideTimes fills the source's table and total length, and
 * must have run before the queries that read them. GetSlideTime maps a running slide index to a
 * record, shifted by whole passes, and SlideAtTime goes the other way, using GetSlideTime to
 * settle its estimate. The end action and the program to run are read from the slide's own section
 * instead, with the table needed just for a loop's length.
 */
#include "slides/kvSlideTimes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/kvBaseUtils.h"
#include "foundation/zuFileUtils.h"
#include "slides/kvQelShowTree.h"
#include "slides/kvQelSource.h"
#include "slides/kvSlideOrder.h"

namespace qel {

namespace {

// Start of the record for index -1 and Finish of those below it, so the records before the show
// join without a gap.
constexpr double kBeforeShow = -1073741823;
constexpr double kLongBefore = -2147483647;

// The file name of a picture path without folder and extension; a trailing separator is ignored.
UString PictureId(UStringView path) {
  UString name = ExtractNamePart(path);
  return ChangeFileExtension(name, u"");
}

// An explicit id wins, then the name of the slide's picture, then its first indexed media name; a
// slide with none of these gets an empty id.
UString SlideIdOf(TIniList* section) {
  if (!section) return {};
  UString id = TIniList::ReadString(section, u"slideid", u"");
  if (!id.empty()) return id;
  UString picture = TIniList::ReadString(section, u"Picture", u"");
  if (picture.empty()) picture = FirstIndexedMediaName(section, nullptr);
  return picture.empty() ? UString() : PictureId(picture);
}

}  // namespace

void BuildSlideTimes(TQelSource& source) {
  source.TotalLength = 0;
  source.SlideTimes.resize(size_t(std::max(source.SlideCount, 0)));
  double previous = 0;
  for (int32_t i = 0; i < source.SlideCount; i++) {
    // Keys count from 1, so slide 0 reads number 1. A point that reads as 0 after a positive one
    // fails the check below.
    const double p = TIniItem::GetInt(TIniList::FindKeyNumbered(source.TimesSection, u"opt_synchpos", i + 1), 0);
    // Equal points pass and give a slide of zero length. A throw leaves the table filled up to the
    // slide before.
    if (p < previous)
      throw EQelSourceError("Incorrect time: slide " + std::to_string(i + 1) + " is timed at " + std::to_string(int64_t(p)) +
                            " ms, before the " + std::to_string(int64_t(previous)) + " ms of the slide before it.");
    TSlideTime& r = source.SlideTimes[size_t(i)];
    r.EffectIn = source.GetEffectTime(i);
    r.EffectOut = source.GetEffectTime(i + 1);
    r.Start = previous;
    r.Finish = p;
    // With points at 5000 and 7000, a transition of 3000 is cut to 2000, which keeps GetLoopLength
    // from going negative.
    if (r.EffectIn > p - previous) r.EffectIn = p - previous;
    source.TotalLength = p;
    r.SlideId = SlideIdOf(GetSlideSection(source.Description.get(), i));
    previous = p;
  }
}

int32_t GetSlideTime(const TQelSource& source, int32_t index, TSlideTime& record) {
  if (index == -1) {
    record.Start = kBeforeShow;
    record.Finish = 0;
    record.EffectIn = 0;
    // Here the transition out is the first slide's clamped EffectIn, while stored records carry
    // the next slide's time unclamped.
    record.EffectOut = source.SlideTimes.empty() ? 0 : source.SlideTimes[0].EffectIn;
    return -1;
  }
  if (index < -1) {
    record.Start = kLongBefore;
    record.Finish = kBeforeShow;
    record.EffectIn = record.EffectOut = 0;
    return -1;
  }
  // From here on the index is 0 or more, and the source must have at least one slide because the
  // count divides it.
  const int32_t count = source.SlideCount;
  // With 3 slides and a total of 10000, index 7 is pass 2, slide 1, and its times move on by
  // 20000.
  const int32_t loop = index / count;
  const TSlideTime& r = source.SlideTimes[size_t(index - loop * count)];
  record.Start = r.Start;
  record.Finish = r.Finish;
  record.EffectIn = r.EffectIn;
  record.EffectOut = r.EffectOut;
  const double offset = loop * source.TotalLength;
  if (offset > 0) {
    AddTime(record.Start, offset);
    AddTime(record.Finish, offset);
  }
  return loop;
}

// A nonzero RepeatMode is the one that ends the show; zero lets the index run on through further
// passes.
int32_t LastPlayedIndex(const TQelSource& source) {
  return source.RepeatMode != 0 && source.SlideCount > 0 ? source.SlideCount - 1
                                                         : std::numeric_limits<int32_t>::max();
}

int32_t SlideAtTime(const TQelSource& source, double t) {
  // Time 0 is the Finish of index -1 and so belongs to it; the negated test sends a NaN the same
  // way.
  if (!(t > 0)) return -1;
  // The pass is found by division; the slide within it by the records. Rounding of the pass's
  // offset is settled against GetSlideTime itself, so the answer is the one a walk through every
  // earlier record would give.
  const int64_t count = source.SlideCount;
  // With Finish times 4000, 7000 and 10000, t = 20000 gives pass 2, slide 0, so index 6. Index 5
  // finishes at 20000 too, so the last loop below steps back to it.
  const double passes = std::floor(t / source.TotalLength);
  const double inPass = t - passes * source.TotalLength;
  // The last record is left out of the search, so the result is a real slide even if rounding puts
  // inPass past the last Finish.
  const auto within = std::partition_point(source.SlideTimes.begin(), source.SlideTimes.end() - 1,
                                           [inPass](const TSlideTime& r) { return r.Finish < inPass; });
  const int64_t slide = within - source.SlideTimes.begin();
  constexpr int64_t kLast = std::numeric_limits<int32_t>::max();
  // The pass count is capped while still a double, since converting one too large for int64_t is
  // undefined. The product then fits 64 bits and is capped again to the int32_t index range.
  int64_t index = std::min<int64_t>(int64_t(std::min(passes, double(kLast))) * count + slide, kLast);
  TSlideTime r;
  while (index > 0 && (GetSlideTime(source, int32_t(index), r), t < r.Start)) index--;
  while (index < kLast && (GetSlideTime(source, int32_t(index), r), t > r.Finish)) index++;
  // A zero-length slide before a point shares it: the first record that holds t wins.
  while (index > 0 && (GetSlideTime(source, int32_t(index - 1), r), r.Start <= t && t <= r.Finish)) index--;
  return int32_t(index);
}

double GetLoopLength(const TSlideTime& record) { return record.Finish - record.Start - record.EffectIn; }

bool GetEndAction(const TQelSource& source, int32_t index, double& loopLength, TEndAction& action) {
  loopLength = 0;
  TIniList* section = GetSlideSection(source.Description.get(), index);
  // Values 0 to 2 match TEndAction and are cast directly; 3 lies past the names and means the
  // slide has no action of its own.
  const int32_t read =
      TIniItem::GetEnum(TIniList::FindKey(section, u"Pers_EndAction"), {u"timer", u"pause", u"loop"}, true, 3);
  if (read == 3)
    action = IniReadString(source.Description.get(), u"Main", u"opt_manualshow", u"") == u"1" ? TEndAction::Pause
                                                                                          : TEndAction::None;
  else
    action = TEndAction(read);
  if (action == TEndAction::Loop) {
    TSlideTime r;
    GetSlideTime(source, index, r);
    loopLength = GetLoopLength(r);
  }
  // Timer and None answer false, but action is set for them as well.
  return action == TEndAction::Pause || action == TEndAction::Loop;
}

// fileName keeps its old content when the flag is not "1"; with the flag set and no name given, it
// comes back empty with false.
bool GetRunAppFile(const TQelSource& source, int32_t index, UString& fileName) {
  TIniList* section = GetSlideSection(source.Description.get(), index);
  if (TIniList::ReadString(section, u"Pers_RunApp", u"") != u"1") return false;
  fileName = TIniList::ReadString(section, u"RunAppFN", u"");
  return !fileName.empty();
}

}  // namespace qel
