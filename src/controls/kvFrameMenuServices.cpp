#include "controls/kvFrameMenuServices.h"

#include <algorithm>

#include "app/kvDrawFormServices.h"
#include "app/zuScreen.h"

namespace qel {

namespace {

bool HasSubMenu(const TMenuItemDesc& item) { return item.SubMenu && (item.SubMenu->Count > 0 || item.SubMenu->ShellMenu); }

Ref<TMenuServices> CreateFrameMenuServices(TWindowHandle window, TControlStyles*) {
  TKvForm* form = FindFormByHandle(uint64_t(window));
  auto* drawn = As<TServiceForm>(form);
  if (!drawn || !drawn->Services) return nullptr;
  return MakeRef<TFrameMenuServices>(drawn->Services);
}

// Moves the w x h rectangle at p inside the monitor that holds most of it.
TPoint KeepOnMonitor(TPoint p, int32_t w, int32_t h) {
  const TDisplayMonitor* m = GetScreen()->MonitorFromRect({p.X, p.Y, p.X + w, p.Y + h});
  if (!m) m = GetScreen()->MonitorFromRect({p.X, p.Y, p.X + 1, p.Y + 1});
  if (m) {
    p.X = std::max(std::min(p.X, m->Bounds.Right - w), m->Bounds.Left);
    p.Y = std::max(std::min(p.Y, m->Bounds.Bottom - h), m->Bounds.Top);
  }
  return p;
}

}  // namespace

UString MenuItemText(const TMenuItemDesc& item) {
  UString text;
  if (!HasSubMenu(item) && (item.Flags & kMenuItemChecked)) text = (item.Flags & kMenuItemRadio) ? u"\u25CF " : u"\u221A ";
  else text = u"\u2002\u2002";
  text += StripAmpersands(item.Caption);
  if (HasSubMenu(item)) text += u"  \u25BA";
  return text;
}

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
    if (d.Disabled) item->SetEnabled(false);
  }
  menu->OnClose = decltype(menu->OnClose)::Method<&TMenuPopupSession::MenuClosed>(session.get());
  menu->SizeMenu(0);
  const TRect b = TFormServices::GetBoundsRect(session->Services.get());
  point = KeepOnMonitor(point, b.Right - b.Left, b.Bottom - b.Top);
  session->Shown = menu->ShowPopupAt(owner, point);
  return session;
}

void TMenuPopupSession::Dispose() {
  if (Child) Child->Parent = nullptr;
  Child.reset();
  if (Menu) Menu->OnClose = {};
  Menu = nullptr;
  if (Services) Services->SetState(kFormStateVisible, false);
  Services.reset();
  Desc.reset();
  inherited::Dispose();
}

void TMenuPopupSession::Close() {
  if (Shown && Menu) Menu->Close();
}

int32_t TMenuPopupSession::DescIndexOf(TFrameListItem* item) const {
  // One list item per description item, dividers included.
  return item && Desc && item->ItemIndex < Desc->Count ? item->ItemIndex : -1;
}

void TMenuPopupSession::OpenSubMenu(TFrameListItem* item) {
  const int32_t i = DescIndexOf(item);
  if (i < 0 || !Services) return;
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
}

void TMenuPopupSession::MenuClosed(TPopupForm*) {
  Ref<TMenuPopupSession> hold = Ref<TMenuPopupSession>::Share(this);
  Shown = false;
  if (Child) Child->Close();
  const int32_t chosen = Menu && !Menu->Cancelled ? DescIndexOf(Menu->ChosenItem) : -1;
  if (chosen < 0) return;
  // The whole cascade closes before the choice is told.
  for (TMenuPopupSession* p = Parent; p; p = p->Parent) p->Close();
  Ref<TMenuDesc> desc = Desc;
  desc->Choose(chosen);
}

// ---- the services -------------------------------------------------------------------------------

void TFrameMenuServices::Dispose() {
  if (Session) Session->Close();
  Session.reset();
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

void FrameMenuServicesInit() { MenuServicesFactoryHook = CreateFrameMenuServices; }

void FrameMenuServicesDone() {
  if (MenuServicesFactoryHook == CreateFrameMenuServices) MenuServicesFactoryHook = nullptr;
}

}  // namespace qel
