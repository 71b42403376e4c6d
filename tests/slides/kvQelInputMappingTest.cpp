/*
 * Checks which action code the mapping built from a show's options gives for a key, a click or a
 * mouse move. Most tests send a short ini text through Mapping and then query the result, by
 * KeyCode for keys and by FindMouseAction for the mouse, with code 0 standing for no action. The
 * move detector remembers earlier positions, so the order of mouse calls within a test matters.
 * The last test drives that detector directly, on a clock it sets by hand.
 */
#include "slides/kvQelInputMapping.h"

#include <gtest/gtest.h>

#include "foundation/IniTestSupport.h"

using namespace qel;

namespace {

// One expected binding. The same rows serve twice: they must give their code by default and 0 once
// control is not permitted.
struct KeyRow {
  uint32_t Vk;
  int32_t Code;
  uint32_t Shift;  // the modifiers the binding needs
};

// Every binding of the table, with the modifiers it is pressed with.
const KeyRow kControlRows[] = {
    {32, kActPause, 0},      {19, kActPause, 0},      {'P', kActPause, kShiftCtrl}, {179, kActPause, 0},
    {178, kActStop, 0},      {37, kActPrevSlide, 0},  {33, kActPrevSlide, 0},       {166, kActPrevSlide, 0},
    {177, kActPrevSlide, 0}, {38, kActPrevSlide, 0},  {39, kActNextSlide, 0},       {34, kActNextSlide, 0},
    {167, kActNextSlide, 0}, {176, kActNextSlide, 0}, {40, kActNextSlide, 0},       {36, kActGoToSlide, 0},
    {35, kActGoToSlide, 0},
};

// Folds a lookup that finds nothing into code 0, so a test can expect 0 for an unbound key without
// checking for null itself.
int32_t KeyCode(TInputMappingClass& m, uint32_t shift, uint32_t vk, uint8_t kind = kKeyDown) {
  TKeyMap* map = m.FindKeyAction(shift, vk, kind);
  return map ? map->Action.Code : 0;
}

// The reference to the parsed file ends with this function, so the tests query the mapping after
// it has been dropped.
Ref<TInputMappingClass> Mapping(std::string_view text) {
  Ref<TIniFile> show = qeltest::ParseIni(text);
  return BuildInputMapping(show.get());
}

}  // namespace

TEST(InputMapping, EveryKeyOfTheTableIsBoundForAShowWithoutOptions) {
  Ref<TInputMappingClass> m = Mapping("[Main]\n");
  EXPECT_TRUE(m->PermitControl);
  EXPECT_EQ(KeyCode(*m, 0, 27), kActExit);
  EXPECT_EQ(KeyCode(*m, 0, 112), kActHelp);
  for (const KeyRow& r : kControlRows) {
    EXPECT_EQ(KeyCode(*m, r.Shift, r.Vk), r.Code) << r.Vk;
    // The Windows key and held buttons do not matter; the other modifiers do.
    EXPECT_EQ(KeyCode(*m, r.Shift | kShiftWin | kShiftLeftButton | kShiftMiddleButton, r.Vk), r.Code) << r.Vk;
    // For the 'P' row this asks for Ctrl with Alt, for the others Alt alone; one modifier too many
    // must defeat the match.
    EXPECT_EQ(KeyCode(*m, r.Shift | kShiftAlt, r.Vk), 0) << r.Vk;
    // Releases and characters are never bound.
    EXPECT_EQ(KeyCode(*m, r.Shift, r.Vk, kKeyUp), 0) << r.Vk;
    EXPECT_EQ(KeyCode(*m, r.Shift, r.Vk, kKeyChar), 0) << r.Vk;
  }
  // Home and End go to slide 0, which the player reads as the first slide.
  EXPECT_EQ(m->FindKeyAction(0, 36, kKeyDown)->Action.Param, 0);
  EXPECT_EQ(m->FindKeyAction(0, 35, kKeyDown)->Action.Param, 0);
  EXPECT_EQ(KeyCode(*m, 0, 'A'), 0);
  // Codes above 255, up to the largest uint32_t, must simply find nothing.
  EXPECT_EQ(KeyCode(*m, 0, 256), 0);
  EXPECT_EQ(KeyCode(*m, 0, 0xFFFFFFFF), 0);
}

TEST(InputMapping, CtrlPAloneIsPause) {
  Ref<TInputMappingClass> m = Mapping("[Main]\n");
  EXPECT_EQ(KeyCode(*m, kShiftCtrl, 'P'), kActPause);
  EXPECT_EQ(KeyCode(*m, kShiftCtrl | kShiftWin, 'P'), kActPause);
  EXPECT_EQ(KeyCode(*m, kShiftCtrl | kShiftShift, 'P'), 0);
  EXPECT_EQ(KeyCode(*m, kShiftAlt, 'P'), 0);
  EXPECT_EQ(KeyCode(*m, 0, 'P'), 0);
}

TEST(InputMapping, EndGoesToTheSlideCountOfTheTimesSection) {
  Ref<TInputMappingClass> m = Mapping("[main]\n[TIMES]\nopt_slidescount=12\n");
  EXPECT_EQ(m->FindKeyAction(0, 35, kKeyDown)->Action.Param, 12);
}

TEST(InputMapping, WithoutPermitControlOnlyEscAndHelpAreBound) {
  Ref<TInputMappingClass> m = Mapping("[Main]\nopt_synchpermitcontrol=0\n");
  EXPECT_FALSE(m->PermitControl);
  EXPECT_EQ(KeyCode(*m, 0, 27), kActExit);
  EXPECT_EQ(KeyCode(*m, 0, 112), kActHelp);
  // Each key is tried with the modifiers it needs, so a 0 here comes from the option and not from
  // a wrong modifier.
  for (const KeyRow& r : kControlRows) EXPECT_EQ(KeyCode(*m, r.Shift, r.Vk), 0) << r.Vk;

  Ref<TInputMappingClass> locked = Mapping("[Main]\nopt_synchpermitcontrol=0\nopt_lockf1=1\n");
  EXPECT_EQ(KeyCode(*locked, 0, 112), 0);
  EXPECT_EQ(KeyCode(*locked, 0, 27), kActExit);
  // Only "0" and "1" are booleans; anything else reads as the default.
  EXPECT_TRUE(Mapping("[Main]\nopt_synchpermitcontrol=no\n")->PermitControl);
}

TEST(InputMapping, LaterBindingOfAKeyIsFoundFirst) {
  Ref<TInputMappingClass> m = Mapping("[Main]\n");
  // Key 32 already gives Pause from the table, so Stop can only come from the newer binding.
  m->AddKey(kActStop, 32, kKeyDown, 0, 0);
  EXPECT_EQ(KeyCode(*m, 0, 32), kActStop);
  // A binding that does not match lets the older one answer.
  m->AddKey(kActPrint, 32, kKeyDown, kShiftCtrl, kShiftCtrl);
  // Three bindings now share key 32: the newest needs Ctrl and is passed over, and Stop still
  // comes ahead of the table's Pause.
  EXPECT_EQ(KeyCode(*m, 0, 32), kActStop);
  EXPECT_EQ(KeyCode(*m, kShiftCtrl, 32), kActPrint);
}

TEST(InputMapping, MouseTextsAreComparedExactly) {
  struct Case {
    const char16_t* Text;
    int32_t Code;
  } cases[] = {{u"Exit", kActExit},      {u"Next slide", kActNextSlide}, {u"Prev. slide", kActPrevSlide},
               {u"Help", kActHelp},      {u"Pause", kActPause},          {u"Go to first", kActGoToSlide},
               {u"next slide", 0},       {u"Next  slide", 0},            {u"Exit ", 0},
               {u"", 0},                 {u"Prev slide", 0}};
  for (const Case& c : cases) {
    TQelActionInfo a = MouseActionFromText(c.Text);
    EXPECT_EQ(a.Code, c.Code) << UToUtf8(c.Text);
    // For "Go to first" this 0 is the target slide, the same parameter that Home carries.
    EXPECT_EQ(a.Param, 0);
    EXPECT_TRUE(a.Text.empty());
  }
}

TEST(InputMapping, ClicksActOnReleaseAndDoubleClickOnTheLeftButtonOnly) {
  Ref<TInputMappingClass> m =
      Mapping("[Main]\nopt_leftmouse=Next slide\nopt_rightmouse=Prev. slide\nopt_dblclick=Pause\n");
  struct Case {
    int32_t Button;
    uint8_t Kind;
    int32_t Code;
  } cases[] = {
      {kMouseLeft, kMouseDown, 0},        {kMouseLeft, kMouseUp, kActNextSlide},
      {kMouseRight, kMouseDown, 0},       {kMouseRight, kMouseUp, kActPrevSlide},
      {kMouseLeft, kMouseDoubleClick, kActPause}, {kMouseRight, kMouseDoubleClick, 0},
      {kMouseMiddle, kMouseUp, 0},        {kMouseMiddle, kMouseDoubleClick, 0},
      {0, kMouseMove, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(m->FindMouseAction(0, 10, 10, c.Button, c.Kind).Code, c.Code) << c.Button << "/" << int(c.Kind);

  // The lower-case text matches no action, so the left button is left without one.
  Ref<TInputMappingClass> none = Mapping("[Main]\nopt_leftmouse=next slide\n");
  EXPECT_EQ(none->FindMouseAction(0, 0, 0, kMouseLeft, kMouseUp).Code, 0);
  EXPECT_FALSE(none->MoveDetector);
}

TEST(InputMapping, ScreenSaverExitsOnAnyKeyAHeldButtonOrAMove) {
  Ref<TInputMappingClass> m = Mapping("[Main]\nopt_ssaver=1\n");
  ASSERT_TRUE(m->MoveDetector);
  for (uint8_t kind : {kKeyDown, kKeyUp, kKeyChar}) EXPECT_EQ(KeyCode(*m, 0, 'Q', kind), kActExit);
  // In an ordinary show a code above 255 finds nothing; here it still exits, even with Alt held.
  EXPECT_EQ(KeyCode(*m, kShiftAlt, 300), kActExit);
  // The first position is only recorded; a move of more than 5 pixels exits.
  EXPECT_EQ(m->FindMouseAction(0, 100, 100, 0, kMouseMove).Code, 0);
  // The distance is the sum of both axes: 3 + 2 = 5 is still within the limit, and 3 + 3 = 6 on
  // the next line exceeds it. A straight-line distance of about 4.2 would not.
  EXPECT_EQ(m->FindMouseAction(0, 103, 102, 0, kMouseMove).Code, 0);
  EXPECT_EQ(m->FindMouseAction(0, 103, 103, 0, kMouseMove).Code, kActExit);
  EXPECT_EQ(m->FindMouseAction(kShiftLeftButton, 103, 103, kMouseLeft, kMouseDown).Code, kActExit);

  Ref<TInputMappingClass> onMove = Mapping("[Main]\nopt_exitonmove=1\n");
  ASSERT_TRUE(onMove->MoveDetector);
  EXPECT_EQ(KeyCode(*onMove, 0, 'Q'), 0);
  // This call only records 0,0, so the next one is 6 pixels away and passes the limit.
  EXPECT_EQ(onMove->FindMouseAction(kShiftShift, 0, 0, 0, kMouseMove).Code, 0);
  EXPECT_EQ(onMove->FindMouseAction(0, 6, 0, 0, kMouseMove).Code, kActExit);

  // Both options fall back to off for such values, while opt_synchpermitcontrol falls back to on.
  for (const char* value : {"yes", "2", "true"}) {
    Ref<TInputMappingClass> other = Mapping(std::string("[Main]\nopt_ssaver=") + value + "\nopt_exitonmove=" + value + "\n");
    EXPECT_FALSE(other->ScreenSaver) << value;
    EXPECT_FALSE(other->MoveDetector) << value;
  }
}

namespace {
uint32_t g_tick = 0;
uint32_t FakeTick() { return g_tick; }
}  // namespace

TEST(MouseMoveDetector, ExpiresAfterItsIntervalAcrossTheTickWrap) {
  SetMoveDetectorTickSource(FakeTick);
  // This is 256 ticks before the counter wraps, so adding 1000 brings it to 744; the unsigned
  // difference is still 1000.
  g_tick = 0xFFFFFF00u;
  Ref<TMouseMoveDetector> d = MakeRef<TMouseMoveDetector>();
  d->Interval = 1000;
  d->Moved(0, 0);
  EXPECT_TRUE(d->Moved(10, 0));
  g_tick += 1000;  // wraps past 0
  EXPECT_FALSE(d->Expired());
  // Exactly 1000 elapsed ticks do not expire the interval; it takes 1001.
  g_tick += 1;
  EXPECT_TRUE(d->Expired());
  // A pending restart starts the interval again, whatever time has passed.
  d->SetExpired(false);
  EXPECT_FALSE(d->Expired());
  // The clock has not advanced since the restart, so this expiry comes from the call alone.
  d->SetExpired(true);
  EXPECT_TRUE(d->Expired());
  // The tick source is not a member of the detector, so FakeTick would stay installed for later
  // tests in the same process without this.
  SetMoveDetectorTickSource(nullptr);
}
