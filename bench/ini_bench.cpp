// Loading a 10 MB show description from memory, as UTF-8 behind a byte-order mark and in the
// ANSI code page, and writing it back.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/foundation/IniShowDocument.h"
#include "UnitsMain.h"
#include "foundation/SysObj.h"
#include "foundation/Units.h"
#include "foundation/kvIni.h"
#include "foundation/kvStream.h"
#include "foundation/zuStringUtils.h"

namespace {

using namespace qel;

// Slides of the generated document until it passes 10 MB.
const std::string& TenMegabyteText() {
  static const std::string text = [] {
    // Doubling reaches the size in few steps, then each pass takes off about a sixteenth until the
    // text is at most 10.5 MB. Multiplying before dividing matters in integers: 1024 becomes 960,
    // whereas 15 / 16 on its own would be 0.
    int slides = 1;
    while (qeltest::JoinMixedBreaks(qeltest::ShowDocumentLines(slides)).size() < 10'000'000) slides *= 2;
    while (qeltest::JoinMixedBreaks(qeltest::ShowDocumentLines(slides)).size() > 10'500'000) slides = slides * 15 / 16;
    return qeltest::JoinMixedBreaks(qeltest::ShowDocumentLines(slides));
  }();
  return text;
}

// Every pass parses into a new file object from a new stream, so creating and releasing both is
// part of the time.
void Load(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    Ref<TIniFile> file = MakeRef<TIniFile>();
    Ref<TStringStream> stream = MakeRef<TStringStream>(bytes);
    if (!file->LoadFromStream(*stream)) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(file->Count());
  }
  // Throughput is counted in encoded input bytes, including the byte-order mark where there is
  // one.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

std::string WithUtf8Mark(const std::string& text) {
  std::string bytes = "\xEF\xBB\xBF";
  bytes += text;
  return bytes;
}

void BM_LoadUtf8(benchmark::State& state) { Load(state, WithUtf8Mark(TenMegabyteText())); }

// The text is converted to the code page before Load starts its loop, so only the parsing is
// timed.
void BM_LoadAnsi(benchmark::State& state) {
  UString text = Utf8ToU(TenMegabyteText());
  TBytes bytes = UnicodeToMultiByte(text, 1, static_cast<int64_t>(text.size()), CP_ACP);
  Load(state, std::string(bytes.begin(), bytes.end()));
}

// The document is loaded once outside the loop. Each pass writes it into a new saver, so output
// never piles up from one pass to the next, and Finish comes before the buffer is looked at.
void BM_Write(benchmark::State& state) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  Ref<TStringStream> stream = MakeRef<TStringStream>(WithUtf8Mark(TenMegabyteText()));
  file->LoadFromStream(*stream);
  for (auto _ : state) {
    Ref<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
    saver->WriteObject(*file);
    saver->Finish();
    benchmark::DoNotOptimize(saver->Buffer.data());
  }
}

}  // namespace

BENCHMARK(BM_LoadUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAnsi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return qel::bench::RunWithUnits(argc, argv);
}
