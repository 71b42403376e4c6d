// The menu services every form gets on this platform: a menu description is shown as the drawn
// popup menu (items, dividers, disabled items, check and radio marks, sub menus that cascade),
// and the choice is reported through the description once the menus have closed. The unit's
// start step installs the factory of the form services. UI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "app/kvFormServices.h"
#include "app/kvMenuServices.h"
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
  // Told once the popup has closed, before a choice is reported.
  TEventMethod<void(TMenuPopupSession* session)> OnClosed;

 protected:
  void Dispose() override;

 private:
  void MenuClosed(TPopupForm* sender);
  void OpenSubMenu(TFrameListItem* item);
  // The description's item index of a list item; -1 for none.
  int32_t DescIndexOf(TFrameListItem* item) const;
};

class TFrameMenuServices;
class TFrameMenuBar;

// The system's colours for a lit menu bar item: its text and its fill.
constexpr TColor32 kMenuHotTextColor = 0xFFFFFFFF;
constexpr TColor32 kMenuHotBackColor = 0xFF3399FF;

// How a drawn menu bar looks on a form of the dark scheme: the bar takes the sheet's colours, as
// the system's light bar would stand out on a dark form.
struct TMenuTheme {
  explicit TMenuTheme(const TControlStyles& styles);

  TFontParams Font{};            // the styles' font
  TColor32 BackColor = 0;        // the bar: the font's background
  TColor32 HotTextColor = kMenuHotTextColor;
  TColor32 HotBackColor = kMenuHotBackColor;
  TColor32 DisabledTextColor = 0;  // halfway between the scheme's extremes
};

// A caption's place on the drawn menu bar: lit while the pointer is over it or its menu is open.
class TFrameMenuBarButton : public TFramePanel {
  QEL_CLASS(TFrameMenuBarButton, TFramePanel)
  TFrameMenuBarButton(Ref<TDrawFrame> frame, TFrameMenuBar* bar);

  void MouseEvent(TMouseData& mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void SetHot(bool on);
  void SetSelected(bool on);
  bool IsLit() const { return Hot || Selected; }

  TFrameMenuBar* Bar;  // not counted: the bar holds the button
  bool Hot = false;
  bool Selected = false;
};

// A drawn menu bar item: a caption on the bar that opens its menu below itself when pressed.
class TFrameMainMenuItem : public TMainMenuItem {
  QEL_CLASS(TFrameMainMenuItem, TMainMenuItem)
  void UpdateItem() override;

  TFrameMenuServices* Services = nullptr;  // not counted; cleared when the services go
  TFrameMenuBarButton* Button = nullptr;   // on the bar

 protected:
  // The caption leaves the bar with the item.
  void Dispose() override;
};

// The strip at the top of a form's root control that shows the bar items.
class TFrameMenuBar : public TFramePanel {
  QEL_CLASS(TFrameMenuBar, TFramePanel)
  TFrameMenuBar(Ref<TDrawFrame> frame, TFrameMenuServices* services);

  void LayoutItems();
  // The button's fill and text colours for its state, in the theme's colours when there is one.
  void ApplyColors(TFrameMenuBarButton* button);
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFrameMenuServices* Services;  // not counted
};

class TFrameMenuServices : public TMenuServices {
  QEL_CLASS(TFrameMenuServices, TMenuServices)
  // A form of the dark scheme gets a themed bar.
  TFrameMenuServices(TFormServices* form, const TControlStyles* styles);

  void ShowPopup(int32_t x, int32_t y, TMenuDesc* menu) override;
  bool IsPopupOpen() override;
  // A caption on the drawn menu bar, which appears with the first item; the caller keeps it.
  Ref<TMainMenuItem> CreateMainMenuItem(int32_t reserved, UStringView caption) override;
  // Lays the bar out again; a change of its height is told through OnMenuBarHeightChanged.
  void UpdateMenuBar() override;
  int32_t GetMenuBarHeight() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  // Opens the item's menu below its caption.
  void OpenBarItem(TFrameMainMenuItem* item);
  void BarMenuClosed(TMenuPopupSession* session);

  TFormServices* Form;  // not counted: the form's services own these services
  // Kept from one popup to the next: a popup is never released while it closes.
  Ref<TMenuPopupSession> Session;
  TFrameMenuBar* MenuBar = nullptr;  // on the form's root control
  std::vector<TFrameMainMenuItem*> BarItems;  // not counted
  std::optional<TMenuTheme> Theme;
  // The bar button whose menu is open; not counted.
  TFrameMenuBarButton* OpenButton = nullptr;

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
