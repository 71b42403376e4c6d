// The global log's lines, kept while a test looks at what was logged.
#pragma once

#include <algorithm>
#include <vector>

#include "foundation/zuLog.h"

namespace qeltest {

// Log lines while it lives.
struct LogCapture {
  LogCapture() {
    auto log = qel::MakeRef<qel::TLog>();
    log->OutputProc = [this](const qel::UString& line) { Lines.push_back(line); };
    qel::SetLog(log);
  }
  ~LogCapture() { qel::ResetLog(); }
  bool Has(const qel::UString& line) const { return std::find(Lines.begin(), Lines.end(), line) != Lines.end(); }
  std::vector<qel::UString> Lines;
};

}  // namespace qeltest
