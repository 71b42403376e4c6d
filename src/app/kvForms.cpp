/*
 * Keeps a form's state in step with the window its controller drives. A setter that the controller
 * declines builds an update record and passes it to ApplyUpdates, which stores values and reports
 * real changes through StateChanged to the form's event table. Key, mouse, wheel and bounds input
 * reaches subscribers through reusable data records, and some of their changes are copied back to
 * the caller. The controller part adds default behaviour: a modal loop that links owner and child,
 * and a handler chain on the text input client. Forms join a global list once they have a
 * controller and leave it in Dispose.
 */
#include "app/kvForms.h"

#include "app/kvApplication.h"
#include "foundation/kvTime.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvForms";

namespace {
// Head of a list threaded through Next, newest form first. The pointers own nothing, so a form has
// to unlink itself before it goes away.
TKvForm* g_firstForm = nullptr;
int32_t g_formCount = 0;
TFormControllerFactory g_factory = nullptr;
uint8_t g_colorR = 255, g_colorG = 255, g_colorB = 255;
bool g_colorSet = false;
// The longest sleep of a modal loop between looks at its form.
constexpr uint32_t kModalWaitMs = 100;
}  // namespace

// ---- wheel deltas ------------------------------------------------------------------------------

// Lines and Columns count whole notches (positive away from the user); DeltaX and DeltaY carry the
// step as the platform gave it, in notches: a touchpad's parts of a notch come as fractions, with
// Lines 0 until they complete one.

TWheelDelta MakeWheelDelta(int32_t lines, int32_t columns, void* claimer) {
  TWheelDelta d;
  d.Claimer = claimer;
  d.Lines = lines;
  d.Columns = columns;
  d.DeltaX = float(columns);
  d.DeltaY = float(lines);
  return d;
}

// A nil control can look without claiming: it gets true and leaves the claimer as it was. With a
// real control the first call records it, and a later call for another control gets false.
bool ClaimWheelDelta(TWheelDelta& delta, void* control) {
  if (!delta.Claimer) delta.Claimer = control;
  return !control || delta.Claimer == control;
}

float ClaimedDeltaY(TWheelDelta& delta, void* control) { return ClaimWheelDelta(delta, control) ? delta.DeltaY : 0.0f; }

// ---- the controller's own behaviour --------------------------------------------------------------

bool TFormController::IsPointOverWindow(TPoint screen) {
  // Only the size of the client rectangle counts, because p is already relative to the client
  // origin. The far edges are outside: a width of 100 accepts X from 0 to 99.
  TPoint p = ScreenToClient(screen);
  TRect r;
  GetClientRect(r);
  return p.X >= 0 && p.Y >= 0 && p.X < r.Right - r.Left && p.Y < r.Bottom - r.Top;
}

bool TFormController::IsForeground() { return Form->Active; }

// Packs alpha, red, green and blue from the high byte down: 0x12, 0x34, 0x56 gives 0xFF123456.
// Without a set colour the result is opaque white.
uint32_t TFormController::GetWindowColor() {
  uint8_t r, g, b;
  if (!GetWindowColorRGB(r, g, b)) return 0xFFFFFFFFu;
  return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

void TFormController::ShowModal(TFormController* owner) {
  if (owner) {
    if (owner->ModalChild) return;
    owner->ModalChild = this;
  }
  // The destructor runs on every way out of the loop, exceptions included. It clears the link
  // before activating the owner, since an owner that still had a modal child would pass its
  // activation on to that child in ApplyUpdates. The owner is a plain pointer and must outlive the
  // loop.
  struct Restore {
    TFormController* owner;
    TFormController* self;
    ~Restore() {
      if (!owner) return;
      if (owner->ModalChild == self) owner->ModalChild = nullptr;
      owner->Activate();
    }
  } restore{owner, this};
  Form->SetVisible(true);
  // Window messages only: posted events come through their own wake-up messages, in order.
  while (Form->Visible) {
    // Asked anew on each pass, so the loop also ends when the application goes away or is told to
    // terminate. In that case the form may still be visible on return.
    TApplication* app = GetApplication();
    if (!app || app->TerminateRequested() || app->Terminated()) break;
    app->ProcessAllMessages();
    // Sleeps until input or a posted event comes; the bound catches a form hidden by code that
    // sent no message.
    if (Form->Visible) app->WaitForMessage(kModalWaitMs);
  }
}

void TFormController::ShowNoActivate(TFormController*) { Form->SetVisible(true); }

void TFormController::InputClientNotify(TTextInputClient* client, int32_t kind, intptr_t data) {
  if (kind == kInputSelectionChanged) InputClientChanged(client);
  if (PrevInputHandler) PrevInputHandler(client, kind, data);
}

void TFormController::SetInputClient(TTextInputClient* client) {
  if (client == InputClient) return;
  const auto own = TInputClientHandler::Method<&TFormController::InputClientNotify>(this);
  // The old client gets its former handler back before the new one is hooked. The assertion
  // expects our own handler to come out, so whoever hooks the client after us must unhook first.
  if (InputClient) {
    TInputClientHandler taken = ExchangeHandler(InputClient, PrevInputHandler);
    QEL_ASSERT(taken == own, "Invalid InputClient handler");
  }
  InputClient = client;
  PrevInputHandler = client ? ExchangeHandler(client, own) : TInputClientHandler{};
}

// ---- the form --------------------------------------------------------------------------------------

TKvForm::TKvForm(TFormControllerFactory factory) {
  // Needed before the factory runs: StateChanged fires on the table without testing it, and a
  // controller may report state while it is being set up.
  events_ = MakeRef<TEvents>(this, 16);
  if (!factory) factory = g_factory;
  QEL_ASSERT(factory, "");
  factory(this);
  QEL_ASSERT(controller_, "");
  Color = controller_->GetWindowColor();
  adjustData_ = MakeRef<TAdjustBoundsData>();
  // Linked only once a controller exists, because FindFormByHandle calls the controller of every
  // form on the list.
  Next = g_firstForm;
  g_firstForm = this;
  ++g_formCount;
}

void TKvForm::Dispose() {
  // Walks the links rather than the forms, so removing the head needs no special case. A form that
  // isn't on the list leaves the count alone.
  for (TKvForm** link = &g_firstForm; *link; link = &(*link)->Next)
    if (*link == this) {
      *link = Next;
      --g_formCount;
      break;
    }
  // Subscribers hear of the end while the controller is still attached to the form.
  if (events_) events_->Fire(kFormEvDestroy);
  controller_.reset();
  events_.reset();
  keyData_.reset();
  mouseData_.reset();
  wheelData_.reset();
  adjustData_.reset();
  inherited::Dispose();
}

void TKvForm::StateChanged(uint8_t kind) {
  events_->Fire(int32_t(kind) + 1);
  if (kind == kUpdSize) SizeChanged();
}

// Example: Bounds.Left is 0, the new rectangle spans 60 to 100 and the minimum is 80. The left
// edge moved inwards, so it goes back to 20 and the right edge stays. Had Left not grown, Right
// would be moved instead. The vertical edges work the same way.
void TKvForm::KeepMinimumSize(TRect& rect, TPoint min) const {
  if (min.X > rect.Right - rect.Left) {
    if (rect.Left > Bounds.Left) rect.Left = rect.Right - min.X;
    else rect.Right = rect.Left + min.X;
  }
  if (min.Y > rect.Bottom - rect.Top) {
    if (rect.Top > Bounds.Top) rect.Top = rect.Bottom - min.Y;
    else rect.Bottom = rect.Top + min.Y;
  }
}

void TKvForm::AdjustBounds(TRect& rect) {
  // The record is reused by later calls, so a subscriber edits Rect in place and must copy
  // whatever it wants to keep.
  adjustData_->Rect = rect;
  events_->Fire(kFormEvAdjustBounds, adjustData_.get());
  rect = adjustData_->Rect;
}

void TKvForm::Key(uint8_t shift, uint16_t& key, uint8_t kind) {
  if (!keyData_) keyData_ = MakeRef<TKeybordData>();
  keyData_->Shift = shift;
  keyData_->Key = key;
  keyData_->Kind = kind;
  events_->Fire(kFormEvKey, keyData_.get());
  key = keyData_->Key;
}

void TKvForm::Mouse(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  if (!mouseData_) mouseData_ = MakeRef<TFormMouseData>();
  mouseData_->Shift = shift;
  mouseData_->X = x;
  mouseData_->Y = y;
  mouseData_->Button = button;
  mouseData_->Kind = kind;
  events_->Fire(kFormEvMouse, mouseData_.get());
}

// Subscribers work on a copy of the wheel step. Of their changes only the claimer travels back,
// and only if the caller's step was unclaimed.
void TKvForm::Wheel(uint8_t shift, int32_t x, int32_t y, TWheelDelta& wheel) {
  if (!wheelData_) wheelData_ = MakeRef<TMouseWheelData>();
  wheelData_->Shift = shift;
  wheelData_->X = x;
  wheelData_->Y = y;
  wheelData_->Wheel = wheel;
  events_->Fire(kFormEvWheel, wheelData_.get());
  // A claim made by a subscriber reaches the caller.
  ClaimWheelDelta(wheel, wheelData_->Wheel.Claimer);
}

void TKvForm::ShowModal(TKvForm* owner) {
  if (Visible) return;
  PopupShown = false;
  controller_->ShowModal(owner ? owner->controller_.get() : nullptr);
}

void TKvForm::ShowPopup(TKvForm* owner) {
  if (Visible) return;
  controller_->ShowNoActivate(owner ? owner->controller_.get() : nullptr);
  // Set after the show call because SetVisible clears the flag.
  PopupShown = true;
}

namespace {
TFormUpdate ValueUpdate(uint8_t kind, uint8_t value) {
  TFormUpdate u;
  u.Kind = kind;
  u.Value = value;
  return u;
}
}  // namespace

void TKvForm::SetCaption(const UString& text) {
  if (controller_->SetCaption(text)) return;
  TFormUpdate u;
  u.Kind = kUpdCaption;
  u.Caption = text;
  ApplyUpdates({&u, 1});
}

void TKvForm::SetName(const UString& name) {
  Name = name;
  controller_->SetName(name);
}

void TKvForm::SetCursor(int32_t id) {
  if (controller_->SetCursor(id)) return;
  TFormUpdate u;
  u.Kind = kUpdCursor;
  u.Cursor = id;
  ApplyUpdates({&u, 1});
}

void TKvForm::SetVisible(bool on) {
  PopupShown = false;
  if (controller_->SetVisible(on)) return;
  TFormUpdate u = ValueUpdate(kUpdVisible, on);
  ApplyUpdates({&u, 1});
}

// Each generated setter asks the controller method of the same name first. A bool travels in Value
// as 0 or 1.
#define QEL_FORM_VALUE_SETTER(Name, Type, Kind)  \
  void TKvForm::Name(Type v) {                  \
    if (controller_->Name(v)) return;           \
    TFormUpdate u = ValueUpdate(Kind, uint8_t(v)); \
    ApplyUpdates({&u, 1});                      \
  }
QEL_FORM_VALUE_SETTER(SetShowInTaskbar, bool, kUpdTaskbar)
QEL_FORM_VALUE_SETTER(SetWindowState, uint8_t, kUpdWindowState)
QEL_FORM_VALUE_SETTER(SetBorderStyle, uint8_t, kUpdBorderStyle)
QEL_FORM_VALUE_SETTER(SetBorderIcons, uint8_t, kUpdBorderIcons)
QEL_FORM_VALUE_SETTER(SetFormLevel, uint8_t, kUpdLevel)
#undef QEL_FORM_VALUE_SETTER

void TKvForm::SetBounds(const TRect& rect) {
  if (controller_->SetBounds(rect)) return;
  TRect r = rect;
  AdjustBounds(r);
  TFormUpdate batch[2];
  // ApplyUpdates stores the last record first, so position goes in with the old size and then size
  // is measured from the new corner. Moving {0,0,100,50} to {10,20,210,120} passes through
  // {10,20,110,70}. The size event fires first, yet both events see the final Bounds.
  batch[0].Kind = kUpdSize;
  batch[0].Width = r.Right - r.Left;
  batch[0].Height = r.Bottom - r.Top;
  batch[1].Kind = kUpdPosition;
  batch[1].Left = r.Left;
  batch[1].Top = r.Top;
  ApplyUpdates(batch);
}

void TKvForm::Close() {
  if (!controller_->ModalChild) controller_->Close();
}

void TKvForm::ApplyUpdates(std::span<const TFormUpdate> updates) {
  QEL_ASSERT(!updates.empty(), "");
  // Remembers which records changed something, so that no handler runs until the whole batch is
  // stored.
  std::vector<bool> changed(updates.size(), false);
  // If a kind occurs twice in a batch, the earlier record is stored later and its value stays.
  for (size_t k = updates.size(); k-- > 0;) {
    const TFormUpdate& u = updates[k];
    bool c = false;
    switch (u.Kind) {
      case kUpdActivated:
        // While a modal child is open the owner doesn't become active: the child is activated and
        // flashed instead, and no event fires for the owner.
        if (!Active && controller_->ModalChild) {
          controller_->ModalChild->Activate();
          controller_->ModalChild->Flash();
        } else if (!Active) {
          Active = c = true;
        }
        break;
      case kUpdDeactivated:
        if (Active) {
          Active = false;
          c = true;
        }
        break;
      case kUpdCaption:
        if ((c = Caption != u.Caption)) Caption = u.Caption;
        break;
      case kUpdCursor:
        if ((c = Cursor != u.Cursor)) Cursor = u.Cursor;
        break;
      case kUpdVisible:
        if ((c = Visible != (u.Value != 0))) Visible = u.Value != 0;
        break;
      case kUpdPosition:
        if ((c = Bounds.Left != u.Left || Bounds.Top != u.Top)) {
          // Width and height are derived from Bounds, so they must be read before it is
          // overwritten.
          const int32_t w = GetWidth(), h = GetHeight();
          Bounds = {u.Left, u.Top, u.Left + w, u.Top + h};
        }
        break;
      case kUpdSize:
        if ((c = GetWidth() != u.Width || GetHeight() != u.Height)) {
          Bounds.Right = Bounds.Left + u.Width;
          Bounds.Bottom = Bounds.Top + u.Height;
        }
        break;
      case kUpdTaskbar:
        if ((c = ShowInTaskbar != (u.Value != 0))) ShowInTaskbar = u.Value != 0;
        break;
      case kUpdLevel:
        if ((c = FormLevel != u.Value)) FormLevel = u.Value;
        break;
      case kUpdWindowState:
        if ((c = WindowState != u.Value)) WindowState = u.Value;
        break;
      case kUpdBorderStyle:
        if ((c = BorderStyle != u.Value)) BorderStyle = u.Value;
        break;
      case kUpdBorderIcons:
        if ((c = BorderIcons != u.Value)) BorderIcons = u.Value;
        break;
      default:
        AssertFailed(UStringView(), kUnitName, __LINE__);
    }
    changed[k] = c;
  }
  for (size_t k = 0; k < updates.size(); ++k)
    if (changed[k]) StateChanged(updates[k].Kind);
}

// ---- the form list and globals -------------------------------------------------------------------

TKvForm* FirstForm() { return g_firstForm; }
// Reads the link from the form itself, so a walk that may free forms has to fetch the successor
// first.
TKvForm* NextForm(TKvForm* form) { return form ? form->Next : nullptr; }
int32_t FormCount() { return g_formCount; }

TKvForm* FindFormByHandle(uint64_t handle) {
  for (TKvForm* f = g_firstForm; f; f = f->Next)
    if (f->Controller()->GetHandle() == handle) return f;
  return nullptr;
}

void SetFormControllerFactory(TFormControllerFactory factory) {
  // Removing with nullptr passes even when nothing is installed; swapping factories takes a
  // removal first.
  QEL_ASSERT(!factory || !g_factory, "");
  g_factory = factory;
}

void SetWindowColor(uint8_t r, uint8_t g, uint8_t b) {
  g_colorR = r, g_colorG = g, g_colorB = b;
  g_colorSet = true;
}

bool GetWindowColorRGB(uint8_t& r, uint8_t& g, uint8_t& b) {
  if (!g_colorSet) {
    r = g = b = 255;
    return false;
  }
  r = g_colorR, g = g_colorG, b = g_colorB;
  return true;
}

// The action starts at 0, so a CloseQuery override that leaves it untouched means no action. With
// a modal child open the form isn't asked at all.
int32_t GetCloseAction(TFormController* controller) {
  if (!controller || controller->ModalChild) return 0;
  int32_t action = 0;
  controller->Form->CloseQuery(action);
  return action;
}

}  // namespace qel
