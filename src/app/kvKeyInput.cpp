/*
 * Turns window messages into handler calls for mouse, wheel and keyboard, and converts key codes
 * and shortcuts to text and back. Each Translate function returns false for a message that is not
 * its own, so a caller can try them in turn. The wheel remainder and the roll message id are
 * shared by all windows, while the key state belongs to the caller. The name table is built on
 * first use and lasts until KeyInputDone; the roll message is recognized only after KeyInputInit
 * has registered it.
 */
#include "app/kvKeyInput.h"

#include <array>
#include <memory>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/zuExceptions.h"
#include "platform/win/win.h"

namespace qel {

static constexpr const char* kUnitName = "kvKeyInput";

namespace {

enum : uint32_t {
  WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102, WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105,
  WM_SYSCHAR = 0x0106, WM_MOUSEMOVE = 0x0200, WM_MBUTTONDBLCLK = 0x0209, WM_MOUSEWHEEL = 0x020A,
};
enum : uint64_t { MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8, MK_MBUTTON = 0x10 };

// Wheel travel that does not yet make a whole notch; between messages it stays within -119..119.
int32_t g_wheelAccumulator = 0;
uint32_t g_rollMessage = 0;

// Both arrays are indexed by virtual-key code; an empty string means no name or no alias.
struct KeyNames {
  std::array<UString, 256> Name;
  std::array<UString, 256> Alias;
};
std::unique_ptr<KeyNames> g_keyNames;

// Without an underscore the first character stays and the rest is folded to lower case; with
// one, each word is treated so and the underscore dropped (PAGE_UP shows as PageUp).
UString DisplayName(std::string_view source) {
  UString out;
  size_t start = 0;
  while (start <= source.size()) {
    size_t end = source.find('_', start);
    if (end == std::string_view::npos) end = source.size();
    UString word = AsciiToU(source.substr(start, end - start));
    // Positions count from 1 here, so folding starts at the second character: "PAGE" gives "P"
    // plus "age". An empty word, as between two underscores, adds nothing.
    if (!word.empty()) out += word.substr(0, 1) + CaseFoldRange(word, 2, int64_t(word.size()) - 1);
    start = end + 1;
  }
  return out;
}

void AddName(KeyNames& t, uint32_t vk, std::string_view name, const char* alias = nullptr) {
  QEL_ASSERT(vk >= 1 && vk <= 255 && !name.empty(), "");
  // A code added twice keeps the later entry: 21 ends as "Hangul" and 25 as "Kanji".
  t.Name[vk] = DisplayName(name);
  t.Alias[vk] = alias ? AsciiToU(alias) : UString();
}

const KeyNames& Names() {
  if (g_keyNames) return *g_keyNames;
  auto t = std::make_unique<KeyNames>();
  struct Entry {
    uint32_t Vk;
    const char* Name;
    const char* Alias;
  };
  static constexpr Entry kEntries[] = {
      {3, "BREAK", nullptr}, {8, "BACK_SPACE", "BkSpc"}, {9, "TAB", nullptr}, {12, "CLEAR", nullptr},
      {13, "ENTER", nullptr}, {16, "SHIFT", nullptr}, {17, "CONTROL", "Ctrl"}, {18, "MENU", "Alt"},
      {19, "PAUSE", nullptr}, {20, "CAPS_LOCK", "Caps"}, {21, "KANA", nullptr}, {21, "HANGUL", nullptr},
      {23, "JUNJA", nullptr}, {24, "FINAL", nullptr}, {25, "HANJA", nullptr}, {25, "KANJI", nullptr},
      {28, "CONVERT", nullptr}, {29, "NONCONVERT", nullptr}, {30, "ACCEPT", nullptr}, {31, "MODECHANGE", nullptr},
      {27, "ESCAPE", "Esc"}, {32, "SPACE", nullptr}, {33, "PAGE_UP", "PgUp"}, {34, "PAGE_DOWN", "PgDn"},
      {35, "END", nullptr}, {36, "HOME", nullptr}, {37, "LEFT", nullptr}, {38, "UP", nullptr},
      {39, "RIGHT", nullptr}, {40, "DOWN", nullptr}, {41, "SELECT", nullptr}, {42, "PRINT", nullptr},
      {43, "EXECUTE", nullptr}, {44, "SNAPSHOT", "PrnScr"}, {45, "INSERT", "Ins"}, {46, "DELETE", "Del"},
      {47, "HELP", nullptr}, {106, "MULTIPLY", "Mul"}, {107, "ADD", nullptr}, {108, "SEPARATOR", nullptr},
      {109, "SUBTRACT", "Sub"}, {110, "DECIMAL", nullptr}, {111, "DIVIDE", "Div"}, {144, "NUM_LOCK", "Num"},
      {145, "SCROLL_LOCK", "Scroll"}, {91, "L_WIN", nullptr}, {92, "R_WIN", nullptr}, {93, "APPS", "Mnu"},
      {186, "SEMICOLON", nullptr}, {187, "PLUS", nullptr}, {188, "COMMA", nullptr}, {189, "MINUS", nullptr},
      {190, "PERIOD", nullptr}, {191, "QUESTION_MARK", "Question"}, {192, "TILDE", nullptr},
      {219, "LEFT_BRACKET", nullptr}, {220, "BACK_SLASH", nullptr}, {221, "RIGHT_BRACKET", nullptr},
      {222, "QUOTES", nullptr},
  };
  for (const Entry& e : kEntries) AddName(*t, e.Vk, e.Name, e.Alias);
  for (int i = 0; i < 10; ++i) {
    std::string name = "NUMPAD" + std::to_string(i), alias = "Num" + std::to_string(i);
    AddName(*t, uint32_t(96 + i), name, alias.c_str());
    AddName(*t, uint32_t('0' + i), std::string(1, char('0' + i)));
  }
  for (int i = 0; i < 26; ++i) AddName(*t, uint32_t('A' + i), std::string(1, char('A' + i)));
  for (int i = 0; i < 24; ++i) AddName(*t, uint32_t(112 + i), "F" + std::to_string(i + 1));
  // Stored only when complete: an exception while filling leaves no half-built table behind, and
  // the next call starts anew.
  g_keyNames = std::move(t);
  return *g_keyNames;
}

// The cast to a signed 16-bit value keeps coordinates left of or above the origin negative: 0xFFFB
// gives -5.
int16_t Low16(int64_t v) { return int16_t(uint16_t(uint64_t(v) & 0xFFFF)); }
int16_t High16(int64_t v) { return int16_t(uint16_t((uint64_t(v) >> 16) & 0xFFFF)); }

}  // namespace

uint8_t GetShiftState(uint64_t flags) {
  // Shift and Ctrl are masked out here, so they come only from the message's own flags.
  uint8_t s = plat::KeyboardModifiers() & (kShiftCmd | kShiftAlt);
  if (flags & MK_SHIFT) s |= kShiftShift;
  if (flags & MK_CONTROL) s |= kShiftCtrl;
  if (flags & MK_LBUTTON) s |= kShiftLeft;
  if (flags & MK_RBUTTON) s |= kShiftRight;
  if (flags & MK_MBUTTON) s |= kShiftMiddle;
  return s;
}

uint8_t KeyboardShiftState(int64_t lParam) {
  uint8_t s = plat::KeyboardModifiers() & (kShiftCmd | kShiftShift | kShiftCtrl);
  if (uint64_t(lParam) & (uint64_t(1) << 29)) s |= kShiftAlt;
  return s;
}

bool TranslateMouseMessage(const TMessageRec& msg, TMouseMethod handler) {
  if (msg.Msg < WM_MOUSEMOVE || msg.Msg > WM_MBUTTONDBLCLK) return false;
  const int32_t x = Low16(msg.LParam), y = High16(msg.LParam);
  const uint8_t shift = GetShiftState(msg.WParam);
  if (msg.Msg == WM_MOUSEMOVE) {
    handler(shift, x, y, 0, 0);
    return true;
  }
  static constexpr int32_t kButtons[3] = {1, 4, 5};
  // From 0x0201 on, the messages run down, up, double click for left, then right, then middle. For
  // 0x0206 the offset is 5: 5 / 3 = 1 selects button 4 and 5 % 3 + 1 gives kind 3, so the handler
  // gets kind 1, then kind 3.
  const uint32_t offset = msg.Msg - WM_MOUSEMOVE - 1;
  const int32_t button = kButtons[offset / 3];
  const uint8_t kind = uint8_t(offset % 3 + 1);
  if (kind == 3) handler(shift, x, y, button, 1);
  handler(shift, x, y, button, kind);
  return true;
}

int32_t& WheelAccumulator() { return g_wheelAccumulator; }

bool TranslateWheelMessage(TWindowHandle window, const TMessageRec& msg, TWheelMethod handler) {
  // The test for 0 keeps message number 0 from matching while no roll message is registered.
  if (msg.Msg != WM_MOUSEWHEEL && (g_rollMessage == 0 || msg.Msg != g_rollMessage)) return false;
  int32_t x = Low16(msg.LParam), y = High16(msg.LParam);
  int32_t ox, oy;
  if (window && plat::GetClientOrigin(window, ox, oy)) {
    x -= ox;
    y -= oy;
  }
  const int32_t delta = High16(int64_t(msg.WParam));
  if (delta == 0) return true;
  g_wheelAccumulator += delta;
  // Division truncates toward zero and the remainder keeps the sign, so travel in both directions
  // adds up alike: three deltas of 40 give steps 0, 0 and 1, and a single -200 from rest gives -1
  // and leaves -80.
  const int32_t steps = g_wheelAccumulator / kWheelDelta;
  g_wheelAccumulator %= kWheelDelta;
  // A touchpad sends a notch in parts: every part is passed on with its fraction, so that whoever
  // scrolls smoothly can, while whole-step users wait for the notches the parts complete.
  handler(GetShiftState(msg.WParam & 0xFFFF), x, y, steps, float(delta) / float(kWheelDelta));
  return true;
}

bool TranslateKeyMessage(const TMessageRec& msg, TKeyMethod handler, TKeyState& state) {
  auto dispatch = [&](uint16_t key, uint8_t kind) {
    // The handler gets a reference to this lambda's own copy of the key; setting it to 0 marks the
    // event as swallowed without changing the message.
    handler(KeyboardShiftState(msg.LParam), key, kind);
    state.LastKind = kind;
    state.Swallowed = key == 0;
  };
  switch (msg.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      dispatch(uint16_t(msg.WParam), 1);
      return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      dispatch(uint16_t(msg.WParam), 0);
      return true;
    case WM_CHAR:
    case WM_SYSCHAR:
      // The key-down before it was taken: its character goes with it.
      if (state.LastKind == 1 && state.Swallowed) return true;
      // The dropped case above leaves the state alone, so further characters of the same key-down
      // are dropped too, until another key event is dispatched.
      dispatch(uint16_t(msg.WParam & 0xFFFF), 2);
      return true;
    default:
      return false;
  }
}

UString KeyName(uint32_t vk, bool preferAlias) {
  if (vk >= 1 && vk <= 255) {
    const KeyNames& t = Names();
    if (preferAlias && !t.Alias[vk].empty()) return t.Alias[vk];
    if (!t.Name[vk].empty()) return t.Name[vk];
  }
  return u"#" + IntToHexStr(vk, 2);
}

uint16_t TextToKey(UStringView text) {
  if (text.empty()) return 0;
  if (text[0] == u'#') {
    uint32_t value = 0;
    for (char16_t c : text.substr(1)) {
      uint32_t d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (c >= u'A' && c <= u'Z') d = c - u'A' + 10;
      else if (c >= u'a' && c <= u'z') d = c - u'a' + 10;
      else return 0;
      value = value * 16 + d;
    }
    return uint16_t(value);
  }
  // Display names are tried for all codes before any alias, and the lowest matching code wins. A
  // bare digit is a key name, not a code: "5" gives 53.
  const KeyNames& t = Names();
  for (uint32_t vk = 1; vk < 256; ++vk)
    if (!t.Name[vk].empty() && SameTextFolded(t.Name[vk], text)) return uint16_t(vk);
  for (uint32_t vk = 1; vk < 256; ++vk)
    if (!t.Alias[vk].empty() && SameTextFolded(t.Alias[vk], text)) return uint16_t(vk);
  return 0;
}

// Modifiers come out in a fixed order: Modifiers 12 with key 33 gives "Alt+Ctrl+PgUp". The
// modifier mask takes no part in the text.
UString ShortcutToText(const TKeyShortcut& shortcut) {
  if (shortcut.Key == 0) return {};
  UString out;
  if (shortcut.Modifiers & kShiftCmd) out += u"Cmd+";
  if (shortcut.Modifiers & kShiftShift) out += u"Shift+";
  if (shortcut.Modifiers & kShiftAlt) out += u"Alt+";
  if (shortcut.Modifiers & kShiftCtrl) out += u"Ctrl+";
  return out + KeyName(shortcut.Key, true);
}

bool TextToShortcut(UStringView text, TKeyShortcut& shortcut) {
  // The mask 15 covers the four keyboard modifiers. On failure Key stays 0, but modifiers already
  // read remain: "Ctrl+Foo" returns false with Modifiers 8.
  shortcut = TKeyShortcut{0, 0, 15};
  if (text.empty()) return false;
  size_t start = 0;
  // A "+" as the last character is the key itself (Ctrl++ is Ctrl with the plus key).
  for (size_t plus = text.find(u'+'); plus != UStringView::npos && plus + 1 < text.size();
       plus = text.find(u'+', start)) {
    UStringView part = text.substr(start, plus - start);
    if (part == u"Ctrl") shortcut.Modifiers |= kShiftCtrl;
    else if (part == u"Alt") shortcut.Modifiers |= kShiftAlt;
    else if (part == u"Shift") shortcut.Modifiers |= kShiftShift;
    else if (part == u"Cmd") shortcut.Modifiers |= kShiftCmd;
    else return false;
    // "Ctrl+Alt+Del" has its plus signs at 4 and 8, so the key text starts at 9; "Del" then gives
    // key 46, with modifiers 8 | 4 = 12.
    start = plus + 1;
  }
  shortcut.Key = TextToKey(text.substr(start));
  return shortcut.Key != 0;
}

void KeyInputInit() {
  if (THookManager* hooks = GetHookManager()) g_rollMessage = hooks->RegisterNamedMessage(u"MSWHEEL_ROLLMSG");
}

void KeyInputDone() { g_keyNames.reset(); }

}  // namespace qel
