#include "app/winDesktops.h"

namespace qel {

namespace {

TDesktopChangeHook* g_chain = nullptr;

}  // namespace

TDesktopChangeHook::TDesktopChangeHook(TNotifyMethod onChange) : Next(g_chain), OnChange(onChange) { g_chain = this; }

void TDesktopChangeHook::Dispose() {
  for (TDesktopChangeHook** p = &g_chain; *p; p = &(*p)->Next)
    if (*p == this) {
      *p = Next;
      break;
    }
  Next = nullptr;
  inherited::Dispose();
}

void DesktopSwitched() {
  // A listener may release its own hook (and so unlink it) while it is told.
  for (TDesktopChangeHook* h = g_chain; h;) {
    Ref<TDesktopChangeHook> keep = Ref<TDesktopChangeHook>::Share(h);
    if (h->OnChange) h->OnChange(h);
    h = h->Next;
  }
}

}  // namespace qel
