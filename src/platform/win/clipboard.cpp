#include <SDL.h>

#include <cstring>

#include "platform/os/codepage.h"
#include "platform/win/win.h"
#include "platform/win/x11clipboard.h"

namespace plat {

namespace {

// UI thread only.
uint32_t g_sequence = 0;
std::string g_lastSeen;
uint64_t g_lastOwner = 0;

bool VideoRunning() { return SDL_GetCurrentVideoDriver() != nullptr; }

bool X11Running() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && SDL_strcmp(driver, "x11") == 0;
}

uint64_t SelectionOwner() { return X11Running() ? x11clip::CurrentOwner() : 0; }

// The clipboard's text as UTF-8; false when there is none.
bool ReadUtf8(std::string& text) {
  text.clear();
  if (!VideoRunning()) return false;
  if (X11Running()) {
    // SDL's own reading gives an owner one second and, when no answer came, takes the selection
    // itself with an empty text: a slow program's clipboard (or our own serving thread's, on a
    // loaded machine) would be wiped. This reading gives up without taking anything.
    static constexpr std::string_view kTextTypes[] = {"UTF8_STRING", "text/plain;charset=utf-8"};
    std::string type;
    std::vector<uint8_t> bytes;
    if (!x11clip::Read(kTextTypes, type, bytes)) return false;
    text.assign(bytes.begin(), bytes.end());
    // A text ends at its first NUL, as SDL's did.
    text.resize(std::strlen(text.c_str()));
    return true;
  }
  if (!SDL_HasClipboardText()) return false;
  char* raw = SDL_GetClipboardText();
  if (!raw) return false;
  text = raw;
  SDL_free(raw);
  return true;
}

// A put of ours is one change; what it left behind is what the next look compares with (the
// server's notice of it, or its text and owner where the server cannot tell).
void CountOwnPut() {
  ++g_sequence;
  const bool told = X11Running() && x11clip::TakeOwnerChanges() >= 0;
  if (!told) ReadUtf8(g_lastSeen);
  g_lastOwner = SelectionOwner();
}

}  // namespace

bool ClipboardAvailable() { return VideoRunning(); }

bool SetClipboardText(const std::u16string& text) {
  if (!VideoRunning()) return false;
  std::string utf8;
  if (!Utf16ToCharset("UTF-8", text.substr(0, text.find(u'\0')), utf8)) return false;
  if (X11Running()) x11clip::GuardAgainstGoneRequestors();
  if (SDL_SetClipboardText(utf8.c_str()) != 0) return false;
  // SDL sends its claim without waiting for the server; a reading on another connection could
  // still find the old owner. (Without a window, SDL's own look at its text makes the round trip.)
  if (X11Running() && !SyncWindowSystem()) SDL_HasClipboardText();
  CountOwnPut();
  return true;
}

bool GetClipboardText(std::u16string& text) {
  text.clear();
  std::string utf8;
  if (!ReadUtf8(utf8)) return false;
  if (!CharsetToUtf16("UTF-8", utf8, text)) {
    text.clear();
    return false;
  }
  return true;
}

bool SetClipboardFormats(std::vector<ClipboardFormat> formats) {
  if (!X11Running() || formats.empty() || !x11clip::Offer(std::move(formats))) return false;
  CountOwnPut();
  return true;
}

bool GetClipboardFormat(std::span<const std::string_view> types, std::string& type, std::vector<uint8_t>& bytes) {
  type.clear();
  bytes.clear();
  return X11Running() && x11clip::Read(types, type, bytes);
}

uint32_t ClipboardSequenceNumber() {
  if (!VideoRunning()) return g_sequence;
  // Under X11 the server tells of each new owner: nobody's clipboard is read to find out.
  if (X11Running()) {
    const int changes = x11clip::TakeOwnerChanges();
    if (changes >= 0) {
      // The owner is compared too: the notices begin only with the watch (at each start of the
      // window system), and an owner may have come meanwhile.
      const uint64_t owner = SelectionOwner();
      if (changes > 0 || owner != g_lastOwner) ++g_sequence;
      g_lastOwner = owner;
      return g_sequence;
    }
  }
  std::string now;
  ReadUtf8(now);
  const uint64_t owner = SelectionOwner();
  if (now != g_lastSeen || owner != g_lastOwner) {
    ++g_sequence;
    g_lastSeen = std::move(now);
    g_lastOwner = owner;
  }
  return g_sequence;
}

}  // namespace plat
