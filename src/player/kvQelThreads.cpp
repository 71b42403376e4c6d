#include "player/kvQelThreads.h"

#include <exception>

#include "foundation/zuLog.h"

namespace qel {

TQelThread::TQelThread(UString name) : TThread(std::move(name)), Events(MakeRef<TThreadEventList>()) {
  Events->OnEvent = TThreadEventHandler::Method<&TQelThread::OnEvent>(this);
}

void TQelThread::OnEvent(TRefObject*, uint32_t id, TRefObject* arg, bool& handled) {
  handled = true;
  HandleEvent(id, arg);
}

void TQelThread::HandleEvent(uint32_t, TRefObject*) {}

void TQelThread::Terminate() {
  if (Events) Events->ThreadEventClose();
  inherited::Terminate();
}

void TQelThread::AfterRun() { Running.store(false, std::memory_order_release); }

bool TQelThread::StartThread() {
  const bool started = Start();
  Running.store(started);
  return started;
}

void TQelThread::StopAndWait() {
  Terminate();
  WaitFor();
  // Pairs with AfterRun's store, so that what the run wrote is seen as written before this
  // returns also by ThreadSanitizer, which does not follow the wait's owner-death mutex.
  (void)Running.load(std::memory_order_acquire);
}

void TQelThread::Execute() {
  try {
    BeforeRun();
    while (!Terminated()) Step();
  } catch (const std::exception& e) {
    GetLog()->WriteLine(u"Thread \"" + Name() + u"\" ended by an exception: " + Utf8ToU(e.what()));
  } catch (...) {
    GetLog()->WriteLine(u"Thread \"" + Name() + u"\" ended by an exception");
  }
  AfterRun();
}

void TQelThread::Dispose() {
  inherited::Dispose();
  Events.reset();
}

}  // namespace qel
