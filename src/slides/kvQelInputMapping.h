// The player's action record with its codes, and the mapping of the viewer's keys and mouse
// buttons to actions, built once per opened show from its options. UI thread only.
#pragma once

#include <array>
#include <cstdint>

#include "app/kvKeyInput.h"
#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvIni.h"
#include "slides/MouseMoveDetection.h"

namespace qel {

// Codes shared by keys, mouse buttons, the navigation panel and bars, the overlay and object
// actions.
enum TQelActionCode : int32_t {
  kActNone = 0,
  kActExit = 1,
  kActPrevSlide = 2,
  kActNextSlide = 3,
  kActHelp = 4,
  kActPause = 5,
  kActPrint = 6,
  kActGoToSlide = 7,  // Param: slide number from 1 (0 = the first); -1 = by the name in Text
  kActOpenWebSite = 8,  // Text: address
  kActWriteEmail = 9,  // Text: address
  kActRunApp = 10,  // Text: command line
  kActRunAppAndExit = 11,  // Text: command line
  kActRunShow = 12,  // Text: show file
  kActStop = 13,
  kActRunShowAndReturn = 14,  // Text: show file
  kActOpenDialog = 15,  // Text: dialog name
  kActCloseDialog = 16,
  kActSaveSlide = 17,
  kActChangePrinter = 18,
  kActGoToSlideIndex = 19,  // Param: slide index from 0
  kActNavBarNoCommand = 20,  // a navigation-bar mouse event that chose nothing; ignored
};

// What set an action off: a person (a key, a click) or the show's own timing. A show that
// repeats sets off its timed actions on every pass, with nobody asking for them.
enum class TActionTrigger : int32_t { Person = 0, Timer = 1 };

struct TQelActionInfo {
  int32_t Code = kActNone;
  int32_t Param = 0;
  UString Text;
  TActionTrigger Trigger = TActionTrigger::Person;
  bool operator==(const TQelActionInfo&) const = default;
};

// Modifier and held-button bits of the shift state the form layer passes with input events
// (kShiftShift, kShiftAlt and kShiftCtrl are the form layer's own).
constexpr uint32_t kShiftWin = 1;
constexpr uint32_t kShiftLeftButton = 16;
constexpr uint32_t kShiftRightButton = 32;
constexpr uint32_t kShiftMiddleButton = 64;

// Key event kinds; only key-down is ever bound.
constexpr uint8_t kKeyUp = 0;
constexpr uint8_t kKeyDown = 1;
constexpr uint8_t kKeyChar = 2;

// Mouse buttons and event kinds as the form layer reports them.
constexpr int32_t kMouseLeft = 1;
constexpr int32_t kMouseRight = 4;
constexpr int32_t kMouseMiddle = 5;
constexpr uint8_t kMouseMove = 0;
constexpr uint8_t kMouseDown = 1;
constexpr uint8_t kMouseUp = 2;
constexpr uint8_t kMouseDoubleClick = 3;

// One key binding; the bindings of a virtual key form a list, newest first.
class TKeyMap : public TRefObject {
  QEL_CLASS(TKeyMap, TRefObject)

  // The first binding from this one on whose kind is the event's and whose masked modifier bits
  // equal its value; nil when none matches.
  TKeyMap* FindMatch(uint32_t shiftState, uint8_t kind);

  Ref<TKeyMap> Next;
  uint8_t Mask = 0;
  uint8_t Value = 0;
  uint8_t Kind = kKeyDown;
  TQelActionInfo Action;
};

class TInputMappingClass : public TRefObject {
  QEL_CLASS(TInputMappingClass, TRefObject)

  // Pushed in front of the key's bindings, so that it is found first; the caller may set Param.
  TKeyMap* AddKey(int32_t code, uint16_t vk, uint8_t kind, uint8_t value, uint8_t mask);
  // Nil when no binding applies. In screen-saver mode every key event (any kind) exits.
  TKeyMap* FindKeyAction(uint32_t shiftState, uint32_t vk, uint8_t kind);
  // Code 0 when nothing applies. Clicks act on release; the double click of the left button only.
  TQelActionInfo FindMouseAction(uint32_t shiftState, int32_t x, int32_t y, int32_t button, uint8_t kind);

  std::array<Ref<TKeyMap>, 256> Keys;
  TQelActionInfo LeftClick;
  TQelActionInfo RightClick;
  TQelActionInfo DoubleClick;
  Ref<TMouseMoveDetector> MoveDetector;
  // "opt_synchpermitcontrol": the viewer may move and pause the show; the form's key handler
  // reads it too.
  bool PermitControl = true;
  bool ScreenSaver = false;
  Ref<TKeyMap> AnyKey;
};

// The mapping of a show, from its sections "Main" and "Times"; a nil description gives the
// defaults.
Ref<TInputMappingClass> BuildInputMapping(TIniList* showDescription);

// The mouse option texts, compared exactly: "Exit", "Next slide", "Prev. slide", "Help", "Pause",
// "Go to first"; anything else is no action.
TQelActionInfo MouseActionFromText(UStringView text);

}  // namespace qel
