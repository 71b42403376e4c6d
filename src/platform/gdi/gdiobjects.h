// The objects behind the drawing handles, shared by the bitmap and the text halves of the layer.
// Not for use outside src/platform/gdi.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gditext.h"

struct hb_font_t;

namespace plat {

std::atomic<size_t>& LiveObjectCounter();

class DibSection;
class FontObject;

class GdiObject {
 public:
  GdiObject() { ++LiveObjectCounter(); }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  virtual ~GdiObject() { --LiveObjectCounter(); }
  // What a handle stands for, asked on every select and delete: a virtual call where a cast
  // through the type information would cost a layout a few hundred instructions per run.
  virtual DibSection* AsDib() { return nullptr; }
  virtual FontObject* AsFont() { return nullptr; }
};

struct FreeDibMemory {
  void operator()(uint8_t* p) const { std::free(p); }
};

class DibSection : public GdiObject {
 public:
  DibSection* AsDib() override { return this; }
  BitmapInfo Info{};
  std::unique_ptr<uint8_t[], FreeDibMemory> Memory;
  DeviceContext* SelectedIn = nullptr;
};

struct FaceData;

// One reference to a HarfBuzz font; every holder lets go of its own.
struct HbFontRelease {
  void operator()(hb_font_t* font) const;
};
using HbFont = std::unique_ptr<hb_font_t, HbFontRelease>;
// How many fonts shape with a face's shaping font of one size: counted up under the face's data
// lock as a font takes the shaping font, down as the font lets go of it.
using ShapingUsers = std::shared_ptr<std::atomic<int>>;

// A font as made: the request, and the face and pixel size it resolved to.
class FontObject : public GdiObject {
 public:
  FontObject* AsFont() override { return this; }
  LogFontW Request{};
  FaceData* Face = nullptr;
  int Ppem = 0;
  bool SyntheticBold = false;
  bool SyntheticItalic = false;
  bool Found = false;
  ~FontObject() override;
  // Lets go of the shaping font and counts itself out of its users.
  void Release();
  // The face's shaping font at this size and the metrics read from it, made with the font and the
  // same for its life: laying out a run asks for neither again. The font holds its own reference,
  // so the face may forget the size meanwhile, and counts itself among its users, so the face
  // scales it to another size only once no font uses it.
  HbFont Shaping;
  ShapingUsers Users;
  TextMetricW Metrics{};
  // Device contexts it is selected into; a selected font is not deleted.
  std::atomic<int> Selections{0};
  // The generation of the resolved names its face was found under: a font kept after its deletion
  // is taken back only while the names stand as they did.
  uint64_t NamesGeneration = 0;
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
// Deletes a font no context holds (DeletableFont). The thread keeps the last few it deleted, uncounted, and a
// request equal to one of them takes it back rather than resolving and measuring the font again.
void DeleteFont(FontObject* font);

}  // namespace plat
