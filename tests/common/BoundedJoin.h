// Threads a test starts and must get back within a time limit. A thread that has not ended in
// time ends the whole run with a message instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TestThreads {
 public:
  TestThreads() = default;
  TestThreads(const TestThreads&) = delete;
  TestThreads& operator=(const TestThreads&) = delete;
  ~TestThreads() { JoinAll(); }

  void Start(std::function<void()> body) {
    threads_.emplace_back([this, body = std::move(body)] {
      body();
      std::lock_guard guard(lock_);
      ++finished_;
      changed_.notify_all();
    });
  }

  // True when every started thread has ended within ms.
  bool WaitAll(int ms) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return finished_ == threads_.size(); });
  }

  void JoinAll(int ms = 60000) {
    if (!WaitAll(ms)) {
      std::fprintf(stderr, "TestThreads: %zu thread(s) still running after %d ms; giving up\n",
                   threads_.size() - Finished(), ms);
      std::abort();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    finished_ = 0;
  }

 private:
  size_t Finished() {
    std::lock_guard guard(lock_);
    return finished_;
  }

  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t finished_ = 0;
};

// Polls cond until it holds or ms have passed; answers the last result.
template <class Cond>
bool WaitUntil(Cond cond, int ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
