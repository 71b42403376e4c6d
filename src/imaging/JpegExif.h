// The EXIF block of a JPEG file read into a fixed set of text and number fields: the first image
// directory (IFD0) and the EXIF sub-directory. Orientation is reported, never applied, and
// malformed data leaves fields empty instead of failing.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStream.h"

namespace qel {

// The fields of a read, all empty or 0 at first.
struct TExifFields {
  UString ImageDescription;
  UString Make;
  UString Model;
  uint8_t Orientation = 0;
  UString OrientationText;
  UString RightsNotice;
  // An APP1 segment with the EXIF identifier was found.
  bool Valid = false;
  UString DateTime;
  UString DateTimeOriginal;
  UString DateTimeDigitized;
  UString UserComment;
  UString ExposureTime;  // fraction + " seconds"
  UString FocalLength;   // fraction + " mm"
  UString FNumber;
  UString ShutterSpeed;  // "1/" + 2^value + " seconds"
  UString Aperture;
  UString MaxAperture;
  uint8_t ExposureProgram = 0;
  UString ExposureProgramText;
  int32_t ExifImageWidth = 0;
  int32_t ExifImageHeight = 0;
  int32_t XResolution = 0;  // the numerator of the rational
  int32_t YResolution = 0;
  uint8_t MeteringMode = 0;
  UString MeteringModeText;
  uint8_t LightSource = 0;
  UString LightSourceText;
  uint8_t Flash = 0;
  UString FlashText;
  int16_t ISOSpeed = 0;
  UString Software;
  UString Artist;
  UString CompressedBitsPerPixel;
  // The cached reader, only during a read.
  TStream* ReadStream = nullptr;
  int32_t ExifIfdOffset = 0;  // from the TIFF header's start
  bool BigEndian = false;
};

// Reused for any number of reads; each read starts from empty fields.
class TExif : public TRefObject, public TExifFields {
  QEL_CLASS(TExif, TRefObject)

  void Clear() { static_cast<TExifFields&>(*this) = TExifFields(); }
};

// Clears the fields and reads the stream's EXIF data from its beginning. Never raises for
// malformed data; the stream's position is left wherever reading ended.
void ReadExif(TExif& exif, TStream& stream);

// The texts of the coded fields.
UString OrientationToText(uint8_t value);
UString ExposureProgramToText(uint8_t value);
UString MeteringModeToText(uint8_t value);
UString LightSourceToText(uint8_t value);
UString FlashToText(uint8_t value);

}  // namespace qel
