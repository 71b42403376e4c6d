/*
 * Expands macros in a text by replacing each with what the OnResolve callback answers. Expand runs
 * three passes over one string: slide index, slide count, then main-picture macros, which consist
 * of an opening, an optional picture number and one of the known endings. Searching ignores case
 * by working on lower-cased copies, whose positions are applied to the original text. OnResolve
 * must be set before Expand is called.
 */
#include "slides/kvTextMacros.h"

#include "foundation/kvStringUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuStringUtils.h"
#include "slides/zuShadowProducer2.h"

namespace qel {
namespace {

constexpr const char* kUnitName = "kvTextMacros";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Position of the lower-cased needle in the lower-cased text from `from`; npos when missing.
size_t FindNoCase(const UString& lowerText, UStringView needle, size_t from) {
  // The caller lowers the text and this lowers the needle. Positions are reused on the original
  // text, which relies on lower-casing keeping its length.
  return lowerText.find(LowerCaseStr(needle), from);
}

}  // namespace

// The order is a contract: the kMacro constants and the plain indexes in the value code point into
// this table, so an entry inserted in the middle shifts them.
const UStringView kMacroSuffixes[kMacroSuffixCount] = {
    u".PathNameExt%>",
    u".FileNameExt%>",
    u".PathName%>",
    u".FileName%>",
    u".FolderPath%>",
    u".FolderName%>",
    u".Width%>",
    u".Height%>",
    u".Exif.Date%>",
    u".Exif.Time%>",
    u".Exif.Comment%>",
    u".Exif.Description%>",
    u".IPTC.DocumentTitle%>",
    u".IPTC.SpecialInstructions%>",
    u".IPTC.AuthorByline%>",
    u".IPTC.AuthorTitle%>",
    u".IPTC.City%>",
    u".IPTC.Sublocation%>",
    u".IPTC.ProvinceState%>",
    u".IPTC.Country%>",
    u".IPTC.OTR%>",
    u".IPTC.Headline%>",
    u".IPTC.Credits%>",
    u".IPTC.Source%>",
    u".IPTC.Copyright%>",
    u".IPTC.CaptionDescription%>",
    u".IPTC.CaptionWriter%>",
};

// Gives the text between the last two separators, ignoring one at the very end:
// "Photos/Rome/a.jpg" gives "Rome". With fewer than two separators, as in "Rome/a.jpg", the result
// is empty.
UString MacroFolderName(UStringView path) {
  size_t end = path.size();
  if (end > 0 && IsSeparator(path[end - 1])) --end;
  size_t last = UStringView::npos;
  for (size_t i = end; i-- > 0;) {
    if (!IsSeparator(path[i])) continue;
    if (last == UStringView::npos) {
      last = i;
    } else {
      return UString(path.substr(i + 1, last - i - 1));
    }
  }
  return UString();
}

TMTParser::TMTParser() : Suffixes(MakeRef<TStringList>()) {
  for (UStringView suffix : kMacroSuffixes) Suffixes->Add(UString(suffix));
}

void TMTParser::Dispose() {
  Suffixes = nullptr;
  inherited::Dispose();
}

UString TMTParser::Expand(UStringView text) {
  QEL_ASSERT(static_cast<bool>(OnResolve), "Text macros without a resolver");
  UString result(text);
  // A pass skips the values it inserts itself, but the passes after it scan the whole text,
  // including those values.
  ExpandSimple(result, kMacroSlideIndex);
  ExpandSimple(result, kMacroSlidesCount);
  ExpandMainImages(result);
  // Callers get a single blank instead of an empty text.
  if (result.empty()) result = u" ";
  return result;
}

void TMTParser::ExpandSimple(UString& text, UStringView macro) {
  size_t from = 0;
  for (;;) {
    const size_t p = FindNoCase(LowerCaseStr(text), macro, from);
    if (p == UString::npos) return;
    text.erase(p, macro.size());
    UString value;
    OnResolve(macro, 1, value);
    text.insert(p, value);
    // Going on behind the value keeps a value that contains the macro from being expanded again
    // without end.
    from = p + value.size();
  }
}

void TMTParser::ExpandMainImages(UString& text) {
  size_t from = 0;
  for (;;) {
    UString lower = LowerCaseStr(text);
    const size_t a = FindNoCase(lower, kMacroMainImage, from);
    if (a == UString::npos) return;
    text.erase(a, kMacroMainImage.size());
    // The opening is removed from both strings so that positions in the lowered copy still fit the
    // text.
    lower.erase(a, kMacroMainImage.size());
    from = a;
    // The earliest ending wins; on equal positions the lower index.
    int32_t ending = -1;
    size_t at = UString::npos;
    for (int32_t i = 0; i < Suffixes->GetCount(); ++i) {
      const size_t p = FindNoCase(lower, Suffixes->GetString(i), a);
      // A missing ending answers npos, which is not below the initial npos, so it cannot be
      // chosen.
      if (p < at) {
        at = p;
        ending = i;
      }
    }
    // With no ending after it, the opening stays removed and the text behind it is kept.
    if (ending < 0) continue;
    int32_t n = -1;
    // The characters between opening and ending are the picture number; if they are not a number,
    // -1 asks for the first picture.
    if (!TryStrToDecimal32(UStringView(text).substr(a, at - a), n)) n = -1;
    const UString suffix = Suffixes->GetString(ending);
    UString value;
    // These endings are parts of the full path, so the resolver is asked for that and the switch
    // below cuts it down.
    if (ending >= kMacroFileNameExt && ending <= kMacroFolderName)
      OnResolve(kMacroSuffixes[kMacroPathNameExt], n, value);
    else
      OnResolve(suffix, n, value);
    switch (ending) {
      case kMacroFileNameExt:
        value = LastPathPart(value);
        break;
      case kMacroPathName:
        value = ChangeFileExtension(value, u"");
        break;
      case kMacroFileName:
        value = ChangeFileExtension(LastPathPart(value), u"");
        break;
      case kMacroFolderPath:
        value = ParentPath(value, true);
        break;
      case kMacroFolderName:
        value = MacroFolderName(value);
        break;
      case kMacroExifDate: {
        // "2021:05:04 10:20:30" is split at the blank: this ending keeps the date and the time
        // ending the rest. Without a blank, the date keeps the whole value and the time is empty.
        const size_t blank = value.find(u' ');
        if (blank != UString::npos) value.resize(blank);
        break;
      }
      case kMacroExifTime: {
        const size_t blank = value.find(u' ');
        value = blank == UString::npos ? UString() : value.substr(blank + 1);
        break;
      }
      default:
        break;
    }
    // The opening is already gone, so the number and the ending are what is replaced: for
    // "12.Width%>" that is 2 + 8 characters. The search resumes behind the value.
    text.replace(a, at - a + suffix.size(), value);
    from = a + value.size();
  }
}

}  // namespace qel
