// Icon (".ico") and cursor (".cur") files: the directory read from a stream, and the entry that
// suits a requested size turned into an image. Entries hold a header-less DIB with its AND mask or
// a whole PNG file (loaded through the image loader registry under the name ".png").
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/kvStream.h"
#include "imaging/kvImage.h"

namespace qel {

// One entry as the choice of an icon sees it: its size in pixels and its bits per pixel.
struct TIconCandidate {
  int32_t Width = 0, Height = 0, Depth = 0;
};
// The entry that best serves width × height, or -1 for none. Size decides first: the smallest
// entry at least that large in both directions, else the largest entry; depth only breaks ties
// between entries of the same size, and of equal ones the first counts.
int32_t ChooseIconEntry(std::span<const TIconCandidate> entries, int32_t width, int32_t height);

// A directory entry, 16 bytes in the file. For cursors Planes and BitCount hold the hot spot.
struct TIcoEntry {
  uint8_t Width = 0, Height = 0;  // 0 stands for 256
  uint8_t ColorCount = 0, Reserved = 0;
  uint16_t Planes = 0, BitCount = 0;
  uint32_t BytesInRes = 0;
  uint32_t ImageOffset = 0;  // from the start position
};

// Not locked: one thread uses an icon file at a time.
class TIcoFile : public TRefObject {
  QEL_CLASS(TIcoFile, TRefObject)
  // Reads the directory at the stream's position; a nil stream is an assertion failure. A stream
  // handed over as a Ref is the object's, a pointer is lent. A directory whose reserved word is
  // not 0, that has no entries or that is cut short leaves Count at 0.
  TIcoFile(RefOrBorrow<TStream> stream, UString name);

  // The entry's picture: a PNG entry through the registry, a DIB entry with its mask as alpha.
  // Nil for an index out of range or an entry that does not decode.
  Ref<TImage> LoadEntry(int32_t index);
  // The entry ChooseIconEntry picks (a size byte of 0 counting as 256). With reduce, mip levels
  // are taken while the picture is at least twice the request in both directions, and the image
  // shows the last level taken (it keeps the entry's image alive as a tag of its store).
  // Nil for a nil object, no entries or an entry that does not decode.
  static Ref<TImage> GetBestImage(TIcoFile* file, int32_t width, int32_t height, bool reduce);

  UString Name;
  RefOrBorrow<TStream> Stream;
  int64_t StartPosition = 0;
  bool IsCursor = false;  // the type word is not 1
  int32_t Count = 0;
  std::vector<TIcoEntry> Entries;

 protected:
  void Dispose() override;

 private:
  void ReadDirectory();
};

}  // namespace qel
