// Feeds arbitrary bytes to the ZIP reader as an archive: each input must end extracted or with a
// clear error, never a crash, a hang, unbounded memory or a file outside the output folder.
// Files are extracted into memory; folders land in a scratch folder that is emptied after each
// input. Seed it with tests/data/zip.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "FuzzSupport.h"
#include "foundation/UString.h"
#include "foundation/kvInflate.h"
#include "package/kvUnZipper.h"

namespace {

using namespace qel;

constexpr int64_t kFuzzSizeLimit = 4 << 20;

std::filesystem::path g_scratch;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUnits();
  SetZipEntrySizeLimit(kFuzzSizeLimit);
  SetInflateSizeLimit(kFuzzSizeLimit);
  g_scratch = std::filesystem::temp_directory_path() / ("qel-zip-fuzz-" + std::to_string(std::random_device()()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ref<TMemoryStream> archive = fuzz::InputStream(data, size);
  const UString folder = Utf8ToU((g_scratch / "out").string());
  const std::string folderPrefix = (g_scratch / "out").string() + "/";
  auto open = [&](const UString&) -> Ref<TStream> { return archive; };
  auto create = [&](const UString& name, uint32_t) -> Ref<TStream> {
    Check(UToUtf8(name).rfind(folderPrefix, 0) == 0);
    return MakeRef<TMemoryStream>();
  };
  auto done = [&](Ref<TStream>& output, const TFullZipFileEntry& entry) {
    Check(output->GetSize() == entry.Size && entry.Size <= kFuzzSizeLimit);
  };
  TUnZipper reader;
  reader.OnOpenArchive = TZipOpenArchiveEvent::Callable(&open);
  reader.OnCreateOutput = TZipCreateOutputEvent::Callable(&create);
  reader.OnDoneOutput = TZipDoneOutputEvent::Callable(&done);
  reader.SetArchiveName(u"fuzz.zip");
  reader.SetOutputFolder(folder);
  try {
    reader.ExtractAllEntries();
  } catch (const Exception&) {
  }
  Check(!reader.Extracting());
  std::error_code ec;
  if (std::filesystem::exists(g_scratch, ec)) {
    // Whatever was made must be below the output folder.
    for (auto it = std::filesystem::recursive_directory_iterator(g_scratch, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      Check(it->path().string().rfind(folderPrefix, 0) == 0 || it->path() == g_scratch / "out");
    std::filesystem::remove_all(g_scratch, ec);
  }
  return 0;
}
