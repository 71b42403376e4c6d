#include "controls/kvFrameOptionsList.h"

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "app/kvForms.h"
#include "common/ScopedHook.h"
#include "controls/kvFrameComboBox.h"
#include "controls/kvFrameOptionsProps.h"

using namespace qel;

namespace {

// On the fixed-metric device a label is 16 pixels high; properties have margins 3, 4, 3, 4.
constexpr int32_t kLabelLine = 4 + 16 + 4;

struct OptionsList : qeltest::ControlFixture {
  OptionsList() {
    owner = NewControl<TFrameControl>(root->AddChildFrame());
    owner->SetSize(300, 200);
    list = CreateOptionsList(owner);
  }
  TOptionsProp* Label(TOptionsLine* line, const char16_t* text) {
    TOptionsProp* p = line->AddProp(&CreateLabelProp);
    p->SetText(text);
    return p;
  }
  TFrameControl* owner;
  TFrameOptionsList* list;
};

}  // namespace

TEST_F(OptionsList, PropertiesTakeTheColumnsOfTheirLineFormat) {
  EXPECT_EQ(list->Width, 300) << "the list fills its owner";
  // Cells start at the format's columns; the last column's cell spans to the right edge.
  list->GetFormat(1)->Columns = {0, 100};
  TOptionsLine* line = list->AddLine(1);
  TOptionsProp* a = Label(line, u"A");
  TOptionsProp* b = Label(line, u"To the right edge");
  TOptionsProp* c = Label(line, u"No column left");
  EXPECT_EQ(a->GetBoundsRect(), (TRect{3, 4, 97, 20}));
  EXPECT_EQ(b->GetBoundsRect(), (TRect{103, 4, 297, 20}));
  EXPECT_EQ(c->Width, 0);
  EXPECT_EQ(line->Height, kLabelLine);
  EXPECT_EQ(line->Width, 300);
  // Format 0: one column at 12 pixels, an indented cell.
  TOptionsLine* plain = list->AddLine(0);
  TOptionsProp* text = Label(plain, u"Text");
  EXPECT_EQ(plain->GetPos().Y, kLabelLine);
  EXPECT_EQ(text->GetBoundsRect(), (TRect{15, 4, 297, 20}));
  // A shorter cell is centred below its top margin.
  list->GetFormat(2)->Columns = {0, 150};
  TOptionsLine* mixed = list->AddLine(2);
  Label(mixed, u"Label");
  TOptionsProp* spacer = mixed->AddProp(&CreateSpacerProp);
  EXPECT_EQ(spacer->Height, 8);
  EXPECT_EQ(spacer->GetPos().Y, 4 + (kLabelLine - 8 - 8) / 2);
  // A column past the client width is cut to it; with the minimum flag a column takes the
  // smallest later position; the list's margins move every cell.
  list->GetFormat(1)->Columns = {0, 400};
  list->LayoutLines(0);
  EXPECT_EQ(b->GetBoundsRect().Left, 303);
  list->GetFormat(1)->Columns = {150, 60, 200};
  list->GetFormat(1)->Minimum = true;
  list->ListMargins = {10, 5, 10, 0};
  list->LayoutLines(0);
  EXPECT_EQ(a->GetBoundsRect(), (TRect{10 + 60 + 3, 4, 10 + 60 + 3, 20}));
  EXPECT_EQ(b->GetBoundsRect(), (TRect{10 + 60 + 3, 4, 10 + 200 - 3, 20}));
  EXPECT_EQ(line->GetPos().Y, 5);
}

TEST_F(OptionsList, ANewLineGivesAnEmptyLastLineASpacer) {
  TOptionsLine* empty = list->AddLine(0);
  EXPECT_EQ(empty->Height, 0);
  TOptionsLine* next = list->AddLine(0);
  ASSERT_EQ(empty->GetPropCount(), 1);
  EXPECT_EQ(empty->Height, 4 + 8 + 4);
  EXPECT_EQ(next->GetPos().Y, 16);
  EXPECT_EQ(list->LastLine(), next);
  // Inserting puts the line in place; later lines move down and take new indices.
  TOptionsLine* first = list->InsertLine(0, 0);
  EXPECT_EQ(list->GetLine(0), first);
  EXPECT_EQ(next->LineIndex, 2);
  EXPECT_THROW(first->InsertProp(5, &CreateLabelProp), EAssertionFailed);
}

namespace {
uint32_t g_optionsNow = 0;
uint32_t OptionsNow() { return g_optionsNow; }
}  // namespace

// A delayed change waits, update pass after update pass, for its time on the list's clock (across
// the clock's wrap), then lays the list out again so the lines below close up or make room.
TEST_F(OptionsList, ALineShownOrHiddenAfterADelayChangesOnlyOnceTheDelayHasPassed) {
  qeltest::ScopedHook<TOptionsTickFunc> tick{OptionsTick, &OptionsNow};
  TOptionsLine* first = list->AddLine(0);
  Label(first, u"First");
  TOptionsLine* second = list->AddLine(0);
  Label(second, u"Second");
  ASSERT_EQ(second->GetPos().Y, kLabelLine);
  struct Case {
    bool visible;
    uint32_t start, delay;
    int32_t secondY;  // once the change is made
  } cases[] = {{false, 0xFFFFFF00u, 300, 0}, {true, 1000, 150, kLabelLine}, {true, 5000, 0, kLabelLine}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.visible ? "show" : "hide") + " after " + std::to_string(c.delay));
    g_optionsNow = c.start;
    first->SetVisibleDelayed(c.visible, c.delay);
    if (c.delay > 0) {
      const int32_t before = second->GetPos().Y;
      for (uint32_t at : {0u, c.delay / 2, c.delay - 1}) {
        g_optionsNow = c.start + at;
        device->ProcessPendingUpdates();
        EXPECT_EQ(first->IsVisible(), !c.visible) << at;
        EXPECT_EQ(second->GetPos().Y, before) << at;
      }
    }
    g_optionsNow = c.start + c.delay;
    device->ProcessPendingUpdates();
    EXPECT_EQ(first->IsVisible(), c.visible);
    EXPECT_EQ(second->GetPos().Y, c.secondY);
    EXPECT_FALSE(first->DelayPending);
  }
  // Hidden for good: no further pass brings it back.
  first->SetVisibleDelayed(false, 10);
  g_optionsNow += 10;
  device->ProcessPendingUpdates();
  g_optionsNow += 1000;
  device->ProcessPendingUpdates();
  EXPECT_FALSE(first->IsVisible());
  EXPECT_EQ(second->GetPos().Y, 0);
}

TEST_F(OptionsList, ValuesRoundTripThroughEveryKindOfProperty) {
  TOptionsLine* line = list->AddLine(0);
  auto* choice = As<TComboProp>(line->AddProp(&CreateChoiceProp));
  ASSERT_TRUE(choice);
  choice->SetText(u"One|Two|Three");
  EXPECT_EQ(choice->Caption->Text, u"One");
  EXPECT_EQ(choice->GetValue(), u"0");
  EXPECT_TRUE(choice->HasValue());
  choice->SetValue(u"2");
  EXPECT_EQ(choice->Caption->Text, u"Three");
  EXPECT_EQ(choice->GetValue(), u"2");
  choice->SetValue(u"x");
  EXPECT_EQ(choice->GetValue(), u"2") << "no index: unchanged";
  choice->SetChoice(u"two");
  EXPECT_EQ(choice->GetValue(), u"1");
  choice->ChoiceNames = {u"first", u"second", u"third"};
  choice->SetValueByName(u"THIRD");
  EXPECT_EQ(choice->GetText(), u"Three");
  EXPECT_EQ(choice->Helper->Strings->GetCount(), 3);
  ASSERT_TRUE(choice->Helper->Icon) << "a drop-down arrow";

  // A given value and choice name on insertion.
  const UString value = u"0", name = u"b";
  auto* preset = As<TComboProp>(line->AddProp(
      [](Ref<TDrawFrame> f) {
        TOptionsProp* p = CreateChoiceProp(std::move(f));
        p->SetText(u"a|b");
        return p;
      },
      &value, &name));
  EXPECT_EQ(preset->GetValue(), u"1") << "the choice name wins over the value";

  auto* edit = As<TOptionsPropProxy>(list->AddLine(0)->AddProp(&CreateEditProp));
  ASSERT_TRUE(edit);
  EXPECT_FALSE(edit->HasValue());
  edit->SetValue(u"typed");
  EXPECT_EQ(edit->GetValue(), u"typed");
  UString stored = u"from callback";
  int writes = 0;
  edit->ValueCallback = [&](TFrameControl*, UString& text, UStringView newText, bool set) {
    if (set) {
      stored = newText;
      ++writes;
    } else {
      text = stored;
    }
  };
  EXPECT_TRUE(edit->HasValue());
  EXPECT_EQ(edit->GetValue(), u"from callback");
  edit->SetValue(u"new");
  EXPECT_EQ(stored, u"new");
  EXPECT_EQ(writes, 1);

  auto* check = list->AddLine(0)->AddProp(&CreateCheckProp);
  check->SetText(u"&Loop");
  EXPECT_EQ(check->Caption->Text, u"Loop") << "accelerator marks are off";
  check->SetValue(u"1");
  EXPECT_EQ(check->GetValue(), u"1");
  check->SetValue(u"0");
  EXPECT_EQ(check->GetValue(), u"0");
}

TEST_F(OptionsList, CheckingARadioUnchecksItsGroupAcrossLines) {
  TOptionsProp* r[4];
  for (int i = 0; i < 4; ++i) {
    list->DefaultGroup = i < 3 ? 1 : 2;
    r[i] = list->AddLine(0)->AddProp(&CreateRadioProp);
  }
  r[0]->SetValue(u"1");
  r[3]->SetValue(u"1");
  r[1]->SetValue(u"1");
  EXPECT_EQ(r[0]->GetValue(), u"0");
  EXPECT_EQ(r[1]->GetValue(), u"1");
  EXPECT_EQ(r[2]->GetValue(), u"0");
  EXPECT_EQ(r[3]->GetValue(), u"1") << "another group";
}

TEST_F(OptionsList, ALongListGetsABarAndTheWheelScrolls32PixelsAStep) {
  for (int i = 0; i < 5; ++i) Label(list->AddLine(0), u"Line");
  EXPECT_FALSE(list->VertScrollBar && list->VertScrollBar->IsVisible());
  EXPECT_EQ(list->Content->Height, 200) << "at least the list's height";
  for (int i = 0; i < 15; ++i) Label(list->AddLine(0), u"Line");
  ASSERT_TRUE(list->VertScrollBar);
  ASSERT_TRUE(list->VertScrollBar->IsVisible());
  const int32_t bar = list->VertScrollBar->Width;
  EXPECT_EQ(list->ClientWidth(), 300 - bar);
  EXPECT_EQ(list->GetLine(0)->Props[0]->GetBoundsRect().Right, 300 - bar - 3) << "cells leave room for the bar";
  const int32_t range = 20 * kLabelLine - 200;
  EXPECT_EQ(list->Content->Height, 20 * kLabelLine);
  auto wheel = [&](int32_t lines) {
    auto m = MakeRef<TMouseData>();
    m->Kind = 4;
    m->Wheel = MakeWheelDelta(lines, 0);
    list->Content->MouseEvent(*m);
  };
  wheel(-1);
  EXPECT_EQ(list->ScrollOffset(), 32);
  EXPECT_FLOAT_EQ(list->VertScrollBar->Position, 32.0f / float(range));
  wheel(-100);
  EXPECT_EQ(list->ScrollOffset(), range);
  wheel(3);
  EXPECT_EQ(list->ScrollOffset(), range - 96);
  // A touchpad's quarter notch, before it completes a whole one, scrolls a quarter step.
  auto part = MakeRef<TMouseData>();
  part->Kind = 4;
  part->Wheel = MakeWheelDelta(0, 0);
  part->Wheel.DeltaY = 0.25f;
  list->Content->MouseEvent(*part);
  EXPECT_EQ(list->ScrollOffset(), range - 96 - 8);
  // Moving the bar moves the content.
  list->VertScrollBar->SetPosition(0.5f, list->VertScrollBar->PageSize, true);
  EXPECT_EQ(list->ScrollOffset(), range / 2);
  // A focused line scrolls into view.
  list->Content->SetFocusedChild(list->GetLine(0));
  EXPECT_EQ(list->ScrollOffset(), 0);
  list->Content->SetFocusedChild(list->GetLine(19));
  EXPECT_EQ(list->ScrollOffset(), range);
  // Without the bar allowed, none shows and the content returns to the top.
  list->NoScrollBar = true;
  list->LayoutLines(0);
  EXPECT_FALSE(list->VertScrollBar->IsVisible());
  EXPECT_EQ(list->ScrollOffset(), 0);
}
