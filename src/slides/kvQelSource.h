// The show source: the reading of one open show description as playback needs it before any slide
// is built. It holds the show-wide playback options of "Main", the slide count and time table of
// "Times", the effect catalogue, the pool of effects that "default" slides draw from, and chooses
// each slide's transition record. Made once per opened show (by the engine, and once by the show
// locator for the start-up work); its options and time table never change afterwards.
//
// Thread rules: built on the engine's side before the slide loader starts; GetSlideEffect is then
// called from the slide loader thread only, so the random default-effect fields take no lock.
// Everything else is read-only after construction.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "effects/QelEffManager.h"
#include "effects/kvQelEffect.h"
#include "foundation/SysObj.h"
#include "foundation/kvIni.h"
#include "foundation/zuExceptions.h"
#include "imaging/kvColorUtils.h"
#include "package/kvFileAccessor.h"
#include "package/kvQelShowLocator.h"
#include "slides/kvSlideTimes.h"

namespace qel {

// A show that cannot be played: no slides, no length, or synchronisation points that go back.
QEL_EXCEPTION_CLASS(EQelSourceError, TCommonException);

class TQelSource : public TRefObject {
  QEL_CLASS(TQelSource, TRefObject)

 public:
  // Holds references of its own to both; a nil one is an assertion failure. Writes the screen
  // size keys (the design size as read, a refused one logged) and the screen-saver keys of "Main"
  // in the in-memory description. A show that cannot be played raises EQelSourceError with a
  // message for the user.
  TQelSource(TFileAccessor* accessor, TIniFile* description);

  // The transition into slide index (wrapped into the first pass) with its duration (ms) and
  // soft border; nil for none.
  Ref<TQelEffect> GetSlideEffect(int32_t slideIndex, double& duration, float& border);
  // The duration (ms) of the transition into slide index; 0 past the end of a show that does
  // not repeat.
  double GetEffectTime(int32_t slideIndex);

  Ref<TQELEffectManager> EffectManager;
  Ref<TIniFile> Description;
  Ref<TFileAccessor> Accessor;
  TIniList* MainSection = nullptr;
  TIniList* TimesSection = nullptr;
  // ReadDesignSize of "Main".
  TPoint DesignSize = kDefaultDesignSize;
  std::vector<TSlideTime> SlideTimes;
  int32_t SlideCount = 0;
  // "opt_repeat": 0 "repeat", 1 "close", 2 "stop".
  uint8_t RepeatMode = 0;
  // The length of one pass (ms): the last slide's Finish.
  double TotalLength = 0;
  // Default effects follow the slide index instead of chance; set by the engine.
  bool DeterministicEffects = false;
  bool ParityToggle = false;
  int32_t SequenceCounter = 0;
  TFColor HiderColor{};
  float UnsharpAmount = 0;
  int32_t MotionBlurFrames = 0;
  int32_t MotionBlurFade = 0;
  double DefaultEffectTime = 0;
  // The records "default" and "defowntime" slides draw from, and the order of the draws.
  std::vector<Ref<TQelEffect>> DefaultEffects;
  std::vector<int32_t> DefaultOrder;
  // The player runs as a screen saver (its executable's extension is ".scr").
  bool ScreenSaver = false;
  bool PauseWhenInactive = true;

 protected:
  void Dispose() override;

 private:
  void BuildDefaultPool();
  void ShuffleDefaultOrder();
  // A reduced copy of a pool record for slide index; nil for an empty pool.
  Ref<TQelEffect> PickDefault(int32_t slideIndex);
  int32_t RandomBelow(int32_t n);

  std::mt19937 Random;
};

// The open show's source, made on first use and kept by the locator for the show's life; a show
// without a readable description, or one that cannot be played, raises EQelSourceError.
TQelSource* ShowSource(TQelShowLocator& locator);

}  // namespace qel
