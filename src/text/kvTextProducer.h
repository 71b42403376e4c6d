// Texts of one font turned into pictures: a vector text holds the lines and their font, and a
// text producer renders it. Until the text subsystem's glyph layout exists a vector text has no
// ink: it measures as its two pixels of margin and renders as its background alone, so that a
// picture that writes a text over itself (the music-file icons) is drawn without it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvFloatTypes.h"
#include "foundation/kvStrings.h"
#include "imaging/kvFontParams.h"
#include "imaging/kvImage.h"

namespace qel {

// Lines of text in one font. Read-only once made; any thread may read it.
class TVectorText : public TRefObject {
  QEL_CLASS(TVectorText, TRefObject)
 public:
  TFontParams Font{};
  std::vector<UString> Lines;
};

// A new vector text (one reference for the caller) of the list's lines in the font; a nil list
// gives a text of no lines.
Ref<TVectorText> CreateVectorText(const TFontParams& font, TStringList* lines);

// Renders one vector text. One thread at a time.
class TTextProducer : public TRefObject {
  QEL_CLASS(TTextProducer, TRefObject)
 public:
  // Lets go of the previous text; a text handed over as a Ref is the producer's, a pointer is lent.
  void SetVectorText(RefOrBorrow<TVectorText> text);

  RefOrBorrow<TVectorText> VectorText;

 protected:
  void Dispose() override;
};

// The size of the bitmap the text needs at the scale: its laid-out extents plus 2 pixels of
// margin, at least 1 x 1.
TFloatPoint MeasureText(const TVectorText* text, double scale, float lineSpacing);

// A new image (one reference for the caller) of the producer's whole text at the scale in the
// text colour over the background colour (both ARGB), without bars, at no offset. Nil for a nil
// producer.
Ref<TImage> RenderTextPlain(TTextProducer* producer, uint32_t textColor, uint32_t backColor, double scale);

}  // namespace qel
