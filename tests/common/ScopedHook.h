// Global hooks and settings a test replaces: one guard puts the old value back however the test
// ends, so no test keeps its own list of what to restore.
#pragma once

#include <atomic>
#include <utility>

namespace qeltest {

// Replaces a variable (a hook pointer, a setting) for the guard's life.
template <class T>
class ScopedHook {
 public:
  ScopedHook(T& target, T value) : target_(target), saved_(std::exchange(target, std::move(value))) {}
  // Only remembers the value, for a test that changes the variable several times.
  explicit ScopedHook(T& target) : target_(target), saved_(target) {}
  ~ScopedHook() { target_ = std::move(saved_); }
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;

 private:
  T& target_;
  T saved_;
};

// A setting that loading threads read while a test changes it.
template <class U>
class ScopedHook<std::atomic<U>> {
 public:
  ScopedHook(std::atomic<U>& target, U value) : target_(target), saved_(target.exchange(value)) {}
  explicit ScopedHook(std::atomic<U>& target) : target_(target), saved_(target.load()) {}
  ~ScopedHook() { target_.store(saved_); }
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;

 private:
  std::atomic<U>& target_;
  U saved_;
};

// Installs a hook through its setter, which answers the hook it replaces, and puts that back.
template <class Hook>
class ScopedSetHook {
 public:
  ScopedSetHook(Hook (*set)(Hook), Hook hook) : set_(set), saved_(set(hook)) {}
  ~ScopedSetHook() { set_(saved_); }
  ScopedSetHook(const ScopedSetHook&) = delete;
  ScopedSetHook& operator=(const ScopedSetHook&) = delete;

 private:
  Hook (*set_)(Hook);
  Hook saved_;
};

}  // namespace qeltest
