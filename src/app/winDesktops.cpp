#include "app/winDesktops.h"

#include <atomic>

#include "app/winApplication.h"
#include "app/winHooks.h"
#include "platform/os/sessionwatch.h"
#include "platform/win/win.h"

namespace qel {

namespace {

TDesktopChangeHook* g_chain = nullptr;
// Read by the watcher's thread.
std::atomic<uint32_t> g_message{0};
bool g_tried = false;
bool g_watched = false;

// The watcher's thread: only the thread-safe queue of the window stand-in is touched, whatever
// application comes and goes meanwhile.
void OnSessionSwitch() { plat::PostMessage(0, g_message.load(), 0, 0); }

void RunSwitched(void*, void*, int32_t, TRefObject*) { DesktopSwitched(); }

// On the UI thread, from the loop: the switch goes on through the application's queue, behind
// what was posted before it.
void OnSwitchMessage() {
  if (TApplication* app = GetApplication()) PostCall(*app, TCallMethod{&RunSwitched, nullptr}, nullptr, 0);
}

void StartWatching() {
  if (g_tried) return;
  g_tried = true;
  g_watched = plat::StartSessionSwitchWatch(&OnSessionSwitch);
}

}  // namespace

TDesktopChangeHook::TDesktopChangeHook(TNotifyMethod onChange) : Next(g_chain), OnChange(onChange) {
  g_chain = this;
  StartWatching();
}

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

bool DesktopSwitchesWatched() { return g_watched && plat::SessionSwitchWatchRunning(); }

uint32_t DesktopSwitchMessage() { return g_message.load(); }

void DesktopsInit() {
  if (!g_message.load()) g_message.store(GetHookManager()->AllocMessage());
  SetThreadMessageProc(g_message.load(), &OnSwitchMessage);
}

void DesktopsDone() {
  plat::StopSessionSwitchWatch();
  SetThreadMessageProc(g_message.load(), nullptr);
  g_tried = g_watched = false;
}

}  // namespace qel
