// Writes a bitmap as an uncompressed Windows BMP file (bottom-up rows padded to 4 bytes, no
// palette), as the printing of a slide needs it.
//
// The pixels keep their bits where the file has a layout for them: "A8R8G8B8" and "R8G8B8" as
// they are (alpha bytes included), "R5G6B5" under bit-field masks and "X1R5G5B5" as the plain
// 16-bit layout. Any other 32-bit format is converted to "A8R8G8B8", any other 16- or 24-bit
// format to "R8G8B8", so that readers see the colours the bitmap holds.
#pragma once

#include "foundation/UString.h"
#include "foundation/kvStream.h"
#include "imaging/kvBitmap.h"

namespace qel {

// False, with nothing written, for a missing bitmap or stream, a format of other than 16, 24 or
// 32 bits per pixel, or a picture too large for the file's 32-bit fields. Write errors of the
// stream propagate.
bool SaveBitmapToBmpStream(const TBitmap* bitmap, TStream* stream);
// Creates (replacing) the file, others may read it meanwhile, and writes it. A bitmap the file
// cannot hold answers false before the file is touched; a file that cannot be created raises the
// file stream's open error.
bool SaveBitmapToBmpFile(const TBitmap* bitmap, const UString& fileName);
// The zero bytes that pad a row of rowBytes to a multiple of 4.
void WriteBmpRowPadding(TStream& stream, int64_t rowBytes);

}  // namespace qel
