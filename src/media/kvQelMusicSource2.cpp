/*
 * Turns the show's description into what a music player needs: one play list for the main music
 * and one record per slide for its sound comment. The constructor reads the options, has a
 * TMusicOptionsReader compose the main track, then walks the slides with a second reader. Every
 * slide gets a record, silent or not, so a record's index is the slide's index. With music
 * disabled the play list exists but is empty and there are no records.
 */
#include "media/kvQelMusicSource2.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/zuExceptions.h"
#include "media/MusicConverterUnit.h"
#include "slides/kvSlideOrder.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvQelMusicSource2";

// The first nested object of that name (lookups by name answer the last one).
TIniList* FirstObjectNamed(TIniList* list, UStringView name) {
  for (TIniObject* child = TIniList::FirstObject(list); child; child = TIniList::NextObject(list, child))
    if (SameTextFolded(TIniItem::GetName(child), name)) return child;
  return nullptr;
}

TIniList* FirstObjectOfType(TIniList* list, UStringView type) {
  for (TIniObject* child = TIniList::FirstObject(list); child; child = TIniList::NextObject(list, child))
    if (IsBlockOfType(child, type)) return child;
  return nullptr;
}

}  // namespace

// ---- play list ------------------------------------------------------------------------------------

int32_t TPlayList::AddItem(const TMusicItemInfo& item) {
  if (Count >= Capacity()) {
    // Capacity runs 0, 1, 8, 16, 32; the loop below also covers a Count that is ahead of the
    // array's size.
    size_t capacity = Items.empty() ? 1 : Items.size() == 1 ? 8 : Items.size() * 2;
    while (capacity <= size_t(Count)) capacity *= 2;
    Items.resize(capacity);
  }
  Items[size_t(Count)] = item;
  // The maximum, not a sum: an item may overlap earlier ones or end before them.
  TotalLength = std::max(TotalLength, item.Start + item.Duration);
  return Count++;
}

void TPlayList::Append(const UString& name, double duration) { AddItem({name, TotalLength, 0, duration}); }

TMusicItemInfo TPlayList::GetItem(int32_t i) const {
  QEL_ASSERT(i >= 0, "");
  if (Count == 0) return {};
  // With Count 3, index 7 is pass 2 and item 7 - 2 * 3 = 1, its Start moved by two list lengths.
  // Repeat is not looked at here, so a caller that must not loop has to stop at Count itself.
  const int32_t pass = i >= Count ? i / Count : 0;
  TMusicItemInfo item = Items[size_t(i - pass * Count)];
  item.Start += pass * TotalLength;
  return item;
}

void TPlayList::Dispose() {
  Count = 0;
  Items = {};
  inherited::Dispose();
}

// ---- music source ---------------------------------------------------------------------------------

TQelMusicSource::TQelMusicSource(TQelSource* source) : Source(source), Description(nullptr) {
  QEL_ASSERT(source, "");
  Description = source->Description.get();
  PlayList = MakeRef<TPlayList>(false);
  TIniList* music = FirstObjectNamed(TIniList::FindSection(Description, u"Main"), u"Music");
  // Leaves before Enabled is set, so the other options keep their defaults and SlideInfo answers
  // nil for every index.
  if (music && TIniList::ReadBool(music, u"music_disable", false)) return;
  Enabled = true;
  NoRandom = true;
  auto reader = MakeRef<TMusicOptionsReader>(Description);
  reader->Build(music, {}, NoRandom);
  if (reader->MusicDuration > 0) PlayList->Append(reader->MusicText, reader->MusicDuration);
  RepeatMusic = reader->IsRepeat;
  PlayList->Repeat = RepeatMusic;
  SyncMode = IniReadBool(Description, u"main", u"opt_syncmode", false);
  // The option is the inverse of the field: playing sounds fully means not limiting them to their
  // slide.
  LimitCommentsToSlide = !IniReadBool(Description, u"main", u"opt_fullyplaysound", false);
  BuildSlideInfos();
}

void TQelMusicSource::BuildSlideInfos() {
  auto reader = MakeRef<TMusicOptionsReader>(nullptr);
  const int32_t count = SlideCount();
  std::vector<TClipSound> clips;
  // i is one ahead of the slide being built (i - 1), so it is also the index at which
  // CommentRangeEnd starts looking.
  for (int32_t i = 1; i <= count; ++i) {
    auto info = MakeRef<TSlideMusicInfo>();
    info->Times = SlideTime(i - 1);
    TSlideMusicInfo& slide = *info;
    // Stored before the checks that may skip the rest, which keeps the indexes in step with the
    // slides.
    SlideInfos.push_back(std::move(info));
    // The producer shows a slide without its section as an empty slide: it has no comment either.
    TIniList* section = GetSlideSection(Description, i - 1);
    if (!section) continue;
    TIniList* comment = FirstObjectNamed(section, u"Music");
    CollectSlideClips(clips, Description, Source->EffectManager.get(), section);
    if (!comment && clips.empty()) continue;
    const TSlideTime range = LimitCommentsToSlide ? slide.Times : CommentRangeEnd(i);
    // Set before Build. When comments may run on, the length reaches from this slide's start to
    // the finish of the last slide before the next comment.
    reader->SlideLengthMs = static_cast<int32_t>(std::nearbyint(range.Finish - slide.Times.Start));
    reader->Build(comment, clips, false);
    if (reader->CommentDuration <= 0) continue;
    slide.Name = reader->CommentText;
    slide.SourceOffset = 0;
    slide.Duration = reader->CommentDuration;
  }
}

// With 6 slides and i = 2, if slides 2 and 3 have no comment file and slide 4 has one, the answer
// is slide 3's time. If slide 2 has one, it is slide 1, the asking slide itself; if none follows,
// it is the last slide.
TSlideTime TQelMusicSource::CommentRangeEnd(int32_t i) const {
  const int32_t count = SlideCount();
  int32_t j = i;
  for (; j < count; ++j) {
    TIniList* comment = FirstObjectOfType(FirstObjectNamed(GetSlideSection(Description, j), u"Music"), u"TSoundComment");
    if (!TIniList::ReadString(comment, u"FileName", u"").empty()) break;
  }
  return SlideTime(j - 1);
}

TSlideTime TQelMusicSource::SlideTime(int32_t i) const {
  TSlideTime t;
  GetSlideTime(*Source, i, t);
  return t;
}

TSlideMusicInfo* TQelMusicSource::SlideInfo(int32_t i) const {
  return i >= 0 && i < SlideInfoCount() ? SlideInfos[size_t(i)].get() : nullptr;
}


void TQelMusicSource::Dispose() {
  PlayList.reset();
  SlideInfos.clear();
  inherited::Dispose();
}

}  // namespace qel
