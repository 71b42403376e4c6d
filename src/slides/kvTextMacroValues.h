// The values of a text's macros: the slide's number and the show's slide count, and the name,
// pixel size, EXIF and IPTC data of the slide's main picture. A text object keeps one of these
// for its macro parser; metadata is read anew from the picture's file for every macro that asks.
// Only the thread that expands the text uses it.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "imaging/JpegExif.h"
#include "imaging/TrvExifIPTC.h"
#include "package/kvFileAccessor.h"

namespace qel {

class TQelObject;

// What the macros need of the text's slide.
struct TMacroSlideInfo {
  int32_t SlideNumber = 0;  // counted from 1
  int32_t SlideCount = 0;
  TQelObject* Root = nullptr;  // the slide's object tree
  TFileAccessor* Files = nullptr;
};

// The slide's main picture as the object model's main-picture hooks answer it.
struct TMainPicture {
  TQelObject* Object = nullptr;
  UString Name;
  TPoint Size{0, 0};  // 0 x 0 while nothing is loaded
  // Exactly a plain picture object: only its file is read for metadata (a video is not).
  bool PlainImage = false;
};

// Picture number n > 0 asks for that number, otherwise the first numbered picture met. False
// when the tree has none.
using TMainPictureFinder = bool (*)(TQelObject* root, int32_t n, TMainPicture& out);
// The object model's main-picture hooks; tests replace it.
extern TMainPictureFinder FindMacroMainPicture;

// Separates the values of a repeatable IPTC dataset in one macro value.
inline constexpr UStringView kIPTCValueSeparator = u", ";

class TTextMacroValues : public TRefObject {
  QEL_CLASS(TTextMacroValues, TRefObject)
  TTextMacroValues();
  // value starts empty and stays so for anything the slide cannot answer.
  void ResolveMacro(UStringView name, int32_t n, UString& value, const TMacroSlideInfo& slide);

  Ref<TExif> Exif;
  Ref<TIPTCData> IPTC;

 private:
  UString MetadataValue(UStringView name);
};

}  // namespace qel
