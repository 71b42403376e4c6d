// The loader thread and the user-interface thread both lay out and draw text: the same lines
// laid out on several threads at once come out as they do on one.
#include <gtest/gtest.h>

#include <atomic>

#include "common/BoundedJoin.h"
#include "TextTestSupport.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"

namespace qel {
namespace {

struct Layout {
  int32_t Advance;
  std::vector<int32_t> Carets;
  std::vector<uint16_t> Glyphs;
  int32_t Width, Height;
  bool operator==(const Layout&) const = default;
};

Layout LayOut(const UString& text, float size) {
  const TFontParams font = texttest::Font(u"Arial", size);
  auto e = MakeRef<TWinTextElement>(font, 0);
  e->InsertText(1, text, 1, int32_t(text.size()));
  TPoint offset;
  Ref<TImage> image = FontUtils->RenderText(font, text, 1, int32_t(text.size()), offset);
  return {e->Advance, e->Carets, e->Glyphs, image ? image->Params.Size.X : 0, image ? image->Params.Size.Y : 0};
}

TEST(TextLayoutThreaded, LinesLaidOutAtOnceMatchOneThread) {
  const UString texts[] = {u"Loader and window \u4E2D\u6587", u"abc \u05E9\u05DC\u05D5\u05DD def",
                           u"\u0645\u0631\u062D\u0628\u0627 fi"};
  std::vector<Layout> expected;
  for (int i = 0; i < 3; ++i) expected.push_back(LayOut(texts[i], 11.0f + float(i)));
  std::atomic<int> mismatches{0};
  TestThreads threads;
  for (int t = 0; t < 4; ++t)
    threads.Start([&, t] {
      for (int round = 0; round < 20; ++round) {
        const int i = (t + round) % 3;
        if (!(LayOut(texts[i], 11.0f + float(i)) == expected[size_t(i)])) ++mismatches;
      }
    });
  threads.JoinAll();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace qel
