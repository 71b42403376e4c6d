#include "imaging/SysGifLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/GifTestBytes.h"
#include "imaging/kvImageLoaders.h"
#include "imaging/kvImageTags.h"

namespace qel {
namespace {

using namespace giftest;

TTilesTag* TilesOf(TBitmapStore* store) {
  return static_cast<TTilesTag*>(TBitmapStore::FindTag(store, TTilesTag::StaticClassInfo()));
}

TBitmap* Level0(TBitmapStore* store) { return store->GetBitmap(0, nullptr, nullptr); }

// One cell of an atlas as B, G, R, A bytes, every pixel of alpha 0 written as zeros.
std::vector<uint8_t> CellBytes(TBitmap& atlas, int cell, int w) {
  std::vector<uint8_t> out;
  std::vector<TFColorA> row(static_cast<size_t>(w));
  for (int y = 0; y < atlas.Height; ++y) {
    atlas.GetPixels32(row, 0, cell * w, y, w);
    for (const TFColorA& c : row) {
      if (c.A) out.insert(out.end(), {c.B, c.G, c.R, c.A});
      else out.insert(out.end(), 4, 0);
    }
  }
  return out;
}

struct ComposedFrame {
  int ScreenW = 0, ScreenH = 0, Delay = 0;
  std::string Crc;
};

std::map<std::string, std::vector<ComposedFrame>> ReadComposed() {
  std::ifstream list(GifPath("composed.txt"));
  EXPECT_TRUE(list.good());
  std::map<std::string, std::vector<ComposedFrame>> files;
  for (std::string line; std::getline(list, line);) {
    std::istringstream in(line);
    std::string name;
    int index;
    ComposedFrame f;
    in >> name >> f.ScreenW >> f.ScreenH >> index >> f.Delay >> f.Crc;
    files[name].push_back(f);
  }
  return files;
}

Ref<TBitmapStore> Load(const std::string& bytes, const UString& name) {
  Ref<TStream> s = StreamOf(bytes);
  return LoadBitmapStore(s.get(), name, {});
}

// Animations leaning on every disposal method, transparency, local palettes, interlacing and
// frames smaller than the screen: each cell of the atlas is the screen as Pillow composes it
// after that frame, and the tag lists each frame's duration.
TEST(GifLoader, AtlasCellsAreTheComposedFrames) {
  const auto files = ReadComposed();
  ASSERT_GE(files.size(), 4u);
  for (const auto& [name, frames] : files) {
    SCOPED_TRACE(name);
    Ref<TBitmapStore> store = Load(FileBytes(name), Utf8ToU(name) + u"|framesatlas");
    ASSERT_TRUE(store);
    const int w = frames[0].ScreenW, h = frames[0].ScreenH, n = int(frames.size());
    TBitmap* atlas = Level0(store.get());
    ASSERT_EQ(atlas->Width, n * w);
    ASSERT_EQ(atlas->Height, h);
    EXPECT_EQ(atlas->PixelFormat, pfA8R8G8B8);
    std::string durations;
    int total = 0;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(Crc(CellBytes(*atlas, i, w)), frames[size_t(i)].Crc) << "cell " << i;
      const int ms = frames[size_t(i)].Delay ? frames[size_t(i)].Delay * 10 : 50;
      durations += (i ? "," : "") + std::to_string(ms);
      total += ms;
    }
    TTilesTag* tag = TilesOf(store.get());
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->TileCount, n);
    EXPECT_EQ(tag->Columns, n);
    EXPECT_EQ(tag->Rows, 1);
    EXPECT_EQ(tag->TileWidth, w);
    EXPECT_EQ(tag->TileHeight, h);
    EXPECT_EQ(tag->TotalDuration, total);
    EXPECT_EQ(tag->TileDuration, total / n);
    EXPECT_EQ(std::string(tag->Durations.View()), durations);
  }
}

TEST(GifLoader, AtlasTagCarriesDelaysAndLoopCount) {
  Ref<TBitmapStore> store = Load(FileBytes("p_anim.gif"), u"p_anim.gif|framesatlas");
  ASSERT_TRUE(store);
  TTilesTag* tag = TilesOf(store.get());
  ASSERT_TRUE(tag);
  // Delays of 10, 0 and 25 hundredths open the animation: a 0 plays as 50 ms.
  EXPECT_EQ(std::string(tag->Durations.View()), "100,50,250,40,70");
  EXPECT_EQ(tag->TotalDuration, 510);
  EXPECT_EQ(tag->TileDuration, 102);
  EXPECT_EQ(tag->LoopCount, 0);
  EXPECT_EQ(TilesOf(Load(FileBytes("p_loop3.gif"), u"a.gif|framesatlas").get())->LoopCount, 3);
}

// The still names give the first frame at its own size, without the screen's offset; a still file
// asked for as an atlas gives its only frame and no tag.
TEST(GifLoader, StillNamesGiveTheFirstFrameAlone) {
  FrameSpec first = Plain(3, 2, 1);
  first.Left = 2;
  first.Top = 1;
  const std::string anim = Header(8, 6, kFour) + Netscape(0) + Image(first) + Image(Plain(8, 6, 2)) + ";";
  const std::string still = Header(8, 6, kFour) + Image(first) + ";";
  const struct {
    const std::string* Bytes;
    UString Name;
  } cases[] = {{&anim, u"a.gif"}, {&anim, u"a.GIF"}, {&anim, u"a.gif_first_frame"}, {&still, u"s.gif|framesatlas"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(UToUtf8(c.Name));
    Ref<TBitmapStore> store = Load(*c.Bytes, c.Name);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Params.Name, c.Name);
    EXPECT_EQ(store->Params.Size, (TPoint{3, 2}));
    EXPECT_EQ(PixelAt(*Level0(store.get()), 2, 1), 0xFF405060u);
    EXPECT_FALSE(TilesOf(store.get()));
  }
}

// A frame reaching past the logical screen (the decoder allows some overhang) is cut at its
// cell's edge instead of spilling into the next cell.
TEST(GifLoader, AtlasFramesAreClippedToTheirCell) {
  FrameSpec wide = Plain(4, 1, 2);
  wide.Left = 2;
  wide.Indexes = {2, 2, 3, 3};  // the last two lie right of the screen
  FrameSpec dot = Plain(4, 1, 0);
  dot.Indexes = {1, 0, 0, 0};  // index 0 is transparent
  const std::string bytes = Header(4, 1, kFour) + Netscape(0) + Control(1, 1) + Image(Plain(4, 1, 0)) +
                            Control(1, 1, 0) + Image(wide) + Control(1, 1, 0) + Image(dot) + ";";
  Ref<TBitmapStore> store = Load(bytes, u"x.gif|framesatlas");
  ASSERT_TRUE(store);
  TBitmap* atlas = Level0(store.get());
  ASSERT_EQ(atlas->Width, 12);
  const uint32_t a = 0xFF102030u, b = 0xFF708090u, c = 0xFF405060u;
  const uint32_t want[12] = {a, a, a, a, /**/ a, a, b, b, /**/ c, a, b, b};
  for (int x = 0; x < 12; ++x) EXPECT_EQ(PixelAt(*atlas, x, 0), want[x]) << x;
}

// Restore-to-previous brings back the screen as it was before the frame was drawn, also when no
// frame before it asked to be kept (disposal 0).
TEST(GifLoader, DisposalPreviousRestoresTheScreenUnderTheFrame) {
  FrameSpec cover = Plain(2, 1, 2);
  FrameSpec hole = Plain(2, 1, 0);
  hole.Indexes = {0, 3};
  const std::string bytes = Header(2, 1, kFour) + Netscape(0) + Control(0, 1) + Image(Plain(2, 1, 1)) +
                            Control(3, 1) + Image(cover) + Control(0, 1, 0) + Image(hole) + ";";
  Ref<TBitmapStore> store = Load(bytes, u"x.gif|framesatlas");
  ASSERT_TRUE(store);
  TBitmap* atlas = Level0(store.get());
  ASSERT_EQ(atlas->Width, 6);
  EXPECT_EQ(PixelAt(*atlas, 2, 0), 0xFF708090u);
  EXPECT_EQ(PixelAt(*atlas, 4, 0), 0xFF405060u);
  EXPECT_EQ(PixelAt(*atlas, 5, 0), 0xFFA0B0C0u);
}

// Frames are taken while the screen times one more frame stays within the limit: a 2000 x 2000
// animation of 15 frames gives 13. A screen above the limit on its own gives no atlas at all
// (nothing of its size is allocated): the picture is then its first frame.
TEST(GifLoader, AtlasStaysWithinItsPixelLimit) {
  std::string frames;
  for (int i = 0; i < 15; ++i) frames += Control(1, 2) + Image(Plain(1, 1, uint8_t(i % 4)));
  Ref<TBitmapStore> store = Load(Header(2000, 2000, kFour) + Netscape(0) + frames + ";", u"big.gif|framesatlas");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size, (TPoint{13 * 2000, 2000}));
  EXPECT_EQ(TilesOf(store.get())->TileCount, 13);

  store = Load(Header(65535, 65535, kFour) + Netscape(0) + frames + ";", u"huge.gif|framesatlas");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size, (TPoint{1, 1}));
  EXPECT_FALSE(TilesOf(store.get()));
}

TEST(GifLoader, DeclinesWithTheStreamWhereItWas) {
  const std::string noFrame = Header(4, 4, kFour) + ";";
  const std::string refused = Header(16, 8, kFour) + "\x2c" + Le16(0) + Le16(0) + Le16(65535) + Le16(65535) +
                              std::string(1, '\0') + "\x02" + SubBlocks("\x04\x05") + ";";
  for (const std::string& bytes : {std::string("GIF90a........"), noFrame, refused}) {
    Ref<TStream> s = StreamOf(bytes);
    TRefObject::AddRef(s.get());
    const int32_t refs = s->RefCount();
    EXPECT_FALSE(LoadGifStore(s.get(), u"a.gif", {}, false));
    EXPECT_FALSE(LoadGifStore(s.get(), u"a.gif|framesatlas", {}, true));
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(s->RefCount(), refs);
    TRefObject::Release(s.get());
  }
}

TEST(GifLoader, AcceptedOwnedStreamIsReleased) {
  Ref<TStream> s = StreamOf(FileBytes("p_still.gif"));
  TRefObject::AddRef(s.get());
  const int32_t refs = s->RefCount();
  // The extra reference goes when the call ends, as a caller that lets go right after the load.
  Ref<TBitmapStore> store = LoadGifStore(Ref<TStream>::Adopt(s.get()).get(), u"p.gif", {}, false);
  ASSERT_TRUE(store);
  EXPECT_EQ(s->RefCount(), refs - 1);
}

// ---- animation parameters ----------------------------------------------------------------------

TEST(AnimationParams, FramePercentsRepeatTheLastItem) {
  const struct {
    const char* Text;
    int32_t Count;
    std::vector<int32_t> Intervals;
  } cases[] = {
      {"50,80", 4, {50, 80, 80, 80}}, {"", 3, {100, 100, 100}}, {"50,80", 0, {}},
      {"10,x,,30", 5, {10, 0, 0, 30, 30}}, {"7,8,9", 2, {7, 8}}, {" 5", 1, {5}},
  };
  for (const auto& c : cases) {
    TImageAnimationParams p;
    p.Count = c.Count;
    p.Intervals = {1, 2, 3, 4, 5, 6, 7};
    ParseFramePercents(TByteString(std::string_view(c.Text)), p);
    EXPECT_EQ(p.Intervals, c.Intervals) << c.Text << " / " << c.Count;
  }
}

TEST(AnimationParams, SameComparesEveryFieldAndNeverANaN) {
  TImageAnimationParams a = DefaultAnimationParams;
  a.Intervals = {100, 50};
  EXPECT_TRUE(SameAnimationParams(a, a));
  auto differs = [&](auto change) {
    TImageAnimationParams b = a;
    change(b);
    return !SameAnimationParams(a, b);
  };
  EXPECT_TRUE(differs([](auto& b) { b.Enabled = 1; }));
  EXPECT_TRUE(differs([](auto& b) { b.Columns = 2; }));
  EXPECT_TRUE(differs([](auto& b) { b.Rows = 2; }));
  EXPECT_TRUE(differs([](auto& b) { b.Count = 2; }));
  EXPECT_TRUE(differs([](auto& b) { b.RepeatCount = 2; }));
  EXPECT_TRUE(differs([](auto& b) { b.Offset = 0.5; }));
  EXPECT_TRUE(differs([](auto& b) { b.Intervals = {100}; }));
  EXPECT_TRUE(differs([](auto& b) { b.Intervals = {100, 51}; }));
  a.Offset = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(SameAnimationParams(a, a));
}

TEST(AnimationParams, FrameRectIsRoundedToSingle) {
  const TFloatRect r = AnimationFrameRect(100, 60, 3, 2, 2, 1);
  EXPECT_EQ(r.Left, 66.666664f);
  EXPECT_EQ(r.Top, 30.0f);
  EXPECT_EQ(r.Right, 100.0f);
  EXPECT_EQ(r.Bottom, 60.0f);
}

}  // namespace
}  // namespace qel
