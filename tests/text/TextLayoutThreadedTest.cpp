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

// An element takes the arrays of the element its thread let go of last: it starts empty all the
// same, and lays a text out as one on a thread of its own does, whatever the one before held.
TEST(TextLayoutThreaded, ElementsMadeAfterOthersStartEmptyAndLayOutAlike) {
  const TFontParams font = texttest::Font(u"Arial", 13);
  const UString kHebrew = u"\u05E9\u05DC\u05D5\u05DD", kArabic = u"\u0633\u0644\u0627\u0645";
  const UString texts[] = {u"office \u4E2D\u6587 fi " + kHebrew + u" 12", u"ab", u"\u4E2Dx " + kArabic};
  struct TLaidOut {
    std::vector<TTextRun> Runs;
    std::vector<int32_t> Carets, CharToGlyph, Advances;
    std::vector<uint16_t> Glyphs;
    int32_t Advance = 0, InkLeft = 0, InkWidth = 0;
    std::vector<int32_t> InfoX, InfoB;
  };
  auto layOut = [&](const UString& text) {
    auto e = MakeRef<TWinTextElement>(font, 0);
    e->InsertText(1, text, 1, int32_t(text.size()));
    TLaidOut out{e->Runs,    e->Carets,  e->CharToGlyph, e->Advances, e->Glyphs,
                 e->Advance, e->InkLeft, e->InkWidth,    {},          {}};
    for (int32_t g = 0; g < e->GlyphCount; ++g) {
      TGlyphInfo info;
      e->GetGlyphInfo(g, info);
      out.InfoX.push_back(info.X);
      out.InfoB.push_back(info.B);
    }
    return out;
  };
  auto same = [](const TLaidOut& a, const TLaidOut& b) {
    bool runs = a.Runs.size() == b.Runs.size();
    for (size_t i = 0; runs && i < a.Runs.size(); ++i)
      runs = a.Runs[i].Font.Name == b.Runs[i].Font.Name && a.Runs[i].Font.Size == b.Runs[i].Font.Size &&
             a.Runs[i].Start == b.Runs[i].Start && a.Runs[i].Length == b.Runs[i].Length &&
             a.Runs[i].Width == b.Runs[i].Width && a.Runs[i].GlyphCount == b.Runs[i].GlyphCount;
    return runs && a.Carets == b.Carets && a.CharToGlyph == b.CharToGlyph && a.Advances == b.Advances &&
           a.Glyphs == b.Glyphs && a.Advance == b.Advance && a.InkLeft == b.InkLeft && a.InkWidth == b.InkWidth &&
           a.InfoX == b.InfoX && a.InfoB == b.InfoB;
  };
  for (const UString& text : texts) {
    // A thread of its own: nothing let go of before.
    TLaidOut alone;
    TestThreads thread;
    thread.Start([&] { alone = layOut(text); });
    thread.JoinAll();
    // Here, after elements of longer and shorter texts were let go of.
    for (const UString& before : texts) {
      layOut(before);
      auto fresh = MakeRef<TWinTextElement>(font, 0);
      EXPECT_TRUE(fresh->Text.empty());
      EXPECT_TRUE(fresh->Runs.empty());
      EXPECT_TRUE(fresh->Carets.empty());
      EXPECT_TRUE(fresh->Glyphs.empty());
      EXPECT_EQ(fresh->GetCaretPos(0).After, 0);
      fresh.reset();
      EXPECT_TRUE(same(layOut(text), alone)) << int(text.size()) << " after " << int(before.size());
    }
  }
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
