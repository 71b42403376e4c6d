#include "text/kvGlyphCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <tuple>

#include "TextTestSupport.h"
#include "common/LogCapture.h"
#include "foundation/kvIni.h"
#include "foundation/kvStreamUtils.h"
#include "VectorTextSupport.h"
#include "text/kvTextImageTasks.h"

namespace qel {
namespace {

using texttest::Lines;

using texttest::GlyphCacheEntry;
using texttest::StreamBytes;
using texttest::TMemoryFiles;

// Format A of a text whose pointers name another face.
std::string RenamedTextEntry(TCachedVectorText& text, const UString& key) {
  for (TGlyphLine& line : text.Lines)
    for (UString& k : line.Keys) k = key;
  auto s = MakeRef<TMemoryStream>();
  SaveCachedVectorText(&text, *s);
  return StreamBytes(*s);
}

std::vector<uint8_t> Alphas(TBitmap* b) {
  std::vector<uint8_t> out;
  std::vector<TFColorA> row(size_t(b->Width));
  for (int32_t y = 0; y < b->Height; ++y) {
    b->GetPixels32(row, 0, 0, y, b->Width);
    for (const TFColorA& c : row) out.push_back(c.A);
  }
  return out;
}

class GlyphCache : public testing::Test {
 protected:
  void SetUp() override { FontCache->Clear(); }
  void TearDown() override { FontCache->Clear(); }
  const TFontParams font = texttest::Font(u"DejaVu Sans", 12);
};

TEST_F(GlyphCache, SavedAndLoadedTextsAgree) {
  Ref<TCachedVectorText> built = CreateCachedVectorText(font, Lines({u"Glyphs, cached", u"", u"twice"}).get());
  auto stream = MakeRef<TMemoryStream>();
  SaveCachedVectorText(built.get(), *stream);
  std::vector<UString> keys;
  Ref<TCachedVectorText> loaded = LoadCachedVectorText(*stream, TGlyphSource::Installed, [&](const UString& k) { keys.push_back(k); });
  ASSERT_EQ(loaded->LineCount, 3);
  EXPECT_EQ(keys.size(), 19u);
  EXPECT_EQ(keys[0], u"DejaVu Sans:");
  EXPECT_EQ(std::memcmp(&loaded->Metrics, &built->Metrics, sizeof built->Metrics), 0);
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(loaded->GetGlyphCount(i), built->GetGlyphCount(i));
    for (int32_t j = 0; j < built->GetGlyphCount(i); ++j) {
      const TGlyphInfoEx* a = built->GetGlyph(i, j);
      const TGlyphInfoEx* b = loaded->GetGlyph(i, j);
      EXPECT_EQ(a->X, b->X);
      EXPECT_EQ(a->Advance, b->Advance);
      ASSERT_EQ(a->Path.Count, b->Path.Count);
      for (int32_t k = 0; k < a->Path.Count; ++k) {
        EXPECT_EQ(a->Path.Items[size_t(k)].X, b->Path.Items[size_t(k)].X);
        EXPECT_EQ(a->Path.Items[size_t(k)].Y, b->Path.Items[size_t(k)].Y);
        EXPECT_EQ(a->Path.Items[size_t(k)].Command, b->Path.Items[size_t(k)].Command);
      }
    }
  }
  // Every glyph is outlined once: "c" and "e" and the rest share their cache entries.
  int32_t index;
  TGlyphCache* cache = FontCache->FindGlyphCache(TGlyphSource::Installed, u"DejaVu Sans:", index);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Glyphs.size(), 15u);  // G l y p h s , space c a e d t w i
}

TEST_F(GlyphCache, StoredCacheFillsAFontAndScalesWithTheText) {
  Ref<TCachedVectorText> built = CreateCachedVectorText(font, Lines({u"Ab"}).get());
  int32_t index;
  const std::string entry = GlyphCacheEntry(*FontCache->FindGlyphCache(TGlyphSource::Installed, u"DejaVu Sans:", index), u"Qel Face:");
  TMemoryStream s;
  s.WriteBytes({reinterpret_cast<const uint8_t*>(entry.data()), entry.size()}, 0, int32_t(entry.size()));
  s.SetPosition(0);
  Ref<TGlyphCache> loaded = FontCache->LoadGlyphCache(s);
  EXPECT_EQ(loaded->Key, u"Qel Face:");
  ASSERT_EQ(loaded->Glyphs.size(), 2u);
  EXPECT_EQ(loaded->Glyphs[0]->Info.Advance, built->GetGlyph(0, 0)->Advance);

  // Pointers at twice the cached size give outlines twice as large; a glyph stored at size 0
  // cannot be scaled and draws nothing.
  TCachedVectorText text(1, TGlyphSource::Show);
  text.Lines[0].AddPointer(u"Qel Face:", loaded->Glyphs[0]->Info.ID.Glyph, 0, 24);
  text.Lines[0].AddPointer(u"Qel Face:", loaded->Glyphs[1]->Info.ID.Glyph, 30, 24);
  text.Lines[0].AddPointer(u"Missing:", 5, 60, 24);
  TPath path;
  text.GetGlyphPath(0, 0, path);
  const TPath& small = loaded->Glyphs[0]->Path;
  ASSERT_EQ(path.Count, small.Count);
  for (int32_t k = 0; k < path.Count; ++k) EXPECT_FLOAT_EQ(path.Items[size_t(k)].X, 2 * small.Items[size_t(k)].X);
  loaded->Glyphs[1]->Info.ID.Size = 0;
  text.GetGlyphPath(0, 1, path);
  EXPECT_EQ(path.Count, 0);
  TVectorGlyphMetrics m;
  text.GetGlyphMetrics(0, 1, m);
  EXPECT_EQ(m.Advance, 0);
  EXPECT_EQ(m.X, 30);
  text.GetGlyphMetrics(0, 2, m);
  EXPECT_EQ(m.Advance, 0);
  EXPECT_EQ(m.X, 60);
  EXPECT_EQ(text.GetGlyphCount(0), 3);
  EXPECT_EQ(text.GetGlyphCount(1), 0);
}

// Look-ups stay right as caches fill, refill and empty: the first of repeated glyph numbers, a
// refilled cache's new glyphs, and the installed face's and the show's caches of one key apart.
TEST_F(GlyphCache, LookUpsFollowTheCaches) {
  TGlyphCache cache;
  cache.Key = u"Qel Face:";
  TGlyphInfo info;
  info.ID.Key = cache.Key;
  int32_t index;
  for (const uint16_t glyph : {5, 7, 5, 0xFFFF, 0x100}) {
    info.ID.Glyph = glyph;
    cache.AddGlyph(info, {}, index);
  }
  EXPECT_EQ(cache.FindGlyph(7, index), cache.Glyphs[1].get());
  EXPECT_EQ(cache.FindGlyph(5, index), cache.Glyphs[0].get());
  EXPECT_EQ(index, 0);
  EXPECT_EQ(cache.FindGlyph(0xFFFF, index), cache.Glyphs[3].get());
  EXPECT_EQ(cache.FindGlyph(0x100, index), cache.Glyphs[4].get());
  // Absent beside present numbers, and in a range of numbers none of which is present.
  for (const uint16_t absent : {0, 6, 0xFF, 0x101, 0x8000, 0xFFFE})
    EXPECT_EQ(cache.FindGlyph(absent, index), nullptr) << absent;
  info.ID.Glyph = 9;
  cache.AddGlyph(info, {}, index);
  EXPECT_EQ(cache.FindGlyph(9, index), cache.Glyphs[5].get());
  cache.Glyphs.clear();
  EXPECT_EQ(cache.FindGlyph(5, index), nullptr);
  EXPECT_EQ(index, -1);

  Ref<TCachedVectorText> built = CreateCachedVectorText(font, Lines({u"Ab"}).get());
  TGlyphCache* installed = FontCache->FindGlyphCache(TGlyphSource::Installed, u"DejaVu Sans:", index);
  ASSERT_NE(installed, nullptr);
  const uint16_t a = built->Lines[0].Pointers[0].Glyph;
  TMemoryStream s;
  const std::string entry = GlyphCacheEntry(*installed, u"DejaVu Sans:");
  s.WriteBytes({reinterpret_cast<const uint8_t*>(entry.data()), entry.size()}, 0, int32_t(entry.size()));
  s.SetPosition(0);
  Ref<TGlyphCache> show = FontCache->LoadGlyphCache(s);
  EXPECT_EQ(FontCache->FindGlyphCache(TGlyphSource::Show, u"DejaVu Sans:", index), show.get());
  EXPECT_EQ(FontCache->FindGlyphCache(TGlyphSource::Installed, u"DejaVu Sans:", index), installed);
  EXPECT_NE(show->FindGlyph(a, index), nullptr);
  // Refilled from another entry of as many glyphs, the cache finds its new glyphs only.
  ASSERT_EQ(show->Glyphs.size(), 2u);
  TGlyphCache other;
  other.Key = u"DejaVu Sans:";
  for (const uint16_t glyph : {4321, 4322}) {
    info.ID = {u"DejaVu Sans:", glyph, 12};
    other.AddGlyph(info, {}, index);
  }
  const std::string refill = GlyphCacheEntry(other, u"DejaVu Sans:");
  TMemoryStream r;
  r.WriteBytes({reinterpret_cast<const uint8_t*>(refill.data()), refill.size()}, 0, int32_t(refill.size()));
  r.SetPosition(0);
  show->LoadFromStream(r);
  EXPECT_EQ(show->FindGlyph(a, index), nullptr);
  EXPECT_NE(show->FindGlyph(4321, index), nullptr);
  FontCache->Clear();
  EXPECT_EQ(FontCache->FindGlyphCache(TGlyphSource::Show, u"DejaVu Sans:", index), nullptr);
  EXPECT_EQ(FontCache->FindGlyphCache(TGlyphSource::Installed, u"DejaVu Sans:", index), nullptr);
}

// The same text read through every glyph's outline: what measuring a cached text must agree with.
class TOutlineView : public TVectorText {
  QEL_CLASS(TOutlineView, TVectorText)
 public:
  explicit TOutlineView(TVectorText& text) : text_(text) {
    LineCount = text.LineCount;
    Metrics = text.Metrics;
  }
  void GetGlyphMetrics(int32_t line, int32_t index, TVectorGlyphMetrics& m) override {
    text_.GetGlyphMetrics(line, index, m);
  }
  void GetGlyphPath(int32_t line, int32_t index, TPath& path) override { text_.GetGlyphPath(line, index, path); }
  int32_t GetGlyphCount(int32_t line) override { return text_.GetGlyphCount(line); }

 private:
  TVectorText& text_;
};

bool SameLine(const TLineMetrics& a, const TLineMetrics& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A show's text measured from the bounds its caches keep agrees with its outlines scaled point by
// point, at any size a pointer may carry, and with outline points that are not numbers.
TEST_F(GlyphCache, MeasuresFromStoredBoundsAgreeWithTheOutlines) {
  Ref<TCachedVectorText> built =
      CreateCachedVectorText(font, Lines({u"Wide \u4E2D\u6587 glyphs", u"jy\u05E9"}).get());
  auto entry = MakeRef<TMemoryStream>();
  SaveCachedVectorText(built.get(), *entry);
  // The show's caches, one outline point of each glyph not a number: first in some, later in others.
  std::vector<std::string> caches;
  for (const Ref<TGlyphCache>& c : FontCache->Caches) {
    for (size_t g = 0; g < c->Glyphs.size(); ++g) {
      TPath& path = c->Glyphs[g]->Path;
      if (path.Count > 3 && g % 3 != 2) path.Items[g % 3 == 0 ? 0 : 2].X = NAN;
    }
    caches.push_back(GlyphCacheEntry(*c, c->Key));
  }
  ASSERT_GE(caches.size(), 2u);
  FontCache->Clear();
  for (const std::string& bytes : caches) {
    TMemoryStream s;
    s.WriteBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 0, int32_t(bytes.size()));
    s.SetPosition(0);
    FontCache->LoadGlyphCache(s);
  }
  for (const float size : {12.0f, 24.0f, 4.4f, 1e-30f, 3e38f, -12.0f, 0.0f, NAN, INFINITY}) {
    Ref<TCachedVectorText> text = LoadCachedVectorText(*entry, TGlyphSource::Show, {});
    // Every other glyph at the size, the rest at the size they were cached at.
    for (TGlyphLine& line : text->Lines)
      for (size_t k = 0; k < line.Pointers.size(); k += 2) line.Pointers[k].Size = size;
    auto view = MakeRef<TOutlineView>(*text);
    for (int32_t i = 0; i < text->LineCount; ++i)
      EXPECT_TRUE(SameLine(text->GetLineMetrics(i), view->GetLineMetrics(i))) << "line " << i << " size " << size;
    EXPECT_EQ(MeasureText(text.get(), 1.5, 20).X, MeasureText(view.get(), 1.5, 20).X) << size;
  }
}

// Entries far longer than one read of the stream, read through a window onto a show's file as a
// show's entries are, give back every glyph, pointer and key they hold, leave the stream just past
// their last byte, and measure as the outlines they name. Keys of one run and of runs that come
// back, keys of one length, an empty key and keys longer than a glyph record fall across the
// reads' edges.
TEST_F(GlyphCache, LongEntriesReadThroughAWindowAgree) {
  const std::vector<UString> keys = {u"Qel Face:", u"", UString(700, u'k') + u":Bold", u"Qel Face:Bold",
                                     u"Qel Face:Thin"};
  // Format B of each key, with outlines enough to reach past several reads: every glyph's points
  // its own, some glyphs stored at no size.
  std::vector<std::string> cacheEntries;
  for (size_t k = 0; k < keys.size(); ++k) {
    TGlyphCache cache;
    cache.Key = keys[k];
    for (int32_t g = 0; g < 2000; ++g) {
      TGlyphInfo info;
      info.ID = {keys[k], uint16_t(g * 31 + int32_t(k)), g % 97 == 5 ? 0.0f : 12.0f + float(k)};
      info.A = g % 5 - 2, info.B = 10 + g % 7, info.C = 1, info.Advance = info.A + info.B + info.C;
      info.Ascent = 12 + g % 3, info.Descent = 3, info.Height = info.Ascent + info.Descent;
      TPath path;
      for (int32_t n = 0; n < g % 13; ++n)
        path.AddPoint(float(g % 13 - n), float(-n * 1.5 - g % 11), n == 0 ? kPathMove : kPathLine);
      int32_t index;
      cache.AddGlyph(info, path, index);
    }
    cacheEntries.push_back(GlyphCacheEntry(cache, keys[k]));
  }
  ASSERT_GT(cacheEntries[0].size(), 3u * 65536);

  TCachedVectorText text(3, TGlyphSource::Show);
  text.Metrics.Ascent = 14, text.Metrics.Descent = 4, text.Metrics.UnderlineThickness = 1.5f;
  for (int32_t i = 0; i < 9000; ++i) {
    const size_t k = size_t(i / 50 % 7) % keys.size();
    // A few pointers at glyphs no cache holds, and at other sizes than their glyphs'.
    const uint16_t glyph = uint16_t(i % 2000 * 31 + int32_t(k) + (i % 211 == 3 ? 1 : 0));
    text.Lines[i < 8000 ? 0 : 2].AddPointer(keys[k], glyph, i * 9 - 40, i % 17 == 0 ? 24.0f : 12.0f + float(k));
  }
  auto saved = MakeRef<TMemoryStream>();
  SaveCachedVectorText(&text, *saved);
  const std::string entry = StreamBytes(*saved);
  ASSERT_GT(entry.size(), 4u * 65536);

  // The glyph caches from the middle of a file: the next entry starts where each one stopped.
  for (size_t k = 0; k < keys.size(); ++k) {
    const std::string file = "before" + cacheEntries[k] + "after";
    TMemoryStream s;
    s.WriteBytes({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, 0, int32_t(file.size()));
    s.SetPosition(6);
    Ref<TGlyphCache> loaded = FontCache->LoadGlyphCache(s);
    EXPECT_EQ(s.GetPosition(), int64_t(6 + cacheEntries[k].size())) << k;
    EXPECT_EQ(GlyphCacheEntry(*loaded, keys[k]), cacheEntries[k]) << k;
  }

  const std::string file = "before" + entry + "after";
  auto whole = MakeRef<TMemoryStream>();
  whole->WriteBytes({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, 0, int32_t(file.size()));
  auto window = MakeRef<TPartialStream>(whole.get(), 6, int64_t(entry.size()));
  std::vector<UString> told;
  Ref<TCachedVectorText> loaded =
      LoadCachedVectorText(*window, TGlyphSource::Show, [&](const UString& key) { told.push_back(key); });
  EXPECT_EQ(window->GetPosition(), int64_t(entry.size()));
  EXPECT_EQ(std::memcmp(&loaded->Metrics, &text.Metrics, sizeof text.Metrics), 0);
  ASSERT_EQ(loaded->LineCount, 3);
  size_t pointer = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const TGlyphLine& want = text.Lines[size_t(i)];
    const TGlyphLine& got = loaded->Lines[size_t(i)];
    EXPECT_EQ(got.Keys, want.Keys) << i;
    ASSERT_EQ(got.Pointers.size(), want.Pointers.size()) << i;
    for (size_t j = 0; j < want.Pointers.size(); ++j, ++pointer) {
      const TGlyphPointer& a = want.Pointers[j];
      const TGlyphPointer& b = got.Pointers[j];
      ASSERT_TRUE(a.Glyph == b.Glyph && a.Key == b.Key && a.X == b.X && a.Size == b.Size) << i << " " << j;
      ASSERT_LT(pointer, told.size());
      ASSERT_EQ(told[pointer], want.KeyOf(a)) << i << " " << j;
    }
  }
  EXPECT_EQ(told.size(), pointer);

  auto view = MakeRef<TOutlineView>(*loaded);
  for (int32_t i = 0; i < loaded->LineCount; ++i)
    EXPECT_TRUE(SameLine(loaded->GetLineMetrics(i), view->GetLineMetrics(i))) << "line " << i;
  for (const double scale : {1.0, 0.37}) {
    const TFloatPoint a = MeasureText(loaded.get(), scale, 20), b = MeasureText(view.get(), scale, 20);
    EXPECT_TRUE(a.X == b.X && a.Y == b.Y) << scale;
  }
}

// Pointers name their line's keys by number: runs of one font share a key, fonts that come back
// take it again, and every pointer keeps its own font through saving and loading.
TEST_F(GlyphCache, PointersKeepTheirFontKeys) {
  TCachedVectorText text(2, TGlyphSource::Show);
  const std::vector<std::pair<UString, uint16_t>> glyphs = {
      {u"Qel Face:", 1}, {u"Qel Face:", 2}, {u"Other:Bold", 3}, {u"Qel Face:", 4}, {u"Qel Face:", 5}};
  for (const auto& [key, glyph] : glyphs) text.Lines[0].AddPointer(key, glyph, glyph * 10, 12);
  text.Lines[1].AddPointer(u"Other:Bold", 6, 0, 12);
  EXPECT_EQ(text.Lines[0].Keys, (std::vector<UString>{u"Qel Face:", u"Other:Bold", u"Qel Face:"}));
  auto s = MakeRef<TMemoryStream>();
  SaveCachedVectorText(&text, *s);
  std::vector<UString> told;
  Ref<TCachedVectorText> loaded =
      LoadCachedVectorText(*s, TGlyphSource::Show, [&](const UString& k) { told.push_back(k); });
  ASSERT_EQ(loaded->GetGlyphCount(0), 5);
  for (size_t j = 0; j < glyphs.size(); ++j) {
    const TGlyphPointer& p = loaded->Lines[0].Pointers[j];
    EXPECT_EQ(loaded->Lines[0].KeyOf(p), glyphs[j].first) << j;
    EXPECT_EQ(p.Glyph, glyphs[j].second) << j;
    EXPECT_EQ(told[j], glyphs[j].first) << j;
  }
  EXPECT_EQ(loaded->Lines[1].KeyOf(loaded->Lines[1].Pointers[0]), u"Other:Bold");
  EXPECT_EQ(told.size(), 6u);
  // A pointer naming no key of its line finds no glyph.
  loaded->Lines[0].Pointers[0].Key = 7;
  EXPECT_EQ(loaded->Lines[0].KeyOf(loaded->Lines[0].Pointers[0]), u"");
  TVectorGlyphMetrics m;
  loaded->GetGlyphMetrics(0, 0, m);
  EXPECT_EQ(m.Advance, 0);
}

TEST_F(GlyphCache, CacheNameKeepsOrDropsTheGlyphs) {
  FontCache->SetCacheName(u"show A");
  CreateCachedVectorText(font, Lines({u"x"}).get());
  FontCache->SetCacheName(u"show A");
  EXPECT_EQ(FontCache->Caches.size(), 1u);
  FontCache->SetCacheName(u"show B");
  EXPECT_TRUE(FontCache->Caches.empty());
  FontCache->SetCacheName({});
}

// A show's text whose face this machine lacks ("Qel Absent Face" names no family here) draws
// from the show's outlines exactly as the face drew where the show was made.
TEST_F(GlyphCache, ShowEntryRendersWithoutItsFont) {
  const UString key = MakeTextImageKey(Lines({u"Absent", u"face"}).get(), [] {
    TTextParams p = DefaultTextParams;
    p.FontName = u"DejaVu Sans";
    p.Scale = 0.25;
    return p;
  }(), false);
  // What the show was made with.
  Ref<TCachedVectorText> original;
  TTextParams params;
  bool perGlyph;
  LoadTextVector(key, nullptr, original, params, perGlyph);
  const std::vector<uint8_t> expected = Alphas(MakeTextImage(nullptr, key)->GetBitmap());

  int32_t index;
  auto files = MakeRef<TMemoryFiles>();
  const UString absent = u"Qel Absent Face";
  files->Entries[u"VectTextCache: " + absent + u":"] =
      GlyphCacheEntry(*FontCache->FindGlyphCache(TGlyphSource::Installed, u"DejaVu Sans:", index), absent + u":");
  const UString absentKey = MakeTextImageKey(Lines({u"Absent", u"face"}).get(), [&] {
    TTextParams p = DefaultTextParams;
    p.FontName = absent;
    p.Scale = 0.25;
    return p;
  }(), false);
  // The show names the entry as an ini value: its line break written as "\n".
  TByteString name;
  EscapeIniValue(name, VectorTextKey(absentKey));
  EXPECT_NE(name.ToUnicode().find(u"\\n"), UString::npos);
  files->Entries[name.ToUnicode()] = RenamedTextEntry(*original, absent + u":");
  FontCache->Clear();
  auto accessor = MakeRef<TFileAccessor>(files.get());

  Ref<TImage> image = MakeTextImage(accessor.get(), absentKey);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Alphas(image->GetBitmap()), expected);
  // Without the show's entries the face is replaced, and the text looks different.
  FontCache->Clear();
  Ref<TImage> rebuilt = MakeTextImage(nullptr, absentKey);
  EXPECT_NE(Alphas(rebuilt->GetBitmap()), expected);
}

// A show's text whose pointers come in runs of a few fonts asks the show for each run's glyph
// cache once, not once a glyph: a cache loaded is found again, and an entry the show lacks is
// looked for again only by a later run of its key.
TEST_F(GlyphCache, GlyphCachesAreAskedForOncePerRun) {
  class TCountingFiles : public TMemoryFiles {
    QEL_CLASS(TCountingFiles, TMemoryFiles)
   public:
    Ref<TStream> OpenStream(const UString& name) override {
      ++Opened[name];
      return inherited::OpenStream(name);
    }
    std::map<UString, int> Opened;
  };
  const UString key = MakeTextImageKey(Lines({u"Runs of fonts"}).get(), DefaultTextParams, false);
  TGlyphCache cache;
  cache.Key = u"Qel Face:";
  TGlyphInfo info;
  info.ID = {cache.Key, 3, 12};
  info.Advance = info.C = 8;
  int32_t index;
  cache.AddGlyph(info, {}, index);
  TCachedVectorText text(2, TGlyphSource::Show);
  for (int32_t i = 0; i < 40; ++i)
    text.Lines[size_t(i / 20)].AddPointer(i % 20 < 12 ? u"Qel Face:" : u"Qel Absent:", 3, i % 20 * 8, 12);
  auto files = MakeRef<TCountingFiles>();
  files->Entries[VectorTextKey(key)] = [&] {
    auto s = MakeRef<TMemoryStream>();
    SaveCachedVectorText(&text, *s);
    return StreamBytes(*s);
  }();
  files->Entries[u"VectTextCache: Qel Face:"] = GlyphCacheEntry(cache, u"Qel Face:");
  auto accessor = MakeRef<TFileAccessor>(files.get());
  Ref<TCachedVectorText> loaded;
  TTextParams params;
  bool perGlyph;
  LoadTextVector(key, accessor.get(), loaded, params, perGlyph);
  ASSERT_EQ(loaded->GetGlyphCount(1), 20);
  EXPECT_EQ(loaded->GetGlyph(1, 0)->Advance, 8);
  EXPECT_EQ(files->Opened[u"VectTextCache: Qel Face:"], 1);
  EXPECT_EQ(files->Opened[u"VectTextCache: Qel Absent:"], 2);
}

// A line's glyphs each land in the cache of their own run's font, also where a fallback run's
// glyph has the number of one the line's first font gave before it.
TEST_F(GlyphCache, FallbackRunsKeepTheirGlyphsApartFromTheFirstFontsOnes) {
  const TFontParams first = texttest::Font(u"Liberation Sans", 12);
  auto only = [&](const UString& text) {
    FontCache->Clear();
    Ref<TCachedVectorText> t = CreateCachedVectorText(first, Lines({text.c_str()}).get());
    return t->GetGlyphCount(0) == 1 ? t->Lines[0].Pointers[0] : TGlyphPointer{};
  };
  auto keyOf = [&](const UString& text) {
    Ref<TCachedVectorText> t = CreateCachedVectorText(first, Lines({text.c_str()}).get());
    return t->GetGlyphCount(0) == 1 ? t->Lines[0].KeyOf(t->Lines[0].Pointers[0]) : UString();
  };
  // A letter the first font lacks, and one of the first font drawn with the same glyph number.
  const UString letter = u"\u0E01";
  const uint16_t fallbackGlyph = only(letter).Glyph;
  const UString fallbackKey = keyOf(letter);
  ASSERT_NE(fallbackKey.rfind(u"Liberation Sans", 0), 0u) << "the first font has the letter";
  UString twin;
  for (char16_t c = 0x21; c < 0x500 && twin.empty(); ++c)
    if (only(UString(1, c)).Glyph == fallbackGlyph && keyOf(UString(1, c)) != fallbackKey) twin = UString(1, c);
  if (twin.empty()) GTEST_SKIP() << "no letter of the first font shares the letter's glyph number";
  FontCache->Clear();
  const UString line = twin + letter + twin;
  Ref<TCachedVectorText> text = CreateCachedVectorText(first, Lines({line.c_str()}).get());
  ASSERT_EQ(text->GetGlyphCount(0), 3);
  // Each font's own cache holds the glyph as the text was made, before anything draws it.
  for (int32_t j = 0; j < 3; ++j) {
    const TGlyphPointer& p = text->Lines[0].Pointers[size_t(j)];
    EXPECT_EQ(p.Glyph, fallbackGlyph) << j;
    int32_t index = -1;
    TGlyphCache* cache = FontCache->FindGlyphCache(TGlyphSource::Installed, text->Lines[0].KeyOf(p), index);
    ASSERT_NE(cache, nullptr) << j;
    EXPECT_NE(cache->FindGlyph(p.Glyph, index), nullptr) << j;
  }
  EXPECT_EQ(text->Lines[0].KeyOf(text->Lines[0].Pointers[1]), fallbackKey);
}

TEST_F(GlyphCache, BrokenEntriesFallBackToFonts) {
  const UString key = MakeTextImageKey(Lines({u"Broken"}).get(), DefaultTextParams, false);
  Ref<TCachedVectorText> fromFonts;
  TTextParams params;
  bool perGlyph;
  const TPoint size = LoadTextVector(key, nullptr, fromFonts, params, perGlyph);
  auto good = MakeRef<TMemoryStream>();
  SaveCachedVectorText(fromFonts.get(), *good);
  const std::string bytes = StreamBytes(*good);
  auto withInt = [&](size_t at, int32_t v) {
    std::string b = bytes;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  int32_t index;
  const std::string cache = GlyphCacheEntry(*FontCache->FindGlyphCache(TGlyphSource::Installed, u"Arial:", index), u"Arial:");
  const std::vector<std::pair<const char*, std::pair<std::string, std::string>>> cases = {
      {"truncated text", {bytes.substr(0, bytes.size() - 3), cache}},
      {"huge line count", {withInt(0, 0x7FFFFFFF), cache}},
      {"negative line count", {withInt(0, -1), cache}},
      {"huge pointer count", {withInt(28, 100000000), cache}},
      {"huge key length", {withInt(28 + 4 + 4 + 4 + 2, 0x40000000), cache}},
      {"truncated glyph cache", {bytes, cache.substr(0, cache.size() - 5)}},
      {"another font's cache", {bytes, GlyphCacheEntry(*FontCache->FindGlyphCache(TGlyphSource::Installed, u"Arial:", index), u"Arial:Bold")}},
      {"unknown outline kind", {bytes, [&] {
                                  std::string c = cache;
                                  const int32_t kind = 9;  // header 20, glyph record 26, count 4, X and Y 8
                                  std::memcpy(c.data() + 20 + 26 + 4 + 8, &kind, 4);
                                  return c;
                                }()}},
      {"huge glyph count", {bytes, [&] {
                              std::string c = cache;
                              const int32_t n = 0x10000000;
                              std::memcpy(c.data(), &n, 4);
                              return c;
                            }()}},
  };
  for (const auto& [name, entries] : cases) {
    FontCache->Clear();
    auto files = MakeRef<TMemoryFiles>();
    files->Entries[VectorTextKey(key)] = entries.first;
    files->Entries[u"VectTextCache: Arial:"] = entries.second;
    auto accessor = MakeRef<TFileAccessor>(files.get());
    Ref<TCachedVectorText> text;
    qeltest::LogCapture log;
    EXPECT_EQ(LoadTextVector(key, accessor.get(), text, params, perGlyph), size) << name;
    EXPECT_EQ(log.Count(u"Text \"VectTxt2: Arial::\"<B>roken\"\" not read: "), 1) << name;
    ASSERT_EQ(text->LineCount, 1) << name;
    EXPECT_EQ(FontCache->FindGlyphCache(TGlyphSource::Show, u"Arial:Bold", index), nullptr) << name;
    EXPECT_EQ(text->GetGlyphCount(0), 6) << name;
    EXPECT_GT(text->GetGlyph(0, 0)->Path.Count, 0) << name;
  }
}

// A show's glyph cache of a face numbers the glyphs of the face the show was made with. Texts
// built from the installed face of the same name keep their own outlines, and the show's texts
// keep the show's.
TEST_F(GlyphCache, ShowCachesAndInstalledFacesKeepTheirOwnGlyphs) {
  const UString key = MakeTextImageKey(Lines({u"A"}).get(), [] {
    TTextParams p = DefaultTextParams;
    p.FontName = u"DejaVu Sans";
    p.Scale = 0.25;
    return p;
  }(), false);
  const std::vector<uint8_t> letter = Alphas(MakeTextImage(nullptr, key)->GetBitmap());
  Ref<TCachedVectorText> built;
  TTextParams params;
  bool perGlyph;
  LoadTextVector(key, nullptr, built, params, perGlyph);

  // The show's face has a square where the installed face has "A", under the same glyph number.
  int32_t index;
  TGlyphCache* installed = FontCache->FindGlyphCache(TGlyphSource::Installed, u"DejaVu Sans:", index);
  ASSERT_NE(installed, nullptr);
  ASSERT_EQ(installed->Glyphs.size(), 1u);
  TGlyphCache square;
  square.Key = installed->Key;
  TPath box;
  for (const auto& [x, y, command] : {std::tuple{0.f, -60.f, kPathMove}, {60.f, -60.f, kPathLine},
                                     {60.f, 0.f, kPathLine}, {0.f, 0.f, kPathLine}})
    box.AddPoint(x, y, command);
  square.AddGlyph(installed->Glyphs[0]->Info, box, index);
  auto files = MakeRef<TMemoryFiles>();
  files->Entries[u"VectTextCache: DejaVu Sans:"] = GlyphCacheEntry(square, u"DejaVu Sans:");
  auto entry = MakeRef<TMemoryStream>();
  SaveCachedVectorText(built.get(), *entry);
  files->Entries[VectorTextKey(key)] = StreamBytes(*entry);
  auto accessor = MakeRef<TFileAccessor>(files.get());

  // Both orders: the show's cache loaded first, and the installed face's cache made first.
  for (const bool showFirst : {true, false}) {
    FontCache->Clear();
    Ref<TImage> fromShow, fromFonts;
    if (showFirst) fromShow = MakeTextImage(accessor.get(), key);
    fromFonts = MakeTextImage(nullptr, key);
    if (!showFirst) fromShow = MakeTextImage(accessor.get(), key);
    ASSERT_NE(fromShow, nullptr);
    EXPECT_EQ(Alphas(fromFonts->GetBitmap()), letter) << showFirst;
    const std::vector<uint8_t> drawn = Alphas(fromShow->GetBitmap());
    EXPECT_NE(drawn, letter) << showFirst;
    // The square fills the middle of its picture.
    TBitmap* b = fromShow->GetBitmap();
    EXPECT_EQ(drawn[size_t(b->Height / 2 * b->Width + b->Width / 2)], 255) << showFirst;
    EXPECT_NE(FontCache->FindGlyphCache(TGlyphSource::Show, u"DejaVu Sans:", index), nullptr);
    EXPECT_NE(FontCache->FindGlyphCache(TGlyphSource::Installed, u"DejaVu Sans:", index), nullptr);
  }
}

// A scale written into a name, or a show's text with outsized metrics, never asks for a picture
// beyond the limits: the scale is lowered until the picture fits, and a text too large at any
// scale is refused with one log line before anything is allocated.
TEST_F(GlyphCache, OutsizedTextsAreLoweredOrRefused) {
  for (const bool perGlyph : {false, true}) {
    TTextParams asked = DefaultTextParams;
    asked.Scale = 1e6;
    const UString key = MakeTextImageKey(Lines({u"Huge"}).get(), asked, perGlyph);
    Ref<TCachedVectorText> text;
    TTextParams params;
    bool glyphs;
    const TPoint size = LoadTextVector(key, nullptr, text, params, glyphs);
    ASSERT_TRUE(TextRasterSizeAllowed(size.X, size.Y)) << size.X << " x " << size.Y;
    // Lowered by halving only as far as needed: twice the scale would not fit.
    const TFloatPoint twice = MeasureText(text.get(), params.Scale * 2, 0);
    EXPECT_FALSE(TextRasterSizeAllowed(int64_t(std::ceil(twice.X)), int64_t(std::ceil(twice.Y))));

    Ref<TImage> image = MakeTextImage(nullptr, key);
    ASSERT_NE(image, nullptr);
    TBitmap* b = image->GetBitmap();
    auto* store = As<TTextBitmapStore>(image->Store.get());
    EXPECT_EQ(store->Text.Params.Scale, params.Scale);
    if (perGlyph) {
      ASSERT_EQ(store->GlyphImages.size(), 4u);
      for (const Ref<TImage>& g : store->GlyphImages)
        EXPECT_TRUE(TextRasterSizeAllowed(g->GetBitmap()->Width, g->GetBitmap()->Height));
    } else {
      EXPECT_EQ((TPoint{b->Width, b->Height}), size);
      const std::vector<uint8_t> alphas = Alphas(b);
      EXPECT_TRUE(std::ranges::any_of(alphas, [](uint8_t a) { return a == 255; }));
    }
  }

  // A show's text whose font metrics are outsized: the picture is lowered as well.
  const UString key = MakeTextImageKey(Lines({u"Tall"}).get(), DefaultTextParams, false);
  Ref<TCachedVectorText> text;
  TTextParams params;
  bool perGlyph;
  LoadTextVector(key, nullptr, text, params, perGlyph);
  text->Metrics.Ascent = INT32_MAX / 4;
  auto saved = MakeRef<TMemoryStream>();
  SaveCachedVectorText(text.get(), *saved);
  auto files = MakeRef<TMemoryFiles>();
  files->Entries[VectorTextKey(key)] = StreamBytes(*saved);
  int32_t index;
  files->Entries[u"VectTextCache: Arial:"] = GlyphCacheEntry(*FontCache->FindGlyphCache(TGlyphSource::Installed, u"Arial:", index), u"Arial:");
  FontCache->Clear();
  auto accessor = MakeRef<TFileAccessor>(files.get());
  const TPoint size = LoadTextVector(key, accessor.get(), text, params, perGlyph);
  EXPECT_GT(text->Metrics.Ascent, 1000000);
  EXPECT_TRUE(TextRasterSizeAllowed(size.X, size.Y)) << size.X << " x " << size.Y;
  Ref<TImage> image = MakeTextImage(accessor.get(), key);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ((TPoint{image->GetBitmap()->Width, image->GetBitmap()->Height}), size);

  // The producer itself refuses a bitmap beyond the limits of every generated picture, whole.
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.get());
  qeltest::LogCapture log;
  EXPECT_EQ(producer->RenderTextPlain(0xFFFFFFFFu, 0, 1), nullptr);
  EXPECT_EQ(log.Count(u"Text not drawn: "), 1);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Texts built and drawn on several threads at once share one glyph cache: every glyph is outlined
// once, and every thread's picture is the one a lone thread makes.
TEST(GlyphCacheThreaded, ThreadsShareTheCache) {
  FontCache->Clear();
  const UString key = MakeTextImageKey(texttest::Lines({u"Shared glyphs", u"on four threads"}).get(),
                                       DefaultTextParams, false);
  const std::vector<uint8_t> alone = Alphas(MakeTextImage(nullptr, key)->GetBitmap());
  FontCache->Clear();
  std::vector<std::vector<uint8_t>> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = Alphas(MakeTextImage(nullptr, key)->GetBitmap()); });
  for (std::thread& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, alone);
  int32_t index;
  TGlyphCache* cache = FontCache->FindGlyphCache(TGlyphSource::Installed, u"Arial:", index);
  ASSERT_NE(cache, nullptr);
  std::vector<uint16_t> glyphs;
  for (const auto& g : cache->Glyphs) glyphs.push_back(g->Info.ID.Glyph);
  std::sort(glyphs.begin(), glyphs.end());
  EXPECT_EQ(std::adjacent_find(glyphs.begin(), glyphs.end()), glyphs.end());
  FontCache->Clear();
}

// A show's glyph cache entry filed under another face's key is refused while another thread
// resets the cache (as a new show does): the refusal never reads a cache the reset frees, and the
// wrong cache is never seen in the list.
TEST(GlyphCacheThreaded, EntriesRefusedWhileTheCacheIsReset) {
  FontCache->Clear();
  const UString key = MakeTextImageKey(texttest::Lines({u"Reset"}).get(), DefaultTextParams, false);
  Ref<TCachedVectorText> built;
  TTextParams params;
  bool perGlyph;
  LoadTextVector(key, nullptr, built, params, perGlyph);
  auto files = MakeRef<TMemoryFiles>();
  files->Entries[VectorTextKey(key)] = RenamedTextEntry(*built, u"Arial:");
  int32_t index;
  files->Entries[u"VectTextCache: Arial:"] =
      GlyphCacheEntry(*FontCache->FindGlyphCache(TGlyphSource::Installed, u"Arial:", index), u"Arial:Bold");
  auto accessor = MakeRef<TFileAccessor>(files.get());
  std::atomic<bool> done = false, wrongSeen = false;
  std::thread resetter([&] {
    while (!done) {
      {
        std::lock_guard guard(GlyphCacheLock());
        for (const Ref<TGlyphCache>& c : FontCache->Caches) wrongSeen = wrongSeen || c->Key == u"Arial:Bold";
      }
      FontCache->Clear();
    }
  });
  qeltest::LogCapture log;
  constexpr int kLoads = 200;
  for (int i = 0; i < kLoads; ++i) {
    Ref<TCachedVectorText> text;
    LoadTextVector(key, accessor.get(), text, params, perGlyph);
  }
  done = true;
  resetter.join();
  EXPECT_EQ(log.Count(u"Text \"VectTxt2: Arial::\"<R>eset\"\" not read: Glyph cache entry holds the glyphs of"), kLoads);
  EXPECT_FALSE(wrongSeen);
  FontCache->Clear();
}

}  // namespace
}  // namespace qel
