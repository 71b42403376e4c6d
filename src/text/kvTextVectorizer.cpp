/*
 * Holds the replaceable factory through which vectorizers are made, and splits glyph keys into a
 * face name and style bits.
 */
#include "text/kvTextVectorizer.h"

namespace qel {

namespace {
Ref<TVectorizer> NoVectorizer() { return nullptr; }
}  // namespace

std::atomic<TVectorizerFactory> VectorizerFactory = &NoVectorizer;

Ref<TVectorizer> NewVectorizer() {
  // One load serves both the test and the call, so a swap in between can't put a null pointer into
  // the call.
  const TVectorizerFactory factory = VectorizerFactory.load();
  return factory ? factory() : nullptr;
}

// Words are matched whole, and unknown ones add no bit: "Bold, Italic" gives 1 | 2 = 3. A fifth
// word isn't read.
uint8_t ParseStyleWords(UStringView text) {
  static constexpr UStringView kWords[] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  uint8_t style = 0;
  size_t pos = 0;
  for (int word = 0; word < 4 && pos <= text.size(); ++word) {
    size_t end = text.find(u',', pos);
    if (end == UStringView::npos) end = text.size();
    size_t from = pos;
    while (from < end && (text[from] == u' ' || text[from] == u'\t')) ++from;
    const UStringView w = text.substr(from, end - from);
    for (int bit = 0; bit < 4; ++bit)
      if (w == kWords[bit]) style |= uint8_t(1 << bit);
    pos = end + 1;
  }
  return style;
}

void SplitGlyphKey(UStringView key, UString& face, uint8_t& style) {
  const size_t colon = key.find(u':');
  if (colon == UStringView::npos) {
    face = UString(key);
    style = 0;
    return;
  }
  face = UString(key.substr(0, colon));
  style = ParseStyleWords(key.substr(colon + 1));
}

void TextVectorizerInit() { VectorizerFactory = &NoVectorizer; }
void TextVectorizerDone() { VectorizerFactory = &NoVectorizer; }

}  // namespace qel
