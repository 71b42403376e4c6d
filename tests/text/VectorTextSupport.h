// Vector texts made by hand for the layout and producer tests, a file source of named byte
// entries standing in for a show, and pixel helpers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/kvStream.h"
#include "foundation/kvStrings.h"
#include "imaging/kvBitmap.h"
#include "package/kvFileAccessor.h"
#include "text/kvGlyphCache.h"
#include "text/kvVectorText.h"

namespace qel::texttest {

// A glyph of a hand-made text: pen position, advance, and a box of ink (none when empty),
// all in font units.
struct FakeGlyph {
  int32_t X = 0, Advance = 0;
  TFloatRect Ink{0, 0, 0, 0};
  int32_t Ascent = 16, Descent = 4;
};

class TFakeVectorText : public TVectorText {
  QEL_CLASS(TFakeVectorText, TVectorText)
 public:
  TFakeVectorText(std::vector<std::vector<FakeGlyph>> lines, int32_t ascent = 16, int32_t descent = 4)
      : Glyphs(std::move(lines)) {
    LineCount = int32_t(Glyphs.size());
    Metrics.Ascent = ascent;
    Metrics.Descent = descent;
    Metrics.UnderlinePosition = -2;
    Metrics.UnderlineThickness = 1;
    Metrics.StrikeOutPosition = 6;
    Metrics.StrikeOutThickness = 1;
  }
  void GetGlyphMetrics(int32_t line, int32_t index, TVectorGlyphMetrics& m) override {
    const FakeGlyph& g = Glyphs[size_t(line)][size_t(index)];
    m = {0, 0, g.Advance, g.Advance, g.Ascent, g.Descent, g.Ascent + g.Descent, g.X};
  }
  void GetGlyphPath(int32_t line, int32_t index, TPath& path) override {
    const FakeGlyph& g = Glyphs[size_t(line)][size_t(index)];
    path.Count = 0;
    if (g.Ink.Right <= g.Ink.Left) return;
    path.AddPoint(g.Ink.Left, g.Ink.Top, kPathMove);
    path.AddPoint(g.Ink.Right, g.Ink.Top, kPathLine);
    path.AddPoint(g.Ink.Right, g.Ink.Bottom, kPathLine);
    path.AddPoint(g.Ink.Left, g.Ink.Bottom, kPathLine);
  }
  int32_t GetGlyphCount(int32_t line) override { return int32_t(Glyphs[size_t(line)].size()); }

  std::vector<std::vector<FakeGlyph>> Glyphs;
};

// A line of letters w units wide each with a blank for every ' ' of the pattern.
inline std::vector<FakeGlyph> FakeLine(const std::string& pattern, int32_t w = 10) {
  std::vector<FakeGlyph> line;
  int32_t x = 0;
  for (char c : pattern) {
    FakeGlyph g;
    g.X = x;
    g.Advance = w;
    if (c != ' ') g.Ink = {1, -12, float(w - 1), 0};
    line.push_back(g);
    x += w;
  }
  return line;
}

// Named entries of bytes, as a show holds them.
class TMemoryFiles : public TFileSource {
  QEL_CLASS(TMemoryFiles, TFileSource)
 public:
  Ref<TStream> OpenStream(const UString& name) override {
    auto it = Entries.find(name);
    if (it == Entries.end()) return nullptr;
    auto s = MakeRef<TMemoryStream>();
    if (!it->second.empty())
      s->WriteBytes({reinterpret_cast<const uint8_t*>(it->second.data()), it->second.size()}, 0,
                    int32_t(it->second.size()));
    s->SetPosition(0);
    return s;
  }
  std::map<UString, std::string> Entries;
};

inline Ref<TStringList> Lines(std::initializer_list<const char16_t*> texts) {
  auto l = MakeRef<TStringList>();
  for (const char16_t* t : texts) l->Add(t);
  return l;
}

inline std::string StreamBytes(TMemoryStream& s) {
  auto m = s.Memory();
  return std::string(reinterpret_cast<const char*>(m.data()), m.size());
}

inline uint8_t AlphaAt(TBitmap* b, int32_t x, int32_t y) {
  std::vector<TFColorA> row(size_t(b->Width));
  b->GetPixels32(row, 0, 0, y, b->Width);
  return row[size_t(x)].A;
}

// Format B of one cache, as a show carries it (this program writes none of its own).
inline std::string GlyphCacheEntry(TGlyphCache& cache, const UString& key) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteInt32(int32_t(cache.Glyphs.size()));
  s->WriteInt32(int32_t(key.size()));
  for (char16_t c : key) s->WriteWord(c);
  for (const auto& g : cache.Glyphs) {
    s->WriteWord(g->Info.ID.Glyph);
    s->WriteInt32(g->Info.A), s->WriteInt32(g->Info.B), s->WriteInt32(g->Info.C);
    s->WriteInt32(g->Info.Ascent), s->WriteInt32(g->Info.Descent);
    s->WriteSingle(g->Info.ID.Size);
    s->WriteInt32(g->Path.Count);
    for (int32_t k = 0; k < g->Path.Count; ++k) {
      s->WriteSingle(g->Path.Items[size_t(k)].X), s->WriteSingle(g->Path.Items[size_t(k)].Y);
      s->WriteInt32(g->Path.Items[size_t(k)].Command);
    }
  }
  return StreamBytes(*s);
}

}  // namespace qel::texttest
