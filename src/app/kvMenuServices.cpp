/*
 * Keeps the items of a menu bar and shows popup menus from the application's event queue. Popup
 * only posts a request; PopupHandler shows the menu when that event is dispatched, then posts the
 * menu itself so that it outlives its choice handlers. PendingPopup is the latest request, and it
 * and the service point at each other without owning, so Dispose on either side cuts the link. Bar
 * items keep their list position in Index.
 */
#include "app/kvMenuServices.h"

#include "app/kvApplication.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "kvMenuServices";

// The shell-menu hook's default, so that the hook can be called without a test for null.
Ref<TMenuDesc> NoShellMenu(const UString&, const std::vector<UString>&, int32_t) { return nullptr; }

}  // namespace

TMenuServicesFactory MenuServicesFactoryHook = nullptr;
TCreateShellMenuProc CreateShellMenuHook = NoShellMenu;

// ---- bar items ----------------------------------------------------------------------------------

void TMainMenuItem::SetCaption(UStringView caption) {
  if (Caption == caption) return;
  Caption = caption;
  UpdateItem();
}

void TMainMenuItem::Dispose() {
  if (TMenuServices* owner = Owner) {
    // Index must name this item's own slot, or the wrong entry would be erased below.
    if (Index < 0 || Index >= int32_t(owner->MainItems.size()) || owner->MainItems[size_t(Index)] != this)
      AssertFailed(u"Invalid TMainMenuItem.Index", kUnitName, __LINE__);
    // The list's reference is the one being disposed: it leaves the list without a release.
    owner->MainItems[size_t(Index)] = nullptr;
    Owner = nullptr;
    owner->RemoveMainMenuItem(Index);
  }
  Menu.reset();
  inherited::Dispose();
}

// ---- popup requests -----------------------------------------------------------------------------

void TPopupData::Dispose() {
  if (TMenuServices* s = Services) {
    Services = nullptr;
    // A newer request may have taken the place; then the popup state stays as it is.
    if (s->PendingPopup == this) {
      s->PendingPopup = nullptr;
      s->PopupStateChanged();
    }
  }
  Menu.reset();
  inherited::Dispose();
}

// ---- services -----------------------------------------------------------------------------------

void TMenuServices::Dispose() {
  ClearMainMenuItems();
  if (PopupEventId != 0)
    if (TApplication* app = GetApplication())
      app->Unregister(PopupEventId, TEventProc::Method<&TMenuServices::PopupHandler>(this));
  if (PendingPopup) {
    PendingPopup->Services = nullptr;
    PendingPopup = nullptr;
  }
  inherited::Dispose();
}

Ref<TMainMenuItem> TMenuServices::CreateMainMenuItem(int32_t, UStringView) { return nullptr; }

void TMenuServices::PopupStateChanged() {
  if (OnChange) OnChange(this);
}

void TMenuServices::Popup(int32_t x, int32_t y, Ref<TMenuDesc> menu) {
  if (!menu || menu->Count == 0) return;
  TApplication* app = GetApplication();
  if (!app) return;
  if (PopupEventId == 0) PopupEventId = app->RegisterNew(TEventProc::Method<&TMenuServices::PopupHandler>(this));
  auto data = MakeRef<TPopupData>();
  data->Services = this;
  data->X = x;
  data->Y = y;
  data->Menu = std::move(menu);
  PendingPopup = data.get();
  // The queue owns the request from here on.
  app->Post(PopupEventId, data.Detach());
  PopupStateChanged();
}

void TMenuServices::PopupHandler(TRefObject*, uint32_t id, TRefObject* data) {
  if (id != PopupEventId) return;
  auto* request = As<TPopupData>(data);
  // The second event carries a menu, not a request, so the cast gives nil and the handler ends
  // here.
  if (!request || request->Services != this || !request->Menu) return;
  Ref<TMenuDesc> menu = request->Menu;
  ShowPopup(request->X, request->Y, menu.get());
  // The queue releases the menu once this second event is dispatched: after the popup and all
  // its choice handlers are done.
  if (TApplication* app = GetApplication()) app->Post(PopupEventId, menu.Detach());
}

void TMenuServices::RemoveMainMenuItem(int32_t index) {
  if (index >= 0 && index < int32_t(MainItems.size())) {
    MainItems.erase(MainItems.begin() + index);
    // Later items move down one place: after removing 1 of four, the old 2 and 3 become 1 and 2.
    for (int32_t i = index; i < int32_t(MainItems.size()); ++i)
      if (MainItems[size_t(i)]) MainItems[size_t(i)]->Index = i;
  }
  UpdateMenuBar();
}

void TMenuServices::ClearMainMenuItems() {
  std::vector<TMainMenuItem*> items;
  // The list is emptied first and Owner is cleared before each release, so an item's Dispose skips
  // the index check and the bar update. An item still referenced elsewhere lives on without an
  // owner.
  items.swap(MainItems);
  for (TMainMenuItem* item : items) {
    if (!item) continue;
    item->Owner = nullptr;
    TRefObject::Release(item);
  }
}

}  // namespace qel
