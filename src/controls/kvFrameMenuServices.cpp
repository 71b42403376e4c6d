/*
 * Shows menu descriptions as drawn popups and lays out a drawn menu bar. A session builds one list
 * row per description row, so the row chosen when the popup closes leads back to an index for
 * Choose; sub menus are child sessions, and a choice closes the sessions above before it is told.
 * References run downwards, from the services to the open session and from there to its child. The
 * pointers back, and those between services, bar and bar items, are plain, so the Dispose methods
 * and the bar's dispose event clear them.
 */
#include "controls/kvFrameMenuServices.h"

#include <algorithm>

#include "app/kvDrawFormServices.h"
#include "app/kvKeyInput.h"
#include "app/zuScreen.h"

namespace qel {

namespace {

// An empty sub menu without a shell menu does not count, so its item behaves as a plain one: it
// can show a check mark and a shortcut, and a click chooses it.
bool HasSubMenu(const TMenuItemDesc& item) { return item.SubMenu && (item.SubMenu->Count > 0 || item.SubMenu->ShellMenu); }

Ref<TMenuServices> CreateFrameMenuServices(TWindowHandle window, TControlStyles* styles) {
  TKvForm* form = FindFormByHandle(uint64_t(window));
  auto* drawn = As<TServiceForm>(form);
  if (!drawn || !drawn->Services) return nullptr;
  return MakeRef<TFrameMenuServices>(drawn->Services, styles);
}

constexpr TColor32 WithFullAlpha(TColor32 c) { return c | 0xFF000000u; }

TColor32 ColorOf(TFColor c) { return MakeColor32(c.R, c.G, c.B, 255); }
TFColor RgbOf(TColor32 c) { return MakeFColor(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)); }

// Moves the w x h rectangle at p inside the monitor that holds most of it.
TPoint KeepOnMonitor(TPoint p, int32_t w, int32_t h) {
  const TDisplayMonitor* m = GetScreen()->MonitorFromRect({p.X, p.Y, p.X + w, p.Y + h});
  if (!m) m = GetScreen()->MonitorFromRect({p.X, p.Y, p.X + 1, p.Y + 1});
  if (m) {
    // The minimum comes first, so a popup wider than the monitor keeps its left edge in view. On a
    // monitor from 0 to 1920, a popup of 300 at 1800 moves to 1620; one of 2000 gives -80, which
    // the maximum raises to 0.
    p.X = std::max(std::min(p.X, m->Bounds.Right - w), m->Bounds.Left);
    p.Y = std::max(std::min(p.Y, m->Bounds.Bottom - h), m->Bounds.Top);
  }
  return p;
}

}  // namespace

UString MenuItemText(const TMenuItemDesc& item) {
  UString text;
  // A caption without a mark gets two en spaces in its place, which keeps the texts roughly
  // aligned. An item that opens a sub menu gets the spaces even when it is checked, and an arrow
  // after the text.
  if (!HasSubMenu(item) && (item.Flags & kMenuItemChecked)) text = (item.Flags & kMenuItemRadio) ? u"\u25CF " : u"\u221A ";
  else text = u"\u2002\u2002";
  text += StripAmpersands(item.Caption);
  if (HasSubMenu(item)) text += u"  \u25BA";
  return text;
}

UString MenuShortcutText(const TMenuItemDesc& item) {
  if (item.ShortCut.Key == 0 || HasSubMenu(item) || item.Caption == u"-") return {};
  // The key map writes its shortcuts the same way, so a menu shows what the map reads.
  return ShortcutToText(TKeyShortcut{item.ShortCut.Key, item.ShortCut.Modifiers, 15});
}

namespace {

// The shortcut's caption: the item's second caption, after the one that shows its text.
TFrameCaption* ShortcutCaption(TFrameListItem* item) {
  TFrameCaption* text = item->GetCaption(false);
  for (int32_t i = 0; i < item->ChildCount; ++i)
    if (auto* c = As<TFrameCaption>(item->Child(i)); c && c != text) return c;
  return nullptr;
}

// Keeps the shortcut at the item's right edge, inside its padding.
void PlaceShortcut(TFrameListItem* item) {
  TFrameCaption* shortcut = ShortcutCaption(item);
  if (!shortcut) return;
  TRect pad{};
  item->GetPadding(pad);
  const int32_t w = shortcut->GetWidth();
  shortcut->SetBoundsRect({item->Width - pad.Right - w, pad.Top, item->Width - pad.Right, item->Height - pad.Bottom});
}

}  // namespace

// ---- one popup ----------------------------------------------------------------------------------

Ref<TMenuPopupSession> TMenuPopupSession::Open(TMenuDesc* desc, TFormServices* owner, TPoint point,
                                               TMenuPopupSession* parent) {
  auto session = MakeRef<TMenuPopupSession>();
  session->Desc = Ref<TMenuDesc>::Share(desc);
  session->Parent = parent;
  TPopupMenu* menu = TPopupForm::Create<TPopupMenu>(session->Services, 0, owner);
  session->Menu = menu;
  TFrameList* list = menu->GetList();
  for (int32_t i = 0; i < desc->Count; ++i) {
    const TMenuItemDesc& d = desc->Items[size_t(i)];
    if (d.Caption == u"-") {
      menu->AddDivider();
      continue;
    }
    // Items that open a sub menu stay open when clicked: the session hears them, not the menu.
    TFrameListItem* item = HasSubMenu(d) ? list->AddItem(MenuItemText(d)) : menu->AddItem(MenuItemText(d));
    if (HasSubMenu(d)) TFrameControl::GetEvents(item)->Subscribe(kCtrlEvClick, session.get());
    if (const UString shortcut = MenuShortcutText(d); !shortcut.empty()) {
      NewControl<TFrameCaption>(item->AddChildFrame())->SetText(shortcut);
      TFrameControl::GetEvents(item)->Subscribe(kCtrlEvResized, session.get());
    }
    if (d.Disabled) item->SetEnabled(false);
    if (i == desc->DefaultIndex) {
      // The default item reads bold; colours and size still follow the item's state.
      TFrameCaption* caption = item->GetCaption(false);
      TFontParams font = caption->Font;
      font.Style |= kFontBold;
      caption->SetFont(font, kFontParamName | kFontParamSize | kFontParamColors);
    }
  }
  menu->OnClose = decltype(menu->OnClose)::Method<&TMenuPopupSession::MenuClosed>(session.get());
  // The shortcuts make a column after the longest text, 32 pixels at 96 dpi away from it.
  int32_t shortcutWidth = 0;
  for (int32_t i = 0; i < list->GetCount(); ++i)
    if (TFrameListItem* item = list->GetItem(i); TFrameCaption* shortcut = item ? ShortcutCaption(item) : nullptr)
      shortcutWidth = std::max(shortcutWidth, list->ScaleX(32) + shortcut->GetWidth());
  // SizeMenu's minimum counts the window's border and the menu's frame.
  const TRect shown = TFormServices::GetBoundsRect(session->Services.get());
  // The minimum is a width for the whole window. A list of 120 with a shortcut column of 32 + 50 =
  // 82, in a window 2 wider than its menu, asks for 120 + 82 + 2 + 2 = 206; without shortcuts the
  // minimum is 0.
  menu->SizeMenu(shortcutWidth > 0 ? list->GetWidth() + shortcutWidth + (shown.Right - shown.Left) - menu->Width + 2 : 0);
  for (int32_t i = 0; i < list->GetCount(); ++i) PlaceShortcut(list->GetItem(i));
  const TRect b = TFormServices::GetBoundsRect(session->Services.get());
  point = KeepOnMonitor(point, b.Right - b.Left, b.Bottom - b.Top);
  session->Shown = menu->ShowPopupAt(owner, point);
  return session;
}

void TMenuPopupSession::Dispose() {
  // Someone may still hold the child, as MenuClosed does while it runs, and it must not walk up to
  // a parent that is gone.
  if (Child) Child->Parent = nullptr;
  Child.reset();
  // Hiding the window below could report a close; with the handler gone it cannot call into a
  // session that is being disposed.
  if (Menu) Menu->OnClose = {};
  Menu = nullptr;
  if (Services) Services->SetState(kFormStateVisible, false);
  Services.reset();
  Desc.reset();
  inherited::Dispose();
}

void TMenuPopupSession::Close() {
  // MenuClosed clears Shown before it closes other sessions, so a call for a session that is
  // already closing does nothing. That ends the closing of a cascade, which runs both up and down.
  if (Shown && Menu) Menu->Close();
}

int32_t TMenuPopupSession::DescIndexOf(TFrameListItem* item) const {
  // One list item per description item, dividers included.
  return item && Desc && item->ItemIndex < Desc->Count ? item->ItemIndex : -1;
}

void TMenuPopupSession::OpenSubMenu(TFrameListItem* item) {
  const int32_t i = DescIndexOf(item);
  if (i < 0 || !Services) return;
  // A session has one sub menu open at a time: the old child closes and is released before the
  // next opens at the item's top right corner.
  if (Child) {
    Child->Close();
    Child.reset();
  }
  const TPoint p = item->ClientToScreen(item->Width, 0);
  Child = Open(Desc->Items[size_t(i)].SubMenu.get(), Services.get(), p, this);
}

void TMenuPopupSession::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TEventHandler::HandleEvent(sender, param, data);
  if (param == kCtrlEvClick)
    if (auto* item = As<TFrameListItem>(sender); item && item->IsEnabled()) OpenSubMenu(item);
  if (param == kCtrlEvResized)
    if (auto* item = As<TFrameListItem>(sender)) PlaceShortcut(item);
}

void TMenuPopupSession::MenuClosed(TPopupForm*) {
  // OnClosed and Choose run outside code that may release the session, so it holds itself until
  // the method returns.
  Ref<TMenuPopupSession> hold = Ref<TMenuPopupSession>::Share(this);
  Shown = false;
  if (Child) Child->Close();
  if (OnClosed) OnClosed(this);
  const int32_t chosen = Menu && !Menu->Cancelled ? DescIndexOf(Menu->ChosenItem) : -1;
  // A cancelled popup ends here and leaves its parents open; a choice goes on and closes them.
  if (chosen < 0) return;
  // The whole cascade closes before the choice is told.
  for (TMenuPopupSession* p = Parent; p; p = p->Parent) p->Close();
  Ref<TMenuDesc> desc = Desc;
  desc->Choose(chosen);
}

// ---- the services -------------------------------------------------------------------------------

TMenuTheme::TMenuTheme(const TControlStyles& styles)
    : Font(styles.Font),
      BackColor(ColorOf(styles.Font.Colors.BackColor)),
      DisabledTextColor(WithFullAlpha(styles.Store->BlendColor(0.5f))) {}

TFrameMenuServices::TFrameMenuServices(TFormServices* form, const TControlStyles* styles) : Form(form) {
  if (styles && styles->IsDark()) Theme.emplace(*styles);
}

void TFrameMenuServices::Dispose() {
  // Closing comes first, while OpenButton is still set, so that BarMenuClosed can take the
  // highlight off.
  if (Session) Session->Close();
  Session.reset();
  // The bar items belong to whoever asked for them and may live on. With Services nil, their
  // UpdateItem and Dispose leave this object alone.
  for (TFrameMainMenuItem* item : BarItems) {
    item->Services = nullptr;
    item->Button = nullptr;
  }
  BarItems.clear();
  OpenButton = nullptr;
  // The bar belongs to the root control and goes with it.
  if (TFrameMenuBar* bar = std::exchange(MenuBar, nullptr)) bar->Services = nullptr;
  inherited::Dispose();
}

bool TFrameMenuServices::IsPopupOpen() { return PendingPopup || (Session && Session->Shown); }

void TFrameMenuServices::ShowPopup(int32_t x, int32_t y, TMenuDesc* menu) {
  if (!menu || !Form) return;
  if (Session) {
    Session->Close();
    Session.reset();
  }
  Session = TMenuPopupSession::Open(menu, Form, {x, y}, nullptr);
  PopupStateChanged();
}

// ---- the drawn menu bar -------------------------------------------------------------------------

void TFrameMainMenuItem::Dispose() {
  if (TFrameMenuServices* s = std::exchange(Services, nullptr)) {
    // The item leaves BarItems before its button is released, so the final UpdateMenuBar lays out
    // the remaining items and closes the gap.
    std::erase(s->BarItems, this);
    if (s->OpenButton == Button) s->OpenButton = nullptr;
    if (TFramePanel* b = std::exchange(Button, nullptr)) TRefObject::Release(b);
    s->UpdateMenuBar();
  }
  inherited::Dispose();
}

void TFrameMainMenuItem::UpdateItem() {
  if (!Services) return;
  Services->UpdateMenuBar();
}

TFrameMenuBarButton::TFrameMenuBarButton(Ref<TDrawFrame> frame, TFrameMenuBar* bar)
    : TFramePanel(std::move(frame)), Bar(bar) {
  MouseMode = kPanelMouseClick;
}

void TFrameMenuBarButton::MouseEvent(TMouseData& mouse) {
  if (mouse.Kind == 0) SetHot(true);
  TFramePanel::MouseEvent(mouse);
}

void TFrameMenuBarButton::MouseLeave() {
  SetHot(false);
  TFramePanel::MouseLeave();
}

void TFrameMenuBarButton::EnabledChanged() {
  TFramePanel::EnabledChanged();
  if (Bar) Bar->ApplyColors(this);
}

void TFrameMenuBarButton::SetHot(bool on) {
  if (Hot == on) return;
  Hot = on;
  if (Bar) Bar->ApplyColors(this);
}

void TFrameMenuBarButton::SetSelected(bool on) {
  if (Selected == on) return;
  Selected = on;
  if (Bar) Bar->ApplyColors(this);
}

TFrameMenuBar::TFrameMenuBar(Ref<TDrawFrame> frame, TFrameMenuServices* services)
    : TFramePanel(std::move(frame)), Services(services) {
  // The themed bar paints its whole width, also right of the last item.
  if (services && services->Theme) SetColor(services->Theme->BackColor);
  else if (TControlStyles* styles = GetStyles()) SetColor(styles->Fone);
  if (Parent) GetEvents(Parent)->Subscribe(kCtrlEvResized, this);
}

void TFrameMenuBar::ApplyColors(TFrameMenuBarButton* button) {
  auto* caption = As<TFrameCaption>(button->FirstChild());
  const TMenuTheme* theme = Services && Services->Theme ? &*Services->Theme : nullptr;
  const bool lit = button->IsLit() && button->IsEnabled();
  button->SetColor(lit ? (theme ? theme->HotBackColor : kMenuHotBackColor) : 0);
  if (!caption) return;
  // Without a theme the system's bar shows: the panel's font, greyed when disabled.
  TFontParams font{};
  if (theme) font = theme->Font;
  else button->GetFontParams(font);
  font.Colors.Transparent = true;
  if (!button->IsEnabled()) {
    if (theme) font.Colors.TextColor = RgbOf(theme->DisabledTextColor);
  } else if (lit) {
    font.Colors.TextColor = RgbOf(theme ? theme->HotTextColor : kMenuHotTextColor);
  }
  // The mask names what keeps following the surroundings, as for the default item in Open. Colours
  // are left out of it, so the ones set here hold.
  caption->SetFont(font, kFontParamName | kFontParamSize | kFontParamStyle);
}

void TFrameMenuBar::LayoutItems() {
  if (!Services) return;
  const int32_t pad = ScaleX(8), top = ScaleY(3);
  int32_t h = 0;
  // The first pass sets the texts and finds the greatest height, since the rows share it; the
  // second can then place the buttons. With a window of 150, buttons of 60, 50 and 70 start at 0
  // and 60, and the third, which would end at 110 + 70 = 180, starts a second row and makes the
  // bar 2 * h high.
  for (TFrameMainMenuItem* item : Services->BarItems) {
    TFramePanel* b = item->Button;
    if (!b) continue;
    auto* caption = As<TFrameCaption>(b->FirstChild());
    if (caption) caption->SetText(StripAmpersands(item->Caption));
    b->SetVisible(!item->Hidden);
    b->SetEnabled(!item->Disabled);
    if (!item->Hidden && caption) h = std::max(h, caption->GetHeightFor(caption->GetWidth()) + 2 * top);
  }
  // Items that do not fit beside the ones before wrap to a new row, as a narrow window's bar does.
  const int32_t width = Parent ? Parent->Width : 0;
  int32_t x = 0, y = 0, rows = 0;
  for (TFrameMainMenuItem* item : Services->BarItems) {
    TFramePanel* b = item->Button;
    if (!b || item->Hidden) continue;
    auto* caption = As<TFrameCaption>(b->FirstChild());
    const int32_t w = (caption ? caption->GetWidth() : 0) + 2 * pad;
    // The first visible item stays in the first row even when it is wider than the window. With no
    // visible item rows stays 0 and the bar has no height.
    if (rows == 0) {
      rows = 1;
    } else if (x + w > width) {
      x = 0;
      y += h;
      ++rows;
    }
    b->SetBoundsRect({x, y, x + w, y + h});
    if (caption) caption->SetBoundsRect({pad, top, w - pad, h - top});
    x += w;
  }
  SetBoundsRect({0, 0, Parent ? width : x, rows * h});
}

void TFrameMenuBar::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TFramePanel::HandleEvent(sender, param, data);
  if (!Services) return;
  if (param == kCtrlEvResized && sender == Parent) {
    Services->UpdateMenuBar();
  } else if (param == kCtrlEvClick) {
    for (TFrameMainMenuItem* item : Services->BarItems)
      if (item->Button == sender && item->Button->IsEnabled()) {
        Services->OpenBarItem(item);
        // OnSelect may create or drop bar items, which changes BarItems, so the loop must not go
        // on after the call.
        break;
      }
  }
}

Ref<TMainMenuItem> TFrameMenuServices::CreateMainMenuItem(int32_t, UStringView caption) {
  if (!Form || !Form->Control) return nullptr;
  if (!MenuBar) {
    MenuBar = NewControl<TFrameMenuBar>(Form->Control->AddChildFrame(), this);
    TFrameControl::GetEvents(MenuBar)->Subscribe(kCtrlEvDispose, this);
  }
  auto item = MakeRef<TFrameMainMenuItem>();
  item->Services = this;
  item->Caption = caption;
  item->Button = NewControl<TFrameMenuBarButton>(MenuBar->AddChildFrame(), MenuBar);
  NewControl<TFrameCaption>(item->Button->AddChildFrame());
  MenuBar->ApplyColors(item->Button);
  TFrameControl::GetEvents(item->Button)->Subscribe(kCtrlEvClick, MenuBar);
  // BarItems does not count its entries: the returned reference keeps the item alive, and its
  // Dispose takes it off the list.
  BarItems.push_back(item.get());
  UpdateMenuBar();
  return item;
}

void TFrameMenuServices::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TMenuServices::HandleEvent(sender, param, data);
  if (param == kCtrlEvDispose && sender && sender == MenuBar) {
    // The form went first: its bar and the captions on it are gone.
    MenuBar = nullptr;
    OpenButton = nullptr;
    for (TFrameMainMenuItem* item : BarItems) item->Button = nullptr;
  }
}

void TFrameMenuServices::UpdateMenuBar() {
  if (!MenuBar) return;
  const int32_t before = MenuBar->Height;
  MenuBar->LayoutItems();
  // The handler hears of a changed height, for example when a narrower window wraps the bar to a
  // second row; a change within the same rows stays silent.
  if (MenuBar->Height != before && OnMenuBarHeightChanged) OnMenuBarHeightChanged(this);
}

int32_t TFrameMenuServices::GetMenuBarHeight() { return MenuBar ? MenuBar->Height : 0; }

void TFrameMenuServices::OpenBarItem(TFrameMainMenuItem* item) {
  // OnSelect may drop the item or fill its menu, so the item is held during the call and its Menu
  // and Button are read afterwards.
  Ref<TFrameMainMenuItem> hold = Ref<TFrameMainMenuItem>::Share(item);
  if (item->OnSelect) item->OnSelect(item);
  if (!item->Menu || item->Menu->Count == 0 || !item->Button) return;
  // Closing the old session runs BarMenuClosed, which takes the highlight off the previous button
  // before OpenButton gets the new one.
  if (Session) {
    Session->Close();
    Session.reset();
  }
  const TPoint p = item->Button->ClientToScreen(0, item->Button->Height);
  Session = TMenuPopupSession::Open(item->Menu.get(), Form, p, nullptr);
  if (Session->Shown) {
    OpenButton = item->Button;
    OpenButton->SetSelected(true);
    Session->OnClosed = decltype(Session->OnClosed)::Method<&TFrameMenuServices::BarMenuClosed>(this);
  }
  PopupStateChanged();
}

void TFrameMenuServices::BarMenuClosed(TMenuPopupSession*) {
  // OpenButton is already nil when the button's item or the whole bar went while the menu was
  // open.
  if (TFrameMenuBarButton* b = std::exchange(OpenButton, nullptr)) b->SetSelected(false);
}

void FrameMenuServicesInit() { MenuServicesFactoryHook = CreateFrameMenuServices; }

void FrameMenuServicesDone() {
  if (MenuServicesFactoryHook == CreateFrameMenuServices) MenuServicesFactoryHook = nullptr;
}

}  // namespace qel
