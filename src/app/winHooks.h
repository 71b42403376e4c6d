// Private window message numbers and the hooks that objects put on the messages of an owner
// (the application's thread messages, a form's window).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "foundation/kvEventUtils.h"
#include "foundation/SysObj.h"
#include "platform/win/win.h"

namespace qel {

using TWindowHandle = plat::WindowId;

// What a window handler hands to the hooks; a hook that handles the message sets Result.
struct TMessageRec {
  uint32_t Msg = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
  int64_t Result = 0;
};

using THookMethod = TEventMethod<void(TWindowHandle window, TMessageRec& msg, bool& handled)>;

class TMsgHook : public TRefObject {
  QEL_CLASS(TMsgHook, TRefObject)
  TMsgHook* Next = nullptr;
  const void* Owner = nullptr;
  uint32_t Msg = 0;
  THookMethod Method;
};

class THookManager : public TRefObject {
  QEL_CLASS(THookManager, TRefObject)
  // Any thread. A new private message number; numbers start at 5120 and are never reused.
  virtual uint32_t AllocMessage() = 0;
  // Any thread. The number already given to the name, else a new one.
  virtual uint32_t RegisterNamedMessage(const std::u16string& name) = 0;
  // The rest belongs to the UI thread. Removing a hook that is not there is an assertion failure.
  virtual void AddGlobalHook(const void* owner, THookMethod method) = 0;
  virtual void RemoveGlobalHook(const void* owner, THookMethod method) = 0;
  virtual void AddHooks(const void* owner, std::initializer_list<uint32_t> msgs, THookMethod method) = 0;
  virtual void RemoveHooks(const void* owner, std::initializer_list<uint32_t> msgs, THookMethod method) = 0;
  // Every global hook of the owner, then every hook of the owner for the message, newest first.
  // Handled does not stop the calls; a hook may remove itself or others while it runs.
  virtual void DispatchHooks(const void* owner, TWindowHandle window, TMessageRec& msg, bool& handled) = 0;
  virtual void AddAfterHook(const void* owner, THookMethod method) = 0;
  virtual void RemoveAfterHook(const void* owner, THookMethod method) = 0;
  virtual void RunAfterHooks(const void* owner, TWindowHandle window, TMessageRec& msg) = 0;
};

class TPrivateHookManager : public THookManager {
  QEL_CLASS(TPrivateHookManager, THookManager)
  static constexpr uint32_t kFirstMessage = 5120;

  uint32_t AllocMessage() override;
  uint32_t RegisterNamedMessage(const std::u16string& name) override;
  void AddGlobalHook(const void* owner, THookMethod method) override;
  void RemoveGlobalHook(const void* owner, THookMethod method) override;
  void AddHooks(const void* owner, std::initializer_list<uint32_t> msgs, THookMethod method) override;
  void RemoveHooks(const void* owner, std::initializer_list<uint32_t> msgs, THookMethod method) override;
  void DispatchHooks(const void* owner, TWindowHandle window, TMessageRec& msg, bool& handled) override;
  void AddAfterHook(const void* owner, THookMethod method) override;
  void RemoveAfterHook(const void* owner, THookMethod method) override;
  void RunAfterHooks(const void* owner, TWindowHandle window, TMessageRec& msg) override;

 protected:
  void Dispose() override;

 private:
  static void Push(TMsgHook*& head, const void* owner, uint32_t msg, THookMethod method);
  // Matches owner and method code (and the message when given).
  static bool Unlink(TMsgHook*& head, const void* owner, const uint32_t* msg, THookMethod method);
  static void ClearChain(TMsgHook*& head);

  std::mutex lock_;
  uint32_t nextMsg_ = kFirstMessage;
  std::map<std::u16string, uint32_t> names_;
  TMsgHook* chains_[256] = {};
  TMsgHook* globalHooks_ = nullptr;
  TMsgHook* afterHooks_ = nullptr;
};

// The process's hook manager; exists while the units run.
THookManager* GetHookManager();

void HooksInit();
void HooksDone();

}  // namespace qel
