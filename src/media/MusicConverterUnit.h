// The music options converter: the show description's sound objects (music tracks of timed items
// with cross-fades, pauses, fades, volumes and links to slides; music options; a sound comment per
// slide; the sound of video clips) become composite music descriptions the audio player plays as
// single sources. One description for the background music, and one per slide for its own sound.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "effects/QelEffManager.h"
#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvHashUtils.h"
#include "foundation/kvIni.h"
#include "media/kvCompositeClasses.h"

namespace qel {

// One video clip's sound on a slide, times in ms from the slide's start.
struct TClipSound {
  UString FileName;
  int32_t TimeLine = 0;
  int32_t BeginTime = 0;
  int32_t Duration = 0;
  float Volume = 1.0f;
};

// Whether the block's type name (the text after the colon of its header) is typeName, compared
// without regard to case.
bool IsBlockOfType(const TIniItem* block, UStringView typeName);

// The prefix of a clip's name that opens it from the disk instead of the show's files.
inline constexpr UStringView kLoadFromDiskPrefix = u"LoadFromDisk:";

// Used on one thread at a time; the description is only read, and only during Create and Build.
class TMusicOptionsReader : public TRefObject {
  QEL_CLASS(TMusicOptionsReader, TRefObject)

 public:
  // Reads the slide starts and the slides' linked audio; nil gives a show without slides.
  explicit TMusicOptionsReader(TIniFile* description);

  // The background music into MusicText, MusicDuration and IsRepeat, and the slide sound (the
  // comment met among the objects, else the clips alone) into CommentText and CommentDuration.
  // musicObject may be nil.
  void Build(TIniList* musicObject, std::span<const TClipSound> clips, bool disableRandom);

  // Random keys are drawn once per slot and then repeat with every build, so a reader shuffles a
  // track the same way each time.
  int32_t NextRandomKey();

  int32_t RandomCounter = 0;
  std::array<int32_t, 256> RandomKeys{};
  UString MusicText;
  int32_t MusicDuration = 0;
  bool IsRepeat = false;
  UString CommentText;
  int32_t CommentDuration = 0;
  // Per schedule entry: the slide-linked start or -1, and the latest end the item may reach.
  std::vector<int32_t> ItemStart;
  std::vector<int32_t> ItemLimit;
  // The start of every slide, never decreasing; at least one entry.
  std::vector<int32_t> SlideStart;
  int32_t SlideCount = 0;
  // Item GUID text (braces included) to the index of the slide that links it.
  TIntHashList LinkMap;
  // The slide's length for the next slide-sound build; 0 or less leaves a comment uncut.
  int32_t SlideLengthMs = 0;

 private:
  struct TGroupState;
  void Collect(TIniList* list, std::vector<TIniObject*>& schedule, bool& commentSeen,
               std::span<const TClipSound> clips);
  int32_t LinkedStart(TIniList* item);
  void AddScheduleItem(TCompositeParams& params, TIniList* item, TIniList* next, bool first, size_t i,
                       TGroupState& state);
  void BuildSlideSound(TIniList* comment, std::span<const TClipSound> clips);
};

// The sound-carrying video clips of one slide section ("Slide" + number).
void CollectSlideClips(std::vector<TClipSound>& clips, TIniFile* description, TQELEffectManager* effects,
                       TIniList* slideObject);

}  // namespace qel
