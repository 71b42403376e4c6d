/*
 * Gives a control a drop-down list of strings, along with stepping by keys and wheel and a search
 * by typed letters. TPopupHelper records the attached controls and routes their events;
 * TComboHelper owns the strings and the popup. DropDown sets Current, fills and shows the popup
 * and subscribes to the list; moves in the list may already write text to the target. Closing
 * leads to PopupClosed, which unsubscribes, clears Current and then writes the chosen text or
 * restores the saved one. FrameComboBoxInit has to run before the keyboard shortcut works.
 */
#include "controls/kvFrameComboBox.h"

#include <algorithm>
#include <cmath>

#include "app/kvKeyInput.h"
#include "app/zuScreen.h"
#include "controls/kvCommFrameControls.h"
#include "controls/kvStdFrameControls.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/kvTime.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

TShortcutKey DropDownShortcut{};

namespace {

// Cut to 32 bits, so it wraps. Intervals are taken by unsigned subtraction, which stays right
// across the wrap: from 0xFFFFFFF0 to 0x10 gives 32.
uint32_t DefaultTick() { return uint32_t(GetTickCount64Ms()); }

// A click on the control that closed the list must not open it again at once.
constexpr uint32_t kReopenGuardMs = 200;
// Letters typed further apart than this start a new search.
constexpr uint32_t kTypeAheadWindowMs = 1000;

constexpr uint16_t kVkPrior = 33, kVkNext = 34, kVkEnd = 35, kVkHome = 36, kVkUp = 38, kVkDown = 40;
const UStringView kDividerText = u"-";

bool IsDivider(UStringView text) { return text == kDividerText; }

// The caption a standard control shows its text in, made on demand.
TFrameCaption* CaptionOf(TFrameControl* control) {
  if (auto* c = As<TFrameCaption>(control)) return c;
  if (auto* b = As<TFrameButton>(control)) return b->GetCaption();
  if (auto* b = As<TFrameCheckBox>(control)) return b->GetCaption();
  if (auto* b = As<TFrameRadioButton>(control)) return b->GetCaption();
  return nullptr;
}

// Controls of other kinds have no pressed look and are left alone.
void PressLook(TFrameControl* control, bool pressed) {
  if (auto* b = As<TFrameButton>(control)) b->SetPushed(pressed);
  else if (auto* s = As<TFrameSpeedButton>(control)) s->SetDown(pressed);
}

}  // namespace

TComboTickFunc ComboTick = DefaultTick;

// Finds the first string from start on that begins with text, ignoring case, or answers -1. In
// Red, Green, Grey the text "gre" gives 1 from start 0 and 2 from start 2. A negative start counts
// as 0.
int32_t FindItemByPrefix(IStringList* strings, UStringView text, int32_t start) {
  if (!strings) return -1;
  const int32_t n = strings->GetCount();
  const int64_t len = int64_t(text.size());
  for (int32_t i = std::max(start, 0); i < n; ++i) {
    const UString s = strings->GetString(i);
    if (int64_t(s.size()) >= len && CompareFoldedRanges(s, text, 1, 1, len) == 0) return i;
  }
  return -1;
}

// ---- popup helper ---------------------------------------------------------------------------------

TComboData* TPopupHelper::FindData(TFrameControl* control) const {
  // Current is null while no list is open, so it can be passed in without a test.
  if (!control) return nullptr;
  for (const Ref<TComboData>& d : Items)
    if (d->Control == control) return d.get();
  return nullptr;
}

void TPopupHelper::Attach(TFrameControl* control, TFrameControl* target, decltype(TComboData::GetText) getText,
                          decltype(TComboData::SetText) setText, decltype(TComboData::Press) press, bool focusTarget) {
  // A control already attached keeps its first set of callbacks.
  if (!control || FindData(control)) return;
  auto data = MakeRef<TComboData>();
  data->Control = control;
  data->Target = target ? target : control;
  data->GetText = std::move(getText);
  data->SetText = std::move(setText);
  data->Press = std::move(press);
  data->FocusTarget = focusTarget;
  TFrameControl::GetEvents(data->Target)->Subscribe(kCtrlEvMouse, this);
  TEventsWithTags* events = TFrameControl::GetEvents(control);
  events->Subscribe(kCtrlEvClick, this);
  events->Subscribe(kCtrlEvKeyDown, this);
  events->Subscribe(kCtrlEvDispose, this);
  // When target and control are the same, the mouse event has already been subscribed above.
  if (data->Target != control) events->Subscribe(kCtrlEvMouse, this);
  Items.push_back(std::move(data));
}

void TPopupHelper::Detach(TFrameControl* control) {
  auto it = std::find_if(Items.begin(), Items.end(), [&](const Ref<TComboData>& d) { return d->Control == control; });
  if (it == Items.end()) return;
  // Holds the record while the subscriptions are removed, as erasing the entry gives up the
  // reference in Items.
  Ref<TComboData> data = std::move(*it);
  Items.erase(it);
  TFrameControl::GetEvents(data->Control)->UnsubscribeHandler(this);
  if (data->Target != data->Control) TFrameControl::GetEvents(data->Target)->UnsubscribeHandler(this);
}

void TPopupHelper::ClosePopup() {
  if (Popup && Popup->IsShown()) Popup->Close();
}

void TPopupHelper::KeyDown(TFrameControl* control, TKeyboardData& key) {
  // Only the low four bits of State take part in the comparison; other state bits may be set.
  if (key.Kind == 1 && key.Code == DropDownShortcut.Code && (key.State & 0x0F) == DropDownShortcut.State) {
    if (TComboData* d = FindData(control)) DropDown(d);
    key.Handled = true;
  }
}

void TPopupHelper::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  auto* control = As<TFrameControl>(sender);
  if (!control) return;
  if (param == kCtrlEvDispose) {
    if (!FindData(control)) return;
    if (control == Current) {
      // Cleared before closing, so that PopupClosed finds no current control and writes no text
      // into one being disposed. Detach then removes the subscriptions.
      Current = nullptr;
      ClosePopup();
    }
    Detach(control);
    return;
  }
  TComboData* open = FindData(Current);
  // An edit in the target while the list is open moves the list's focus to the matching string.
  if (param == kCtrlEvChanged && open && control == open->Target) {
    SyncToText();
    return;
  }
  if (param == kCtrlEvMouse) {
    auto* m = As<TMouseData>(data);
    if (!m || m->Kind != 4 || m->Wheel.Lines == 0) return;
    for (const Ref<TComboData>& d : Items)
      if (d->Control == control || d->Target == control) {
        // Towards the user (down) is the next string.
        Step(d->Control, m->Wheel.Lines < 0 ? 1 : -1);
        return;
      }
    return;
  }
  if (param == kCtrlEvClick) {
    // An empty CanDrop means the list may open.
    if (TComboData* d = FindData(control); d && (!d->CanDrop || d->CanDrop(control))) DropDown(d);
    return;
  }
  if (param == kCtrlEvKeyPress && open && control == open->Target) {
    if (auto* k = As<TKeyboardData>(data)) KeyPressed(*k);
    return;
  }
  if (param == kCtrlEvKeyDown && FindData(control)) {
    if (auto* k = As<TKeyboardData>(data)) KeyDown(control, *k);
  }
}

void TPopupHelper::Dispose() {
  while (!Items.empty()) Detach(Items.back()->Control);
  Current = nullptr;
  if (Popup) {
    // Cleared before closing: TComboHelper has released its strings by now, and PopupClosed could
    // still read them.
    Popup->OnClose = {};
    ClosePopup();
  }
  Popup = nullptr;
  PopupServices.reset();
  inherited::Dispose();
}

// ---- combo helper ---------------------------------------------------------------------------------

TComboHelper::TComboHelper(TFrameControl* owner) : TPopupHelper(owner), Strings(MakeRef<TStringList>()) {
  Strings->SetIgnoreCase(true);
}

void TComboHelper::Dispose() {
  if (Strings) {
    // The strings' objects are lent: the helper holds none of them.
    Strings->Clear();
    Strings.reset();
  }
  inherited::Dispose();
}

UString TComboHelper::GetItemText(int32_t index) {
  return index >= 0 && index < Strings->GetCount() ? Strings->GetString(index) : UString();
}

void TComboHelper::WriteText(TComboData* data, UStringView text, bool committed, bool viaOnChange) {
  if (!data) return;
  // The helper's own writes are no edits to follow.
  TEventsWithTags* events = TFrameControl::GetEvents(data->Target);
  // Otherwise the write would come back as a changed event and SyncToText would move the list's
  // focus. The subscription is restored only if there was one, since it exists just while the list
  // is open.
  const bool listening = events->Unsubscribe(kCtrlEvChanged, this);
  // OnChange replaces SetText, so its handler has to put the text into the target itself.
  if (OnChange && viaOnChange)
    OnChange(this, data->Target, text, committed);
  else if (data->SetText)
    data->SetText(data->Target, text, committed);
  if (listening) events->Subscribe(kCtrlEvChanged, this);
}

// Works without opening the list, from the string that the target's current text begins. From
// index 1 of 5, a delta of 4 is cut to index 4. A text found nowhere counts as index -1, so a step
// of 1 reaches index 0 when FirstIndex is 0.
void TComboHelper::Step(TFrameControl* control, int32_t delta) {
  TComboData* data = FindData(control);
  if (!data || !control->Active) return;
  const int32_t count = Strings->GetCount();
  if (count <= FirstIndex) return;
  const UString current = data->GetText ? data->GetText(data->Target) : UString();
  const int32_t i = FindItemByPrefix(Strings.get(), current, FirstIndex);
  int32_t n = std::min(i + delta, count - 1);
  if (n < FirstIndex) n = FirstIndex;
  // A divider is never a choice: go on past it, or back when it ends the list.
  const int32_t dir = delta < 0 ? -1 : 1;
  for (int32_t k = n; k >= FirstIndex && k < count; k += dir)
    if (!IsDivider(Strings->GetString(k))) {
      n = k;
      break;
    }
  if (IsDivider(Strings->GetString(n))) return;
  const UString text = Strings->GetString(n);
  // With a handler the step is reported as not yet committed; without one it is written as final.
  if (OnChange)
    WriteText(data, text, false);
  else
    WriteText(data, text, true);
}

void TComboHelper::KeyDown(TFrameControl* control, TKeyboardData& key) {
  // The inherited method goes first, so Alt+Down opens the list while plain Down, handled below,
  // steps.
  TPopupHelper::KeyDown(control, key);
  if (key.Handled || key.Kind != 1 || (key.State & 0x0F) != 0 || !FindData(control)) return;
  const int32_t count = Strings->GetCount();
  int32_t delta;
  switch (key.Code) {
    case kVkPrior: delta = -4; break;
    case kVkNext: delta = 4; break;
    // End and Home pass the whole count and rely on Step to cut it. With 10 strings and index 3,
    // End gives 13, cut to 9, and Home gives -7, raised to FirstIndex.
    case kVkEnd: delta = count; break;
    case kVkHome: delta = -count; break;
    case kVkUp: delta = -1; break;
    case kVkDown: delta = 1; break;
    default: return;
  }
  key.Handled = true;
  Step(control, delta);
}

void TComboHelper::EnsurePopup() {
  // The popup is reused until Dispose, so the height reduction below is applied once and not again
  // on each opening.
  if (Popup) return;
  TPopupMenu* popup = TPopupForm::Create<TPopupMenu>(PopupServices, 0, GetControlFormServices(Owner));
  // A combo list is shorter than a menu.
  popup->MaxHeight = popup->MaxHeight * 2 / 3;
  popup->OnClose = TEventMethod<void(TPopupForm*)>::Method<&TComboHelper::PopupClosed>(this);
  Popup = popup;
}

void TComboHelper::FillPopup() {
  TFrameList* list = Popup->GetList();
  list->BeginUpdate();
  list->Clear();
  // Rows have to match Strings one to one, dividers included: FocusItem uses a string's index as a
  // row index, and PopupClosed uses a row's ItemIndex as a string's index.
  for (int32_t i = 0; i < Strings->GetCount(); ++i) {
    const UString s = Strings->GetString(i);
    if (ItemFactory) {
      // The popup itself receives the click of a row made by the factory.
      if (TFrameListItem* item = ItemFactory(list, i, s)) TFrameControl::GetEvents(item)->Subscribe(kCtrlEvClick, Popup);
    } else if (IsDivider(s)) {
      Popup->AddDivider();
    } else {
      Popup->AddItem(s);
    }
  }
  list->EndUpdate();
}

void TComboHelper::FocusItem(int32_t index) {
  TFrameList* list = Popup ? Popup->GetList() : nullptr;
  if (!list) return;
  TFrameListItem* item = list->GetItem(index);
  // A divider cannot be focused; the focus is cleared instead.
  if (item && As<TDivItem>(item)) item = nullptr;
  list->SetFocusedChild(item);
  if (item) Popup->ListBox->ScrollIntoView(item);
}

void TComboHelper::DropDown(TComboData* data) {
  const uint32_t now = ComboTick();
  // HasClosed is needed because LastClosed means nothing before the first close. After a close at
  // tick 1000, a request at 1150 is ignored and one at 1200 goes through.
  if (HasClosed && now - LastClosed < kReopenGuardMs) return;
  // A second request while the list is open closes it.
  if (Current) {
    ClosePopup();
    return;
  }
  EnsurePopup();
  TFrameControl* control = data->Control;
  Current = control;
  // Runs before the filling, so the handler can still change Strings. They reach an already filled
  // list only when RebuildOnDrop is set.
  if (OnDropDown) OnDropDown(control);
  if (RebuildOnDrop || Popup->GetList()->GetCount() == 0) FillPopup();
  Popup->SizeMenu(control->Width);
  if (data->GetText) {
    // Kept for a cancelled close, because moves in the list may overwrite the target's text.
    data->SavedText = data->GetText(data->Target);
    FocusItem(FindItemByPrefix(Strings.get(), data->SavedText, 0));
  }
  TEventsWithTags* target = TFrameControl::GetEvents(data->Target);
  target->Subscribe(kCtrlEvKeyPress, this);
  target->Subscribe(kCtrlEvChanged, this);
  FocusOwner = data->Target->Active ? data->Target : control;
  if (data->FocusTarget) TFrameControl::SetFocus(data->Target);
  if (data->Press) data->Press(control, true);
  // The popup is reused, so a cancel left from the last time would make the next choice count as
  // cancelled.
  Popup->Cancelled = false;
  Popup->ChosenItem = nullptr;

  // Below and left-aligned, unless the monitor's right or bottom edge is in the way.
  const TRect b = TFormServices::GetBoundsRect(PopupServices.get());
  const int32_t w = b.Right - b.Left, h = b.Bottom - b.Top;
  const TPoint topLeft = control->ClientToScreen(0, 0);
  // At least one pixel each way, so that a control without size still gives a rectangle to look up
  // the monitor with.
  const TRect own{topLeft.X, topLeft.Y, topLeft.X + std::max(control->Width, 1), topLeft.Y + std::max(control->Height, 1)};
  bool above = ForceDropUp, alignRight = ForceAlignRight;
  if (const TDisplayMonitor* m = GetScreen()->MonitorFromRect(own)) {
    TRect mr;
    GetBoundsRect(m, mr);
    if (own.Left + w > mr.Right) alignRight = true;
    // Goes above only if there is room there. On a monitor from 0 to 1080, a control from 900 to
    // 920 with a list 200 high would end at 1120, so the list starts at 700. With too little room
    // on both sides it stays below.
    if (own.Bottom + h > mr.Bottom && own.Top - h >= mr.Top) above = true;
  }
  if (!Popup->PopupAtControl(control, above, alignRight)) {
    // Nowhere to show it (the control is on no form): the list stays closed.
    Unlisten();
    Current = nullptr;
    FocusOwner = nullptr;
    if (data->Press) data->Press(control, false);
    return;
  }

  TFrameList* list = Popup->GetList();
  TEventsWithTags* listEvents = TFrameControl::GetEvents(list);
  // Subscribed only now, so that focusing the current string above is not taken for a move by the
  // user.
  listEvents->Subscribe(kCtrlEvChanged, this);
  listEvents->Subscribe(kCtrlEvFocusedChildChanged, this);
  // Letters typed into the open list search it.
  listEvents->Subscribe(kCtrlEvKeyPress, this);
  TFrameControl::SetFocus(list);
  if (TFrameListItem* first = list->GetItem(0)) {
    const int32_t itemH = first->Height, boxH = Popup->ListBox->Height;
    // A page is the box less one row, which keeps a row in view across the jump, but at least two
    // rows. Rows of 20 give 180 in a box of 200 and 40 in a box of 30.
    const int32_t page = boxH - itemH >= itemH ? boxH - itemH : 2 * itemH;
    Popup->ListBox->SetVerticalSteps(itemH, page);
  }
}

// Has to run while Current is still set, because the target is found through it.
void TComboHelper::Unlisten() {
  if (Popup)
    if (TFrameList* list = Popup->GetList()) TFrameControl::GetEvents(list)->UnsubscribeHandler(this);
  if (TComboData* d = CurrentData()) {
    TEventsWithTags* target = TFrameControl::GetEvents(d->Target);
    target->Unsubscribe(kCtrlEvKeyPress, this);
    target->Unsubscribe(kCtrlEvChanged, this);
  }
}

void TComboHelper::PopupClosed(TPopupForm*) {
  // Fetched before Current is cleared; the text is written after that, when the helper no longer
  // listens to the target.
  TComboData* data = CurrentData();
  Unlisten();
  Current = nullptr;
  FocusOwner = nullptr;
  if (data) {
    if (data->Press) data->Press(data->Control, false);
    if (Popup->Cancelled) {
      Text = data->SavedText;
      WriteText(data, Text, true);
    } else if (TFrameListItem* item = Popup->GetList()->GetFocusedItem(); item && !As<TDivItem>(item)) {
      Text = GetItemText(item->ItemIndex);
      WriteText(data, Text, true);
    }
  }
  Closed();
}

void TComboHelper::Closed() {
  // Starts the interval in which DropDown ignores requests.
  LastClosed = ComboTick();
  HasClosed = true;
}

void TComboHelper::KeyPressed(TKeyboardData& key) {
  if (key.Kind == 1 && key.Code == kVkEscape) {
    // Set before closing, as PopupClosed reads it to decide between restoring and choosing.
    Popup->Cancelled = true;
    Popup->ChosenItem = nullptr;
    ClosePopup();
  } else if (key.Kind == 1 && key.Code == DropDownShortcut.Code && (key.State & 0x0F) == DropDownShortcut.State) {
    // The shortcut closes without cancelling, so the focused string is taken.
    ClosePopup();
    key.Handled = true;
    return;
  }
  key.Handled = key.Kind == 1 && key.Code == kVkEscape;
}

void TComboHelper::SyncToText() {
  TComboData* data = CurrentData();
  if (!data || !data->GetText || !Popup) return;
  const UString text = data->GetText(data->Target);
  TFrameListItem* focused = Popup->GetList()->GetFocusedItem();
  // Stays on the focused row when its text already matches, so that with equal strings the focus
  // does not jump back to the first of them.
  if (focused && SameTextFolded(text, GetItemText(focused->ItemIndex))) return;
  FocusItem(FindItemByPrefix(Strings.get(), text, FirstIndex));
}

void TComboHelper::TypeAhead(char16_t c) {
  const uint32_t now = ComboTick();
  // The window runs from the previous letter. "g" at 0 and "r" at 400 search for "gr"; "e" at 1500
  // comes 1100 later and starts afresh.
  if (now - LastTypeTick > kTypeAheadWindowMs) TypeAheadBuffer.clear();
  LastTypeTick = now;
  TypeAheadBuffer += c;
  TFrameListItem* focused = Popup ? Popup->GetList()->GetFocusedItem() : nullptr;
  const UString current = focused ? GetItemText(focused->ItemIndex) : UString();
  // A focused string that still begins with the longer prefix is kept, instead of searching again
  // from FirstIndex.
  if (focused && current.size() >= TypeAheadBuffer.size() &&
      CompareFoldedRanges(current, TypeAheadBuffer, 1, 1, int64_t(TypeAheadBuffer.size())) == 0)
    return;
  const int32_t found = FindItemByPrefix(Strings.get(), TypeAheadBuffer, FirstIndex);
  if (found < 0) return;
  // HandleEvent reads this flag while the focus moves, to tell a search from other changes, so it
  // has to enclose the call.
  TypeAheadActive = true;
  FocusItem(found);
  TypeAheadActive = false;
}

void TComboHelper::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFrameList* list = Popup && Current ? Popup->GetList() : nullptr;
  if (list && sender == list) {
    if (param == kCtrlEvKeyPress) {
      auto* k = As<TKeyboardData>(data);
      // Leaves out the space and the control characters.
      if (k && k->Kind == 2 && k->Code > 32) {
        TypeAhead(char16_t(k->Code));
        k->Handled = true;
      }
      return;
    }
    if (param != kCtrlEvChanged && param != kCtrlEvFocusedChildChanged) return;
    TFrameListItem* item = list->GetFocusedItem();
    if (!item || As<TDivItem>(item)) return;
    // A plain changed event counts only during a search, a focus change always; neither writes
    // text unless CommitOnMove is set.
    if (!(TypeAheadActive || param == kCtrlEvFocusedChildChanged) || !CommitOnMove) return;
    // With IgnoreHover, a row focused by the pointer passing over it does not write its text.
    if (IgnoreHover && list->HoverSelecting && param == kCtrlEvFocusedChildChanged) return;
    TComboData* d = CurrentData();
    const UString text = GetItemText(item->ItemIndex);
    // With a handler the move is reported as uncommitted. Without one SetText is used, and only a
    // search hit counts as committed; the final write comes from PopupClosed.
    if (OnChange)
      WriteText(d, text, false);
    else
      WriteText(d, text, TypeAheadActive, false);
    return;
  }
  TPopupHelper::HandleEvent(sender, param, data);
}

// ---- the drop-down icon -----------------------------------------------------------------------------

TIconAnchorHelper::TIconAnchorHelper(TFrameControl* control, TFrameControl* icon) : Control(control), Icon(icon) {
  TFrameControl::GetEvents(control)->Subscribe(kCtrlEvResized, this);
}

void TIconAnchorHelper::Place() {
  // Unscaled, a 7 by 4 icon in a control of 120 by 24 lands at 105, 10.
  Icon->SetPos(Control->Width - Icon->Width - Control->ScaleX(8), (Control->Height - Icon->Height) / 2);
}

void TIconAnchorHelper::HandleEvent(TRefObject* sender, int32_t param, TRefObject*) {
  if (sender == Control && param == kCtrlEvResized) Place();
}

TFrameImage* CreateDropDownIcon(TFrameControl* control) {
  const int32_t w = std::max(1, control->ScaleX(7)), h = std::max(1, control->ScaleY(4));
  auto bitmap = MakeRef<TDirectBitmap>(w, h, GetPixelFormat(u"A8R8G8B8"));
  bitmap->FillRect(bitmap->BoundsRect(), 0);
  TFontParams font{};
  control->GetFontParams(font);
  // Read once, so a later change of the control's font colour does not recolour the icon.
  const TFColor c = font.Colors.TextColor;
  // Draws a triangle pointing down, one row narrower by two pixels than the last: a size of 7 by 4
  // gives rows of 7, 5, 3 and 1. The second condition stops before a row would be empty.
  for (int32_t r = 0; r < h && r <= w - r - 1; ++r)
    bitmap->FillRect({r, r, w - r, r + 1}, MakeColor32(c.R, c.G, c.B, 255));
  TFrameImage* icon = CreateImageControl(control->AddChildFrame());
  icon->SetImage(ImageFromBitmap(Ref<TBitmap>(std::move(bitmap)), UString(u"DropDownIcon")), kImageSizeToImage);
  auto anchor = MakeRef<TIconAnchorHelper>(control, icon);
  anchor->Place();
  // Detach passes the anchor's reference on to the tag list.
  control->GetTags()->Add(anchor.Detach());
  return icon;
}

TComboHelper* GetComboHelper(TFrameControl* owner, TFrameControl* control, bool withIcon) {
  if (!control) return nullptr;
  // A control has one combo helper; when it exists, owner and withIcon are ignored.
  if (auto* found = TFrameControl::FindTag<TComboHelper>(control)) return found;
  if (!owner) owner = GetRootControl(control);
  auto helper = MakeRef<TComboHelper>(owner);
  if (withIcon) helper->Icon = CreateDropDownIcon(control);
  TFrameCaption* caption = CaptionOf(control);
  // Without a caption the control is its own target, and the two functions below then read an
  // empty text and write nothing.
  TFrameControl* target = caption ? static_cast<TFrameControl*>(caption) : control;
  helper->Attach(
      control, target,
      [](TFrameControl* t) {
        auto* c = As<TFrameCaption>(t);
        return c ? c->Text : UString();
      },
      [](TFrameControl* t, UStringView text, bool) {
        if (auto* c = As<TFrameCaption>(t)) c->SetText(text);
      },
      &PressLook, false);
  // Taken before Detach, which leaves the Ref empty.
  TComboHelper* result = helper.get();
  control->GetTags()->Add(helper.Detach());
  return result;
}

// Until this runs the shortcut is zero and Alt+Down does not open a list.
void FrameComboBoxInit() { DropDownShortcut = {kVkDown, kShiftAlt}; }
void FrameComboBoxDone() { DropDownShortcut = {}; }

}  // namespace qel
