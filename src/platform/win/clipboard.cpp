#include <SDL.h>

#include "platform/os/codepage.h"
#include "platform/win/win.h"

namespace plat {

namespace {

// UI thread only.
uint32_t g_sequence = 0;
std::string g_lastSeen;

bool VideoRunning() { return SDL_GetCurrentVideoDriver() != nullptr; }

// The clipboard's text as UTF-8; false when there is none.
bool ReadUtf8(std::string& text) {
  text.clear();
  if (!VideoRunning() || !SDL_HasClipboardText()) return false;
  char* raw = SDL_GetClipboardText();
  if (!raw) return false;
  text = raw;
  SDL_free(raw);
  return true;
}

}  // namespace

bool ClipboardAvailable() { return VideoRunning(); }

bool SetClipboardText(const std::u16string& text) {
  if (!VideoRunning()) return false;
  std::string utf8;
  if (!Utf16ToCharset("UTF-8", text.substr(0, text.find(u'\0')), utf8)) return false;
  if (SDL_SetClipboardText(utf8.c_str()) != 0) return false;
  ++g_sequence;
  g_lastSeen = std::move(utf8);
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

bool SetClipboardDib(std::vector<uint8_t> /*block*/) { return false; }

bool GetClipboardDib(std::vector<uint8_t>& block) {
  block.clear();
  return false;
}

uint32_t ClipboardSequenceNumber() {
  std::string now;
  ReadUtf8(now);
  if (VideoRunning() && now != g_lastSeen) {
    ++g_sequence;
    g_lastSeen = std::move(now);
  }
  return g_sequence;
}

}  // namespace plat
