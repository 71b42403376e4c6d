// Laying out a line with the text element (font fallback, visual order, shaping, carets) beside
// HarfBuzz shaping the same runs in the same faces directly. Warm: the element's faces and sizes
// are in use already; cold: every layout is at a size not laid out lately. Long line: a vector
// text of one 4,000-character line built from the installed fonts, its glyphs already cached.
// Large cache: a show's text of 4,000 glyph pointers into a show's cache of as many glyphs,
// read and measured.
//
// Each row times both sides, 64 shapings by HarfBuzz after every 64 layouts of ours (two after two
// for the long rows), and is repeated nine times, the rows in turns in a random order; the report
// gives the median of each row's ratios. Batches of 8 read the same ratios, HarfBuzz's time a
// little longer on each side. A command line's own repetition flags win.
#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <hb.h>

#include <cmath>
#include <string>
#include <vector>

#include "Paired.h"
#include "UnitsMain.h"
#include "foundation/Units.h"
#include "text/kvGlyphCache.h"
#include "text/VectorTextSupport.h"
#include "text/kvTextProducer.h"
#include "text/winTextElement.h"

namespace {

using qel::Ref;
using qel::UString;

UString Repeat(const UString& unit, size_t length) {
  UString s;
  while (s.size() < length) s += unit;
  s.resize(length);
  // A cut surrogate pair or a lone mark at the end would measure something else.
  return s;
}

struct Case {
  const char* Name;
  UString Text;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = [] {
    const UString latin = u"The quick brown fox jumps over the lazy dog. ";
    const UString cjk = u"Price list \u4E2D\u6587 items, ";
    const UString rtl = u"abc \u05E9\u05DC\u05D5\u05DD def \u05E2\u05D5\u05DC\u05DD ";
    std::vector<Case> c;
    for (size_t n : {20, 200}) {
      c.push_back({"Latin", Repeat(latin, n)});
      c.push_back({"LatinCJK", Repeat(cjk, n)});
      c.push_back({"MixedRTL", Repeat(rtl, n)});
    }
    return c;
  }();
  return cases;
}

qel::TFontParams Font(float size) {
  qel::TFontParams f{};
  qel::MakeFontParams(f, u"Arial", size, 0, qel::TFColor{0, 0, 0}, qel::TFColor{255, 255, 255}, true);
  return f;
}

// The runs the element found, each with a HarfBuzz font of its face at its pixel size.
struct PlainRun {
  hb_font_t* Font;
  size_t Start, Length;
};

// Raw HarfBuzz over the runs the layout makes of a text: the measure the layout is held to.
class PlainShaper {
 public:
  explicit PlainShaper(const UString& text) : text_(text), buffer_(hb_buffer_create()) {
    auto e = qel::MakeRef<qel::TWinTextElement>(Font(12), 0);
    e->InsertText(1, text, 1, int32_t(text.size()));
    for (const qel::TTextRun& r : e->Runs) runs_.push_back({FontOf(r.Font), size_t(r.Start), size_t(r.Length)});
  }
  ~PlainShaper() {
    hb_buffer_destroy(buffer_);
    for (const PlainRun& r : runs_) hb_font_destroy(r.Font);
  }
  PlainShaper(const PlainShaper&) = delete;
  PlainShaper& operator=(const PlainShaper&) = delete;

  void Shape() {
    hb_position_t width = 0;
    for (const PlainRun& r : runs_) {
      hb_buffer_clear_contents(buffer_);
      hb_buffer_add_utf16(buffer_, reinterpret_cast<const uint16_t*>(text_.data()), int(text_.size()),
                          unsigned(r.Start), int(r.Length));
      hb_buffer_guess_segment_properties(buffer_);
      hb_shape(r.Font, buffer_, nullptr, 0);
      unsigned n = 0;
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, &n);
      for (unsigned g = 0; g < n; ++g) width += pos[g].x_advance;
    }
    benchmark::DoNotOptimize(width);
  }

 private:
  static hb_font_t* FontOf(const qel::TFontParams& params) {
    std::string family(params.Name.begin(), params.Name.end());
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* m = FcFontMatch(nullptr, p, &result);
    FcChar8* file = nullptr;
    int index = 0;
    FcPatternGetString(m, FC_FILE, 0, &file);
    FcPatternGetInteger(m, FC_INDEX, 0, &index);
    hb_blob_t* blob = hb_blob_create_from_file(reinterpret_cast<const char*>(file));
    hb_face_t* face = hb_face_create(blob, unsigned(index));
    hb_font_t* font = hb_font_create(face);
    const int ppem = int(std::nearbyint(96 * params.Size / 72.0));
    hb_font_set_scale(font, ppem * 64, ppem * 64);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    FcPatternDestroy(m);
    FcPatternDestroy(p);
    return font;
  }

  const UString& text_;
  hb_buffer_t* buffer_;
  std::vector<PlainRun> runs_;
};

void LayoutWarm(benchmark::State& state) {
  const Case& c = Cases()[size_t(state.range(0))];
  auto e = qel::MakeRef<qel::TWinTextElement>(Font(12), 0);
  e->InsertText(1, c.Text, 1, int32_t(c.Text.size()));
  PlainShaper plain(c.Text);
  qel::bench::RunPaired(
      state, "HarfBuzz",
      [&] {
        e->InsertText(1, u"", 1, 0);
        benchmark::DoNotOptimize(e->Advance);
      },
      [&] { plain.Shape(); }, 64);
  state.SetLabel(c.Name + std::string(" ") + std::to_string(c.Text.size()));
}

void LayoutCold(benchmark::State& state) {
  const Case& c = Cases()[size_t(state.range(0))];
  static int fresh = 0;
  PlainShaper plain(c.Text);
  qel::bench::RunPaired(
      state, "HarfBuzz",
      [&] {
        // Every pixel size one not used lately: new sized faces and metrics. The sizes come round
        // again after 96, as a show's do; counting on for ever would run into the largest size
        // the text takes, where every layout would be warm again.
        fresh = (fresh + 1) % 96;
        auto e = qel::MakeRef<qel::TWinTextElement>(Font(8.0f + 0.75f * float(fresh)), 0);
        e->InsertText(1, c.Text, 1, int32_t(c.Text.size()));
        benchmark::DoNotOptimize(e->Advance);
      },
      [&] { plain.Shape(); }, 64);
  state.SetLabel(c.Name + std::string(" ") + std::to_string(c.Text.size()));
}

constexpr size_t kLongLine = 4000;

const UString& LongLatin() {
  static const UString text = Repeat(u"The quick brown fox jumps over the lazy dog. ", kLongLine);
  return text;
}

// Distinct ideographs, so that the cache holds a glyph for each pointer.
const UString& LongIdeographs() {
  static const UString text = [] {
    UString t;
    for (size_t i = 0; i < kLongLine; ++i) t += char16_t(0x4E00 + i);
    return t;
  }();
  return text;
}

Ref<qel::TStringList> OneLine(const UString& text) {
  auto lines = qel::MakeRef<qel::TStringList>();
  lines->Add(text);
  return lines;
}

void LongLine(benchmark::State& state) {
  const Ref<qel::TStringList> lines = OneLine(LongLatin());
  qel::FontCache->Clear();
  qel::CreateCachedVectorText(Font(12), lines.get());
  PlainShaper plain(LongLatin());
  qel::bench::RunPaired(
      state, "HarfBuzz",
      [&] {
        Ref<qel::TCachedVectorText> text = qel::CreateCachedVectorText(Font(12), lines.get());
        benchmark::DoNotOptimize(text->GetGlyphCount(0));
      },
      [&] { plain.Shape(); }, 2);
  qel::FontCache->Clear();
  state.SetLabel("Latin " + std::to_string(kLongLine));
}

void LargeCache(benchmark::State& state) {
  qel::FontCache->Clear();
  Ref<qel::TCachedVectorText> built = qel::CreateCachedVectorText(Font(12), OneLine(LongIdeographs()).get());
  auto textEntry = qel::MakeRef<qel::TMemoryStream>();
  qel::SaveCachedVectorText(built.get(), *textEntry);
  std::vector<std::string> caches;
  for (const Ref<qel::TGlyphCache>& c : qel::FontCache->Caches) caches.push_back(qel::texttest::GlyphCacheEntry(*c, c->Key));
  qel::FontCache->Clear();
  for (const std::string& bytes : caches) {
    qel::TMemoryStream s;
    s.WriteBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 0, int32_t(bytes.size()));
    s.SetPosition(0);
    qel::FontCache->LoadGlyphCache(s);
  }
  PlainShaper plain(LongIdeographs());
  qel::bench::RunPaired(
      state, "HarfBuzz",
      [&] {
        Ref<qel::TCachedVectorText> text = qel::LoadCachedVectorText(*textEntry, qel::TGlyphSource::Show, {});
        benchmark::DoNotOptimize(qel::MeasureText(text.get(), 1, 0));
      },
      [&] { plain.Shape(); }, 2);
  qel::FontCache->Clear();
  state.SetLabel("CJK " + std::to_string(kLongLine) + " glyphs");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = qel::bench::InTurns(argc, argv, "--benchmark_repetitions=9", "--benchmark_min_time=0.1");
  return qel::bench::RunWithUnits(int(args.size()) - 1, args.data(), [] {
    for (int i = 0; i < int(Cases().size()); ++i) {
      benchmark::RegisterBenchmark("LayoutWarm/Qel", LayoutWarm)->Arg(i)->UseManualTime()->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("LayoutCold/Qel", LayoutCold)->Arg(i)->UseManualTime()->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("LongLine/Qel", LongLine)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("LargeCache/Qel", LargeCache)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
  });
}
