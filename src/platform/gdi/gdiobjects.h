// The objects behind the drawing handles, shared by the bitmap and the text halves of the layer.
// Not for use outside src/platform/gdi.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gditext.h"

namespace plat {

std::atomic<size_t>& LiveObjectCounter();

class GdiObject {
 public:
  GdiObject() { ++LiveObjectCounter(); }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  virtual ~GdiObject() { --LiveObjectCounter(); }
};

struct FreeDibMemory {
  void operator()(uint8_t* p) const { std::free(p); }
};

class DibSection : public GdiObject {
 public:
  BitmapInfo Info{};
  std::unique_ptr<uint8_t[], FreeDibMemory> Memory;
  DeviceContext* SelectedIn = nullptr;
};

struct FaceData;

// A font as made: the request, and the face and pixel size it resolved to.
class FontObject : public GdiObject {
 public:
  LogFontW Request{};
  FaceData* Face = nullptr;
  int Ppem = 0;
  bool SyntheticBold = false;
  bool SyntheticItalic = false;
  bool Found = false;
  // Device contexts it is selected into; a selected font is not deleted.
  std::atomic<int> Selections{0};
};

class DeviceContext : public GdiObject {
 public:
  DibSection* Selected = nullptr;
  FontObject* Font = nullptr;  // nullptr: the stock font
  ColorRef TextColor = 0;
  ColorRef BkColor = 0xFFFFFF;
  int BkMode = OPAQUE;
};

// Selects a font (nullptr: the stock font) and answers the previous one, the stock font's handle
// when none was selected.
HGDIOBJ SelectFont(HDC dc, FontObject* font);
bool DeletableFont(FontObject* font);
// Lets go of the context's font as the context ends.
void DropFont(HDC dc);

}  // namespace plat
