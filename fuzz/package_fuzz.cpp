// Feeds arbitrary bytes to the package trailer and directory reader: each input must end as a
// directory, "not a package" or a clear error, never a crash, a hang or unbounded memory. Every
// entry the directory lists is looked up and, when it fits in the file, opened and read.
// The first byte picks the input's form: odd wraps the rest into a package whose directory is
// the rest itself, deflated, so that the directory text and the entry bounds get exercised.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/kvInflate.h"
#include "package/kvQelUnpack.h"

namespace {

using namespace qel;

constexpr int64_t kFuzzSizeLimit = 4 << 20;
const std::string kKey = "0123456789ABCDEF0123456789ABCDEF";

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

template <class Body>
void Guarded(Body body) {
  try {
    body();
  } catch (const Exception&) {
  }
}

std::vector<uint8_t> Deflated(const uint8_t* data, size_t size) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(size)) + 16);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The rest as the entry area, then the rest deflated as the directory, then a show-file trailer.
std::vector<uint8_t> Wrapped(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  std::vector<uint8_t> directory = Deflated(data, size);
  auto directoryPos = static_cast<uint64_t>(file.size());
  file.insert(file.end(), directory.begin(), directory.end());
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<uint8_t>(directoryPos >> (8 * i)));
  file.insert(file.end(), {'.', 'd', 'n', 'e'});
  return file;
}

void ReadEntries(TStream& file, TUnpackStruc& directory) {
  int64_t fileSize = file.GetSize();
  std::vector<uint8_t> buffer(8192);
  for (const TPackDirEntry& entry : directory.Entries()) {
    directory.FindEntryRecord(entry.Name);
    if (!PackEntryFits(entry.Pos, entry.Size, fileSize)) continue;
    Check(entry.Pos + entry.Size <= fileSize);
    Guarded([&] {
      Ref<TStream> s = OpenPackedEntry(&file, entry.Pos, entry.Size, entry.Method, kKey);
      int64_t total = 0;
      for (int32_t got; (got = s->Read(buffer, static_cast<int32_t>(buffer.size()))) > 0;) total += got;
      Check(total <= (entry.Method == kPackDeflated ? kFuzzSizeLimit : entry.Size));
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUnits();
  SetPackDirectorySizeLimit(kFuzzSizeLimit);
  SetPackEntrySizeLimit(kFuzzSizeLimit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes =
      (data[0] & 1) ? Wrapped(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
  Ref<TMemoryStream> file = fuzz::InputStream(bytes.data(), bytes.size());
  Guarded([&] {
    int64_t endPos = -1, base = -1;
    Ref<TUnpackStruc> directory = LoadPackDirectory(*file, endPos, base);
    if (!directory) return;
    Check(base >= 0 && base <= endPos - 12 && endPos <= file->GetSize());
    ReadEntries(*file, *directory);
  });
  return 0;
}
