// The loader thread and the user-interface thread both lay out and draw text: the same lines
// laid out on several threads at once come out as they do on one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/BoundedJoin.h"
#include "TextTestSupport.h"
#include "text/kvImageTextElement.h"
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
  Ref<TImage> image = GetFontUtils()->RenderText(font, text, 1, int32_t(text.size()), offset);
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

// The font services and the fallback end while loaders lay out and measure: each loader keeps
// what it took until it is done with it and finds nothing once they are gone, and the units
// started again serve as before.
TEST(TextLayoutThreaded, LoadersGoOnWhileTheFontServicesEndAndStart) {
  const UString text = u"Loader \u4E2D\u6587 \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627";
  const TFontParams font = texttest::Font(u"Arial", 12);
  const Layout expected = LayOut(text, 12);
  std::atomic<bool> done{false};
  std::atomic<int> laidOut{0};
  TestThreads threads;
  for (int t = 0; t < 3; ++t)
    threads.Start([&] {
      while (!done) {
        auto e = MakeRef<TWinTextElement>(font, 0);
        e->InsertText(1, text, 1, int32_t(text.size()));
        if (Ref<TImageTextElement> m = CreateImageTextElement(text, 1, int32_t(text.size()), font, 0)) {
          TPoint offset;
          m->GetWidth();
          m->GetImage(0, offset);
        }
        ++laidOut;
      }
    });
  // Until every loader has laid out a few more texts, so that each step meets texts under way.
  auto letLoadersRun = [&] {
    const int target = laidOut + 6;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (laidOut < target && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };
  for (int round = 0; round < 15; ++round) {
    letLoadersRun();
    FontSubstituteDone();
    WinFontUtilsDone();
    letLoadersRun();
    WinFontUtilsInit();
    FontSubstituteInit();
  }
  done = true;
  threads.JoinAll();
  EXPECT_TRUE(LayOut(text, 12) == expected);
}

}  // namespace
}  // namespace qel
