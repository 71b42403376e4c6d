// Popup windows drawn with frame controls: a borderless form opened next to a control of another
// form that closes on Esc, when the owner form moves or is resized, on a press anywhere in the
// owner, and reports its closing; and the popup menu, a popup holding a scrollable list of items
// and dividers whose click (or Enter) closes it and records the choice. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/kvEventUtils.h"
#include "app/kvFormServices.h"
#include "controls/kvFrameListBox.h"

namespace qel {

// The scheme of popups made with scheme 0; popup menus are light in every form.
extern uint8_t PopupColorScheme;

class TPopupForm : public TFormComponent {
  QEL_CLASS(TPopupForm, TFormComponent)
  TPopupForm(TFrameControl* owner, bool fillOwner) : TFormComponent(owner, fillOwner) {}

  // A popup of class T on a new hidden form of its own in the scheme (0 PopupColorScheme, 2 dark,
  // anything else light), set up and focused. services receives the form's services: closing
  // only hides the form, and releasing them destroys it.
  template <class T, class... A>
  static T* Create(Ref<TFormServices>& services, uint8_t scheme, A&&... args) {
    services = AllocPopupServices(scheme);
    T* popup = NewFormComponent<T>(services->Control, true, true, true, std::forward<A>(args)...);
    SetFocus(popup);
    return popup;
  }

  virtual void DoClose();

  // False when there is no owner, or the popup is already shown.
  bool ShowPopupAt(TFormServices* ownerServices, TPoint point);
  // Below (or above) the control, left-aligned (or right-aligned), kept inside the monitor on
  // the edges it could cross.
  bool PopupAtControl(TFrameControl* control, bool above, bool alignRight);
  void Close();
  bool IsShown() const { return OwnerServices != nullptr; }

  void KeyDown(TKeyboardData& key) override;
  void Resized() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFormServices* OwnerServices = nullptr;
  TEventMethod<void(TPopupForm* sender)> OnClose;

 protected:
  void Dispose() override;

 private:
  static Ref<TFormServices> AllocPopupServices(uint8_t scheme);
  bool ServicesClosing(TFormServices* sender);
  void LeaveOwner();
};

class TPopupMenu : public TPopupForm {
  QEL_CLASS(TPopupMenu, TPopupForm)
  TPopupMenu(TFrameControl* owner, bool fillOwner, TFormServices* ownerForm);

  void Setup() override;
  void DoClose() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;

  TFrameList* GetList() const { return ListBox ? ListBox->List : nullptr; }
  TFrameListItem* AddItem(UStringView text);
  void AddDivider();
  // The focused item's place among the items (the chosen one once closed); -1 for none or a
  // divider.
  int32_t GetChosenIndex() const;
  // Sizes the list and the popup: at least minWidth wide with the window frame, at most
  // MaxHeight tall (with a vertical bar then), and a one-pixel margin around the list.
  void SizeMenu(int32_t minWidth);

  TFormServices* OwnerForm;  // stored only
  TFrameListBox* ListBox = nullptr;
  TFrameListItem* ChosenItem = nullptr;  // followed to its disposal
  int32_t MaxHeight = 0;
  bool Cancelled = false;
};

}  // namespace qel
