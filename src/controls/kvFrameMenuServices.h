// The menu services every form gets on this platform: a menu description is shown as the drawn
// popup menu (items, dividers, disabled items, check and radio marks, sub menus that cascade),
// and the choice is reported through the description once the menus have closed. The unit's
// start step installs the factory of the form services. UI thread only.
#pragma once

#include <cstdint>

#include "app/kvFormServices.h"
#include "controls/kvMenuServices.h"
#include "controls/kvPopupForm.h"

namespace qel {

// One shown popup menu of a description, with the cascade opened from it.
class TMenuPopupSession : public TEventHandler {
  QEL_CLASS(TMenuPopupSession, TEventHandler)

  // Shows the description's items at the screen point over the owner form.
  static Ref<TMenuPopupSession> Open(TMenuDesc* desc, TFormServices* owner, TPoint point,
                                     TMenuPopupSession* parent);
  void Close();

  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  Ref<TMenuDesc> Desc;
  Ref<TFormServices> Services;   // the popup's form
  TPopupMenu* Menu = nullptr;    // on that form
  TMenuPopupSession* Parent = nullptr;  // not counted
  Ref<TMenuPopupSession> Child;
  bool Shown = false;

 protected:
  void Dispose() override;

 private:
  void MenuClosed(TPopupForm* sender);
  void OpenSubMenu(TFrameListItem* item);
  // The description's item index of a list item; -1 for none.
  int32_t DescIndexOf(TFrameListItem* item) const;
};

class TFrameMenuServices;

// A drawn menu bar item: a caption on the bar that opens its menu below itself when pressed.
class TFrameMainMenuItem : public TMainMenuItem {
  QEL_CLASS(TFrameMainMenuItem, TMainMenuItem)
  void UpdateItem() override;

  TFrameMenuServices* Services = nullptr;  // not counted; cleared when the services go
  TFramePanel* Button = nullptr;           // on the bar

 protected:
  // The caption leaves the bar with the item.
  void Dispose() override;
};

// The strip at the top of a form's root control that shows the bar items.
class TFrameMenuBar : public TFramePanel {
  QEL_CLASS(TFrameMenuBar, TFramePanel)
  TFrameMenuBar(Ref<TDrawFrame> frame, TFrameMenuServices* services);

  void LayoutItems();
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFrameMenuServices* Services;  // not counted
};

class TFrameMenuServices : public TMenuServices {
  QEL_CLASS(TFrameMenuServices, TMenuServices)
  explicit TFrameMenuServices(TFormServices* form) : Form(form) {}

  void ShowPopup(int32_t x, int32_t y, TMenuDesc* menu) override;
  bool IsPopupOpen() override;
  // A caption on the drawn menu bar, which appears with the first item; the caller keeps it.
  Ref<TMainMenuItem> CreateMainMenuItem(int32_t reserved, UStringView caption) override;
  void UpdateMenuBar() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  // Opens the item's menu below its caption.
  void OpenBarItem(TFrameMainMenuItem* item);

  TFormServices* Form;  // not counted: the form's services own these services
  // Kept from one popup to the next: a popup is never released while it closes.
  Ref<TMenuPopupSession> Session;
  TFrameMenuBar* MenuBar = nullptr;  // on the form's root control
  std::vector<TFrameMainMenuItem*> BarItems;  // not counted

 protected:
  void Dispose() override;
};

// The text a menu item shows: its caption without accelerator marks, with its check or radio
// mark in front and an arrow after it when it opens a sub menu.
UString MenuItemText(const TMenuItemDesc& item);
// The shortcut an item shows at its right edge, in the key map's words ("Ctrl+O"); empty for none,
// for dividers and for items that open a sub menu.
UString MenuShortcutText(const TMenuItemDesc& item);

void FrameMenuServicesInit();
void FrameMenuServicesDone();

}  // namespace qel
