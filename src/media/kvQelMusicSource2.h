// The show's music sources: the main play list (the show's music tracks as one composite
// description with its length) and one record per slide with the slide's times and its sound
// comment (the comment and the sound of the slide's video clips as one description), plus the
// show options that steer the music schedule.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvIni.h"
#include "slides/kvQelSource.h"
#include "slides/kvSlideTimes.h"

namespace qel {

struct TMusicItemInfo {
  UString Name;              // what the audio player opens: a composite description text
  double Start = 0;          // on the play list's time line, ms
  double SourceOffset = 0;   // where in the source the item begins, ms
  double Duration = 0;       // ms
};

using TMusicItemList = std::vector<TMusicItemInfo>;

// The time line the play sequences walk. Filled while the music source is built, read-only after.
class TPlayList : public TRefObject {
  QEL_CLASS(TPlayList, TRefObject)

 public:
  explicit TPlayList(bool repeat) : Repeat(repeat) {}

  // Appends a copy; the array grows 0, 1, 8, then doubling. Answers the item's index.
  int32_t AddItem(const TMusicItemInfo& item);
  // An item that starts where the list ends.
  void Append(const UString& name, double duration);
  // Item i; indexes past the end are the following passes, each shifted by TotalLength. An empty
  // list gives an empty record; a negative index is an assertion failure.
  TMusicItemInfo GetItem(int32_t i) const;
  int32_t Capacity() const { return static_cast<int32_t>(Items.size()); }

  TMusicItemList Items;  // Count of them in use
  int32_t Count = 0;
  // The largest Start + Duration added; never decreases.
  double TotalLength = 0;
  bool Repeat;

 protected:
  void Dispose() override;
};

class TSlideMusicInfo : public TRefObject {
  QEL_CLASS(TSlideMusicInfo, TRefObject)

 public:
  TSlideTime Times;  // without the slide's id
  UString Name;  // the comment's description text; empty when the slide has none
  double SourceOffset = 0;
  double Duration = 0;
};

// Built once by the music player's constructor and read-only afterwards, so the player's thread
// reads it without a lock. The show source is borrowed.
class TQelMusicSource : public TRefObject {
  QEL_CLASS(TQelMusicSource, TRefObject)

 public:
  // A nil source is an assertion failure.
  explicit TQelMusicSource(TQelSource* source);

  int32_t SlideInfoCount() const { return static_cast<int32_t>(SlideInfos.size()); }
  // Nil out of range.
  TSlideMusicInfo* SlideInfo(int32_t i) const;
  // The show's time table, which never changes once the show source is made, so the player's
  // thread reads it too. LoopLength: one pass of the show, ms.
  double LoopLength() const { return Source->TotalLength; }
  int32_t SlideCount() const { return Source->SlideCount; }
  // Slide i's times; indexes past the end are later passes, -1 and below times before the show.
  TSlideTime SlideTime(int32_t i) const;
  // The show's end action is "repeat".
  bool ShowRepeats() const { return Source->RepeatMode == 0; }

  TQelSource* Source;
  TIniFile* Description;
  bool Enabled = false;
  bool SyncMode = false;
  bool RepeatMusic = false;
  bool LimitCommentsToSlide = true;
  bool NoRandom = true;
  std::vector<Ref<TSlideMusicInfo>> SlideInfos;
  Ref<TPlayList> PlayList;

 protected:
  void Dispose() override;

 private:
  void BuildSlideInfos();
  // The time record of the slide before the next slide, from i on, whose comment has a file.
  TSlideTime CommentRangeEnd(int32_t i) const;
};

}  // namespace qel
