// Text macros: a text object's lines may hold "<%SlideIndex%>", "<%SlidesCount%>" and macros of a
// slide's main picture ("<%MainImg", an optional picture number, one of the endings below). The
// parser replaces each by a value from its resolver; macro names match without regard to case.
// Pure text work on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStrings.h"

namespace qel {

inline constexpr UStringView kMacroSlideIndex = u"<%SlideIndex%>";
inline constexpr UStringView kMacroSlidesCount = u"<%SlidesCount%>";
inline constexpr UStringView kMacroMainImage = u"<%MainImg";

// The endings of main-picture macros, by index.
constexpr int32_t kMacroPathNameExt = 0;
constexpr int32_t kMacroFileNameExt = 1;
constexpr int32_t kMacroPathName = 2;
constexpr int32_t kMacroFileName = 3;
constexpr int32_t kMacroFolderPath = 4;
constexpr int32_t kMacroFolderName = 5;
constexpr int32_t kMacroExifDate = 8;
constexpr int32_t kMacroExifTime = 9;
constexpr int32_t kMacroSuffixCount = 27;
extern const UStringView kMacroSuffixes[kMacroSuffixCount];

class TMTParser : public TRefObject {
  QEL_CLASS(TMTParser, TRefObject)
  // Called with the macro's name (a simple macro's own text, or a main-picture ending) and the
  // picture number (-1 when none is written); value starts empty.
  using TResolveProc = std::function<void(UStringView name, int32_t index, UString& value)>;

  TMTParser();
  // The text with every macro replaced; " " when that leaves nothing. A value is inserted as it
  // is: macro text inside it (an EXIF comment, a file name) is not expanded again, so a value
  // naming itself cannot make expansion run forever.
  UString Expand(UStringView text);

  Ref<TStringList> Suffixes;
  TResolveProc OnResolve;

 protected:
  void Dispose() override;

 private:
  void ExpandSimple(UString& text, UStringView macro);
  void ExpandMainImages(UString& text);
};

// Path parts of main-picture macros ("\" and "/" both separate).
// The folder's own name: the text between the last two separators, a separator at the very end
// passed over; empty with fewer than two.
UString MacroFolderName(UStringView path);

}  // namespace qel
