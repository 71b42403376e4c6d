// Feeds arbitrary bytes to the EXIF reader, whole and behind a start-of-image marker and an
// EXIF APP1 header (so that the TIFF structure itself is what varies), and reads it twice into
// the same object: a read must never raise and must start from empty fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "imaging/JpegExif.h"

namespace {

void ReadInto(qel::TExif& exif, const std::string& bytes) {
  ReadExif(exif, *qel::fuzz::InputStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (exif.ReadStream) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return qel::fuzz::StartUnits(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  std::string raw(reinterpret_cast<const char*>(data), size);
  size_t length = std::min<size_t>(size + 8, 0xFFFF);
  std::string wrapped = std::string("\xFF\xD8\xFF\xE1", 4) + static_cast<char>(length >> 8) +
                        static_cast<char>(length & 0xFF) + std::string("Exif\0\0", 6) + raw;
  Ref<TExif> exif = MakeRef<TExif>();
  ReadInto(*exif, raw);
  ReadInto(*exif, wrapped);
  if (!exif->Valid) __builtin_trap();
  return 0;
}
