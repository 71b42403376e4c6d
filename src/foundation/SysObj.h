// The reference-counted base object of nearly every class, its class descriptors, the owning
// smart pointer and the live-object list behind the leak report.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/UString.h"

namespace qel {

// Per-class descriptor: names in messages and the leak report, and class-membership tests.
struct ClassInfo {
  const char* Name;
  const ClassInfo* Parent;
  size_t InstanceSize;

  bool InheritsFrom(const ClassInfo& other) const {
    for (const ClassInfo* c = this; c; c = c->Parent)
      if (c == &other) return true;
    return false;
  }
};

// Put at the top of every class derived from TRefObject; `inherited` then names the parent.
#define QEL_CLASS(Self, Base)                                                                  \
 public:                                                                                       \
  using inherited = Base;                                                                      \
  static const ::qel::ClassInfo& StaticClassInfo() {                                           \
    static const ::qel::ClassInfo info{#Self, &Base::StaticClassInfo(), sizeof(Self)};        \
    return info;                                                                               \
  }                                                                                            \
  const ::qel::ClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

struct TGUID {
  uint32_t D1;
  uint16_t D2, D3;
  uint8_t D4[8];
  bool operator==(const TGUID&) const = default;
};

constexpr int32_t S_OK = 0;
constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);
extern const TGUID IID_IUnknown;

class TRefObject {
 public:
  TRefObject();
  TRefObject(const TRefObject&) = delete;
  TRefObject& operator=(const TRefObject&) = delete;

  static const ClassInfo& StaticClassInfo();
  virtual const ClassInfo& GetClassInfo() const { return StaticClassInfo(); }
  const char* ClassName() const { return GetClassInfo().Name; }
  template <class T>
  bool Is() const { return GetClassInfo().InheritsFrom(T::StaticClassInfo()); }

  // Nil answers 0; otherwise the new count.
  static int32_t AddRef(TRefObject* obj);
  // Adds a reference only while the object still has one: for caches that hold objects without
  // a reference, where the last owner may be releasing it at the same moment. False for nil and
  // for an object already on its way out.
  static bool AddRefIfAlive(TRefObject* obj);
  // One owner lets go: the last one disposes and frees the object. Answers the new count.
  static int32_t Release(TRefObject* obj);
  // The general free operation: a release that tolerates nil.
  static void Free(TRefObject* obj) {
    if (obj) Release(obj);
  }

  int32_t RefCount() const { return refCount_.load(std::memory_order_relaxed); }
  virtual int32_t QueryInterface(const TGUID& iid, void** out);

  UString DebugName;

 protected:
  // Let go of what the object owns; every override ends by calling inherited::Dispose().
  virtual void Dispose();
  // Memory goes back only through Release; a failed constructor unwinds here too.
  virtual ~TRefObject();

 private:
  friend struct LiveObjectList;
  std::atomic<int32_t> refCount_{1};
  uint8_t flags_ = 0;
  TRefObject* prevLive_ = nullptr;
  TRefObject* nextLive_ = nullptr;
};

// Checked down-cast by class descriptor; null when obj is null or of another class.
template <class T>
T* As(TRefObject* obj) {
  return obj && obj->Is<T>() ? static_cast<T*>(obj) : nullptr;
}

// Owning pointer: holds one reference and gives it back when it goes.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over the caller's reference (a new object, or a function that returned one).
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own (an object that belongs to someone else).
  static Ref Share(T* p) {
    TRefObject::AddRef(p);
    return Adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) { TRefObject::AddRef(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(Ref<U>&& o) noexcept : p_(o.Detach()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) : p_(o.get()) { TRefObject::AddRef(p_); }
  ~Ref() { reset(); }

  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) TRefObject::Release(p);
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const Ref& o) const { return p_ == o.p_; }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// What an object keeps of another that it was either lent or handed: built from a pointer it
// borrows (the lender keeps it alive), built from a Ref it holds that reference and lets go of it
// with itself. The type says which, so no flag has to remember it.
template <class T>
class RefOrBorrow {
 public:
  RefOrBorrow() = default;
  RefOrBorrow(T* borrowed) : p_(borrowed) {}
  RefOrBorrow(Ref<T> held) : p_(held.get()), held_(std::move(held)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefOrBorrow(Ref<U> held) : RefOrBorrow(Ref<T>(std::move(held))) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefOrBorrow(const RefOrBorrow<U>& other)
      : p_(other.get()), held_(other.Holds() ? Ref<T>::Share(other.get()) : Ref<T>()) {}

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Whether this keeps the object alive (it was handed over) rather than borrowing it.
  bool Holds() const { return held_ != nullptr; }
  void reset() {
    p_ = nullptr;
    held_.reset();
  }

 private:
  T* p_ = nullptr;
  Ref<T> held_;
};

// A setting or current object that threads read while another replaces it: a reader takes a
// reference under the lock and keeps the object it got; the one replaced goes outside the lock.
template <class T>
class LockedRef {
 public:
  Ref<T> Get() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  void Set(Ref<T> value) {
    {
      std::lock_guard guard(lock_);
      std::swap(value_, value);
    }
  }

 private:
  mutable std::mutex lock_;
  Ref<T> value_;
};

template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
}

// ---- live objects and the leak report ---------------------------------------------------------

// Number of objects constructed and not yet freed.
size_t LiveObjectCount();
// The report text: a line "Class: count (bytes bytes)" per class, newest class first, at most
// 128 classes, then "..." when more were met. Empty when nothing is alive.
std::string ClassLeakReport();
// Writes "memleaks.txt" into the folder when anything leaked; answers whether a file was written.
bool WriteClassLeakReport(const std::string& folder);

// The player switches the report off at start; otherwise the unit's end step writes it into
// the folder set here (the executable's folder until the log chooses another).
extern std::atomic<bool> LeakReportOff;
void SetLeakReportFolder(const std::string& folder);
std::string GetLeakReportFolder();

void SysObjInit();
void SysObjDone();

}  // namespace qel
