// A form's menu services: popup requests for menu descriptions, queued to the UI thread and
// shown there by the installed implementation, which reports the choice through the
// description; the items of the form's menu bar; and the hooks through which an implementation
// plugs in. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "app/winHooks.h"
#include "app/kvFrameControlStyles.h"
#include "app/kvMenuDesc.h"

namespace qel {

class TMenuServices;

// One item of a form's menu bar: its caption and its drop-down contents.
class TMainMenuItem : public TRefObject {
  QEL_CLASS(TMainMenuItem, TRefObject)
  // Pushes caption and state to the shown bar item.
  virtual void UpdateItem() {}
  // Rebuilds the drop-down from Menu.
  virtual void UpdateMenu() {}
  void SetCaption(UStringView caption);

  TMenuServices* Owner = nullptr;  // the services whose list holds it
  int32_t Index = -1;
  UString Caption;
  Ref<TMenuDesc> Menu;
  bool Disabled = false;
  bool Hidden = false;
  // Called when the bar item is clicked or its drop-down is about to open.
  TEventMethod<void(TMainMenuItem* item)> OnSelect;

 protected:
  void Dispose() override;
};

// A queued popup request.
class TPopupData : public TRefObject {
  QEL_CLASS(TPopupData, TRefObject)
  TMenuServices* Services = nullptr;  // not counted; cleared when the services go
  int32_t X = 0, Y = 0;
  Ref<TMenuDesc> Menu;

 protected:
  void Dispose() override;
};

class TMenuServices : public TEventHandler {
  QEL_CLASS(TMenuServices, TEventHandler)
  // Queues the menu to be shown at the screen point and returns at once; nothing for a nil or
  // empty menu. The reference is handed over.
  virtual void Popup(int32_t x, int32_t y, Ref<TMenuDesc> menu);
  void Popup(int32_t x, int32_t y, TMenuDesc* menu) { Popup(x, y, Ref<TMenuDesc>::Share(menu)); }
  // True while a popup request waits or a popup is open.
  virtual bool IsPopupOpen() { return PendingPopup != nullptr; }
  // A new bar item of the implementation; nil without a menu bar.
  virtual Ref<TMainMenuItem> CreateMainMenuItem(int32_t reserved, UStringView caption);
  // Shows the menu at the screen point; a choice ends in the description's Choose.
  virtual void ShowPopup(int32_t /*x*/, int32_t /*y*/, TMenuDesc* /*menu*/) {}
  virtual void SetOption(bool value) { Option = value; }
  virtual void UpdateMenuBar() {}
  // The height the menu bar takes at the top of the form; 0 without one.
  virtual int32_t GetMenuBarHeight() { return 0; }

  void RemoveMainMenuItem(int32_t index);
  void ClearMainMenuItems();
  // Tells OnChange that the popup state changed.
  void PopupStateChanged();

  // Counted: the list holds one reference to each item.
  std::vector<TMainMenuItem*> MainItems;
  uint32_t PopupEventId = 0;
  TPopupData* PendingPopup = nullptr;  // not counted: the queue owns the request
  bool Option = false;
  // Told when the menu bar's height changed (it appeared, went, or its items wrapped otherwise);
  // the form lays out its content again.
  TEventMethod<void(TRefObject* sender)> OnMenuBarHeightChanged;
  // Told when the menu state changes (a popup opened or closed).
  TEventMethod<void(TRefObject* sender)> OnChange;

 protected:
  void Dispose() override;

 private:
  void PopupHandler(TRefObject* sender, uint32_t id, TRefObject* data);
};

using TMenuServicesFactory = Ref<TMenuServices> (*)(TWindowHandle window, TControlStyles* styles);
// Nil until the menus are installed; forms then have no menu services.
extern TMenuServicesFactory MenuServicesFactoryHook;
// The shell context menu of the named files of a folder as a description; nil where there is
// none (the default).
using TCreateShellMenuProc = Ref<TMenuDesc> (*)(const UString& folder, const std::vector<UString>& names,
                                                int32_t maxCount);
extern TCreateShellMenuProc CreateShellMenuHook;

}  // namespace qel
