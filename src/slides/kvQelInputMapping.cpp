/*
 * Turns a show's options into key bindings and mouse actions, and picks the action for an input
 * event from them. BuildInputMapping comes first: it fills a table of binding lists, one per
 * virtual key, and sets the click actions, the screen-saver binding and the movement detector.
 * FindKeyAction and FindMouseAction then serve the events, testing the exit rules of screen-saver
 * mode and mouse movement before the ordinary bindings.
 */
#include "slides/kvQelInputMapping.h"

namespace qel {

namespace {

// Every binding compares Shift, Alt and Ctrl; the Windows key and held buttons never matter.
constexpr uint8_t kModifierMask = kShiftShift | kShiftAlt | kShiftCtrl;

constexpr uint16_t kVkPause = 19;
constexpr uint16_t kVkEscape = 27;
constexpr uint16_t kVkSpace = 32;
constexpr uint16_t kVkPrior = 33;
constexpr uint16_t kVkNext = 34;
constexpr uint16_t kVkEnd = 35;
constexpr uint16_t kVkHome = 36;
constexpr uint16_t kVkLeft = 37;
constexpr uint16_t kVkUp = 38;
constexpr uint16_t kVkRight = 39;
constexpr uint16_t kVkDown = 40;
constexpr uint16_t kVkF1 = 112;
constexpr uint16_t kVkBrowserBack = 166;
constexpr uint16_t kVkBrowserForward = 167;
constexpr uint16_t kVkMediaNextTrack = 176;
constexpr uint16_t kVkMediaPrevTrack = 177;
constexpr uint16_t kVkMediaStop = 178;
constexpr uint16_t kVkMediaPlayPause = 179;

// Value is the exact modifier state wanted under kModifierMask: 0 means none of Shift, Alt and
// Ctrl is down. 'P' with kShiftCtrl therefore answers Ctrl+P, but not Ctrl+Shift+P.
struct ControlKey {
  uint16_t Vk;
  int32_t Code;
  uint8_t Value;
};

// In the order they are added; End follows with the show's slide count as its param.
constexpr ControlKey kControlKeys[] = {
    {kVkSpace, kActPause, 0},          {kVkPause, kActPause, 0},          {'P', kActPause, kShiftCtrl},
    {kVkMediaPlayPause, kActPause, 0}, {kVkMediaStop, kActStop, 0},       {kVkLeft, kActPrevSlide, 0},
    {kVkPrior, kActPrevSlide, 0},      {kVkBrowserBack, kActPrevSlide, 0}, {kVkMediaPrevTrack, kActPrevSlide, 0},
    {kVkUp, kActPrevSlide, 0},         {kVkRight, kActNextSlide, 0},      {kVkNext, kActNextSlide, 0},
    {kVkBrowserForward, kActNextSlide, 0}, {kVkMediaNextTrack, kActNextSlide, 0}, {kVkDown, kActNextSlide, 0},
    {kVkHome, kActGoToSlide, 0},
};

}  // namespace

TKeyMap* TKeyMap::FindMatch(uint32_t shiftState, uint8_t kind) {
  for (TKeyMap* m = this; m; m = m->Next.get())
    if (m->Kind == kind && (shiftState & m->Mask) == m->Value) return m;
  return nullptr;
}

TKeyMap* TInputMappingClass::AddKey(int32_t code, uint16_t vk, uint8_t kind, uint8_t value, uint8_t mask) {
  Ref<TKeyMap> map = MakeRef<TKeyMap>();
  map->Mask = mask;
  map->Value = value;
  map->Kind = kind;
  map->Action.Code = code;
  // The old head has to move into Next before the slot is overwritten, or the key's earlier
  // bindings would be released.
  map->Next = std::move(Keys[vk & 0xFF]);
  Keys[vk & 0xFF] = std::move(map);
  return Keys[vk & 0xFF].get();
}

TKeyMap* TInputMappingClass::FindKeyAction(uint32_t shiftState, uint32_t vk, uint8_t kind) {
  // Tested before the range check, so that a key code outside the table exits the screen saver
  // too.
  if (ScreenSaver && AnyKey) return AnyKey.get();
  if (vk >= Keys.size() || !Keys[vk]) return nullptr;
  return Keys[vk]->FindMatch(shiftState, kind);
}

TQelActionInfo TInputMappingClass::FindMouseAction(uint32_t shiftState, int32_t x, int32_t y, int32_t button,
                                                   uint8_t kind) {
  // The shift state holds modifiers and held buttons alike, so any one of them ends the screen
  // saver, whatever the kind of event.
  if (ScreenSaver && shiftState != 0) return {kActExit, 0, {}};
  // Asked before the clicks are looked at: a click that arrives with a detected movement exits
  // instead of running its own action.
  if (MoveDetector && MoveDetector->Moved(x, y)) return {kActExit, 0, {}};
  if (kind == kMouseUp && button == kMouseLeft) return LeftClick;
  if (kind == kMouseUp && button == kMouseRight) return RightClick;
  if (kind == kMouseDoubleClick && button == kMouseLeft) return DoubleClick;
  return {};
}

TQelActionInfo MouseActionFromText(UStringView text) {
  struct Word {
    const char16_t* Text;
    int32_t Code;
  };
  static constexpr Word kWords[] = {{u"Exit", kActExit},   {u"Next slide", kActNextSlide}, {u"Prev. slide", kActPrevSlide},
                                    {u"Help", kActHelp},   {u"Pause", kActPause},          {u"Go to first", kActGoToSlide}};
  for (const Word& w : kWords)
    if (text == w.Text) return {w.Code, 0, {}};
  return {};
}

Ref<TInputMappingClass> BuildInputMapping(TIniList* show) {
  Ref<TInputMappingClass> m = MakeRef<TInputMappingClass>();
  m->LeftClick = MouseActionFromText(IniReadString(show, u"Main", u"opt_leftmouse", u""));
  m->RightClick = MouseActionFromText(IniReadString(show, u"Main", u"opt_rightmouse", u""));
  m->DoubleClick = MouseActionFromText(IniReadString(show, u"Main", u"opt_dblclick", u""));
  m->ScreenSaver = IniReadBool(show, u"Main", u"opt_ssaver", false);
  if (m->ScreenSaver) {
    m->AnyKey = MakeRef<TKeyMap>();
    // Mask, Value and Kind keep their defaults, because FindKeyAction returns this binding without
    // matching it.
    m->AnyKey->Action.Code = kActExit;
  }
  if (m->ScreenSaver || IniReadBool(show, u"Main", u"opt_exitonmove", false)) m->MoveDetector = MakeRef<TMouseMoveDetector>();
  m->PermitControl = IniReadBool(show, u"Main", u"opt_synchpermitcontrol", true);

  // Bound outside the PermitControl test, so Escape still exits a show whose viewer may not
  // control it.
  m->AddKey(kActExit, kVkEscape, kKeyDown, 0, kModifierMask);
  if (m->PermitControl) {
    for (const ControlKey& k : kControlKeys) m->AddKey(k.Code, k.Vk, kKeyDown, k.Value, kModifierMask);
    // Slide numbers start at 1, so the count is also the last slide's number: 12 slides give Param
    // 12.
    m->AddKey(kActGoToSlide, kVkEnd, kKeyDown, 0, kModifierMask)->Action.Param =
        IniReadInteger(show, u"Times", u"opt_slidescount", 0);
  }
  if (!IniReadBool(show, u"Main", u"opt_lockf1", false)) m->AddKey(kActHelp, kVkF1, kKeyDown, 0, kModifierMask);
  return m;
}

}  // namespace qel
