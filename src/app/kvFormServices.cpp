/*
 * Binds a form's services to its root control and builds modal showing, placement and lookup on
 * the virtual methods of the concrete form. A tag in the root control's list links the two, and
 * whichever side goes first clears the link. GetControlFormServices climbs from a control to its
 * root and reads that tag. A TFormComponent does so once, in its constructor, so its owner must
 * already lie on a bound form for FormServices to be set. Placement methods read GetBounds,
 * calculate, and write through SetBounds.
 */
#include "app/kvFormServices.h"

#include <cmath>

#include "app/zuScreen.h"
#include "app/kvMenuDesc.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvFormServices";

TAllocFormFunc AllocFormFunc = nullptr;
uint8_t ColorSchemeIndex = 0;

namespace {

int32_t g_servicesCount = 0;

// Widened before multiplying, so that large sides don't overflow the product.
int64_t Area(const TRect& r) { return IsRectEmpty(r) ? 0 : int64_t(r.Right - r.Left) * (r.Bottom - r.Top); }

// One axis of FitToMonitors: the new start of a span [start, end) on the work span [ws, we).
int32_t FitSpan(int32_t start, int32_t end, int32_t ws, int32_t we) {
  const int32_t size = end - start;
  // Must come first, since a span larger than the work span can't be pushed inside. For a smaller
  // one, [1100, 1500) on [0, 1280) has size 400, ends too far right and starts at 880.
  if (size >= we - ws) return (ws + we - size) / 2;
  if (start < ws) return ws;
  if (end > we) return we - size;
  return start;
}

}  // namespace

int32_t FormServicesCount() { return g_servicesCount; }

// ---- the tag ------------------------------------------------------------------------------------

void TRootTag::Dispose() {
  // Only the tag the services currently hold may unbind them. Control goes too, because the root
  // control is going with its tags.
  if (Services && Services->RootTag == this) {
    Services->RootTag = nullptr;
    Services->Control = nullptr;
  }
  Services = nullptr;
  inherited::Dispose();
}

// ---- services -----------------------------------------------------------------------------------

TFormServices::TFormServices(uint8_t kind) : Kind(kind), Events(MakeRef<TEvents>(this, 16)) {
  // Tested before the count rises: services made while no others are alive become the main form,
  // also when earlier ones have come and gone.
  IsMainForm = g_servicesCount == 0;
  ++g_servicesCount;
}

void TFormServices::Dispose() {
  try {
    // Fires while Control, RootTag and Events are still in place, so listeners can use them. If
    // one throws, the count is lowered before the exception goes on.
    if (Events) Events->Fire(0);
  } catch (...) {
    --g_servicesCount;
    throw;
  }
  // A root control that outlives the services must not lead to them.
  if (RootTag) RootTag->Services = nullptr;
  RootTag = nullptr;
  Control = nullptr;
  Events.reset();
  --g_servicesCount;
  inherited::Dispose();
}

// One tag serves all bindings: it moves from the old root's list to the new one, and a null root
// unbinds and releases it.
void TFormServices::SetControl(TFrameControl* root) {
  // Out of the old control's list the tag is the services' own.
  if (RootTag && Control)
    if (TList* tags = TFrameControl::GetEvents(Control)->Tags.get()) tags->Remove(RootTag);
  Control = root;
  if (root) {
    if (!RootTag) {
      // Detach leaves the services with a raw pointer they own until the tag goes into a control's
      // list.
      RootTag = MakeRef<TRootTag>().Detach();
      RootTag->Services = this;
    }
    root->GetTags()->Add(RootTag);
  } else if (RootTag) {
    // Cleared before the release, so that the tag's Dispose doesn't reach back into these
    // services.
    RootTag->Services = nullptr;
    TRefObject::Release(std::exchange(RootTag, nullptr));
  }
}

TRect TFormServices::GetBoundsRect(TFormServices* s) {
  TRect r = kZeroRect;
  if (s) s->GetBounds(r);
  return r;
}

void TFormServices::SetFullScreen(bool on) {
  if (IsFullScreen() != on) SetState(kFormStateFullScreen, on);
}

uint8_t TFormServices::ShowModal(TFormServices* owner) {
  TFormServices* previous = Owner;
  Owner = owner;
  // The raised count makes IsBlocked true for the owner during the run. It is a count rather than
  // a flag, so the owner stays blocked until the last of several nested dialogs has ended.
  if (owner) ++owner->ModalCount;
  uint8_t result;
  try {
    result = DoShowModal(owner);
  } catch (...) {
    if (owner) --owner->ModalCount;
    Owner = previous;
    throw;
  }
  if (owner) --owner->ModalCount;
  Owner = previous;
  return result;
}

bool TFormServices::IsBlocked() {
  if (ModalCount > 0) return true;
  TMenuServices* menus = GetMenuServices();
  return menus && menus->IsPopupOpen();
}

bool TFormServices::PopupMenu(TFormServices* s, Ref<TMenuDesc> menu, int32_t x, int32_t y) {
  if (!s || !menu) return false;
  TMenuServices* menus = s->GetMenuServices();
  if (!menus) return false;
  menus->Popup(x, y, std::move(menu));
  return true;
}

// ---- placement ----------------------------------------------------------------------------------

void TFormServices::SetDefaultBounds() {
  TRect r;
  // Without a work area the form keeps its bounds.
  if (!GetScreen()->GetWorkArea(r)) return;
  // On a 1280 by 1000 work area at the origin, dx is 192 and dy 100, which gives {192, 100, 1088,
  // 900}.
  const int32_t dx = int32_t(std::nearbyint(0.15 * (r.Right - r.Left)));
  const int32_t dy = int32_t(std::nearbyint(0.10 * (r.Bottom - r.Top)));
  SetBounds({r.Left + dx, r.Top + dy, r.Right - dx, r.Bottom - dy});
}

void TFormServices::MoveTo(int32_t x, int32_t y) {
  TRect r;
  GetBounds(r);
  SetBounds({x, y, x + r.Right - r.Left, y + r.Bottom - r.Top});
}

void TFormServices::Resize(int32_t w, int32_t h) {
  TRect r;
  GetBounds(r);
  SetBounds({r.Left, r.Top, r.Left + w, r.Top + h});
}

void TFormServices::SetClientSize(int32_t w, int32_t h) {
  TRect r;
  GetBounds(r);
  const int32_t cw = Control ? Control->Width : 0, ch = Control ? Control->Height : 0;
  // Adding the difference keeps the frame's share of the window without knowing its size. With a
  // root control of 800 by 600 and a menu bar of 20, asking for 1000 by 700 moves Right by 200 and
  // Bottom by 120.
  SetBounds({r.Left, r.Top, r.Right + w - cw, r.Bottom + h + MenuBarHeight - ch});
}

void TFormServices::CenterInRect(const TRect& area) {
  if (IsRectEmpty(area)) {
    CenterOnWorkArea();
    return;
  }
  TRect r;
  GetBounds(r);
  const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
  const int32_t left = (area.Left + area.Right - w) / 2, top = (area.Top + area.Bottom - h) / 2;
  SetBounds({left, top, left + w, top + h});
}

void TFormServices::CenterOnWorkArea() {
  TRect work;
  if (GetScreen()->GetWorkArea(work)) CenterInRect(work);
}

void TFormServices::FitToMonitors(bool center) {
  TRect b;
  GetBounds(b);
  const int64_t whole = Area(b);
  TScreen* screen = GetScreen();
  const TDisplayMonitor* best = nullptr;
  int64_t bestArea = 0;
  for (int32_t i = 0; i < screen->MonitorCount(); ++i) {
    const TDisplayMonitor* m = screen->GetMonitor(i);
    const int64_t a = Area(IntersectRect(b, m->Work));
    // The test for a positive area keeps empty bounds, whose whole area is 0, from counting as
    // fully visible.
    if (a > 0 && a == whole) return;
    // Strictly greater, so the first monitor wins a tie.
    if (a > bestArea) {
      bestArea = a;
      best = m;
    }
  }
  if (!best) {
    CenterOnWorkArea();
    return;
  }
  if (center) {
    CenterInRect(best->Work);
    return;
  }
  const TRect& w = best->Work;
  const int32_t left = FitSpan(b.Left, b.Right, w.Left, w.Right);
  const int32_t top = FitSpan(b.Top, b.Bottom, w.Top, w.Bottom);
  // Skips the write when neither axis moved, as for an oversized form that is already centred.
  if (left != b.Left || top != b.Top) SetBounds({left, top, left + b.Right - b.Left, top + b.Bottom - b.Top});
}

// ---- allocation ---------------------------------------------------------------------------------

Ref<TFormServices> AllocFormServices(uint8_t kind, bool defaultBounds) {
  if (!AllocFormFunc) AssertFailed(u"AllocFormFunc not Assigned", kUnitName, 241);
  Ref<TFormServices> s = AllocFormFunc(kind, GetStylesStore(ColorSchemeIndex)->BlendColor(0));
  if (!s) AssertFailed(u"FormServices not Allocated", kUnitName, 240);
  if (defaultBounds) s->SetDefaultBounds();
  return s;
}

TFormServices* GetControlFormServices(TFrameControl* c) {
  auto* tag = TFrameControl::FindTag<TRootTag>(GetRootControl(c));
  // Null both for a root without a tag and for a tag whose services have gone.
  return tag ? tag->Services : nullptr;
}

// ---- the form component -------------------------------------------------------------------------

TFormComponent::TFormComponent(TFrameControl* owner, bool fillOwner)
    : TFrameControl(owner->AddChildFrame()), Owner(owner), FormServices(GetControlFormServices(owner)) {
  // FillOwner starts out false, so passing false does nothing here, while true subscribes and
  // places the component at once.
  SetFillOwner(fillOwner);
}

void TFormComponent::SetFillOwner(bool on) {
  // Keeps it to a single subscription: switching on twice would otherwise add a second, and
  // switching off removes just one.
  if (FillOwner == on) return;
  FillOwner = on;
  if (on) {
    TFrameControl::GetEvents(Owner)->Subscribe(kCtrlEvResized, this);
    // Placed now, since the next resize event may be long in coming.
    ApplyFillOwner();
  } else if (TEventsWithTags* events = TFrameControl::GetEvents(Owner)) {
    events->Unsubscribe(kCtrlEvResized, this);
  }
}

void TFormComponent::ApplyFillOwner() {
  // Only a component directly on the root control leaves room for the menu bar. On an 800 by 600
  // owner with margins of 10 and a bar of 24 it gets {10, 34, 790, 590}.
  const int32_t top = FormServices && Owner == FormServices->Control ? FormServices->MenuBarHeight : 0;
  SetBoundsRect({Margins.Left, top + Margins.Top, Owner->Width - Margins.Right, Owner->Height - Margins.Bottom});
}

void TFormComponent::HandleEvent(TRefObject* sender, int32_t param, TRefObject*) {
  // The sender is checked as well, so that a subclass listening to other controls isn't placed
  // anew by their resizing.
  if (param == kCtrlEvResized && sender == Owner && FillOwner) ApplyFillOwner();
}

}  // namespace qel
