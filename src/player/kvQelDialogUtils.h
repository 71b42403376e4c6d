// The show's password prompt and the printing of a slide.
//
// The prompt only deters: the password sits in the show's own description, where anyone who
// unpacks the show can read it. A show that asks for a password without naming one is refused;
// there is no password built into the player. What the person types is never logged.
//
// UI thread only.
#pragma once

#include <functional>

#include "foundation/UString.h"
#include "foundation/kvIni.h"
#include "imaging/kvImage.h"

namespace qel {

// What the password box shows.
struct TPasswordBoxTexts {
  UString Label = u"Enter password:";
  UString Caption = u"Password required";
  UString Ok = u"OK";
  UString Cancel = u"Cancel";
};

// Shows a modal input box in password mode (typed characters hidden), starting empty: true with
// the typed text when confirmed, false when cancelled.
using TPasswordBox = std::function<bool(const TPasswordBoxTexts& texts, UString& text)>;
// Shows a refusal (text, caption).
using TAccessMessage = std::function<void(const UString& text, const UString& caption)>;

// Each returns the hook it replaces; without a box every show that asks is refused with
// kNoPasswordBoxMessage (nobody can answer); without a message hook refusals go to the log.
TPasswordBox SetPasswordBox(TPasswordBox box);
TAccessMessage SetAccessMessage(TAccessMessage message);

extern const char16_t kNoPasswordMessage[];
extern const char16_t kNoPasswordBoxMessage[];

// True = refuse. "opt_usepass" other than "1" asks nothing. A show that asks without an
// "opt_pass" is refused with kNoPasswordMessage. Otherwise the typed text must equal "opt_pass"
// exactly (case and blanks count); cancelling refuses. options must not be nil (assertion).
bool PasswordPrompt(TIniFile* options);
// False when the show has no description or the prompt refuses.
bool CheckShowAccess(TIniFile* description);

// Saves the image's full-size picture as a BMP file in the run's print folder and hands it to
// the print command; the file is removed once the command has taken it (or failed to). Nothing
// for a nil image. Answers whether the print command accepted the file.
bool PrintSlideImage(TImage* image);
// The run's print folder; empty until the first print.
UString PrintFolder();

}  // namespace qel
