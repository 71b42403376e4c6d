// Keyboard, mouse and wheel messages into the form layer's events: shift states, key-down, key-up
// and character events, mouse buttons with double clicks, wheel steps accumulated per notch; the
// key-name table and the text form of shortcuts ("Ctrl+PgUp"). UI thread only.
#pragma once

#include <cstdint>

#include "foundation/kvEventUtils.h"
#include "app/winHooks.h"

namespace qel {

// Shift-state bits.
enum : uint8_t {
  kShiftCmd = 1, kShiftShift = 2, kShiftAlt = 4, kShiftCtrl = 8,
  kShiftLeft = 16, kShiftRight = 32, kShiftMiddle = 64,
};
inline uint8_t KeyModifiers(uint8_t shift) { return shift & 15; }

// One wheel notch.
constexpr int32_t kWheelDelta = 120;

// From the MK_ flags of a mouse message; Alt and the Win key from the keyboard state.
uint8_t GetShiftState(uint64_t mouseKeyFlags);
// For key messages: Alt from the context bit (29) of lParam, the rest from the keyboard state.
uint8_t KeyboardShiftState(int64_t lParam);

using TMouseMethod = TEventMethod<void(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind)>;
using TWheelMethod = TEventMethod<void(uint8_t shift, int32_t x, int32_t y, int32_t steps, float notches)>;
using TKeyMethod = TEventMethod<void(uint8_t shift, uint16_t& key, uint8_t kind)>;

// True for the mouse messages from move to middle-button double click. A double click calls the
// handler twice: button down, then double click.
bool TranslateMouseMessage(const TMessageRec& msg, TMouseMethod handler);
// True for the wheel messages. The point is converted into the window's client coordinates when
// a window is given. The handler runs for every non-zero delta with the whole notches the
// accumulator completed (often 0) and the message's own delta in notches, fraction kept.
bool TranslateWheelMessage(TWindowHandle window, const TMessageRec& msg, TWheelMethod handler);
// The wheel accumulator shared by all windows, for tests.
int32_t& WheelAccumulator();

// Per window: the kind of the last key event and whether its key came back as 0.
struct TKeyState {
  uint8_t LastKind = 0;
  bool Swallowed = false;
};

// True for the key and character messages. A character that follows a swallowed key-down is
// dropped. The caller takes state.Swallowed as its handled result.
bool TranslateKeyMessage(const TMessageRec& msg, TKeyMethod handler, TKeyState& state);

struct TKeyShortcut {
  uint16_t Key = 0;
  uint8_t Modifiers = 0;
  uint8_t ModifierMask = 0;
};

// The alias when asked for and present, else the display name, else "#" and the code in hex.
UString KeyName(uint32_t vk, bool preferAlias);
// "#hex", a display name or an alias (case ignored); 0 when nothing matches.
uint16_t TextToKey(UStringView text);
UString ShortcutToText(const TKeyShortcut& shortcut);
// Modifier names are case-sensitive ("Ctrl", "Alt", "Shift", "Cmd"), key names are not.
bool TextToShortcut(UStringView text, TKeyShortcut& shortcut);

void KeyInputInit();
void KeyInputDone();

}  // namespace qel
