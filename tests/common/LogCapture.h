// The global log's lines while a test lives, from any thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/kvLog.h"
#include "foundation/zuLog.h"

namespace qeltest {

struct LogCapture {
  LogCapture() {
    auto log = qel::MakeRef<qel::TLog>();
    // Any thread may write: a worker's failure is logged on the worker.
    log->OutputProc = [this](const qel::UString& line) {
      std::lock_guard hold(Lock);
      Lines.push_back(line);
    };
    qel::SetLog(log);
  }
  ~LogCapture() { qel::ResetLog(); }
  bool Has(const qel::UString& line) const {
    std::lock_guard hold(Lock);
    return std::find(Lines.begin(), Lines.end(), line) != Lines.end();
  }
  // Lines that begin with the text.
  int Count(const qel::UString& start) const {
    std::lock_guard hold(Lock);
    return static_cast<int>(std::count_if(Lines.begin(), Lines.end(), [&](const qel::UString& l) { return l.starts_with(start); }));
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  mutable std::mutex Lock;
  std::vector<qel::UString> Lines;
};

}  // namespace qeltest
