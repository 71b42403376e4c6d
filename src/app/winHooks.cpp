/*
 * Hands out private message numbers and runs the hooks that owners put on their messages. Hooks
 * sit in singly linked chains: 256 picked by the low byte of the message number, one for hooks on
 * all messages of an owner, and one for hooks run afterwards. A dispatch copies the matching hooks
 * into a held list before it calls them. The number counter is locked; the chains are not.
 */
#include "app/winHooks.h"

#include <vector>

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "winHooks";

static THookManager* g_hookManager = nullptr;

THookManager* GetHookManager() { return g_hookManager; }

void HooksInit() {
  if (!g_hookManager) g_hookManager = new TPrivateHookManager;
}

// The global is cleared before the manager is freed, so GetHookManager already answers null while
// it is being disposed.
void HooksDone() { TRefObject::Free(std::exchange(g_hookManager, nullptr)); }

uint32_t TPrivateHookManager::AllocMessage() {
  std::lock_guard guard(lock_);
  return nextMsg_++;
}

uint32_t TPrivateHookManager::RegisterNamedMessage(const std::u16string& name) {
  std::lock_guard guard(lock_);
  // Named and unnamed numbers come from one counter, so they cannot collide; a name seen before
  // leaves the counter alone.
  auto [it, added] = names_.try_emplace(name, nextMsg_);
  if (added) ++nextMsg_;
  return it->second;
}

void TPrivateHookManager::Push(TMsgHook*& head, const void* owner, uint32_t msg, THookMethod method) {
  auto* hook = new TMsgHook;
  hook->Owner = owner;
  hook->Msg = msg;
  hook->Method = method;
  hook->Next = head;
  head = hook;
}

bool TPrivateHookManager::Unlink(TMsgHook*& head, const void* owner, const uint32_t* msg, THookMethod method) {
  // Walking the links rather than the hooks lets the head be removed like any other; of several
  // matches the newest goes.
  for (TMsgHook** link = &head; *link; link = &(*link)->Next) {
    TMsgHook* h = *link;
    if (h->Owner == owner && h->Method.Code == method.Code && (!msg || h->Msg == *msg)) {
      *link = h->Next;
      h->Next = nullptr;
      TRefObject::Release(h);
      return true;
    }
  }
  return false;
}

void TPrivateHookManager::ClearChain(TMsgHook*& head) {
  while (TMsgHook* h = head) {
    head = h->Next;
    TRefObject::Release(h);
  }
}

void TPrivateHookManager::AddGlobalHook(const void* owner, THookMethod method) {
  Push(globalHooks_, owner, 0, method);
}

void TPrivateHookManager::RemoveGlobalHook(const void* owner, THookMethod method) {
  QEL_ASSERT(Unlink(globalHooks_, owner, nullptr, method), "");
}

void TPrivateHookManager::AddHooks(const void* owner, std::initializer_list<uint32_t> msgs, THookMethod method) {
  // Numbers 256 apart share a chain: 5120 and 5376 both land in chain 0, so matching still
  // compares the full number.
  for (uint32_t m : msgs) Push(chains_[m & 0xFF], owner, m, method);
}

void TPrivateHookManager::RemoveHooks(const void* owner, std::initializer_list<uint32_t> msgs, THookMethod method) {
  for (uint32_t m : msgs) QEL_ASSERT(Unlink(chains_[m & 0xFF], owner, &m, method), "UnHook error");
}

void TPrivateHookManager::AddAfterHook(const void* owner, THookMethod method) { Push(afterHooks_, owner, 0, method); }

void TPrivateHookManager::RemoveAfterHook(const void* owner, THookMethod method) {
  QEL_ASSERT(Unlink(afterHooks_, owner, nullptr, method), "");
}

namespace {

// The matching hooks, each held, so that a hook may remove itself or another during the calls;
// one removed before its turn (only our reference left) is skipped.
void CallHooks(TMsgHook* head, const void* owner, const uint32_t* msg, TWindowHandle window, TMessageRec& rec,
               bool& handled) {
  std::vector<Ref<TMsgHook>> due;
  for (TMsgHook* h = head; h; h = h->Next)
    if (h->Owner == owner && (!msg || h->Msg == *msg)) due.push_back(Ref<TMsgHook>::Share(h));
  // The list is fixed by now, so a hook added during these calls waits for the next dispatch.
  for (Ref<TMsgHook>& h : due)
    if (h->RefCount() > 1 && h->Method) h->Method(window, rec, handled);
}

}  // namespace

void TPrivateHookManager::DispatchHooks(const void* owner, TWindowHandle window, TMessageRec& msg, bool& handled) {
  CallHooks(globalHooks_, owner, nullptr, window, msg, handled);
  // Read after the global hooks ran, so a number they changed decides which chain is called.
  const uint32_t m = msg.Msg;
  CallHooks(chains_[m & 0xFF], owner, &m, window, msg, handled);
}

void TPrivateHookManager::RunAfterHooks(const void* owner, TWindowHandle window, TMessageRec& msg) {
  bool handled = false;
  CallHooks(afterHooks_, owner, nullptr, window, msg, handled);
}

void TPrivateHookManager::Dispose() {
  // Owners remove their hooks; whatever is left goes with the manager.
  for (TMsgHook*& head : chains_) ClearChain(head);
  ClearChain(globalHooks_);
  ClearChain(afterHooks_);
  inherited::Dispose();
}

}  // namespace qel
