// The packed graphics container (".kvgfx"): the program's own file of a pre-converted picture, a
// small header of named text fields followed by a raw-deflated BMP file. Its loader is the first
// in the registry and knows the container by its magic, so a packed picture may carry the names
// ".bmp", ".dib", ".png" and ".gif|framesatlas" as well. The payload is kept compressed until the
// store first asks for level 0.
//
// Byte layout (little-endian): "KVGF", a 16-bit field count, that many key and value strings
// (each a 16-bit byte count and UTF-8), then the deflated BMP to the end. Required fields: "File",
// "Width", "Height", "OriginalSize".
#pragma once

#include <cstdint>

#include "foundation/kvHashLists.h"
#include "foundation/kvStream.h"
#include "imaging/SysImage.h"
#include "imaging/kvColorProfile.h"

namespace qel {

// The payload may inflate to 4 bytes per declared pixel and this much besides: the file and info
// headers in their longest form, a full palette and bit-field masks.
constexpr int64_t kGfxPayloadHeadroom = 4096;
// What the placeholder of a payload that cannot be decoded looks like: opaque green.
constexpr uint32_t kGfxPlaceholderColor = 0xFF00FF00;

// One value of a header field, in file order under its key.
class TFieldValue : public TRefObject {
  QEL_CLASS(TFieldValue, TRefObject)
  explicit TFieldValue(UString value) : Value(std::move(value)) {}
  UString Value;
};

// One container: its header fields, then the payload until the picture is decoded. Used under the
// cache lock of its store.
class TGfxImage : public TRefObject {
  QEL_CLASS(TGfxImage, TRefObject)
  TGfxImage();

  // Reads the header and, unless headerOnly, copies the payload. False, with the stream back where
  // it was, for a wrong magic, a short or malformed header, a missing required field, a declared
  // size below 1 or above the pixel cap, or a payload that cannot be copied.
  bool Load(TStream* stream, const UString& name, bool headerOnly);
  // The picture, decoded from the payload on the first call (which then drops the payload). A
  // payload that does not inflate within the declared size's bound or does not decode as a BMP
  // gives the opaque green placeholder of the declared size. Belongs to the image.
  TBitmap* GetBitmap();
  // The first value of the key.
  bool ReadField(UStringView key, UString& value);
  // The first value of the key as a signed 32-bit decimal number.
  bool ReadIntField(UStringView key, int32_t& value);

  Ref<THashList> Fields;
  TPoint Size;
  UString FileName;
  int32_t OriginalSize = 0;
  Ref<TStream> Data;  // until decoded
  Ref<TBitmap> Bitmap;  // once decoded
  TPixelFormat* PixelFormat = nullptr;
  UString Name;
  // Handed to the BMP decoder: a 32-bit picture whose alpha bytes are all 0 becomes opaque.
  bool OpaqueIfNoAlpha = true;

 protected:
  void Dispose() override;
};

// Level 0 is the decoded picture as it is; Params carry the declared size and "A8R8G8B8".
class TGfxBitmapStore : public TSysBitmapStore {
  QEL_CLASS(TGfxBitmapStore, TSysBitmapStore)
  // Takes over the caller's reference to the image; a nil image is an assertion failure.
  TGfxBitmapStore(UString name, TGfxImage* image, TLevelHookFactory hookFactory = {});

  void GetSourceBitmap(TMipLevelResult& result, int32_t level) override;

  TGfxImage* Image = nullptr;

 protected:
  void Dispose() override;
};

// A profile that carries a name only: packed pictures are already in the output colours.
class TDumpColorProfile : public TColorProfile {
  QEL_CLASS(TDumpColorProfile, TColorProfile)
  explicit TDumpColorProfile(UString name) : TColorProfile({}, std::move(name)) {}
};

// The image loader of the container. A ".png" name clears OpaqueIfNoAlpha.
Ref<TBitmapStore> LoadGfxImage(TStream* stream, const UString& fileName,
                               const TLevelHookFactory& hookFactory);

// Start step: registers LoadGfxImage.
void GfxImageInit();

}  // namespace qel
