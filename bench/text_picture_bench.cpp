// A 3-line text picture made the way a show carries it, from its cached vector text and the
// font's glyph cache, beside the same picture built from the installed fonts (the glyphs outlined
// afresh each time, as for a show without its entries). Both render at scales 1 and 4.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/text/VectorTextSupport.h"
#include "UnitsMain.h"
#include "foundation/Units.h"
#include "foundation/kvIni.h"
#include "package/kvFileAccessor.h"
#include "text/kvGlyphCache.h"
#include "text/kvTextImageTasks.h"

namespace {

using namespace qel;

UString Key(double scale) {
  auto lines = MakeRef<TStringList>();
  lines->Add(u"The quick brown fox");
  lines->Add(u"jumps over the lazy dog,");
  lines->Add(u"Sphinx of black quartz!");
  TTextParams p = DefaultTextParams;
  p.FontName = u"DejaVu Sans";
  p.Scale = scale / 8;  // texts are built at 72 pt: an eighth of that is a 9 pt line
  return MakeTextImageKey(lines.get(), p, false);
}

// The show's entries of the text, made once from the fonts.
Ref<TFileAccessor> ShowWithEntries(const UString& key) {
  auto show = MakeRef<texttest::TMemoryFiles>();
  FontCache->Clear();
  const UString vectorKey = VectorTextKey(key);
  Ref<TMemoryStream> text = BuildVectorTextCache(UnmarkCaseRuns(vectorKey));
  TByteString name;
  EscapeIniValue(name, vectorKey);
  show->Entries[name.ToUnicode()] = texttest::StreamBytes(*text);
  for (const Ref<TGlyphCache>& cache : FontCache->Caches)
    show->Entries[u"VectTextCache: " + cache->Key] = texttest::GlyphCacheEntry(*cache, cache->Key);
  FontCache->Clear();
  return MakeRef<TFileAccessor>(show.get());
}

void Render(benchmark::State& state, TFileAccessor* accessor, const UString& key) {
  for (auto _ : state) {
    FontCache->Clear();
    Ref<TImage> image = MakeTextImage(accessor, key);
    benchmark::DoNotOptimize(image->GetBitmap());
  }
}

void FromCache(benchmark::State& state) {
  const UString key = Key(double(state.range(0)));
  Ref<TFileAccessor> show = ShowWithEntries(key);
  Render(state, show.get(), key);
}

void FromFonts(benchmark::State& state) { Render(state, nullptr, Key(double(state.range(0)))); }

}  // namespace

int main(int argc, char** argv) {
  return qel::bench::RunWithUnits(argc, argv, [] {
    for (int scale : {1, 4}) {
      benchmark::RegisterBenchmark("TextPicture/Qel", FromCache)->Arg(scale)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("TextPicture/Fonts", FromFonts)->Arg(scale)->Unit(benchmark::kMicrosecond);
    }
  });
}
