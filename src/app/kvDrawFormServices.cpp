/*
 * Backs form services with a drawn window, builds that window with its root control and connects
 * the two. Keys pass through the services, which give them to the newest popup or to the form's
 * own root control; resizes and moves go straight to the root. The services count the form while
 * the form holds a bare pointer back, so whichever is disposed first clears the link. Popups stand
 * in a list at their owner and point back to it, and both ends must be undone together.
 */
#include "app/kvDrawFormServices.h"

#include <algorithm>
#include <cmath>

#include "imaging/kvBitmap.h"
#include "imaging/kvColorUtils.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

uint8_t DrawFormAccelerated = 1;

namespace {

constexpr bool kAcceleratedTable[2] = {false, true};
constexpr uint8_t kMinimizedBit = 1, kMaximizedBit = 2;
constexpr int32_t kShadowSize = 8;
constexpr float kShadowAlpha = 64.0f / 256.0f;

// The shared styles of scheme 0 and 1.
Ref<TControlStyles> g_styles[2];

TAllocFormFunc g_previousAllocFormFunc = nullptr;

void SizeRootToClient(TServiceForm* form) {
  if (!form->RootControl) return;
  TRect client;
  form->GetClientRect(client);
  form->RootControl->SetSize(client.Right - client.Left, client.Bottom - client.Top);
}

// One edge step of the shadow: t runs from 0 at the outer edge to 255 at the shadow's full depth;
// a smooth start and a smooth end.
int32_t ShadowEdgeAlpha(double t) {
  // Two parabolas that meet in the middle: t = 64 gives 32, t = 128 gives 128, t = 192 gives 255 -
  // 31 = 224, and t = 255 gives 255.
  if (t <= 128) return int32_t(std::nearbyint(t * t / 128));
  return 255 - int32_t(std::nearbyint((255 - t) * (255 - t) / 128));
}

}  // namespace

// ---- the root control ---------------------------------------------------------------------------

TRootControl::TRootControl(Ref<TDrawFrame> frame) : TFrameControl(std::move(frame)), SchemeIndex(ColorSchemeIndex) {}

// Looks in the control's own reference, then in the slot of its scheme, then makes the styles. The
// first root control to ask fixes the DPI for the whole slot; without a frame or device it is 96.
TControlStyles* TRootControl::GetStyles() {
  if (Styles) return Styles.get();
  Ref<TControlStyles>& slot = g_styles[SchemeIndex == 1 ? 1 : 0];
  if (!slot) {
    const TFrameDevice* device = Frame() ? Frame()->Device : nullptr;
    slot = MakeRef<TControlStyles>(GetStylesStore(SchemeIndex), device ? device->DpiX : 96.0, device ? device->DpiY : 96.0);
  }
  Styles = Ref<TControlStyles>::Share(slot.get());
  return Styles.get();
}

void TRootControl::Detach() {
  ClearChildren();
  DetachFrame();
  Styles.reset();
}

// ---- the service form ---------------------------------------------------------------------------

void TServiceForm::AdjustBounds(TRect& rect) {
  TKvForm::AdjustBounds(rect);
  // The form is without services while their constructor sets it up and after they have let it go,
  // so its handlers test Services first.
  if (!Services) return;
  KeepMinimumSize(rect, Services->MinSize);
}

void TServiceForm::CloseQuery(int32_t& action) {
  if (Services && Services->OnCloseQuery && !Services->OnCloseQuery(Services)) {
    action = 0;
    return;
  }
  action = Services && Services->IsMainForm ? 2 : 1;
}

void TServiceForm::Mouse(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  if (kind == 1 && Services) Services->ClosePopups();
  TDrawFrameForm::Mouse(shift, x, y, button, kind);
}

void TServiceForm::ReleaseShadow() {
  if (Ref<TKvForm> shadow = std::move(Shadow)) shadow->Hide();
}

void TServiceForm::StateChanged(uint8_t kind) {
  TFormUpdateBracket bracket(this);
  if (Services) {
    if (kind == kUpdActivated || kind == kUpdDeactivated || kind == kUpdNcMouseDown) Services->ClosePopups();
    else if (kind == kUpdVisible && !Visible && (PopupShown || Services->PopupOwner)) {
      // A popup may be hidden by other ways than its owner's ClosePopups; whichever it was, its
      // shadow goes, popups opened from it close and the owner forgets it.
      ReleaseShadow();
      Services->ClosePopups();
      Services->LeavePopupOwner();
    }
  }
  TDrawForm::StateChanged(kind);
}

void TServiceForm::Dispose() {
  if (Services) Services->ClosePopups();
  ReleaseShadow();
  OnKey = {};
  OnResize = {};
  OnMoved = {};
  if (RootControl) RootControl->Detach();
  if (TDrawFormServices* s = std::exchange(Services, nullptr)) {
    // Only when the window's pending free took the services' reference does the form end while
    // they still hold it: that reference is the one being released now.
    if (s->Form.get() == this) s->Form.Detach();
  }
  RootControl.reset();
  inherited::Dispose();
}

// ---- the services -------------------------------------------------------------------------------

TDrawFormServices::TDrawFormServices(uint8_t kind) : TFormServices(kind) {
  Form = MakeRef<TServiceForm>(kAcceleratedTable[DrawFormAccelerated ? 1 : 0]);
  TServiceForm* f = Form.get();
  // Kinds not listed keep the form's default border and icons. Kinds 2 and 3 share border style 6,
  // but the test below gives kind 2 a taskbar button and kind 3 none.
  switch (kind) {
    case 1: f->SetBorderIcons(uint8_t(f->BorderIcons & ~2)); break;
    case 2: f->SetBorderStyle(6); break;
    case 3:
      f->SetBorderStyle(6);
      f->SetBorderIcons(1);
      break;
    case 4: f->SetBorderIcons(5); break;
    case 5:
    case 6: f->SetBorderStyle(4); break;
    default: break;
  }
  // Dialogs and popups go with their owner; popups (kinds 5 and 6) get no taskbar button.
  f->SetShowInTaskbar(kind <= 2 || kind > 6);
  Placement = MakeRef<TFormPosHelper>(f);
  f->RootControl = MakeRef<TRootControl>(Ref<TDrawFrame>::Share(f->RootFrame()));
  TRootControl* root = f->RootControl.get();
  KeyHandler = TFormKeyMethod::Method<&TFrameControl::DispatchKey>(static_cast<TFrameControl*>(root));
  f->OnKey = TFormKeyMethod::Method<&TDrawFormServices::OnFormKey>(this);
  f->OnResize = TFormResizeMethod::Method<&TFrameControl::SetSize>(static_cast<TFrameControl*>(root));
  f->OnMoved = TFormMovedMethod::Method<&TFrameControl::Moved>(static_cast<TFrameControl*>(root));
  SizeRootToClient(f);
  SetControl(root);
  // Linked after the set-up above: state and bounds events raised by it find no services and so
  // leave the minimum size and the popups alone.
  f->Services = this;
  DesktopHook = MakeRef<TDesktopChangeHook>(TNotifyMethod::Method<&TDrawFormServices::OnDesktopChange>(this));
}

void TDrawFormServices::Dispose() {
  // Comes first, while the form is still there: this gives the client its old handler back and
  // closes updates it left open on the form.
  SetInputClient(nullptr);
  DesktopHook.reset();
  Placement.reset();
  ClosePopups();
  LeavePopupOwner();
  if (Form) {
    // Cut before the release, so a form disposed by it does not turn back to services that are
    // going away.
    Form->Services = nullptr;
    Form.reset();
  }
  inherited::Dispose();
  if (MenuServices) {
    MenuServices->OnChange = {};
    MenuServices.reset();
  }
}

void TDrawFormServices::LeavePopupOwner() {
  if (TDrawFormServices* owner = std::exchange(PopupOwner, nullptr)) std::erase(owner->Popups, this);
}

void TDrawFormServices::SetActiveState(bool on) {
  if (on == Active) return;
  Active = on;
  if (Form) Form->InputDisabled = !on;
}

UString TDrawFormServices::GetCaption() { return Form ? Form->Caption : UString(); }

void TDrawFormServices::SetCaption(const UString& text) {
  if (Form) Form->SetCaption(text);
}

void TDrawFormServices::SetName(const UString& name) {
  TFormServices::SetName(name);
  if (Form) Form->SetName(name);
}

bool TDrawFormServices::GetState(int32_t index) {
  if (!Form) return false;
  switch (index) {
    case kFormStateVisible: return Form->Visible;
    case kFormStateMinimized: return Form->WindowState & kMinimizedBit;
    case kFormStateMaximized: return Form->WindowState & kMaximizedBit;
    case kFormStateFullScreen: return Form->IsFullScreen();
    case kFormStateAccelerated: return Form->IsAccelerated();
    default: return false;
  }
}

void TDrawFormServices::SetState(int32_t index, bool on) {
  if (!Form) return;
  const auto setBit = [&](uint8_t bit) {
    Form->SetWindowState(uint8_t(on ? Form->WindowState | bit : Form->WindowState & ~bit));
  };
  switch (index) {
    case kFormStateVisible: Form->SetVisible(on); break;
    case kFormStateMinimized: setBit(kMinimizedBit); break;
    case kFormStateMaximized: setBit(kMaximizedBit); break;
    case kFormStateFullScreen:
      if (Form->IsFullScreen() != on) {
        Form->SetFullScreen(on);
        SizeRootToClient(Form.get());
      }
      break;
    case kFormStateAccelerated: Form->SetAccelerated(on); break;
    default: break;
  }
}

void TDrawFormServices::GetBounds(TRect& rect) { rect = Form ? Form->Bounds : kZeroRect; }

void TDrawFormServices::SetBounds(const TRect& rect) {
  if (Form) Form->SetBounds(rect);
}

bool TDrawFormServices::IsForeground() { return Form && Form->IsForeground(); }

// Made at the first request; if the hook gives nil, the next request asks it again. OnChange leads
// to a resize and repaint of the client area.
TMenuServices* TDrawFormServices::GetMenuServices() {
  if (!MenuServices && Form && MenuServicesFactoryHook) {
    MenuServices = MenuServicesFactoryHook(TWindowHandle(Form->Controller()->GetHandle()), Form->RootControl->GetStyles());
    if (MenuServices) {
      MenuServices->OnChange = TNotifyMethod::Method<&TDrawFormServices::OnMenuServicesChange>(this);
      MenuServices->OnMenuBarHeightChanged = TNotifyMethod::Method<&TDrawFormServices::OnMenuBarHeightChanged>(this);
    }
  }
  return MenuServices.get();
}

void TDrawFormServices::SetCaretInfo(const TCaretInfo& info) {
  if (!Form) return;
  TImeParams params;
  params.HasCaret = info.Shown;
  if (info.Shown) {
    params.CaretPos = Form->ScreenToClient(info.Pos);
    params.Font = info.Font;
  }
  Form->Controller()->SetImeParams(params);
}

void TDrawFormServices::SetCursor(int32_t code) {
  Cursor = code;
  if (Form) Form->DefaultCursor = code;
}

uint8_t TDrawFormServices::DoShowModal(TFormServices* owner) {
  ModalResult = 0;
  if (Form) Form->ShowModal(FormOfServices(owner));
  return ModalResult;
}

void TDrawFormServices::CloseWithResult(uint8_t result) {
  if (!Form) {
    ModalResult = 0;
    return;
  }
  // The result is written after Close, so nothing that runs during the close has the last word;
  // DoShowModal reads it once ShowModal returns.
  Form->Close();
  ModalResult = result;
}

void TDrawFormServices::SetInputClient(TTextInputClient* client) {
  if (!Form) return;
  TFormController* controller = Form->Controller();
  TTextInputClient* old = controller->InputClient;
  if (client == old) return;
  if (old) {
    // The old client's kInputKeyEnd will no longer be counted here, so updates opened for it are
    // closed now; otherwise the form would stay inside an update.
    while (ClientUpdateDepth > 0) {
      --ClientUpdateDepth;
      Form->EndUpdate();
    }
    ExchangeHandler(old, SavedClientNotify);
    SavedClientNotify = {};
  }
  controller->SetInputClient(client);
  if (client)
    SavedClientNotify =
        ExchangeHandler(client, TInputClientHandler::Method<&TDrawFormServices::OnInputClientNotify>(this));
}

// Sits in front of the client's own handler and passes each notification on, whoever sent it. Key
// begin and end hold the form in one update; ClientUpdateDepth counts the open ones, so an end
// without a begin closes nothing.
void TDrawFormServices::OnInputClientNotify(TTextInputClient* client, int32_t kind, intptr_t data) {
  if (Form && client == Form->Controller()->InputClient) {
    if (kind == kInputKeyBegin) {
      Form->BeginUpdate();
      ++ClientUpdateDepth;
    } else if (kind == kInputKeyEnd && ClientUpdateDepth > 0) {
      --ClientUpdateDepth;
      Form->EndUpdate();
    }
  }
  if (SavedClientNotify) SavedClientNotify(client, kind, data);
}

TTextInputClient* TDrawFormServices::GetInputClient() { return Form ? Form->Controller()->InputClient : nullptr; }

void TDrawFormServices::ProcessUpdates() {
  if (Form) TFormUpdateBracket bracket(Form.get());
}

bool TDrawFormServices::ShowPopup(TFormServices* owner) {
  if (!Form || Form->Visible) return false;
  auto* drawnOwner = As<TDrawFormServices>(owner);
  if (!drawnOwner) {
    Form->ShowPopup(nullptr);
    return true;
  }
  // Set before the form is shown, because StateChanged looks at it; the popup enters the owner's
  // list only if it is visible afterwards.
  PopupOwner = drawnOwner;
  TServiceForm* ownerForm = drawnOwner->Form.get();
  Form->ShowPopup(ownerForm);
  if (Form->Visible) {
    Form->Shadow = CreateShadowForm(Form->Bounds);
    if (Form->Shadow) Form->Shadow->ShowPopup(ownerForm);
    drawnOwner->Popups.push_back(this);
  }
  return true;
}

bool TDrawFormServices::ClosePopups() {
  bool closed = false;
  // Newest first. Each popup is taken off the list and loses its owner before Close, because
  // closing can lead to StateChanged and LeavePopupOwner, which would otherwise edit the same
  // list. The list is asked again on each turn, since a close can run other code that changes it.
  while (!Popups.empty()) {
    TDrawFormServices* p = Popups.back();
    Popups.pop_back();
    p->PopupOwner = nullptr;
    if (p->Form) {
      p->Form->ReleaseShadow();
      p->Form->Close();
    }
    closed = true;
  }
  return closed;
}

void TDrawFormServices::GetNormalBounds(TRect& rect) {
  if (Placement) rect = Placement->SavedBounds;
  else GetBounds(rect);
}

bool TDrawFormServices::IsKeyDown(uint16_t key) { return Form && key <= 0xFF && Form->Controller()->IsKeyDown(uint8_t(key)); }

void TDrawFormServices::SetLayeredImage(Ref<TBitmap> bitmap, float alpha) {
  if (Form && bitmap) Form->Controller()->SetLayeredImage(bitmap.get(), int32_t(std::nearbyint(alpha * 256)));
}

void TDrawFormServices::SetTaskbarProgress(int32_t state, int32_t value, int32_t maximum) {
  if (Form) Form->Controller()->SetTaskbarProgress(state, maximum > 0 ? float(value) / float(maximum) : 0.0f);
}

void TDrawFormServices::OnFormKey(TKeyboardData& key) {
  if (!Popups.empty()) {
    // While a popup is open this form gets no keys: the newest popup takes them, and when it is
    // inactive they are dropped.
    TDrawFormServices* popup = Popups.back();
    if (!popup->Form) return;
    // The key may close the popup; this reference keeps its form until the bracket, declared after
    // it, has ended the update.
    Ref<TServiceForm> keep = Ref<TServiceForm>::Share(popup->Form.get());
    TFormUpdateBracket bracket(keep.get());
    if (popup->Active && popup->KeyHandler) popup->KeyHandler(key);
    return;
  }
  if (Active && KeyHandler) KeyHandler(key);
}

void TDrawFormServices::OnDesktopChange(TRefObject*) {
  if (Form && Form->RootControl)
    for (int32_t i = 0; i < Form->RootControl->ChildCount; ++i) Form->RootControl->Child(i)->Invalidate();
  ProcessUpdates();
}

void TDrawFormServices::OnMenuServicesChange(TRefObject* sender) {
  if (Form && sender && sender == MenuServices.get()) Form->ClientResized(true);
}

void TDrawFormServices::OnMenuBarHeightChanged(TRefObject* sender) {
  if (!sender || sender != MenuServices.get()) return;
  MenuBarHeight = MenuServices->GetMenuBarHeight();
  if (!Control) return;
  for (int32_t i = 0; i < Control->ChildCount; ++i)
    if (auto* c = As<TFormComponent>(Control->Child(i)); c && c->FillOwner) c->ApplyFillOwner();
}

// ---- free functions -----------------------------------------------------------------------------

Ref<TFormServices> CreateDrawFormServices(uint8_t kind, uint32_t color) {
  // Set before the form is built, because the surface made with it asks for the window colour when
  // it picks its text colour.
  SetWindowColor(uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color));
  return MakeRef<TDrawFormServices>(kind);
}

TServiceForm* FormOfServices(TRefObject* services) {
  auto* s = As<TDrawFormServices>(services);
  return s ? s->Form.get() : nullptr;
}

Ref<TDirectBitmap> CreateShadowBitmap(int32_t w, int32_t h, int32_t r, uint32_t color) {
  // A bitmap has at least one pixel; a popup squeezed to nothing gets the smallest shadow.
  w = std::max(w, 1);
  h = std::max(h, 1);
  auto bitmap = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  const uint8_t red = uint8_t(color >> 16), green = uint8_t(color >> 8), blue = uint8_t(color);
  const auto pixel = [&](int32_t a) { return TFColorA{blue, green, red, uint8_t(a)}; };
  const auto row = [&](int32_t y) { return reinterpret_cast<TFColorA*>(bitmap->RowBytes(y)); };
  if (r < 1) {
    for (int32_t y = 0; y < h; ++y) std::fill_n(row(y), w, pixel(255));
    return bitmap;
  }
  // Half the side limits each ramp, so left and right cannot overlap: with w = 10 and r = 8, n is
  // 5 and the ramp stops at about half strength.
  const int32_t n = std::min(r, w / 2), m = std::min(r, h / 2);
  std::vector<int32_t> profile(size_t(w), 255);
  for (int32_t i = 0; i < n; ++i) profile[size_t(i)] = profile[size_t(w - 1 - i)] = ShadowEdgeAlpha(i * 255.0 / r);
  for (int32_t i = 0; i < m; ++i) {
    const int32_t rowAlpha = ShadowEdgeAlpha(i * 256.0 / r);
    for (int32_t y : {i, h - 1 - i}) {
      TFColorA* p = row(y);
      // Corners multiply the two ramps. With r = 8 the pixel (4, 4) has column value 127 and row
      // value 128, and 127 * 128 / 256 gives 63.
      for (int32_t x = 0; x < w; ++x) p[x] = pixel(int32_t(uint32_t(profile[size_t(x)] * rowAlpha) >> 8));
    }
  }
  // Between the ramps these rows are left unwritten; in the shadow of a popup that part lies under
  // the popup itself.
  for (int32_t y = m; y < h - m; ++y) {
    TFColorA* p = row(y);
    for (int32_t i = 0; i < n; ++i) {
      p[i] = pixel(profile[size_t(i)]);
      p[w - 1 - i] = pixel(profile[size_t(w - 1 - i)]);
    }
  }
  return bitmap;
}

Ref<TKvForm> CreateShadowForm(const TRect& bounds) {
  auto form = MakeRef<TKvForm>();
  form->SetBorderStyle(0);
  // A popup at {100,100,300,200} gets a shadow window at {92,92,308,208} and a bitmap of 216 x
  // 116, whose ramps fill just the 8 pixels that stick out.
  const TRect r{bounds.Left - kShadowSize, bounds.Top - kShadowSize, bounds.Right + kShadowSize,
                bounds.Bottom + kShadowSize};
  form->SetBounds(r);
  Ref<TDirectBitmap> bitmap = CreateShadowBitmap(r.Right - r.Left, r.Bottom - r.Top, kShadowSize, 0xFF000000u);
  // The strength goes over as 64 of 256, a quarter of the bitmap's alpha. On failure the popup
  // stays without a shadow.
  if (!form->Controller()->SetLayeredImage(bitmap.get(), int32_t(std::nearbyint(kShadowAlpha * 256)))) return nullptr;
  return form;
}

// ---- unit ---------------------------------------------------------------------------------------

void DrawFormServicesInit() { g_previousAllocFormFunc = std::exchange(AllocFormFunc, &CreateDrawFormServices); }

void DrawFormServicesDone() {
  // Put back only while this function is still installed, so a replacement set later is not
  // overwritten. Root controls that still hold styles keep them after the slots are emptied.
  if (AllocFormFunc == &CreateDrawFormServices) AllocFormFunc = g_previousAllocFormFunc;
  for (auto& s : g_styles) s.reset();
}

}  // namespace qel
