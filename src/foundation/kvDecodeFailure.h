// What a decoder says about data it could not read, held for the one who asked for the decoding:
// a show's picture or sound that stays blank is then reported once, in its owner's words, with the
// decoder's own message, instead of once by the decoder and again by its caller. Any thread; a
// capture belongs to the thread that made it.
#pragma once

#include "foundation/UString.h"

namespace qel {

// While one lives on a thread, the decoders' messages of that thread are held in it rather than
// logged. An inner one takes over until it ends.
class TDecodeFailureCapture {
 public:
  TDecodeFailureCapture();
  ~TDecodeFailureCapture();
  TDecodeFailureCapture(const TDecodeFailureCapture&) = delete;
  TDecodeFailureCapture& operator=(const TDecodeFailureCapture&) = delete;
  // The first message held; empty when none came.
  const UString& Message() const { return message_; }

 private:
  friend bool CaptureDecodeFailure(const UString& message);
  TDecodeFailureCapture* outer_;
  UString message_;
};

// A decoder's message about data it could not read: true when a capture on this thread took it,
// false when the caller is to log it.
bool CaptureDecodeFailure(const UString& message);

}  // namespace qel
