/*
 * Checks how text becomes a picture, how picture tasks are queued, and how a border's source
 * rectangle is worked out. A text and its parameters are packed into one key, which LoadTextVector
 * unpacks into vector text and a pixel size and MakeTextImage draws. The tests compare those two
 * paths with each other, with and without a pixel budget. The queue and border tests stand apart
 * from the drawing and work on plain structures.
 */
#include "text/kvTextImageTasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "VectorTextSupport.h"
#include "common/LogCapture.h"
#include "foundation/kvBaseUtils.h"
#include "imaging/SysBitmap.h"

namespace qel {
namespace {

using texttest::Lines;

// Only the glyph mode and the scale vary. The line spacing of 50 is fixed, so a test can repeat
// the measurement with the same numbers.
UString Key(bool perGlyph, double scale = 0.5) {
  TTextParams p = DefaultTextParams;
  p.Scale = scale;
  p.LineSpacing = 50;
  return MakeTextImageKey(Lines({u"Store", u"me too"}).get(), p, perGlyph);
}

TEST(TextBitmapStore, SizeIsTheMeasuredText) {
  Ref<TCachedVectorText> text;
  TTextParams params;
  // Starts as the opposite of what the key holds, so the check below proves that the load writes
  // it.
  bool perGlyph = true;
  const TPoint size = LoadTextVector(Key(false), nullptr, text, params, perGlyph);
  EXPECT_FALSE(perGlyph);
  EXPECT_EQ(params.LineSpacing, 50);
  const TFloatPoint measured = MeasureText(text.get(), 0.5, 50);
  // Sizes round up, so a fraction of a pixel at the right or bottom edge still gets a whole pixel.
  EXPECT_EQ(size, (TPoint{int32_t(std::ceil(measured.X)), int32_t(std::ceil(measured.Y))}));

  Ref<TImage> image = MakeTextImage(nullptr, Key(false));
  ASSERT_NE(image, nullptr);
  TBitmap* b = image->GetBitmap();
  EXPECT_EQ(b->Width, size.X);
  EXPECT_EQ(b->Height, size.Y);
  // The line boxes travel with the picture.
  auto* rects = As<TRectListWrapper>(TBitmapStore::FindTag(image->Store.get(), TRectListWrapper::StaticClassInfo()));
  ASSERT_NE(rects, nullptr);
  EXPECT_EQ(rects->List.Count, 2);
  // A name that is not a well-formed text key gives null, not an empty picture.
  EXPECT_EQ(MakeTextImage(nullptr, u"Texts: x"), nullptr);
}

// A text is drawn on no more pixels than its slide needs: a scale written into a name that would
// ask for far more is lowered, with one line saying so; a text within the bound keeps its scale and
// logs nothing. The painted picture is the one textures take, not copied for them.
TEST(TextBitmapStore, APictureIsDrawnNoLargerThanItsSlideNeeds) {
  // Four pixels are allowed per slide pixel, held between 4 << 20 and 16 << 20. 480 x 270 gives
  // 518,400 and is raised to the lower bound, 1920 x 1080 gives 8,294,400 and stands, 7680 x 4320
  // gives 132,710,400 and is cut to the upper bound. A negative side also ends at the lower bound.
  const struct {
    TPoint Area;
    int64_t Pixels;
  } budgets[] = {{{0, 0}, 4 << 20},       {{480, 270}, 4 << 20},       {{1920, 1080}, 4ll * 1920 * 1080},
                 {{7680, 4320}, 16 << 20}, {{-5, 100000}, 4 << 20}};
  for (const auto& b : budgets) EXPECT_EQ(SlideTextPixels(b.Area), b.Pixels) << b.Area.X << " x " << b.Area.Y;

  constexpr int64_t kBudget = 4 << 20;
  {
    qeltest::LogCapture log;
    Ref<TImage> image = MakeTextImage(nullptr, Key(false, 400), kBudget);
    ASSERT_NE(image, nullptr);
    TBitmap* b = image->Store->GetBitmap(0, nullptr, &TSysBitmap::StaticClassInfo());
    ASSERT_NE(b, nullptr);
    EXPECT_LE(int64_t(b->Width) * b->Height, kBudget);
    // Halving the scale roughly quarters the pixel count, so stopping at the first size that fits
    // leaves more than a quarter of the budget in use.
    EXPECT_GT(int64_t(b->Width) * b->Height, kBudget / 4) << "lowered by halves, no further than needed";
    EXPECT_EQ(image->Store->LevelBitmapCount(0), 1);
    EXPECT_EQ(log.Count(u"Text picture drawn at "), 1);
    Ref<TCachedVectorText> text;
    TTextParams params;
    bool perGlyph;
    // Loading the same key with the same budget lowers the scale in the same way, which gives the
    // figure the log line must name. The count above is taken before this second load.
    LoadTextVector(Key(false, 400), nullptr, text, params, perGlyph, kBudget);
    EXPECT_TRUE(log.Has(u"Text picture drawn at " + IntToText(b->Width) + u" x " + IntToText(b->Height) +
                        u" pixels (scale " + FloatToTextTrim(params.Scale, 4) +
                        u" in place of 400): no larger than 4 megapixels, what its slide needs"));
  }
  qeltest::LogCapture log;
  // Drawn without a budget argument, this is the reference size the bounded picture must match.
  const TPoint free = MakeTextImage(nullptr, Key(false, 2))->Params.Size;
  EXPECT_EQ(MakeTextImage(nullptr, Key(false, 2), kBudget)->Params.Size, free);
  EXPECT_EQ(log.Count(u"Text picture drawn at "), 0);
}

// A face name longer than any face can have, as a show may write one, is the default family's: the
// text is drawn as with that family named, and its glyphs, stored with the face's name at each,
// name the family (5,000 characters of name made a text of 200,000 letters write gigabytes).
TEST(TextBitmapStore, ANameNoFaceCanHaveIsTheDefaultFamilys) {
  auto keyWith = [](const UString& face) {
    TTextParams p = DefaultTextParams;
    p.FontName = face;
    const UString letters(200, u'W');
    return MakeTextImageKey(Lines({letters.c_str()}).get(), p, false);
  };
  const UString longName = keyWith(UString(5000, u'X')), family = keyWith(u"Arial");
  // The stored glyph data is compared byte for byte, so a face name kept anywhere in it would
  // show.
  Ref<TMemoryStream> stored = BuildVectorTextCache(UnmarkCaseRuns(VectorTextKey(longName)));
  Ref<TMemoryStream> expected = BuildVectorTextCache(UnmarkCaseRuns(VectorTextKey(family)));
  EXPECT_TRUE(std::ranges::equal(stored->Memory(), expected->Memory()));
  // Allows fewer than 100 bytes a letter, 20,000 in all; a 5,000-character name at each of 200
  // letters would take a million characters.
  EXPECT_LT(stored->GetSize(), 200 * 100);

  Ref<TImage> drawn = MakeTextImage(nullptr, longName), plain = MakeTextImage(nullptr, family);
  ASSERT_TRUE(drawn && plain);
  TBitmap* a = drawn->GetBitmap();
  TBitmap* b = plain->GetBitmap();
  // Equal sizes must be established first, since the row comparison below uses the length of one
  // row for both buffers.
  ASSERT_EQ(a->Width, b->Width);
  ASSERT_EQ(a->Height, b->Height);
  std::vector<TFColorA> rowA(size_t(a->Width)), rowB(size_t(b->Width));
  for (int32_t y = 0; y < a->Height; ++y) {
    a->GetPixels32(rowA, 0, 0, y, a->Width);
    b->GetPixels32(rowB, 0, 0, y, b->Width);
    ASSERT_EQ(std::memcmp(rowA.data(), rowB.data(), rowA.size() * sizeof(TFColorA)), 0) << y;
  }
}

TEST(TextBitmapStore, PerGlyphStoreKeepsGlyphImages) {
  Ref<TImage> image = MakeTextImage(nullptr, Key(true));
  TBitmap* b = image->GetBitmap();
  // In this mode the picture itself is only 8 x 8, whatever the text measures; the glyph images
  // are held in the store.
  EXPECT_EQ(b->Width, 8);
  EXPECT_EQ(b->Height, 8);
  auto* store = As<TTextBitmapStore>(image->Store.get());
  ASSERT_NE(store, nullptr);
  // Repeated letters count each time, as there are only six different ones here, and the space
  // adds no image.
  EXPECT_EQ(store->GlyphImages.size(), 10u);  // "Store" and "metoo"
  EXPECT_EQ(TxtBmpListCount(store->GlyphList), 10);

  TVectorTextStore text;
  text.Load(Key(false, 2.0), nullptr);
  EXPECT_TRUE(text.SameKey(Key(false, 2.0)));
  EXPECT_FALSE(text.SameKey(Key(false, 1.0)));
  TFloatRect r;
  TextImageMeasure(text, r, 0);
  EXPECT_GT(r.Right - r.Left, 100);
  // The font metrics are unscaled, so the scale of 2.0 is applied here; the key's line spacing
  // plays no part.
  EXPECT_DOUBLE_EQ(text.LineHeight(), (text.VectorText->Metrics.Ascent + text.VectorText->Metrics.Descent) * 2.0);
  text.Clear();
  // Once cleared, the store no longer matches even the key it was loaded with.
  EXPECT_FALSE(text.SameKey(Key(false, 2.0)));
}

TEST(ImageTasks, OneWaitingTaskPerKeyAndCancelling) {
  auto queue = MakeRef<TImageTaskQueue>();
  QueueImageTask(queue.get(), {}, u"a", u"src1", u"out1", false);
  QueueImageTask(queue.get(), {}, u"b", u"src", u"out", false);
  // Queuing a waiting key again drops the old task and appends the new one, so "a" moves behind
  // "b" instead of being updated in place.
  QueueImageTask(queue.get(), {}, u"a", u"src2", u"out2", true);
  ASSERT_EQ(queue->Tasks.size(), 2u);
  EXPECT_EQ(queue->Tasks[1]->SourceName, u"src2");
  EXPECT_TRUE(queue->Tasks[1]->Flag);

  // The first RunningCount tasks in the list are the running ones. A running task is not replaced,
  // so queuing "b" again adds a third entry.
  queue->RunningCount = 1;  // "b" is being worked on
  QueueImageTask(queue.get(), {}, u"b", u"src3", u"out3", false);
  ASSERT_EQ(queue->Tasks.size(), 3u);
  // Cancelling treats the two "b" tasks differently: the waiting one is removed, while the running
  // one stays in the list and is only marked cancelled.
  CancelImageTasks(queue.get(), u"b");
  ASSERT_EQ(queue->Tasks.size(), 2u);
  EXPECT_EQ(queue->Tasks[0]->State, kImageTaskCancelled);
  EXPECT_EQ(queue->Tasks[1]->Key, u"a");

  StopImageTasks(queue.get());
  EXPECT_TRUE(queue->Stopped);
  EXPECT_TRUE(queue->Tasks.empty());
  // A stopped queue ignores new tasks, and the null queue below is accepted without effect.
  QueueImageTask(queue.get(), {}, u"c", u"s", u"o", false);
  EXPECT_TRUE(queue->Tasks.empty());
  QueueImageTask(nullptr, {}, u"c", u"s", u"o", false);
}

TEST(BorderLayout, SourceRectangles) {
  struct Case {
    const char* Name;
    TBorderParams Params;
    TFloatRect Expected;
    float Border;
  };
  auto with = [](auto change) {
    TBorderParams p;
    change(p);
    return p;
  };
  // The source is 200 x 100 in each case. Crop values are percentages of a side, so 10 left and
  // right takes 20 from each end; 60 and 60 would leave nothing, and the whole source is used
  // instead. A border leaves the rectangle alone and is returned separately.
  const Case cases[] = {
      {"aspect 1", with([](TBorderParams& p) { p.EnableAspect = true, p.Aspect = 1; }), {50, 0, 150, 100}, 0},
      {"zoom and offset", with([](TBorderParams& p) {
         // Aspect 1 gives a 100 x 100 square, and zoom 50 halves it to 50 x 50, centred at 75 to
         // 125. Offset 100 shifts it by all the free room on that side, 75, up to the right edge.
         p.EnableAspect = true, p.Aspect = 1, p.Zoom = 50, p.Offset = {100, 0};
       }),
       {150, 25, 200, 75}, 0},
      {"crop", with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {10, 0, 10, 0}; }), {20, 0, 180, 100}, 0},
      {"crop everything", with([](TBorderParams& p) { p.EnableCrop = true, p.CropRect = {60, 0, 60, 0}; }),
       {0, 0, 200, 100}, 0},
      {"border", with([](TBorderParams& p) { p.EnableBorder = true, p.BorderWidth = 10; }), {0, 0, 200, 100}, 10},
      {"own aspect", with([](TBorderParams& p) { p.EnableAspect = true; }), {0, 0, 200, 100}, 0},
  };
  for (const Case& c : cases) {
    TFloatRect r;
    // No case expects -1, so the cases with a border of 0 also prove that the value is written.
    float border = -1;
    ComputeBorderLayout(r, c.Params, {200, 100}, 1.0f, border);
    EXPECT_FLOAT_EQ(r.Left, c.Expected.Left) << c.Name;
    EXPECT_FLOAT_EQ(r.Top, c.Expected.Top) << c.Name;
    EXPECT_FLOAT_EQ(r.Right, c.Expected.Right) << c.Name;
    EXPECT_FLOAT_EQ(r.Bottom, c.Expected.Bottom) << c.Name;
    EXPECT_FLOAT_EQ(border, c.Border) << c.Name;
  }
  TBorderParams a, b;
  // Text is left out of the comparison, so parameters that differ only there count as equal, while
  // a changed zoom does not.
  b.Text = u"not compared";
  EXPECT_TRUE(BorderParamsEqual(a, b));
  b.Zoom = 99;
  EXPECT_FALSE(BorderParamsEqual(a, b));
}

}  // namespace
}  // namespace qel
