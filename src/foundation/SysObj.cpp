/*
 * Carries reference-counted objects from construction to deletion and keeps a list of those still
 * alive. The base constructor links an object in with a count of one, which belongs to its
 * creator. The Release that brings the count to zero runs Dispose, checks the flags left by the
 * base constructor and the base Dispose, and deletes the object, whose destructor unlinks it. The
 * leak report totals what is still linked by class, and SysObjDone writes it out unless it is
 * switched off.
 */
#include "foundation/SysObj.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <vector>

#include "foundation/zuExceptions.h"
#include "platform/os/os.h"

namespace qel {

namespace {
constexpr uint8_t kCreateCalled = 1;
constexpr uint8_t kConstructed = 2;
constexpr uint8_t kDisposeCalled = 4;
}  // namespace

const TGUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The list is guarded by a plain mutex: TCriticalSection is itself a TRefObject.
struct LiveObjectList {
  std::mutex lock;
  TRefObject* head = nullptr;
  TRefObject* tail = nullptr;
  size_t count = 0;

  // New objects go to the tail, so the list runs from oldest to newest; the report's class order
  // rests on this.
  void Link(TRefObject* obj) {
    std::lock_guard guard(lock);
    if (tail) {
      obj->prevLive_ = tail;
      tail->nextLive_ = obj;
    } else {
      if (head) AssertFailed("Unknown ClassLeaks Engine Error", "SysObj", 285);
      head = obj;
      obj->prevLive_ = nullptr;
    }
    tail = obj;
    obj->nextLive_ = nullptr;
    ++count;
  }

  template <class F>
  void ForEach(F f) {
    // The callback runs with the lock held, and the mutex is not recursive: creating or freeing a
    // TRefObject inside it would lock up.
    std::lock_guard guard(lock);
    for (const TRefObject* o = head; o; o = o->nextLive_) f(o);
  }

  void Unlink(TRefObject* obj) {
    std::lock_guard guard(lock);
    // Unlinking clears both links, so an object that has no neighbour on one side, yet is not the
    // end of the list there, has already been taken out.
    auto duplicate = [&](int line) {
      AssertFailed("Possible duplicate " + std::string(obj->ClassName()) + ".Free ", "SysObj", line);
    };
    if (obj == head) {
      head = obj->nextLive_;
    } else if (!obj->prevLive_) {
      duplicate(302);
    } else {
      obj->prevLive_->nextLive_ = obj->nextLive_;
    }
    if (obj == tail) {
      tail = obj->prevLive_;
    } else if (!obj->nextLive_) {
      duplicate(307);
    } else {
      obj->nextLive_->prevLive_ = obj->prevLive_;
    }
    obj->prevLive_ = obj->nextLive_ = nullptr;
    --count;
    // An empty list has neither end and any other list has both.
    if ((head == nullptr) != (tail == nullptr)) AssertFailed(UStringView(), "SysObj", 312);
  }
};

// Built on first use, so an object constructed during static initialisation finds the list ready.
static LiveObjectList& Live() {
  // Never destroyed: objects released during static destruction still unlink safely.
  static LiveObjectList* list = new LiveObjectList;
  return *list;
}

std::atomic<bool> LeakReportOff{false};
static std::mutex g_reportFolderLock;
static std::string g_reportFolder;

void SetLeakReportFolder(const std::string& folder) {
  std::lock_guard guard(g_reportFolderLock);
  g_reportFolder = folder;
}

std::string GetLeakReportFolder() {
  std::lock_guard guard(g_reportFolderLock);
  return g_reportFolder;
}

const ClassInfo& TRefObject::StaticClassInfo() {
  static const ClassInfo info{"TRefObject", nullptr, sizeof(TRefObject)};
  return info;
}

// C++ runs the base constructor before any other, so the object is marked both created and
// constructed here; the check after construction cannot fail.
TRefObject::TRefObject() : flags_(kCreateCalled | kConstructed) { Live().Link(this); }

TRefObject::~TRefObject() {
  // Reached from Release, or while a failed constructor unwinds.
  Live().Unlink(this);
}

// The flag lets Release notice an override that did not call up to this base version.
void TRefObject::Dispose() { flags_ |= kDisposeCalled; }

int32_t TRefObject::AddRef(TRefObject* obj) {
  if (!obj) return 0;
  // Relaxed order is enough because the caller already relies on a reference that keeps the object
  // alive. fetch_add answers the old count, hence the + 1.
  return obj->refCount_.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool TRefObject::AddRefIfAlive(TRefObject* obj) {
  if (!obj) return false;
  int32_t count = obj->refCount_.load(std::memory_order_relaxed);
  // A failed exchange reloads count, so the loop tries again with the fresh value and gives up
  // once it reads zero; a dying object is not revived. The memory itself must stay valid during
  // the call, which the caller has to ensure, for example with the lock its cache shares with the
  // object's removal.
  while (count > 0)
    if (obj->refCount_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return true;
  return false;
}

int32_t TRefObject::Release(TRefObject* obj) {
  // The acquire and release order makes what other threads wrote before dropping their references
  // visible to the thread that disposes. The pointer must not be null here; Free is the variant
  // that checks.
  int32_t count = obj->refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count > 0) return count;
  if (count < 0) {
    // Put the count back so that a later look at the object still sees the last real value.
    obj->refCount_.fetch_add(1, std::memory_order_relaxed);
    if (obj->flags_ & kConstructed)
      AssertFailed("Dupliacte free or _release at " + std::string(obj->ClassName()), "SysObj", 204);
    return count;
  }
  try {
    // The count is already zero here. A Dispose that takes a counted reference to its own object
    // and drops it would bring the count from 1 to 0 again and enter this path a second time.
    obj->Dispose();
  } catch (...) {
    AssertFailed("Unhandled Exception at \"" + std::string(obj->ClassName()) + "\" Disposing", "SysObj", 210);
  }
  if (!(obj->flags_ & kCreateCalled))
    AssertFailed("Error: inherited " + std::string(obj->ClassName()) + ".Create not called!", "SysObj", 214);
  if (!(obj->flags_ & kDisposeCalled))
    AssertFailed("Error: inherited " + std::string(obj->ClassName()) + ".Dispose not called!", "SysObj", 215);
  obj->DebugName.clear();
  delete obj;
  return 0;
}

int32_t TRefObject::QueryInterface(const TGUID& iid, void** out) {
  if (iid == IID_IUnknown) {
    // The pointer handed out carries its own reference, which the caller has to release.
    AddRef(this);
    *out = this;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

size_t LiveObjectCount() {
  LiveObjectList& live = Live();
  std::lock_guard guard(live.lock);
  return live.count;
}

std::string ClassLeakReport() {
  struct Entry {
    const char* name;
    size_t count;
    size_t size;
  };
  // Once the table is full, classes already in it go on counting; a further class just sets the
  // overflow mark.
  constexpr size_t kMaxClasses = 128;
  std::vector<Entry> table;
  bool overflow = false;
  Live().ForEach([&](const TRefObject* o) {
      const ClassInfo& info = o->GetClassInfo();
      // Matches by the text of the name, so two classes with the same name share a line and the
      // size of the one met first.
      auto it = std::find_if(table.begin(), table.end(),
                             [&](const Entry& e) { return std::string_view(e.name) == info.Name; });
      if (it != table.end())
        ++it->count;
      else if (table.size() < kMaxClasses)
        table.push_back({info.Name, 1, info.InstanceSize});
      else
        overflow = true;
  });
  std::string text;
  // Walks backwards to put the class met last on top. Three objects of 48 bytes give a count of 3
  // and 144 bytes; memory they own elsewhere is not included.
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    text += std::string(it->name) + ": " + std::to_string(it->count) + " (" + std::to_string(it->count * it->size) +
            " bytes)\r\n";
  if (overflow) text += "...";
  return text;
}

bool WriteClassLeakReport(const std::string& folder) {
  std::string text = ClassLeakReport();
  // With nothing alive no file is opened, and a report from an earlier run stays as it was.
  if (text.empty()) return false;
  std::string path = folder.empty() ? std::string("memleaks.txt") : folder + "/memleaks.txt";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << "Memory Leaks\r\n\r\n" << text;
  return static_cast<bool>(out);
}

void SysObjInit() {
  std::string exe = plat::ExecutablePath();
  // Keeps the trailing slash: "/opt/app/player" gives "/opt/app/". Without a slash, npos + 1 wraps
  // to 0, the folder is empty and the report goes to the current directory.
  SetLeakReportFolder(exe.substr(0, exe.find_last_of('/') + 1));
}

void SysObjDone() {
  if (LeakReportOff) return;
  std::string folder;
  {
    // Copies the folder under the lock so that the file is written outside it.
    std::lock_guard guard(g_reportFolderLock);
    folder = g_reportFolder;
  }
  WriteClassLeakReport(folder);
}

}  // namespace qel
