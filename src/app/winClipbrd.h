// The clipboard over the window stand-in: text both ways, and pictures as the files other
// programs exchange (image/png, and image/bmp: a BMP file around the clipboard picture format, a
// DIB in one memory block of info header, colour table or masks and pixel rows, encoded and
// decoded here). Pictures go only where the window system carries them (X11). UI thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/kvClipbrd.h"
#include "app/winApplication.h"
#include "imaging/FastDIB.h"

namespace qel {

// Bytes in front of the pixel rows: the 40-byte info header, then for 8 bits or fewer a colour
// table (colorsUsed entries when it names 1 to 2^bpp of them, else the full 2^bpp), or for 16
// and 32 bits with bit fields (compression 3) the three masks.
int64_t ClipboardDibHeaderSize(int32_t bitCount, uint32_t compression, uint32_t colorsUsed);

// The DIB as a clipboard block; empty for a DIB without pixels.
std::vector<uint8_t> EncodeClipboardDib(const TFastDIB& dib);
// Recreates the DIB from a clipboard block (uncompressed, bit fields, or run-length encoded).
// The block comes from outside: it is refused, with false, unless its header, colour table and
// pixel data all lie within it and agree with one another; run-length data is read only within
// the block and written only within the DIB's rows. The DIB may have changed on refusal.
bool DecodeClipboardDib(std::span<const uint8_t> block, TFastDIB& dib);
// A BMP file of a clipboard block: the 14-byte file header in front of it.
std::vector<uint8_t> BmpFileFromClipboardDib(std::span<const uint8_t> block);
// The picture of a clipboard block as an image (pictures of palettes or unusual bit fields
// become 24-bit; a 32-bit picture whose fourth bytes are all 0 becomes opaque); nil when the
// block is refused.
Ref<TImage> ClipboardDibToImage(std::span<const uint8_t> block);

class TClipboard : public TClipbrd {
  QEL_CLASS(TClipboard, TClipbrd)
  TClipboard();

  void GetText(UString& text) override;
  void PutText(const UString& text) override;
  void PutImage(TImage* image) override;
  int32_t GetSequenceNumber() override;
  bool TextStartsWith(const UString& text, bool ignoreCase) override;
  Ref<TImage> GetImage() override;

  virtual void Clear();
  virtual void Close();
  // False when the clipboard cannot be opened (no window system); opens nest.
  virtual bool Open();

  // Another window holds the clipboard; never the case here, kept for callers that ask.
  bool Busy = false;
  int32_t OpenCount = 0;
  Ref<TClipbrdNotifier> Notifier;

 protected:
  void Dispose() override;

 private:
  void OnNotify(TRefObject* sender);
};

void ClipboardInit();
void ClipboardDone();

}  // namespace qel
