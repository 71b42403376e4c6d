/*
 * Turns the parsed show description into two composite texts, one for the background music and one
 * for a slide's own sound. The reader's constructor tabulates slide starts and linked GUIDs; Build
 * then flattens the sound objects into a schedule, shuffles random tracks and lays the items of
 * each track one after another. ItemStart and ItemLimit run parallel to the cleaned schedule and
 * must be filled for a whole track before its first item is added, because an item looks ahead to
 * the next one. CollectSlideClips works apart from the reader and gathers a clip list in the form
 * Build takes.
 */
#include "media/MusicConverterUnit.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuStringUtils.h"
#include "package/kvFileAccessor.h"
#include "slides/kvQelShowTree.h"

namespace qel {

namespace {

// Largest key that can be drawn; the range starts at 1 because 0 marks a slot not drawn yet.
constexpr int32_t kRandomKeyLimit = 16776960;
// Envelope points count volume in thousandths, while the description counts in percent, so a
// Volume of 100 times 10 gives this value.
constexpr int32_t kUnityVolume = 1000;

// NaN is sorted out first: clamp would pass it through, and casting it or an out-of-range double
// to an integer is undefined.
int32_t ClampToInt(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

// Millisecond keys are whole numbers in the show files; a fraction written by some other tool
// still reads as its rounded value instead of as the default.
int32_t ReadMs(TIniList* block, UStringView key, int32_t def) {
  TIniItem* item = TIniList::FindKey(block, key);
  if (!item) return def;
  return ClampToInt(std::nearbyint(TIniItem::GetFloat(item, def)));
}

double ReadDouble(TIniList* block, UStringView key, double def) {
  return TIniItem::GetFloat(TIniList::FindKey(block, key), def);
}

bool ReadBool(TIniList* block, UStringView key) { return TIniList::ReadBool(block, key, false); }

// The fade and volume envelope every item and comment gets when it fades or is not at full
// volume.
void AddFadeEnvelope(TCompositeItem& item, int32_t fadeIn, int32_t fadeOut, int32_t volume, int32_t duration) {
  // An item at full volume without fades gets no envelope at all.
  if (fadeIn <= 0 && fadeOut <= 0 && volume == kUnityVolume) return;
  TVolumeParams* envelope = item.AddVolumeParams();
  if (fadeIn > 0) {
    envelope->AddPoint(0, 0);
    envelope->AddPoint(fadeIn, volume);
  }
  // The last point falls on the item's end. With fade-in 500, fade-out 1000, volume 800 and
  // duration 10000 the points are (0,0), (500,800), (9000,800), (10000,0).
  if (fadeOut > 0) {
    envelope->AddPoint(duration - fadeOut, volume);
    envelope->AddPoint(duration, 0);
  }
  // Fade points already carry the volume, so the flat line is needed only when there are none.
  if (volume != kUnityVolume && envelope->Points.empty()) {
    envelope->AddPoint(0, volume);
    envelope->AddPoint(duration, volume);
  }
}

}  // namespace

bool IsBlockOfType(const TIniItem* block, UStringView typeName) {
  return block && SameTextFolded(TIniItem::GetString(block), typeName);
}

// Running state of one track: Pos is where the next item goes, GroupTime the track's length so
// far. Build resets both at each track, and a GroupTime of 0 tells it that an item is the first.
struct TMusicOptionsReader::TGroupState {
  int32_t Pos = 0;
  int32_t GroupTime = 0;
};

TMusicOptionsReader::TMusicOptionsReader(TIniFile* description) {
  LinkMap.Init();
  // Only read: the description is the show source's, which the music code never changes.
  TIniList* times = TIniList::FindSection(description, u"Times");
  SlideCount = std::max(ReadMs(times, u"opt_slidescount", 0), 0);
  SlideStart.assign(static_cast<size_t>(std::max(SlideCount, 1)), 0);
  // A running maximum keeps the starts in order: positions 5000 and then 3000 give 5000 and 5000.
  // Slide 0 stays at 0.
  for (int32_t i = 1; i < SlideCount; ++i)
    SlideStart[size_t(i)] = std::max(SlideStart[size_t(i - 1)], ClampToInt(std::nearbyint(TIniItem::GetFloat(
                                                                    TIniList::FindKeyNumbered(times, u"opt_synchpos", i), 0))));
  for (int32_t i = 0; i < SlideCount; ++i) {
    const UString links =
        IniReadString(description, u"Slide" + IntToText(i + 1), u"LinkedAudio", u"");
    size_t at = 0;
    // The links are GUIDs written back to back, as in {A}{B}. Reading stops at the first character
    // that is not an opening brace, or at a brace that is never closed.
    while (at < links.size() && links[at] == u'{') {
      const size_t close = links.find(u'}', at);
      if (close == UString::npos) break;
      LinkMap.SetValue(UToUtf8(UStringView(links).substr(at, close + 1 - at)), i);
      at = close + 1;
    }
  }
}

int32_t TMusicOptionsReader::NextRandomKey() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  // Build sets the counter back to 0, so the same slots are used in the same order; after 256 keys
  // the slots come round again.
  int32_t& key = RandomKeys[size_t(RandomCounter) % RandomKeys.size()];
  if (key == 0) key = std::uniform_int_distribution<int32_t>(1, kRandomKeyLimit)(generator);
  ++RandomCounter;
  return key;
}

// Flattens the object tree depth first: a track block goes in ahead of its own items and so marks
// where they begin. A muted track is left out with everything inside it, including a comment. A
// comment does not enter the schedule but is built on the spot, so the last one met decides the
// slide sound.
void TMusicOptionsReader::Collect(TIniList* list, std::vector<TIniObject*>& schedule, bool& commentSeen,
                                  std::span<const TClipSound> clips) {
  for (TIniObject* child = TIniList::FirstObject(list); child; child = TIniList::NextObject(list, child)) {
    if (IsBlockOfType(child, u"TMusicItem")) {
      schedule.push_back(child);
    } else if (IsBlockOfType(child, u"TMusicOptions")) {
      IsRepeat = ReadBool(child, u"IsRepeat");
    } else if (IsBlockOfType(child, u"TSoundComment")) {
      BuildSlideSound(child, clips);
      commentSeen = true;
    } else if (IsBlockOfType(child, u"TMusicTrack")) {
      if (ReadBool(child, u"IsMute")) continue;
      schedule.push_back(child);
      Collect(child, schedule, commentSeen, clips);
    }
  }
}

// Start on the timeline of an item linked to a slide, or -1 if no slide links it. For a slide at
// 10000, mode 0 with a Cross of 2000 gives 8000, mode 1 with a Pause of 500 gives 10500, and other
// modes give 10000.
int32_t TMusicOptionsReader::LinkedStart(TIniList* item) {
  const int32_t slide = LinkMap.GetValue(UToUtf8(TIniList::ReadString(item, u"GUID", u"")), -1);
  if (slide < 0 || slide >= int32_t(SlideStart.size())) return -1;
  int32_t start = SlideStart[size_t(slide)];
  switch (ReadMs(item, u"CrossMode", 0)) {
    case 0:
      start = std::max(start - std::max(ReadMs(item, u"Cross", 0), 0), 0);
      break;
    case 1:
      start += std::max(ReadMs(item, u"Pause", 0), 0);
      break;
    default:
      break;
  }
  return start;
}

void TMusicOptionsReader::AddScheduleItem(TCompositeParams& params, TIniList* item, TIniList* next, bool first,
                                          size_t i, TGroupState& state) {
  const UString fileName = TIniList::ReadString(item, u"FileName", u"");
  const int32_t startTime = ReadMs(item, u"StartTime", 0);
  int32_t duration = ReadMs(item, u"Duration", 0);
  int32_t crossMode = ReadMs(item, u"CrossMode", 0);
  int32_t cross = ReadMs(item, u"Cross", 0);
  int32_t pause = ReadMs(item, u"Pause", 0);
  const int32_t fadeIn = ReadMs(item, u"FadeIn", 0);
  const int32_t fadeOut = ReadMs(item, u"FadeOut", 0);
  const int32_t volume = ClampToInt(double(ReadMs(item, u"Volume", 100)) * 10);

  // LinkedStart has already worked the cross or pause into this start, so they are zeroed here or
  // they would count twice.
  if (ItemStart[i] >= 0) {
    state.Pos = state.GroupTime = ItemStart[i];
    crossMode = cross = pause = 0;
  }
  // Kept in 64 bits so that adding the duration below cannot overflow.
  int64_t start = state.Pos;
  if (crossMode == 0) start -= std::max(cross, 0);
  else if (crossMode == 1) start += std::max(pause, 0);
  // The item must end before a later linked item of its track begins: start 8000, duration 5000
  // and limit 10000 leave 2000. A start past the limit leaves 0.
  if (ItemLimit[i] < start + duration) duration = ClampToInt(double(std::max<int64_t>(ItemLimit[i] - start, 0)));
  if (crossMode == 1 && pause > 0) {
    state.Pos += pause;
    state.GroupTime += pause;
  }

  TCompositeItem* added = params.AddItem(fileName, state.Pos);
  added->BeginTime = startTime;
  added->Duration = duration;
  AddFadeEnvelope(*added, fadeIn, fadeOut, volume, duration);

  TVolumeParams* crossEnvelope = nullptr;
  // The item fades in over the cross time and, unless it is first, moves back to overlap its
  // predecessor. After an item ending at 10000, a cross of 2000 places this one at 8000, and the
  // track's length shrinks by the same 2000.
  if (crossMode == 0 && cross >= 1) {
    crossEnvelope = added->AddVolumeParams();
    crossEnvelope->AddPoint(0, 0);
    crossEnvelope->AddPoint(cross, kUnityVolume);
    if (!first) {
      state.Pos -= cross;
      state.GroupTime -= cross;
      added->TimeLine = std::max(added->TimeLine - cross, 0);
    }
  }
  // The other half of a cross-fade: this item's tail fades by the next item's Cross. A linked next
  // item has its own fixed start and does not overlap this way. The points join the fade-in's
  // envelope if there is one.
  if (next && ItemStart[i + 1] < 0 && ReadMs(next, u"CrossMode", 0) == 0) {
    const int32_t nextCross = ReadMs(next, u"Cross", 0);
    if (nextCross > 0) {
      if (!crossEnvelope) crossEnvelope = added->AddVolumeParams();
      crossEnvelope->AddPoint(duration - nextCross, kUnityVolume);
      crossEnvelope->AddPoint(duration, 0);
    }
  }
  added->SetVolumeText(TIniList::ReadString(item, u"VolumeParams", u""), startTime);
  state.Pos += duration;
  state.GroupTime += duration;
  // A silent item still takes its time in the track. So does one without a file: kept, it would
  // end the description's item list when read back, and the items after it would be lost.
  if (volume == 0 || fileName.empty()) params.RemoveItem(added);
}

void TMusicOptionsReader::Build(TIniList* musicObject, std::span<const TClipSound> clips, bool disableRandom) {
  RandomCounter = 0;
  CommentText.clear();
  CommentDuration = 0;
  auto params = MakeRef<TCompositeParams>();

  // Track blocks stay in the list as the marks where their groups begin.
  std::vector<TIniObject*> schedule;
  bool commentSeen = false;
  if (musicObject) Collect(musicObject, schedule, commentSeen, clips);
  // Without a comment among the objects the clips still need their description, so it is built
  // from them alone.
  if (!commentSeen) BuildSlideSound(nullptr, clips);

  std::vector<bool> marker(schedule.size(), false);
  for (size_t i = 0; i < schedule.size(); ++i) {
    if (!IsBlockOfType(schedule[i], u"TMusicTrack")) continue;
    marker[i] = true;
    if (!ReadBool(schedule[i], u"IsRandom") || disableRandom) continue;
    // The shuffle stops at the next mark, so items never change tracks. Sorting by drawn keys
    // makes the order repeatable, and the stable sort keeps items with equal keys in their written
    // order.
    size_t end = i + 1;
    while (end < schedule.size() && !IsBlockOfType(schedule[end], u"TMusicTrack")) ++end;
    std::vector<std::pair<int32_t, TIniObject*>> keyed;
    for (size_t j = i + 1; j < end; ++j) keyed.emplace_back(NextRandomKey(), schedule[j]);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t j = i + 1; j < end; ++j) schedule[j] = keyed[j - i - 1].second;
  }
  // Empty groups go: a mark right after another, and a mark at the end.
  std::vector<TIniObject*> entries;
  std::vector<bool> isMark;
  for (size_t i = 0; i < schedule.size(); ++i) {
    if (marker[i] && ((!isMark.empty() && isMark.back()) || i + 1 == schedule.size())) continue;
    entries.push_back(marker[i] ? nullptr : schedule[i]);
    isMark.push_back(marker[i]);
  }
  // Two marks at the end of the schedule leave one behind: the first is kept because it is not
  // last, the second is dropped.
  if (!isMark.empty() && isMark.back()) {
    entries.pop_back();
    isMark.pop_back();
  }

  ItemStart.assign(entries.size(), -1);
  ItemLimit.assign(entries.size(), INT32_MAX);
  TGroupState state;
  int32_t longest = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // A new track starts again at 0, so tracks play side by side and the longest one sets the
    // duration.
    if (i == 0 || isMark[i]) {
      state.Pos = 0;
      longest = std::max(longest, state.GroupTime);
      state.GroupTime = 0;
      if (isMark[i]) ++i;
      for (size_t j = i; j < entries.size() && !isMark[j]; ++j) {
        ItemLimit[j] = INT32_MAX;
        ItemStart[j] = LinkedStart(entries[j]);
        if (ItemStart[j] < 0) continue;
        // Everything earlier in the track has to end by this linked start; with several linked
        // items after it, an item keeps the smallest limit.
        for (size_t k = i; k < j; ++k) ItemLimit[k] = std::min(ItemLimit[k], ItemStart[j]);
      }
      if (i >= entries.size()) break;
    }
    // A mark is stored as null, so the last item of a track sees no next item and does not
    // cross-fade into another track.
    TIniList* next = i + 1 < entries.size() ? entries[i + 1] : nullptr;
    AddScheduleItem(*params, entries[i], next, state.GroupTime == 0, i, state);
  }
  // The loop takes in a track's length only when the following one begins, so the last track is
  // added here.
  longest = std::max(longest, state.GroupTime);
  params->Duration = longest;
  MusicText = params->SaveToText();
  MusicDuration = longest;
}

// Builds one slide's sound from an optional comment and the clips, replacing the previous
// CommentText. The description lasts until the latest end among them.
void TMusicOptionsReader::BuildSlideSound(TIniList* comment, std::span<const TClipSound> clips) {
  auto params = MakeRef<TCompositeParams>();
  int32_t end = 0;
  if (comment) {
    UString fileName = TIniList::ReadString(comment, u"FileName", u"");
    if (LowerCaseStr(fileName) == u"error") fileName.clear();
    const int32_t startTime = ReadMs(comment, u"StartTime", 0);
    int32_t duration = ReadMs(comment, u"Duration", 0);
    const int32_t pause = std::max(ReadMs(comment, u"Pause", 0), 0);
    const int32_t volume = ClampToInt(double(ReadMs(comment, u"Volume", 100)) * 10);
    // From here on duration includes the pause: 1000 and 4000 give 5000, or 4500 if the slide is
    // 4500 long.
    if (SlideLengthMs > 0 && int64_t(pause) + duration > SlideLengthMs) duration = SlideLengthMs;
    else duration = ClampToInt(double(duration) + pause);
    // A comment without a file keeps its length but adds no item, which would end the item list
    // read back and silence the slide's clips.
    if (!fileName.empty()) {
      TCompositeItem* item = params->AddItem(fileName, pause);
      item->BeginTime = startTime;
      item->Duration = duration;
      AddFadeEnvelope(*item, ReadMs(comment, u"FadeIn", 0), ReadMs(comment, u"FadeOut", 0), volume, duration);
      item->SetVolumeText(TIniList::ReadString(comment, u"VolumeParams", u""), startTime);
    }
    end = duration;
  }
  for (const TClipSound& clip : clips) {
    if (clip.FileName.empty()) continue;
    TCompositeItem* item = params->AddItem(clip.FileName, clip.TimeLine);
    item->BeginTime = clip.BeginTime;
    item->Duration = clip.Duration;
    // A clip's volume is a factor, so 0.5 becomes a flat line at 500.
    if (clip.Volume != 1.0f) {
      const auto v = ClampToInt(std::nearbyint(double(clip.Volume) * kUnityVolume));
      TVolumeParams* envelope = item->AddVolumeParams();
      envelope->AddPoint(0, v);
      envelope->AddPoint(clip.Duration, v);
    }
    end = std::max(end, ClampToInt(double(clip.TimeLine) + clip.Duration));
  }
  params->Duration = end;
  CommentText = params->SaveToText();
  CommentDuration = end;
}

// ---- clips of a slide -----------------------------------------------------------------------------

namespace {

// State of one pass over a slide's blocks. SharedTaken holds the GUIDs already added, so a shared
// clip shown by several Video blocks sounds once.
struct TClipWalk {
  TIniFile* Description;
  TIniList* Tracks;
  double Start;
  double End;
  std::vector<UString> SharedTaken;
  std::vector<TClipSound>& Clips;

  bool Taken(UStringView guid) const {
    return std::any_of(SharedTaken.begin(), SharedTaken.end(),
                       [&](const UString& g) { return SameTextFolded(g, guid); });
  }

  void Video(TIniObject* block) {
    TClipSound clip;
    const UString guid = TIniList::ReadString(block, u"ClipGUID", u"");
    TIniObject* shared = guid.empty() ? nullptr : FindVideoClipNode(Tracks, guid);
    if (shared) {
      // A shared clip is skipped if it is muted, does not run at normal speed, starts before this
      // slide or was already added.
      if (ReadBool(shared, u"Mute") || ReadDouble(shared, u"FPSMultiplier", 1) != 1 ||
          Start > VideoClipStartTime(Description, guid) || Taken(guid))
        return;
      clip.FileName = TIniList::ReadString(shared, u"FileName", u"");
      clip.Duration = ClampToInt(std::nearbyint(ReadDouble(shared, u"Duration", 0)));
      clip.BeginTime = ClampToInt(std::nearbyint(ReadDouble(shared, u"StartVideoTime", 0)));
      clip.TimeLine = ClampToInt(std::nearbyint(ReadDouble(shared, u"StartQELTime", 0)));
    } else {
      if (ReadBool(block, u"Mute") || ReadDouble(block, u"FPSMultiplier", 1) != 1) return;
      clip.FileName = TIniList::ReadString(block, u"FileName", u"");
      const double at = ReadDouble(block, u"StartQELTime", 0);
      clip.TimeLine = ClampToInt(std::nearbyint(at));
      clip.BeginTime = ClampToInt(std::nearbyint(ReadDouble(block, u"StartVideoTime", 0)));
      // A clip of the slide's own is cut where the slide ends: at 4000 with duration 8000 and End
      // 6000 it keeps 2000.
      clip.Duration = ClampToInt(std::nearbyint(std::min(ReadDouble(block, u"Duration", 0), End - at)));
    }
    if (ShowFileExists(clip.FileName)) clip.FileName = ExpandShowPath(clip.FileName);
    if (SameTextFolded(ExtractFileExtension(clip.FileName), u".gif")) return;
    // The prefix goes on last, so that the path look-up and the extension test above see the bare
    // name.
    if (ReadBool(block, u"LoadFromDisk")) clip.FileName = UString(kLoadFromDiskPrefix) + clip.FileName;
    Clips.push_back(std::move(clip));
    if (shared) SharedTaken.push_back(guid);
  }

  // Visits nested blocks at any depth, but passes over KeyPoint blocks with all they contain.
  void Walk(TIniList* node) {
    for (TIniObject* child = TIniList::FirstObject(node); child; child = TIniList::NextObject(node, child)) {
      if (IsBlockOfType(child, u"KeyPoint")) continue;
      if (IsBlockOfType(child, u"Video")) Video(child);
      Walk(child);
    }
  }
};

}  // namespace

void CollectSlideClips(std::vector<TClipSound>& clips, TIniFile* description, TQELEffectManager* effects,
                       TIniList* slideObject) {
  clips.clear();
  const UString name = TIniItem::GetName(slideObject);
  // The number follows the five letters of the section name, so Slide12 gives 12; a name without a
  // positive number yields no clips.
  const int32_t n = name.size() > 5 ? StrToIntDef(UStringView(name).substr(5), 0) : 0;
  if (n < 1) return;
  TIniList* times = TIniList::FindSection(description, u"Times");
  const double start = n == 1 ? 0 : TIniItem::GetFloat(TIniList::FindKeyNumbered(times, u"opt_synchpos", n - 1), 0);
  // A missing position leaves the slide practically without an end, so its clips are not cut
  // short.
  const double next = TIniItem::GetFloat(TIniList::FindKeyNumbered(times, u"opt_synchpos", n), INT32_MAX);
  double transition = 0;
  // Effects count from 0 and slides from 1, so index n is the slide after this one, whose
  // transition lets clips sound on. The last slide has such a transition only if the show repeats,
  // and then it is the first slide's.
  if (effects && n < effects->GetSlideCount()) {
    transition = effects->GetEffectTime(n);
  } else if (effects && IniReadString(description, u"Main", u"opt_repeat", u"") == u"repeat") {
    transition = effects->GetEffectTime(0);
  }
  // The end is relative to the slide's start, like the clip times: start 10000, next 15000 and
  // transition 1000 give 6000.
  TClipWalk walk{description, TIniList::FindSection(description, u"Tracks"), start, transition + (next - start),
                 {}, clips};
  walk.Walk(slideObject);
}

}  // namespace qel
