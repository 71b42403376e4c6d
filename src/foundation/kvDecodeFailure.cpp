/*
 * Links a thread's live captures into a stack through outer_, so they must end in reverse order;
 * the innermost keeps the first non-empty message.
 */
#include "foundation/kvDecodeFailure.h"

namespace qel {

namespace {
thread_local TDecodeFailureCapture* g_capture = nullptr;
}  // namespace

TDecodeFailureCapture::TDecodeFailureCapture() : outer_(g_capture) { g_capture = this; }

TDecodeFailureCapture::~TDecodeFailureCapture() { g_capture = outer_; }

bool CaptureDecodeFailure(const UString& message) {
  if (!g_capture) return false;
  if (g_capture->message_.empty()) g_capture->message_ = message;
  return true;
}

}  // namespace qel
