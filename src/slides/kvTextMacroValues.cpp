/*
 * Supplies the values for a text's macros from the slide's numbers, its main picture and that
 * picture's metadata. ResolveMacro answers the two slide counters first, then looks up the picture
 * through the replaceable finder and takes name or size straight from it. Other names make it open
 * the picture's file, load the shared Exif and IPTC objects, and let MetadataValue choose a field,
 * so loading must come before that choice.
 */
#include "slides/kvTextMacroValues.h"

#include "foundation/kvBaseUtils.h"
#include "foundation/kvStream.h"
#include "slides/kvTextMacros.h"

// The picture objects bring the object model's main-picture lookup; until they are built in, no
// slide has a main picture.
#if __has_include("slides/kvQelImage.h")
#include "slides/kvQelImage.h"
#include "slides/kvQelObjects4.h"
#define QEL_HAVE_MAIN_PICTURE_LOOKUP 1
#endif

namespace qel {
namespace {

#ifdef QEL_HAVE_MAIN_PICTURE_LOOKUP
bool FindObjectModelMainPicture(TQelObject* root, int32_t n, TMainPicture& out) {
  out.Object = n > 0 ? FindMainImage(root, n, out.Name, out.Size) : FindFirstMainImage(root, out.Name, out.Size);
  // Comparing class info by address demands the exact class, so an object of a derived class does
  // not count as a plain image.
  out.PlainImage = out.Object && &out.Object->GetClassInfo() == &TQelImage::StaticClassInfo();
  return out.Object != nullptr;
}
#else
bool FindObjectModelMainPicture(TQelObject*, int32_t, TMainPicture&) { return false; }
#endif

struct TIPTCMacro {
  UStringView Suffix;
  uint8_t Dataset;
  bool Repeatable;
};

// Suffixes are compared exactly, so each must be spelled as in kMacroSuffixes. One without a row
// here would fall through to the picture's date.
const TIPTCMacro kIPTCMacros[] = {
    {u".IPTC.DocumentTitle%>", 5, false},
    {u".IPTC.SpecialInstructions%>", 40, false},
    {u".IPTC.City%>", 90, false},
    {u".IPTC.Sublocation%>", 92, false},
    {u".IPTC.ProvinceState%>", 95, false},
    {u".IPTC.Country%>", 101, false},
    {u".IPTC.OTR%>", 103, false},
    {u".IPTC.Headline%>", 105, false},
    {u".IPTC.Credits%>", 110, false},
    {u".IPTC.Source%>", 115, false},
    {u".IPTC.Copyright%>", 116, false},
    {u".IPTC.CaptionDescription%>", 120, false},
    {u".IPTC.AuthorByline%>", 80, true},
    {u".IPTC.AuthorTitle%>", 85, true},
    {u".IPTC.CaptionWriter%>", 122, true},
};

}  // namespace

TMainPictureFinder FindMacroMainPicture = &FindObjectModelMainPicture;

TTextMacroValues::TTextMacroValues() : Exif(MakeRef<TExif>()), IPTC(MakeRef<TIPTCData>()) {}

void TTextMacroValues::ResolveMacro(UStringView name, int32_t n, UString& value,
                                    const TMacroSlideInfo& slide) {
  if (name == kMacroSlideIndex) {
    value = IntToText(slide.SlideNumber);
    return;
  }
  if (name == kMacroSlidesCount) {
    value = IntToText(slide.SlideCount);
    return;
  }
  TMainPicture picture;
  // Without a tree or a main picture, value is left as the caller passed it.
  if (!slide.Root || !FindMacroMainPicture(slide.Root, n, picture) || !picture.Object) return;
  // The parser asks for this full name for the file and folder endings too, and cuts the part it
  // needs itself.
  if (name == kMacroSuffixes[kMacroPathNameExt]) {
    value = picture.Name;
  } else if (name == kMacroSuffixes[6]) {
    value = IntToText(picture.Size.X);
  } else if (name == kMacroSuffixes[7]) {
    value = IntToText(picture.Size.Y);
  } else if (picture.PlainImage && slide.Files) {
    // A file that cannot be opened answers no stream and the value stays empty.
    Ref<TStream> stream = slide.Files->OpenStream(picture.Name);
    if (!stream) return;
    ReadExif(*Exif, *stream);
    // Reading EXIF moves the stream, and the IPTC reader needs the JPEG from its first byte.
    stream->SetPosition(0);
    IPTC->LoadFromJPEG(*stream);
    value = MetadataValue(name);
  }
}

// Reads what ResolveMacro has just loaded into Exif and IPTC, so it has no meaning before that.
UString TTextMacroValues::MetadataValue(UStringView name) {
  if (name == kMacroSuffixes[10]) return TrimValue(Exif->UserComment);
  if (name == kMacroSuffixes[11]) return TrimValue(Exif->ImageDescription);
  for (const TIPTCMacro& m : kIPTCMacros) {
    if (m.Suffix != name) continue;
    if (!m.Repeatable) return TrimValue(IPTC->GetString(m.Dataset));
    const TIPTCStrings values = IPTC->GetRepeatableValues(m.Dataset);
    UString joined;
    // The separator goes between values: "Ann" and "Bob" become "Ann, Bob", and no values give an
    // empty text.
    for (size_t i = 0; i < values.size(); ++i) joined += (i > 0 ? UString(kIPTCValueSeparator) : UString()) + values[i];
    return joined;
  }
  // The date and time endings, and any other, take the picture's best date.
  if (!Exif->DateTimeOriginal.empty()) return Exif->DateTimeOriginal;
  // The original date comes first, then the digitised one, then the plain DateTime, which may
  // itself be empty.
  if (!Exif->DateTimeDigitized.empty()) return Exif->DateTimeDigitized;
  return Exif->DateTime;
}

}  // namespace qel
