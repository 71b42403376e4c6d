/*
 * Shows a form component in a popup window over an owner form, and builds a list menu on top of
 * that. ShowPopupAt hooks the window's close query and the owner root's move and resize events;
 * OwnerServices stays set until the popup closes. Closing runs through ServicesClosing, which
 * calls DoClose and then lets go of the owner. In a menu, a click records ChosenItem before
 * closing, and DoClose turns it into the result that OnClose can read.
 */
#include "controls/kvPopupForm.h"

#include <algorithm>

#include "app/kvDrawFormServices.h"
#include "app/zuScreen.h"

namespace qel {

uint8_t PopupColorScheme = 0;

// ---- popup form -------------------------------------------------------------------------------

Ref<TFormServices> TPopupForm::AllocPopupServices(uint8_t scheme) {
  // The two globals hold the popup's settings only while AllocFormServices runs; both the normal
  // and the throwing path put them back, so forms made later keep their own.
  const uint8_t savedScheme = ColorSchemeIndex, savedAccelerated = DrawFormAccelerated;
  // Scheme 0 takes the PopupColorScheme default, 2 selects index 1 and any other value index 0.
  ColorSchemeIndex = scheme == 0 ? PopupColorScheme : scheme == 2 ? 1 : 0;
  DrawFormAccelerated = 0;
  Ref<TFormServices> services;
  try {
    services = AllocFormServices(5, false);
  } catch (...) {
    ColorSchemeIndex = savedScheme;
    DrawFormAccelerated = savedAccelerated;
    throw;
  }
  ColorSchemeIndex = savedScheme;
  DrawFormAccelerated = savedAccelerated;
  // Closing hides the popup; whoever made it releases it.
  services->IsMainForm = false;
  return services;
}

void TPopupForm::Dispose() {
  // Both links to this object go before the base class is disposed, or the owner's events and the
  // close query could still call it. The query is cleared only while it is still this popup's.
  LeaveOwner();
  if (FormServices && FormServices->OnCloseQuery.Data == this) FormServices->OnCloseQuery = {};
  inherited::Dispose();
}

void TPopupForm::LeaveOwner() {
  // Makes a second call harmless, as when Dispose follows a normal close.
  if (!OwnerServices) return;
  if (TFrameControl* root = OwnerServices->Control) GetEvents(root)->UnsubscribeHandler(this);
  OwnerServices = nullptr;
}

bool TPopupForm::ShowPopupAt(TFormServices* ownerServices, TPoint point) {
  // A popup that still has an owner or is visible is refused, so subscriptions never double up.
  if (!ownerServices || OwnerServices || !FormServices || FormServices->IsVisible()) return false;
  FormServices->MoveTo(point.X, point.Y);
  // Set at each showing, because ServicesClosing removes it.
  FormServices->OnCloseQuery = TCloseQueryMethod::Method<&TPopupForm::ServicesClosing>(this);
  FormServices->ShowPopup(ownerServices);
  OwnerServices = ownerServices;
  if (TFrameControl* root = ownerServices->Control) {
    GetEvents(root)->Subscribe(kCtrlEvMoved, this);
    GetEvents(root)->Subscribe(kCtrlEvResized, this);
  }
  return true;
}

bool TPopupForm::PopupAtControl(TFrameControl* control, bool above, bool alignRight) {
  TFormServices* ownerServices = GetControlFormServices(control);
  if (!ownerServices || !FormServices) return false;
  TPoint p = control->ClientToScreen(alignRight ? control->Width : 0, above ? 0 : control->Height);
  const TRect bounds = TFormServices::GetBoundsRect(FormServices);
  const int32_t w = bounds.Right - bounds.Left, h = bounds.Bottom - bounds.Top;
  if (alignRight) p.X -= w;
  // The popup's bottom edge meets the control's top: a control at Y 300 and a popup 200 high give
  // 100.
  if (above) p.Y -= h;
  // A popup lying wholly off the monitors belongs to the monitor of its control (of the primary
  // one when even that is off), so that it is still brought back inside.
  TScreen* screen = GetScreen();
  const TDisplayMonitor* m = screen->MonitorFromRect({p.X, p.Y, p.X + w, p.Y + h});
  if (!m) {
    const TPoint c = control->ClientToScreen(0, 0);
    // A control of zero width or height still counts as one pixel, so the rectangle is not empty.
    m = screen->MonitorFromRect({c.X, c.Y, c.X + std::max(control->Width, 1), c.Y + std::max(control->Height, 1)});
  }
  if (!m) m = screen->GetMonitor(0);
  if (m) {
    p.X = alignRight ? std::min(p.X, m->Bounds.Right - w) : std::max(p.X, m->Bounds.Left);
    p.Y = above ? std::max(p.Y, m->Bounds.Top) : std::min(p.Y, m->Bounds.Bottom - h);
  }
  return ShowPopupAt(ownerServices, p);
}

void TPopupForm::Close() {
  if (FormServices) FormServices->CloseWithResult(1);
}

bool TPopupForm::ServicesClosing(TFormServices* sender) {
  // Removed first, so that a Close from inside OnClose does not come back here.
  if (sender) sender->OnCloseQuery = {};
  // OnClose may release the popup; this reference keeps it alive until LeaveOwner is done.
  Ref<TPopupForm> hold = Ref<TPopupForm>::Share(this);
  try {
    DoClose();
  } catch (...) {
    LeaveOwner();
    throw;
  }
  LeaveOwner();
  return true;
}

void TPopupForm::DoClose() {
  if (OnClose) OnClose(this);
}

void TPopupForm::KeyDown(TKeyboardData& key) {
  if (key.Kind == 1 && key.Code == kVkEscape) {
    key.Handled = true;
    Close();
    return;
  }
  TFormComponent::KeyDown(key);
}

void TPopupForm::Resized() {
  // The window follows the component's size, so SizeMenu only has to size the component.
  if (FormServices) FormServices->SetClientSize(Width, Height);
  TFormComponent::Resized();
}

void TPopupForm::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  // The popup was placed in screen coordinates and would no longer sit at its control once the
  // owner moves.
  if ((param == kCtrlEvResized || param == kCtrlEvMoved) && OwnerServices && sender == OwnerServices->Control) {
    Close();
    return;
  }
  TFormComponent::HandleEvent(sender, param, data);
}

// ---- popup menu -------------------------------------------------------------------------------

TPopupMenu::TPopupMenu(TFrameControl* owner, bool fillOwner, TFormServices* ownerForm)
    : TPopupForm(owner, fillOwner), OwnerForm(ownerForm) {
  TRect work{0, 0, 0, 0};
  GetScreen()->GetWorkArea(work);
  // The 2 pixels are the one-pixel edge above and below the list box: a work area 1040 high allows
  // a list of 1038, and SizeMenu adds the 2 again.
  MaxHeight = work.Bottom - work.Top - 2;
}

void TPopupMenu::Setup() {
  ListBox = NewControl<TFrameListBox>(AddChildFrame());
  SetName(ListBox, u"MenuListBox");
  ListBox->ListBoxFlags |= kListBoxWheelLines;
  ListBox->SetPos(1, 1);
  ListBox->SetScrollBars(kScrollBarVert);
  ListBox->SetAutoScrollBars(true);
  ListBox->Viewport->SetColor(0);
  ListBox->ListFillsContent = true;
  TFrameList* list = ListBox->List;
  SetName(list, u"MenuList");
  SetFocus(list);
  list->HotTrack = true;
  list->WrapKeys = false;
  list->SetColor(0);
  SetFocus(list);
}

TFrameListItem* TPopupMenu::AddItem(UStringView text) {
  TFrameListItem* item = GetList()->AddItem(text);
  // Dividers get no such subscription, so clicking one does not close the menu through this
  // handler.
  if (item) GetEvents(item)->Subscribe(kCtrlEvClick, this);
  return item;
}

void TPopupMenu::AddDivider() {
  TFrameList* list = GetList();
  list->AddDivider(list->GetCount(), -1);
}

int32_t TPopupMenu::GetChosenIndex() const {
  TFrameList* list = GetList();
  // Once closed, the chosen item: hiding the window makes hot tracking drop the focus.
  TFrameListItem* f = !list ? nullptr : IsShown() ? list->GetFocusedItem() : ChosenItem;
  if (!f || As<TDivItem>(f)) return -1;
  return f->ItemIndex;
}

void TPopupMenu::HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) {
  TPopupForm::HandleEvent(sender, param, data);
  // The item may be disposed while it is remembered; dropping the pointer makes GetChosenIndex
  // answer -1 after closing.
  if (param == kCtrlEvDispose && sender && sender == ChosenItem) {
    ChosenItem = nullptr;
  } else if (param == kCtrlEvClick && As<TFrameListItem>(sender)) {
    // The former item's subscription goes first, otherwise its disposal would still be reported
    // here.
    if (ChosenItem) GetEvents(ChosenItem)->Unsubscribe(kCtrlEvDispose, this);
    ChosenItem = GetList()->GetFocusedItem();
    if (ChosenItem) GetEvents(ChosenItem)->Subscribe(kCtrlEvDispose, this);
    Close();
  }
}

void TPopupMenu::DoClose() {
  // Focus and Cancelled are settled before the base class runs OnClose, so the callback sees the
  // final result.
  if (TFrameList* list = GetList()) list->SetFocusedChild(ChosenItem);
  Cancelled = ChosenItem == nullptr;
  TPopupForm::DoClose();
}

void TPopupMenu::SizeMenu(int32_t minWidth) {
  const TRect bounds = TFormServices::GetBoundsRect(FormServices);
  const int32_t border = (bounds.Right - bounds.Left) - Width;
  TFrameList* list = GetList();
  // minWidth is that of the whole window: 200 with a border of 6 asks for a list of 192, to which
  // the 2 edge pixels and the border are added again.
  const int32_t w = std::max(ListBox->GetWidth(), minWidth - border - 2);
  list->SetWidth(w);
  int32_t lw = list->Width, lh = list->Height;
  if (lh > MaxHeight) {
    lh = MaxHeight;
    // Sizing at the limit first brings up the vertical bar, so the difference between list box and
    // viewport is its thickness. Adding that keeps the list's full width visible: 192 with a bar
    // of 16 gives 208.
    ListBox->SetSize(lw, lh);
    lw += ListBox->Width - ListBox->Viewport->Width;
  }
  ListBox->SetSize(lw, lh);
  SetSize(lw + 2, lh + 2);
}

}  // namespace qel
