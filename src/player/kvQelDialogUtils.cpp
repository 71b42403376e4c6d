/*
 * Decides whether a show may be opened and prints slide pictures through temporary bitmap files.
 * The password box and the message display are handlers installed from outside and kept in
 * file-level variables. CheckShowAccess asks PasswordPrompt, which reports a refusal through the
 * message handler or, without one, the log. The print folder is also shared state, made at the
 * first print and reused.
 */
#include "player/kvQelDialogUtils.h"

#include "foundation/kvBaseUtils.h"
#include "foundation/kvTempManager.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuLog.h"
#include "imaging/kvBitmapSaver.h"
#include "player/kvRunCommands.h"

namespace qel {

const char16_t kNoPasswordMessage[] = u"This show asks for a password but does not name one; it cannot be opened.";
const char16_t kNoPasswordBoxMessage[] = u"This show asks for a password, which cannot be asked for here.";

namespace {

constexpr const char* kUnitName = "kvQelDialogUtils";

TPasswordBox g_box;
TAccessMessage g_message;
UString g_printFolder;

void Refusal(const UString& text, const UString& caption) {
  if (g_message)
    g_message(text, caption);
  else
    GetLog()->WriteLine(text);
}

}  // namespace

// Both setters return the previous handler, so a caller can put it back.
TPasswordBox SetPasswordBox(TPasswordBox box) { return std::exchange(g_box, std::move(box)); }
TAccessMessage SetAccessMessage(TAccessMessage message) { return std::exchange(g_message, std::move(message)); }

// True means access is refused: no password is named, no box is installed, the box was cancelled
// or the text differs. False means no password is needed or the typed one matches exactly.
bool PasswordPrompt(TIniFile* options) {
  QEL_ASSERT(options, "PasswordPrompt: no options");
  TIniList* main = TIniList::FindSection(options, u"Main");
  if (!TIniList::ReadBool(main, u"opt_usepass", false)) return false;
  TPasswordBoxTexts texts;
  texts.Label = TIniList::ReadString(main, u"opt_lng_password_label", texts.Label);
  texts.Caption = TIniList::ReadString(main, u"opt_lng_password_caption", texts.Caption);
  texts.Ok = TIniList::ReadString(main, u"opt_lng_button_ok", texts.Ok);
  texts.Cancel = TIniList::ReadString(main, u"opt_lng_button_cancel", texts.Cancel);
  const UString expected = TIniList::ReadString(main, u"opt_pass", u"");
  if (expected.empty()) {
    Refusal(kNoPasswordMessage, texts.Caption);
    return true;
  }
  if (!g_box) {
    Refusal(kNoPasswordBoxMessage, texts.Caption);
    return true;
  }
  UString typed;
  if (!g_box(texts, typed)) return true;
  return typed != expected;
}

// A missing description counts as no access.
bool CheckShowAccess(TIniFile* description) { return description && !PasswordPrompt(description); }

UString PrintFolder() { return g_printFolder; }

bool PrintSlideImage(TImage* image) {
  if (!image) return false;
  if (g_printFolder.empty()) {
    try {
      NewTempFolder(g_printFolder, true);
    } catch (const std::exception& e) {
      GetLog()->WriteLine(u"No folder for printing: " + Utf8ToU(e.what()));
      // Cleared so that the next print tries to make the folder again.
      g_printFolder.clear();
      return false;
    }
  }
  TGUID guid;
  NewGUID(guid);
  // Joined without a separator, so g_printFolder has to end in one.
  const UString file = g_printFolder + GUIDToText(guid) + u".bmp";
  bool saved = false;
  try {
    saved = SaveBitmapToBmpFile(image->GetBitmap(), file);
  } catch (const std::exception& e) {
    GetLog()->WriteLine(u"The slide could not be saved for printing: " + Utf8ToU(e.what()));
  }
  const bool printed = saved && PrintFile(file);
  // The print command keeps its own copy; the slide's picture is not left behind.
  if (FileExists(file)) {
    // A failed deletion is only logged; the result still tells whether printing succeeded.
    try {
      ForceDeleteFile(file);
    } catch (const std::exception& e) {
      GetLog()->WriteLine(Utf8ToU(e.what()));
    }
  }
  return printed;
}

}  // namespace qel
