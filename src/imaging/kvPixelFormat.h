// Pixel formats and pixel converters as the rest of the system sees them: the abstract classes,
// the two lookup hooks and the named formats. The registry behind the hooks is SysPixelFormat.
//
// A format is named by its channels, most significant first, each a letter and a width in bits
// ("A8R8G8B8"); lower-case colour letters mark premultiplied alpha. Pixels are little-endian, so
// "A8R8G8B8" is blue, green, red, alpha in memory. Formats are compared by identity: the same name
// always yields the same object for the life of the process.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvByteString.h"
#include "imaging/kvColorUtils.h"

namespace qel {

// Registered once per name and never released by its users. Read-only once registered.
class TPixelFormat : public TRefObject {
  QEL_CLASS(TPixelFormat, TRefObject)
  TByteString Name;  // the channel string as registered, UTF-8
  bool HasColor = false;
  bool HasLuminance = false;  // some alpha-kind channel is not written "A" (that is, "Y")
  bool HasAlpha = false;
  bool Premultiplied = false;
  bool HasBitFields = false;  // some channel width is not a multiple of 8
  int32_t BytesPerPixel = 0;
  int32_t BitsPerPixel = 0;
};

// Turns a run of pixels of one format into pixels of another. Thread-safe: converters keep no
// state while converting. The four forms differ only in how DestIndex counts: in destination
// units of 1, 2, 3 or 4 bytes. SourceOffset counts bytes, Count pixels; bounds are the caller's.
class TPixelConverter : public TRefObject {
  QEL_CLASS(TPixelConverter, TRefObject)
  virtual void ConvertRow8(uint8_t* dest, const uint8_t* source, int32_t destIndex, int32_t sourceOffset,
                           int32_t count) const = 0;
  virtual void ConvertRow16(uint16_t* dest, const uint8_t* source, int32_t destIndex, int32_t sourceOffset,
                            int32_t count) const = 0;
  virtual void ConvertRow24(TFColor* dest, const uint8_t* source, int32_t destIndex, int32_t sourceOffset,
                            int32_t count) const = 0;
  virtual void ConvertRow32(TFColorA* dest, const uint8_t* source, int32_t destIndex, int32_t sourceOffset,
                            int32_t count) const = 0;
};

// The format of a name; an invalid name is an assertion failure. Thread-safe.
using TGetPixelFormatProc = TPixelFormat* (*)(UStringView name);
// The cached converter of a pair (destination, source), created on first use; nil when either is
// nil. It belongs to the registry. Thread-safe.
using TGetPixelConverterProc = TPixelConverter* (*)(TPixelFormat* dest, TPixelFormat* source);

// Installed by the start-up of SysPixelFormat.
extern TGetPixelFormatProc GetPixelFormat;
extern TGetPixelConverterProc GetPixelConverter;

// The named formats, filled at start-up.
extern TPixelFormat* pfY8;
extern TPixelFormat* pfA8;
extern TPixelFormat* pfR8G8B8;  // the working 24-bit format (TFColor)
extern TPixelFormat* pfA8R8G8B8;  // the working 32-bit format (TFColorA)
extern TPixelFormat* pfA16R16G16B16;
extern TPixelFormat* pfB8G8R8;
extern TPixelFormat* pfA8B8G8R8;
extern TPixelFormat* pfB5G6R5;  // blue in the high bits, as the name says
extern TPixelFormat* pfB5G5R5X1;
extern TPixelFormat* pfX8B8G8R8;
extern TPixelFormat* pfA8r8g8b8;  // premultiplied: textures and the rasterizer
extern TPixelFormat* pfA8b8g8r8;
// The Windows 16-bit layouts, red in the high bits: DIBs, BMP pictures and the saver use these.
extern TPixelFormat* pfR5G6B5;
extern TPixelFormat* pfX1R5G5B5;

}  // namespace qel
