/*
 * Shows a scrolling list of lines whose cells stand in columns taken from a shared line format.
 * Cells tell their height for a given width, a line sizes and centres its cells from that, and the
 * list stacks the lines on the Content panel, which is moved up to scroll. Changes to cells, lines
 * or the list's size run through LayoutLines, then UpdateLines, which decides on the scroll bar,
 * and ScrollTo, which limits the offset. Setup has to create Content before lines can be inserted.
 * Wheel, scroll bar and focus events arrive in HandleEvent and end in ScrollTo as well.
 */
#include "controls/kvFrameOptionsList.h"

#include <algorithm>
#include <cmath>

#include "app/kvForms.h"
#include "controls/kvFrameOptionsProps.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvFrameOptionsList";
// The wheel's whole step, before scaling.
constexpr int32_t kWheelStep = 32;

// Cut to 32 bits, so the value wraps after about 49.7 days; users must compare ticks by unsigned
// subtraction.
uint32_t DefaultTick() { return uint32_t(GetTickCount64Ms()); }

}  // namespace

// Delayed showing and hiding reads the clock through this pointer, so another time source can be
// put in its place.
TOptionsTickFunc OptionsTick = DefaultTick;

// ---- properties -----------------------------------------------------------------------------------

TOptionsProp::TOptionsProp(Ref<TDrawFrame> frame) : TFrameControl(std::move(frame)) {
  PropMargins = {ScaleX(3), ScaleY(4), ScaleX(3), ScaleY(4)};
}

int32_t TOptionsProp::GetHeightFor(int32_t width) {
  // A fixed height of 0 is a real height; only a negative value leaves the choice to the inner
  // control.
  if (FixedHeight >= 0) return FixedHeight;
  return Inner ? Inner->GetHeightFor(width) : TFrameControl::GetHeightFor(width);
}

void TOptionsProp::Resized() {
  TFrameControl::Resized();
  if (!Inner) return;
  if (!Secondary) {
    Inner->SetBoundsRect({0, 0, Width, Height});
    return;
  }
  // The inner control keeps its own width, up to the cell's, and the secondary one gets the rest
  // after a gap of both margins. In a cell of 200 by 24 with an inner width of 120 and margins of
  // 3, the secondary starts at 126 and is 74 wide; at 20 high its top is (24 - 20) / 2 + 1 = 3.
  const int32_t w = std::min(Inner->GetWidth(), Width);
  Inner->SetBoundsRect({0, 0, w, Height});
  const int32_t x = w + PropMargins.Right + PropMargins.Left;
  const int32_t sw = std::max(0, Width - x);
  const int32_t sh = Secondary->GetHeightFor(sw);
  Secondary->SetBoundsRect({x, (Height - sh) / 2 + 1, x + sw, (Height - sh) / 2 + 1 + sh});
}

void TOptionsProp::SetText(UStringView text) {
  if (!Caption) return;
  if (OptionsAccelerators) {
    Caption->SetText(text);
    return;
  }
  UString plain(text);
  std::erase(plain, u'&');
  Caption->SetText(plain);
}

// The value set is the position of the first matching name, as text: with the names "Left" and
// "Right", "Right" sets "1". An unknown name changes nothing.
void TOptionsProp::SetValueByName(UStringView name) {
  for (size_t i = 0; i < ChoiceNames.size(); ++i)
    if (SameTextFolded(ChoiceNames[i], name)) {
      SetValue(IntToText(int32_t(i)));
      return;
    }
}

// ---- lines --------------------------------------------------------------------------------------

TOptionsLine::TOptionsLine(Ref<TDrawFrame> frame, TFrameOptionsList* list) : TFramePanel(std::move(frame)), List(list) {}

TOptionsProp* TOptionsLine::AddProp(TOptionsPropFactory factory, const UString* value, const UString* choice) {
  return InsertProp(GetPropCount(), factory, value, choice);
}

// A cell's position in Props is also its column, so inserting one moves the cells after it a
// column on. An index equal to the count appends. The value and the choice are set before the cell
// joins the line, so the layout at the end already measures it with them.
TOptionsProp* TOptionsLine::InsertProp(int32_t index, TOptionsPropFactory factory, const UString* value,
                                       const UString* choice) {
  if (index < 0 || index > GetPropCount() || !factory) AssertFailed("", kUnitName, __LINE__);
  TOptionsProp* prop;
  {
    // The cells' controls let wheel records pass to the list, which scrolls under the pointer
    // whatever cell is there.
    --TopLevelCreationCount;
    // Puts the count back when the block is left, also when the factory throws.
    struct Raise {
      ~Raise() { ++TopLevelCreationCount; }
    } raise;
    prop = factory(AddChildFrame());
  }
  if (!prop) AssertFailed("", kUnitName, __LINE__);
  if (value) prop->SetValue(*value);
  if (choice) {
    // A combo cell takes the choice's text itself; other cells look it up among their ChoiceNames.
    if (auto* combo = As<TComboProp>(prop))
      combo->SetChoice(*choice);
    else
      prop->SetValueByName(*choice);
  }
  prop->Line = this;
  prop->Group = Group;
  Props.insert(Props.begin() + index, prop);
  // The line's height may change: the lines below it move.
  List->LayoutLines(LineIndex);
  return prop;
}

// Needs two passes, since a cell can be centred only once the tallest one is known. Cell i reaches
// from column i to column i + 1, and a cell in the last column to the client edge. With columns at
// 12 and 150, a client width of 400 and side margins of 3, the cells are 132 and 244 wide. A line
// without cells gets height 0.
void TOptionsLine::LayoutProps() {
  const TOptionsLineFormat* format = List->GetFormat(FormatIndex);
  int32_t height = 0;
  std::vector<int32_t> heights(Props.size());
  for (size_t i = 0; i < Props.size(); ++i) {
    TOptionsProp* p = Props[i];
    const TRect& m = p->PropMargins;
    const int32_t w = std::max(0, List->ColumnX(format, int32_t(i) + 1) - List->ColumnX(format, int32_t(i)) - m.Left - m.Right);
    heights[i] = p->GetHeightFor(w);
    p->SetSize(w, heights[i]);
    height = std::max(height, m.Top + heights[i] + m.Bottom);
  }
  SetSize(List->ClientWidth(), height);
  for (size_t i = 0; i < Props.size(); ++i) {
    TOptionsProp* p = Props[i];
    const TRect& m = p->PropMargins;
    p->SetPos(List->ListMargins.Left + List->ColumnX(format, int32_t(i)) + m.Left,
              m.Top + (height - m.Top - m.Bottom - heights[i]) / 2);
  }
}

// A second call before the delay is over replaces the first one and starts the time again.
void TOptionsLine::SetVisibleDelayed(bool visible, uint32_t delayMs) {
  DelayStart = OptionsTick();
  Delay = delayMs;
  DelayedVisible = visible;
  DelayPending = true;
  ScheduleUpdate();
}

void TOptionsLine::Update() {
  if (DelayPending) {
    // The unsigned difference stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 it is 32.
    // Until the delay is over, each update asks for the next one.
    if (OptionsTick() - DelayStart < Delay) {
      ScheduleUpdate();
    } else {
      DelayPending = false;
      SetVisible(DelayedVisible);
      // Hidden lines take up no height, so the lines below have to move.
      List->LayoutLines(0);
    }
  }
  TFramePanel::Update();
}

// ---- the list -------------------------------------------------------------------------------------

void TFrameOptionsList::Setup() {
  Background = 0;
  Content = CreatePanel(TFrameControl::AddChildFrame(), u"");
  Content->SetColor(0);
  Content->MouseMode = kPanelMouseHit;
  GetEvents(Content)->Subscribe(kCtrlEvMouse, this);
  GetEvents(Content)->Subscribe(kCtrlEvFocusedChildChanged, this);
  GetEvents(this)->Subscribe(kCtrlEvMouse, this);
  GetFormat(0)->Columns = {ScaleX(12)};
  LayoutLines(0);
}

// Once Content exists, children added to the list land on it and scroll with the lines. Content
// itself and the scroll bar are made through the base class's method, which keeps them on the
// list's own frame.
Ref<TDrawFrame> TFrameOptionsList::AddChildFrame() {
  return Content ? Content->AddChildFrame() : TFrameControl::AddChildFrame();
}

TOptionsLineFormat* TFrameOptionsList::GetFormat(int32_t index) {
  if (index < 0) return nullptr;
  // Index 3 in an empty table makes four slots, of which only the last gets a format; the others
  // are made when asked for. Growing the table moves the references and not the formats, so
  // pointers handed out earlier stay good.
  if (size_t(index) >= Formats.size()) Formats.resize(size_t(index) + 1);
  if (!Formats[size_t(index)]) Formats[size_t(index)] = MakeRef<TOptionsLineFormat>();
  return Formats[size_t(index)].get();
}

int32_t TFrameOptionsList::ClientWidth() {
  const int32_t bar = VertScrollBar && VertScrollBar->IsVisible() ? VertScrollBar->Width : 0;
  return std::max(0, Width - ListMargins.Left - ListMargins.Right - bar);
}

// Column 0 of a format without columns starts at 0; any other index outside the columns gives the
// client edge, which closes the last cell. With Minimum set, a column starts no further right than
// those after it: of 0, 200 and 150, column 1 starts at 150.
int32_t TFrameOptionsList::ColumnX(const TOptionsLineFormat* format, int32_t i) {
  const int32_t client = ClientWidth();
  if (!format || i < 0 || size_t(i) >= format->Columns.size()) return i == 0 ? 0 : client;
  int32_t x = format->Columns[size_t(i)];
  if (format->Minimum)
    for (size_t k = size_t(i) + 1; k < format->Columns.size(); ++k) x = std::min(x, format->Columns[k]);
  return std::min(x, client);
}

TOptionsLine* TFrameOptionsList::InsertLine(int32_t index, int32_t format) {
  index = std::clamp(index, 0, GetLineCount());
  // A last line without cells would have no height, so it gets a spacer before the new line is
  // made, wherever that one goes.
  if (TOptionsLine* last = Lines.empty() ? nullptr : Lines.back(); last && last->Props.empty())
    last->AddProp(&CreateSpacerProp);
  auto* line = NewControl<TOptionsLine>(Content->AddChildFrame(), this);
  line->SetColor(Background);
  line->FormatIndex = format;
  line->Group = DefaultGroup;
  Lines.insert(Lines.begin() + index, line);
  LayoutLines(index);
  return line;
}

TOptionsLine* TFrameOptionsList::LastLine() { return Lines.empty() ? AddLine(0) : Lines.back(); }

void TFrameOptionsList::LayoutLines(int32_t from) {
  if (!Content) return;
  from = std::clamp(from, 0, GetLineCount());
  int32_t y = ListMargins.Top;
  for (int32_t i = from - 1; i >= 0; --i)
    if (Lines[size_t(i)]->IsVisible()) {
      y = Lines[size_t(i)]->GetPos().Y + Lines[size_t(i)]->Height;
      break;
    }
  for (int32_t i = from; i < GetLineCount(); ++i) {
    TOptionsLine* line = Lines[size_t(i)];
    // Renumbered here, since an insertion shifts the lines after it and InsertProp starts its
    // layout from this index.
    line->LineIndex = i;
    line->LayoutProps();
    line->SetPos(0, y);
    if (line->IsVisible()) y += line->Height;
  }
  // At least as high as the list, so that the empty space below the last line belongs to Content
  // too.
  Content->SetSize(ClientWidth(), std::max(y + ListMargins.Bottom, Height));
  UpdateLines();
}

TFrameScrollBar* TFrameOptionsList::CreateScrollBar() {
  if (!CreateScrollBarHook) return nullptr;
  TFrameScrollBar* bar = CreateScrollBarHook(TFrameControl::AddChildFrame(), 2, u"");
  if (bar) GetEvents(bar)->Subscribe(kCtrlEvChanged, this);
  return bar;
}

void TFrameOptionsList::UpdateLines() {
  const int32_t contentH = Content->Height;
  const bool need = contentH > Height && !NoScrollBar && Height > 0;
  const bool had = VertScrollBar && VertScrollBar->IsVisible();
  if (need && !VertScrollBar) VertScrollBar = CreateScrollBar();
  if (VertScrollBar) VertScrollBar->SetVisible(need);
  // The nested layout comes back here with the bar already switched, and the recursion ends once
  // need agrees with the bar's state.
  if (need != had && (!need || VertScrollBar)) {
    // The bar takes its width from the lines (or gives it back): lay them out once more.
    LayoutLines(0);
    return;
  }
  if (!need) {
    Content->SetPos(0, 0);
    return;
  }
  VertScrollBar->SetBoundsRect({Width - VertScrollBar->Width, 0, Width, Height});
  // Scrolling to the present offset limits it to the new range and brings the bar up to date.
  ScrollTo(ScrollOffset());
}

void TFrameOptionsList::ScrollTo(int32_t offset) {
  if (!Content) return;
  // With a content height of 1000 and a list height of 400 the range is 600. An offset of 700 is
  // cut to 600; an offset of 150 gives the bar position 0.25 and a thumb of 0.4.
  const int32_t range = std::max(0, Content->Height - Height);
  offset = std::clamp(offset, 0, range);
  if (ScrollOffset() != offset) Content->SetPos(0, -offset);
  if (VertScrollBar && VertScrollBar->IsVisible() && range > 0) {
    VertScrollBar->SetPosition(float(offset) / float(range), float(Height) / float(Content->Height), false);
    VertScrollBar->SetLineStep(float(ScaleY(kWheelStep)) / float(range));
    VertScrollBar->SetPageStep(float(Height) / float(range));
  }
}

// Moves no further than needed: a line above the view comes to its top edge, one below it to its
// bottom edge. With a height of 400 and an offset of 100, a line from 480 to 520 scrolls to 120.
// Null, as when no line has the focus, does nothing.
void TFrameOptionsList::ScrollIntoView(TFrameControl* line) {
  if (!line) return;
  const int32_t top = line->GetPos().Y, bottom = top + line->Height;
  const int32_t offset = ScrollOffset();
  if (top < offset)
    ScrollTo(top);
  else if (bottom > offset + Height)
    ScrollTo(bottom - Height);
}

void TFrameOptionsList::FocusedLineIntoView() {
  if (Content) ScrollIntoView(Content->FocusedChild);
}

void TFrameOptionsList::Wheel(TMouseData& mouse) {
  // Leaves before the claim when everything fits, so the list takes no wheel movement it cannot
  // use.
  if (!Content || Content->Height <= Height) return;
  if (!ClaimWheelDelta(mouse.Wheel, this)) return;
  // The part of a notch a touchpad gives scrolls that part of a step.
  const int32_t dy = int32_t(std::nearbyint(mouse.Wheel.DeltaY * float(ScaleY(kWheelStep))));
  // A positive delta scrolls towards the top: half a notch at scale 1 lowers the offset by 16.
  ScrollTo(ScrollOffset() - dy);
  // The lines have moved under a pointer that stood still.
  UpdateMouse();
}

void TFrameOptionsList::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  if (sender && sender == VertScrollBar && param == kCtrlEvChanged) {
    const int32_t range = std::max(0, Content->Height - Height);
    // Turns the bar's fraction back into an offset: 0.25 of a range of 600 is 150.
    ScrollTo(int32_t(std::nearbyint(float(range) * VertScrollBar->Position)));
    return;
  }
  if (param == kCtrlEvMouse && (sender == Content || sender == this)) {
    auto* m = As<TMouseData>(data);
    if (!m) return;
    if (m->Kind == 4) {
      Wheel(*m);
    } else if (m->Kind == 1 && m->Button == 1 && !m->Captured && Content) {
      // A press on empty space leaves every line unfocused.
      Content->SetFocusedChild(nullptr);
      SetFocus(Content);
    }
    return;
  }
  if (param == kCtrlEvFocusedChildChanged && sender == Content) {
    FocusedLineIntoView();
    return;
  }
  TFormComponent::HandleEvent(sender, param, data);
}

void TFrameOptionsList::ActiveChanged() {
  TFormComponent::ActiveChanged();
  if (Active) FocusedLineIntoView();
}

void TFrameOptionsList::Resized() {
  TFormComponent::Resized();
  // A new width can change the height of each line, so the layout starts from the first.
  LayoutLines(0);
  if (Clip && Frame()) Frame()->SetClip({0, 0, Width, Height}, true);
}

TFrameOptionsList* CreateOptionsList(TFrameControl* owner) {
  return NewFormComponent<TFrameOptionsList>(owner, true, true, true);
}

}  // namespace qel
