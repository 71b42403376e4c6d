// The log's lines while a capture lives: it installs a log of its own and puts a fresh one back.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/zuLog.h"

namespace qeltest {

struct LogCapture {
  LogCapture() {
    auto log = qel::MakeRef<qel::TLog>();
    // Any thread may write: a worker's failure is logged on the worker.
    log->OutputProc = [this](const qel::UString& line) {
      std::lock_guard guard(lock_);
      Lines.push_back(line);
    };
    qel::SetLog(log);
  }
  ~LogCapture() { qel::ResetLog(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool Has(const qel::UString& line) const {
    std::lock_guard guard(lock_);
    return std::find(Lines.begin(), Lines.end(), line) != Lines.end();
  }

  // Read it once the writers are done.
  std::vector<qel::UString> Lines;

 private:
  mutable std::mutex lock_;
};

}  // namespace qeltest
