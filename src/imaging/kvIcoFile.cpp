/*
 * Reads an icon directory once, at construction, and decodes single pictures from the stream on
 * request. GetBestImage turns the directory into candidates, lets ChooseIconEntry pick one, loads
 * it through LoadEntry and can then step down its mip levels. Picture data is not kept here, so
 * the stream must stay usable while entries are loaded, and each load moves its position.
 */
#include "imaging/kvIcoFile.h"

#include "imaging/kvBmpFile.h"
#include "imaging/kvImageLoaders.h"

namespace qel {

namespace {

constexpr char kUnitName[] = "kvIcoFile";
constexpr int32_t kIcoDirectorySize = 6, kIcoEntrySize = 16;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

TStream* RequireStream(TStream* stream) {
  QEL_ASSERT(stream != nullptr, "");
  return stream;
}

int32_t SideOf(uint8_t stored) { return stored == 0 ? 256 : stored; }

}  // namespace

// With square entries of 16, 32 and 48 pixels, a request for 24 × 24 takes 32, the smaller area of
// the two that fit. A request for 64 × 64 fits none and takes 48.
int32_t ChooseIconEntry(std::span<const TIconCandidate> entries, int32_t width, int32_t height) {
  int32_t fit = -1, largest = -1;
  auto area = [&](int32_t i) { return int64_t(entries[size_t(i)].Width) * entries[size_t(i)].Height; };
  auto deeper = [&](int32_t i, int32_t than) { return entries[size_t(i)].Depth > entries[size_t(than)].Depth; };
  for (int32_t i = 0; i < int32_t(entries.size()); ++i) {
    const TIconCandidate& e = entries[size_t(i)];
    if (e.Width >= width && e.Height >= height) {
      if (fit < 0 || area(i) < area(fit) || (area(i) == area(fit) && deeper(i, fit))) fit = i;
    } else if (largest < 0 || area(i) > area(largest) || (area(i) == area(largest) && deeper(i, largest))) {
      largest = i;
    }
  }
  return fit >= 0 ? fit : largest;
}

TIcoFile::TIcoFile(RefOrBorrow<TStream> stream, UString name) : Name(std::move(name)) {
  // Checked before anything is read through the stream in the lines below.
  RequireStream(stream.get());
  Stream = std::move(stream);
  StartPosition = Stream->GetPosition();
  ReadDirectory();
}

void TIcoFile::Dispose() {
  Stream.reset();
  inherited::Dispose();
}

// Count is set last, once the whole table is in, so every early return leaves it at 0 and the
// object simply has no entries. The largest table, 65535 entries of 16 bytes, is 1048560 bytes and
// fits the 32-bit read count.
void TIcoFile::ReadDirectory() {
  uint8_t head[kIcoDirectorySize];
  if (Stream->ReadBytes(head, 0, kIcoDirectorySize) != kIcoDirectorySize) return;
  const uint16_t count = Le16(head + 4);
  if (Le16(head) != 0 || count == 0) return;
  IsCursor = Le16(head + 2) != 1;
  std::vector<uint8_t> bytes(size_t(count) * kIcoEntrySize);
  const int32_t want = int32_t(bytes.size());
  if (Stream->ReadBytes(bytes, 0, want) != want) return;
  Entries.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* b = &bytes[i * kIcoEntrySize];
    Entries[i] = {b[0], b[1], b[2], b[3], Le16(b + 4), Le16(b + 6), Le32(b + 8), Le32(b + 12)};
  }
  Count = count;
}

Ref<TImage> TIcoFile::LoadEntry(int32_t index) {
  if (index < 0 || index >= Count) return nullptr;
  // Offsets count from where the directory began, so an icon may lie inside a larger stream: start
  // 100 and offset 22 seek to 122.
  const int64_t at = StartPosition + Entries[size_t(index)].ImageOffset;
  Stream->SetPosition(at);
  const bool png = IsPngStream(Stream.get());
  // The PNG probe reads from the stream, so the position is set again before either decoder
  // starts.
  Stream->SetPosition(at);
  if (png) return LoadImage(Stream.get(), u".png");
  Ref<TDirectBitmap> bitmap = LoadDibFromStream(Stream.get());
  if (!bitmap) return nullptr;
  return ImageFromBitmap(std::move(bitmap), {});
}

Ref<TImage> TIcoFile::GetBestImage(TIcoFile* file, int32_t width, int32_t height, bool reduce) {
  if (!file || file->Count == 0) return nullptr;
  std::vector<TIconCandidate> candidates;
  for (const TIcoEntry& e : file->Entries) candidates.push_back({SideOf(e.Width), SideOf(e.Height), e.BitCount});
  const int32_t chosen = ChooseIconEntry(candidates, width, height);
  Ref<TImage> image = file->LoadEntry(chosen);
  // A request below 1 pixel would walk the levels forever, a 1-pixel level being its own half.
  if (!image || !reduce || width < 1 || height < 1) return image;
  TBitmap* level = nullptr;
  int32_t w = image->Params.Size.X, h = image->Params.Size.Y;
  // From 256 × 256 with 48 × 48 wanted, level 1 gives 128 and level 2 gives 64; 64 is below 96, so
  // the walk stops there. Doubling in 64 bits keeps a huge request from overflowing.
  for (int32_t n = 1; w >= 2 * int64_t(width) && h >= 2 * int64_t(height); ++n) {
    level = image->Store->GetBitmap(n, nullptr, nullptr);
    w = level->Width;
    h = level->Height;
  }
  // The entry was already less than twice the request in some direction, so it is returned as
  // loaded.
  if (!level) return image;
  Ref<TImage> reduced = ImageFromBitmap(level, {});
  // The level belongs to the entry's store, which must live as long as the reduced image.
  reduced->Store->AddTag(image.Detach());
  return reduced;
}

}  // namespace qel
