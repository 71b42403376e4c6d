/*
 * Drives input translation from small conversions up to a real window. Key codes go to names and
 * back, shortcut texts to a key plus modifier bits and back, SDL keys to virtual key codes, and
 * hand-built Windows-style messages to handlers that log them. The wheel remainder sits in
 * WheelAccumulator(), outside any single call, while key translation keeps its state in a
 * TKeyState that the caller passes along. The last test opens a window on an Xvfb display, sends
 * xdotool input and compares what the form's subscribers received.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/FormTestController.h"
#include "app/kvKeyInput.h"
#include "common/XvfbServer.h"
#include "foundation/UString.h"

using namespace qel;

TEST(KeyNames, EveryCodeRoundTripsThroughItsName) {
  for (uint32_t vk = 1; vk < 256; ++vk) {
    for (bool alias : {false, true}) {
      UString name = KeyName(vk, alias);
      uint16_t back = TextToKey(name);
      // Codes with two names read back as the code that owns the name shown.
      EXPECT_EQ(back, vk) << vk << " alias " << alias;
    }
  }
  EXPECT_EQ(KeyName(0, false), u"#00");
  EXPECT_EQ(KeyName(255, false), u"#FF");
  EXPECT_EQ(KeyName(33, false), u"PageUp");
  EXPECT_EQ(KeyName(33, true), u"PgUp");
  EXPECT_EQ(KeyName(96, false), u"Numpad0");
  EXPECT_EQ(KeyName(191, false), u"QuestionMark");
  EXPECT_EQ(KeyName(21, false), u"Hangul");
  // Digits after # go on past F, with z worth 35, so #zz is 35 * 16 + 35 = 595, more than a byte
  // holds. A character that is no digit, as in #1-, makes the whole text 0.
  EXPECT_EQ(TextToKey(u"#zz"), uint16_t(35 * 16 + 35));
  EXPECT_EQ(TextToKey(u"#1-"), 0);
  EXPECT_EQ(TextToKey(u"pageup"), 33);
  EXPECT_EQ(TextToKey(u""), 0);
  EXPECT_EQ(TextToKey(u"NoSuchKey"), 0);
}

TEST(KeyNames, ShortcutTextsBothWays) {
  // The rows show the modifier bits: Cmd 1, Shift 2, Alt 4, Ctrl 8, so Ctrl+Alt is 12. Text is
  // written back in rising bit order, which turns Ctrl+Alt+Del into Alt+Ctrl+Del. Key names match
  // in either case but modifier names do not, so ctrl+Del is refused.
  struct Case {
    const char16_t* text;
    bool ok;
    uint16_t key;
    uint8_t mods;
    const char16_t* back;  // ShortcutToText of the result, when ok
  };
  const Case cases[] = {
      {u"Ctrl+PgUp", true, 33, 8, u"Ctrl+PgUp"},
      {u"Ctrl+Alt+Del", true, 46, 12, u"Alt+Ctrl+Del"},
      {u"ctrl+Del", false, 0, 0, nullptr},
      {u"Ctrl+pgup", true, 33, 8, u"Ctrl+PgUp"},
      {u"Shift+Ctrl+A", true, 65, 10, u"Shift+Ctrl+A"},
      {u"Cmd+Shift+F5", true, 116, 3, u"Cmd+Shift+F5"},
      {u"Ctrl++", false, 0, 8, nullptr},
      {u"+A", false, 0, 0, nullptr},
      {u"Ctrl+", false, 0, 8, nullptr},
      {u"", false, 0, 0, nullptr},
      {u"Esc", true, 27, 0, u"Esc"},
      {u"Alt+#FF", true, 255, 4, u"Alt+#FF"},
  };
  for (const Case& c : cases) {
    TKeyShortcut s;
    EXPECT_EQ(TextToShortcut(c.text, s), c.ok) << UToUtf8(c.text);
    EXPECT_EQ(s.ModifierMask, 15);
    if (!c.ok) continue;
    EXPECT_EQ(s.Key, c.key) << UToUtf8(c.text);
    EXPECT_EQ(s.Modifiers, c.mods) << UToUtf8(c.text);
    EXPECT_EQ(ShortcutToText(s), c.back);
  }
  EXPECT_EQ(ShortcutToText(TKeyShortcut{0, 8, 15}), u"");
}

TEST(WheelInput, NotchesAccumulateAndKeepTheirRemainderWhileEveryPartPassesWithItsFraction) {
  // The remainder outlives a single call, so leftovers from earlier wheel input would shift the
  // notch counts below.
  WheelAccumulator() = 0;
  struct Step {
    int32_t notches;
    float fraction;
    bool operator==(const Step&) const = default;
  };
  std::vector<Step> steps;
  auto handler = [&](uint8_t, int32_t, int32_t, int32_t s, float f) { steps.push_back({s, f}); };
  auto wheel = [&](int16_t delta) {
    // The delta sits in the high word of the second field. Going through uint16_t keeps a negative
    // one from filling the upper bits: -200 becomes 0xFF38.
    TMessageRec m{0x020A, uint64_t(uint16_t(delta)) << 16, 0, 0};
    EXPECT_TRUE(TranslateWheelMessage(0, m, TWheelMethod::Callable(&handler)));
  };
  wheel(60);
  wheel(60);
  wheel(-200);
  // 60 + 60 makes one notch of 120 and leaves 0; -200 then makes -1 and leaves -80.
  EXPECT_EQ(steps, (std::vector<Step>{{0, 0.5f}, {1, 0.5f}, {-1, -200.0f / 120.0f}}));
  EXPECT_EQ(WheelAccumulator(), -80);
  steps.clear();
  // -400 joins the -80 left over, and -480 is exactly -4 notches, while the fraction covers this
  // message alone. The zero delta is accepted but calls no handler.
  wheel(-400);
  wheel(0);
  EXPECT_EQ(steps, (std::vector<Step>{{-4, -400.0f / 120.0f}}));
  EXPECT_EQ(WheelAccumulator(), 0);
  TMessageRec other{0x0200, 0, 0, 0};
  EXPECT_FALSE(TranslateWheelMessage(0, other, TWheelMethod::Callable(&handler)));
}

TEST(KeyInput, MouseKindsAndASwallowedKeyDownDropsItsCharacter) {
  std::vector<std::string> seen;
  // Entries read shift/x,y/button/kind. Kind 0 is a move, 1 a press, 2 a release and 3 a double
  // click, which follows a press of its own.
  auto mouse = [&](uint8_t shift, int32_t x, int32_t y, int32_t b, uint8_t kind) {
    seen.push_back(std::to_string(shift) + "/" + std::to_string(x) + "," + std::to_string(y) + "/" +
                   std::to_string(b) + "/" + std::to_string(kind));
  };
  struct Case {
    uint32_t msg;
    uint64_t mk;
    std::vector<std::string> expected;
  };
  // y is the high word and x the low one; -5 is cut to 16 bits, so the translation has to restore
  // its sign.
  const int64_t point = (int64_t(uint16_t(int16_t(-5))) << 16) | 7;
  const Case cases[] = {
      {0x200, 0, {"0/7,-5/0/0"}},          {0x201, 1 | 4, {"18/7,-5/1/1"}},
      {0x205, 8, {"8/7,-5/4/2"}},          {0x203, 1, {"16/7,-5/1/1", "16/7,-5/1/3"}},
      {0x209, 0x10, {"64/7,-5/5/1", "64/7,-5/5/3"}},
  };
  for (const Case& c : cases) {
    seen.clear();
    EXPECT_TRUE(TranslateMouseMessage(TMessageRec{c.msg, c.mk, point, 0}, TMouseMethod::Callable(&mouse)));
    EXPECT_EQ(seen, c.expected) << c.msg;
  }
  EXPECT_FALSE(TranslateMouseMessage(TMessageRec{0x20A, 0, 0, 0}, TMouseMethod::Callable(&mouse)));

  std::vector<std::string> keys;
  bool swallow = false;
  auto key = [&](uint8_t shift, uint16_t& k, uint8_t kind) {
    keys.push_back(std::to_string(shift) + "/" + std::to_string(k) + "/" + std::to_string(kind));
    // Zeroing the key through the reference swallows it. The entry above is already logged, so the
    // list shows 65 even then.
    if (swallow && kind == 1) k = 0;
  };
  TKeyState state;
  auto send = [&](uint32_t msg, uint64_t w, int64_t l = 0) {
    return TranslateKeyMessage(TMessageRec{msg, w, l, 0}, TKeyMethod::Callable(&key), state);
  };
  send(0x100, 65);
  send(0x102, 'a');
  send(0x101, 65);
  swallow = true;
  send(0x104, 65, int64_t(1) << 29);  // Alt+A
  EXPECT_TRUE(state.Swallowed);
  send(0x106, 'a');
  EXPECT_FALSE(send(0x200, 0));
  EXPECT_EQ(keys, (std::vector<std::string>{"0/65/1", "0/97/2", "0/65/0", "4/65/1"}));
}

TEST(KeyInput, SdlKeysToVirtualKeyCodes) {
  struct Case {
    SDL_Scancode scan;
    SDL_Keycode sym;
    uint8_t vk;
  };
  // Digits go by the position of the key, so the 1 key still gives '1' on a layout where it types
  // an ampersand. Function keys count up from F1: 112 + 23 = 135 for F24.
  const Case cases[] = {
      {SDL_SCANCODE_A, SDLK_a, 'A'},          {SDL_SCANCODE_Q, SDLK_a, 'A'},  // the layout decides letters
      {SDL_SCANCODE_1, SDLK_AMPERSAND, '1'},  {SDL_SCANCODE_F1, SDLK_F1, 112},
      {SDL_SCANCODE_F24, SDLK_F24, 135},      {SDL_SCANCODE_KP_0, SDLK_KP_0, 96},
      {SDL_SCANCODE_KP_9, SDLK_KP_9, 105},    {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 33},
      {SDL_SCANCODE_RETURN, SDLK_RETURN, 13}, {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 13},
      {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 27}, {SDL_SCANCODE_SPACE, SDLK_SPACE, 32},
      {SDL_SCANCODE_RCTRL, SDLK_RCTRL, 17},   {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 16},
      {SDL_SCANCODE_RALT, SDLK_RALT, 18},     {SDL_SCANCODE_LGUI, SDLK_LGUI, 91},
      {SDL_SCANCODE_AC_BACK, SDLK_AC_BACK, 166}, {SDL_SCANCODE_AC_FORWARD, SDLK_AC_FORWARD, 167},
      {SDL_SCANCODE_AUDIONEXT, SDLK_AUDIONEXT, 176}, {SDL_SCANCODE_AUDIOPREV, SDLK_AUDIOPREV, 177},
      {SDL_SCANCODE_AUDIOSTOP, SDLK_AUDIOSTOP, 178}, {SDL_SCANCODE_AUDIOPLAY, SDLK_AUDIOPLAY, 179},
      {SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, 186}, {SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 192},
      {SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS, 226}, {SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::VirtualKeyFromSdl(c.scan, c.sym), c.vk) << SDL_GetScancodeName(c.scan);
  // Every key SDL names on a keyboard of its own gets a code.
  for (int s = SDL_SCANCODE_A; s <= SDL_SCANCODE_RGUI; ++s) {
    if ((s >= SDL_SCANCODE_KP_00 && s <= SDL_SCANCODE_KP_HEXADECIMAL) || (s > SDL_SCANCODE_KP_EQUALS && s < SDL_SCANCODE_F13))
      continue;
    if (s >= SDL_SCANCODE_AGAIN && s <= SDL_SCANCODE_FIND) continue;
    if (s >= SDL_SCANCODE_KP_EQUALSAS400 && s <= SDL_SCANCODE_EXSEL && plat::VirtualKeyFromSdl(s, 0) == 0) continue;
    // Keys no keyboard of ours sends (power, the keypad's equals, the locking variants).
    if (s == SDL_SCANCODE_POWER || s == SDL_SCANCODE_KP_EQUALS || (s >= 130 && s <= 132)) continue;
    if (SDL_GetScancodeName(SDL_Scancode(s))[0] == '\0') continue;
    // A symbol of 0 leaves the scancode as the sole source, so letters too need a code without
    // help from the layout.
    EXPECT_NE(plat::VirtualKeyFromSdl(s, 0), 0) << SDL_GetScancodeName(SDL_Scancode(s));
  }
}

namespace {

// Waits for xdotool to finish, and the test pumps no messages meanwhile. The assertion leaves just
// this helper, so the calling test goes on after a failure.
void Xdotool(const std::string& args) {
  std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Sorts events by the type of their data, not by id, so one object can serve several
// subscriptions. Moves, kind 0, are dropped to keep Mice to button events.
class TInputLog : public TEventHandler {
  QEL_CLASS(TInputLog, TEventHandler)
  void HandleEvent(TRefObject*, int32_t, TRefObject* data) override {
    if (auto* k = As<TKeybordData>(data)) Keys.push_back({k->Shift, k->Key, k->Kind});
    if (auto* m = As<TFormMouseData>(data); m && m->Kind != 0) Mice.push_back({m->Shift, m->X, m->Y, m->Button, m->Kind});
    if (auto* w = As<TMouseWheelData>(data)) Wheels.push_back(w->Wheel.Lines);
  }
  struct KeyRecord {
    uint8_t Shift;
    uint16_t Key;
    uint8_t Kind;
    bool operator==(const KeyRecord&) const = default;
  };
  struct MouseRecord {
    uint8_t Shift;
    int32_t X, Y, Button;
    uint8_t Kind;
  };
  std::vector<KeyRecord> Keys;
  std::vector<MouseRecord> Mice;
  std::vector<int32_t> Wheels;
};

}  // namespace

TEST(InputX11, XdotoolKeysClickAndWheelReachTheForm) {
  if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
  ASSERT_TRUE(plat::VideoInit("x11"));
  {
    apptest::AppHolder app;
    auto form = MakeRef<TKvForm>([](TKvForm* f) { f->SetController(MakeRef<apptest::TInputWindowController>(f)); });
    auto* controller = static_cast<apptest::TInputWindowController*>(form->Controller());
    auto log = MakeRef<TInputLog>();
    for (int32_t id : {20, 21, 22}) form->Events()->Subscribe(id, log.get());
    ASSERT_TRUE(controller->Open(100, 100, 200, 150));
    // Let the window map, then drive it through the X server like a user would.
    auto pump = [&](int ms) {
      for (int i = 0; i < ms / 5; ++i) {
        app->ProcessMessages(0, 0);
        SDL_Delay(5);
      }
    };
    pump(300);
    Xdotool("mousemove 150 160");
    pump(100);
    Xdotool("click 1");
    Xdotool("key --delay 20 a shift+b ctrl+Next");
    Xdotool("click 4");
    Xdotool("click 5 click 5");
    pump(500);
    using K = TInputLog::KeyRecord;
    // xdotool lets the modifier go before the key it modified.
    const std::vector<K> expectedKeys = {
        {0, 'A', 1}, {0, 'a', 2}, {0, 'A', 0},  {2, 16, 1}, {2, 'B', 1}, {2, 'B', 2},
        {0, 16, 0},  {0, 'B', 0}, {8, 17, 1},   {8, 34, 1}, {0, 17, 0},  {0, 34, 0},
    };
    // Shift's own press already carries bit 2 and its release no longer does. Ctrl+Next gives 17
    // and 34 but no character entry of kind 2.
    EXPECT_EQ(log->Keys, expectedKeys);
    ASSERT_EQ(log->Mice.size(), 2u);
    EXPECT_EQ(log->Mice[0].Button, 1);
    EXPECT_EQ(log->Mice[0].Kind, 1);
    EXPECT_EQ(log->Mice[0].Shift, kShiftLeft);
    // The pointer went to (150, 160) on the screen and the window was opened at (100, 100), so the
    // form sees (50, 60).
    EXPECT_EQ(log->Mice[0].X, 50);
    EXPECT_EQ(log->Mice[0].Y, 60);
    EXPECT_EQ(log->Mice[1].Kind, 2);
    EXPECT_EQ(log->Mice[1].Shift, 0);
    EXPECT_EQ(log->Wheels, (std::vector<int32_t>{1, -1, -1}));
    controller->Shut();
    form.reset();
  }
  // The block has ended by now, so the app holder is gone before the driver under it changes.
  ASSERT_TRUE(plat::VideoInit("offscreen"));
}
