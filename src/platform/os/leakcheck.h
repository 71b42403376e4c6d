// Passes over what a library allocates, on this thread, during one call it makes once for the
// process and keeps (see foundation/SanitizerOptions.h for why a rule by name cannot). Nothing
// outside an address-sanitized build.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QEL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_LEAK_CHECK 1
#endif
#endif

#ifdef QEL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace plat {

class LibraryLoadUnchecked {
 public:
#ifdef QEL_LEAK_CHECK
  LibraryLoadUnchecked() { __lsan_disable(); }
  ~LibraryLoadUnchecked() { __lsan_enable(); }
#else
  LibraryLoadUnchecked() = default;
#endif
  LibraryLoadUnchecked(const LibraryLoadUnchecked&) = delete;
  LibraryLoadUnchecked& operator=(const LibraryLoadUnchecked&) = delete;
};

}  // namespace plat
