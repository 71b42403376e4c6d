/*
 * Reads a packed picture in two stages. Load parses the header fields into a hash list, checks the
 * declared size and keeps the payload compressed; GetBitmap inflates and decodes it when the store
 * is first asked for level 0, and from then on Bitmap takes the place of Data. A bad header yields
 * no store at all, while a payload that fails to decode still yields a placeholder picture. The
 * loader probes the magic, rewinds, and lets Load read it again.
 */
#include "imaging/kvGfxImage.h"

#include <array>
#include <exception>
#include <vector>

#include "foundation/kvCaseFolding.h"
#include "foundation/kvStringUtils.h"
#include "foundation/kvUTF8.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvBmpFile.h"
#include "imaging/kvGfxPayload.h"
#include "imaging/kvImageLoaders.h"

namespace qel {

namespace {

constexpr char kUnitName[] = "kvGfxImage";
constexpr std::array<uint8_t, 4> kGfxMagic{'K', 'V', 'G', 'F'};
constexpr int32_t kFieldBuckets = 251;

bool ReadMagic(TStream& stream) {
  std::array<uint8_t, 4> magic{};
  return stream.ReadBytes(magic, 0, 4) == 4 && magic == kGfxMagic;
}

bool ReadWord(TStream& stream, uint16_t& value) {
  uint8_t b[2];
  if (stream.ReadBytes(b, 0, 2) != 2) return false;
  // Low byte first: the bytes 0x34 0x12 give 0x1234.
  value = uint16_t(b[0] | b[1] << 8);
  return true;
}

// A 16-bit byte count and that many bytes of UTF-8. Fewer than 2 bytes left fail; a count that
// runs past the end reads as empty text; bytes that are not UTF-8 fail.
bool ReadFieldString(TStream& stream, UString& text) {
  text.clear();
  uint16_t count;
  if (stream.Remaining() < 2 || !ReadWord(stream, count)) return false;
  if (count == 0 || count > stream.Remaining()) return true;
  std::vector<uint8_t> bytes(count);
  if (stream.ReadBytes(bytes, 0, count) != count) return false;
  return TryUtf8BufToUnicode(bytes, 0, count, text);
}

// Lets the store's constructor check the pointer inside its initialiser list, before Size is read
// through it.
TGfxImage* RequireImage(TGfxImage* image) {
  QEL_ASSERT(image != nullptr, "");
  return image;
}

}  // namespace

// ---- TGfxImage ------------------------------------------------------------------------------------

TGfxImage::TGfxImage() : Fields(MakeRef<THashList>(kFieldBuckets)) {}

void TGfxImage::Dispose() {
  if (Fields) Fields->Clear(true);
  Fields.reset();
  Bitmap.reset();
  Data.reset();
  inherited::Dispose();
}

// A key without values counts as missing, and value is then left alone. The cast relies on Load
// putting nothing but TFieldValue objects under the keys.
bool TGfxImage::ReadField(UStringView key, UString& value) {
  TKeyItem* item = nullptr;
  if (!Fields->Find(key, item) || !item || item->Count() == 0) return false;
  value = static_cast<TFieldValue*>(item->Get(0))->Value;
  return true;
}

bool TGfxImage::ReadIntField(UStringView key, int32_t& value) {
  UString text;
  return ReadField(key, text) && TryStrToDecimal32(text, value);
}

bool TGfxImage::Load(TStream* stream, const UString& name, bool headerOnly) {
  if (!stream) return false;
  const int64_t start = stream->GetPosition();
  // Only the stream is restored. Fields read before the failure stay in the object, which
  // LoadGfxImage then drops as a whole.
  auto fail = [&] {
    stream->SetPosition(start);
    return false;
  };
  uint16_t count;
  if (!ReadMagic(*stream) || !ReadWord(*stream, count)) return fail();
  for (uint32_t i = 0; i < count; ++i) {
    UString key, value;
    if (!ReadFieldString(*stream, key) || !ReadFieldString(*stream, value)) return fail();
    // A repeated key collects its values under one item: "Width" given as 10 and then 20 is read
    // back as 10.
    Fields->FindOrAdd(key)->Add(new TFieldValue(std::move(value)));
  }
  // OriginalSize only has to be a number; unlike the width and height, its value is not checked
  // further.
  if (!ReadField(u"File", FileName) || !ReadIntField(u"Width", Size.X) || !ReadIntField(u"Height", Size.Y) ||
      !ReadIntField(u"OriginalSize", OriginalSize))
    return fail();
  // The declared size is what the placeholder and the inflation bound are made from.
  if (Size.X < 1 || Size.Y < 1 || int64_t(Size.X) * Size.Y > kBmpMaxPixels) return fail();
  if (!headerOnly) {
    // A stream error counts the same as a short copy: both leave Data nil, and the load fails with
    // the stream rewound.
    try {
      Data = CopyGfxPayload(*stream);
    } catch (const EStreamError&) {
      Data.reset();
    }
    if (!Data) return fail();
  }
  // Set whatever format the payload has. The store's constructor passes Size and PixelFormat on,
  // so the image must be loaded before a store is made from it.
  PixelFormat = pfA8R8G8B8;
  Name = name;
  return true;
}

TBitmap* TGfxImage::GetBitmap() {
  // After a header-only load both are nil, and so is the result.
  if (!Data || Bitmap) return Bitmap.get();
  try {
    // A declared 100 × 50 picture may inflate to 4 * 100 * 50 + 4096 = 24096 bytes. The product is
    // formed in 64 bits.
    Ref<TStream> bmp = InflateGfxPayload(*Data, 4 * int64_t(Size.X) * Size.Y + kGfxPayloadHeadroom);
    Bitmap = LoadBmpFromStream(bmp.get(), OpaqueIfNoAlpha);
  } catch (const Exception& e) {
    PictureDataFailed(Name, e);
    Bitmap.reset();
  }
  if (!Bitmap) {
    // Damaged data never fails the picture: it shows as a green block of the declared size.
    auto green = MakeRef<TDirectBitmap>(Size.X, Size.Y, pfA8R8G8B8);
    green->FillRect(green->BoundsRect(), kGfxPlaceholderColor);
    Bitmap = std::move(green);
  }
  // Dropped only now that Bitmap is set, by decoding or by the placeholder, so later calls return
  // at the top and a damaged payload is tried just once.
  Data.reset();
  return Bitmap.get();
}

// ---- TGfxBitmapStore ------------------------------------------------------------------------------

TGfxBitmapStore::TGfxBitmapStore(UString name, TGfxImage* image, TLevelHookFactory hookFactory)
    : TSysBitmapStore(std::move(name), RequireImage(image)->Size, image->PixelFormat, hookFactory) {
  Image = image;
}

void TGfxBitmapStore::GetSourceBitmap(TMipLevelResult& result, int32_t level) {
  result = level == 0 ? TMipLevelResult{Image->GetBitmap(), 0} : TMipLevelResult{};
}

void TGfxBitmapStore::Dispose() {
  TRefObject::Free(std::exchange(Image, nullptr));
  inherited::Dispose();
}

// ---- the loader -----------------------------------------------------------------------------------

Ref<TBitmapStore> LoadGfxImage(TStream* stream, const UString& fileName,
                               const TLevelHookFactory& hookFactory) {
  if (!stream) return nullptr;
  const int64_t start = stream->GetPosition();
  const bool isGfx = ReadMagic(*stream);
  // Load expects the magic at the current position, and a caller that gets nil for a foreign file
  // finds the stream where it was.
  stream->SetPosition(start);
  if (!isGfx) return nullptr;
  auto image = MakeRef<TGfxImage>();
  // A PNG name keeps a transparent picture transparent.
  if (SameTextFolded(ImageLoaderExtension(fileName), u".png")) image->OpaqueIfNoAlpha = false;
  if (!image->Load(stream, fileName, false)) return nullptr;
  auto store = MakeRef<TGfxBitmapStore>(fileName, image.Detach(), hookFactory);
  if (!store->ColorProfile) store->ColorProfile = MakeRef<TDumpColorProfile>(fileName);
  // The payload has been copied.
  return store;
}

void GfxImageInit() {
  RegisterImageLoader(LoadGfxImage, {u".kvgfx", u".bmp", u".dib", u".png", u".gif|framesatlas"});
}

}  // namespace qel
