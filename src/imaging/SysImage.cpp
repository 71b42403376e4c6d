/*
 * Produces the mip levels of a bitmap store, either from the store's own source, passed through
 * its level hook, or by halving the level above. A wrapper store supplies one existing bitmap as
 * level 0 and leaves the smaller levels to that reduction. Three hooks turn source levels by right
 * angles, and a conversion routine wraps or copies a bitmap into such a store to make an image.
 * SysImageInit must run before the hooks and the conversion are in place, and SysImageDone takes
 * them out again.
 */
#include "imaging/SysImage.h"

#include "foundation/zuExceptions.h"
#include "imaging/SysBitmapUtils.h"

namespace qel {

static constexpr const char* kUnitName = "SysImage";

// The three hook variables are null except between SysImageInit and SysImageDone.
TLevelHook Rotate180Hook = nullptr;
TLevelHook Rotate90CWHook = nullptr;
TLevelHook Rotate90CCWHook = nullptr;

static TImageFromBitmapProc g_previousImageFromBitmap = nullptr;

namespace {

// The class is checked before Detach, so a bitmap of another class stays with the parameter and is
// released on return. On success the reference moves over without a change of count.
Ref<TSysBitmap> AdoptSysBitmap(Ref<TBitmap> bitmap) {
  if (!As<TSysBitmap>(bitmap.get())) return nullptr;
  return Ref<TSysBitmap>::Adopt(static_cast<TSysBitmap*>(bitmap.Detach()));
}

const ClassInfo& SysBitmapClass() { return TSysBitmap::StaticClassInfo(); }

}  // namespace

// ---- TSysBitmapStore --------------------------------------------------------------------------

TSysBitmapStore::TSysBitmapStore(UString name, TPoint size, TPixelFormat* format, TLevelHookFactory hookFactory) {
  Params.Name = std::move(name);
  Params.Size = size;
  Params.PixelFormat = format;
  // The factory reads Params, so name, size and format must be set before this call.
  if (hookFactory) LevelHook = hookFactory(Params);
}

TBitmap* TSysBitmapStore::AcceptBitmap(TBitmap* bitmap, const ClassInfo* bitmapClass, TPixelFormat* format) {
  // A caller that wants a direct bitmap gets the one inside the wrapper, provided it suits the
  // format, rather than the wrapper itself.
  if (bitmapClass && bitmapClass->InheritsFrom(TDirectBitmap::StaticClassInfo()))
    if (auto* view = As<TSysDirectWrapper>(bitmap))
      if (view->Source && view->Source->IsCompatible(format, bitmapClass)) return view->Source.get();
  return inherited::AcceptBitmap(bitmap, bitmapClass, format);
}

void TSysBitmapStore::GetMipLevel(TMipLevelResult& result, int32_t level, TPixelFormat* format,
                                  const ClassInfo* bitmapClass) {
  if (level < 0) AssertFailed("TSysBitmapStore.GetMipLevel - Index<0", kUnitName, __LINE__);
  result = {};
  // An empty result here means the source has no such level and it must be reduced from its
  // parent.
  GetSourceBitmap(result, level);
  if (result.Bitmap) {
    result.Bitmap->OnProgress = Progress;
    if (LevelHook) {
      // The hook may replace or clear the bitmap, hence the second null check and progress
      // assignment. Reduced levels further down do not pass through it.
      LevelHook(this, result);
      if (result.Bitmap) result.Bitmap->OnProgress = Progress;
    }
    return;
  }

  // Colours with alpha are averaged premultiplied, so that transparent pixels lend no colour.
  const bool alpha = Params.PixelFormat && Params.PixelFormat->HasAlpha;
  TPixelFormat* work = alpha ? pfA8r8g8b8 : pfR8G8B8;
  // With alpha, the output is straight unless the caller asks for premultiplied; a null format
  // therefore works in pfA8r8g8b8 and delivers pfA8R8G8B8. Without alpha both are pfR8G8B8.
  TPixelFormat* output = alpha && format != pfA8r8g8b8 ? pfA8R8G8B8 : work;

  TSysBitmap* parent = nullptr;
  Ref<TSysBitmap> premultipliedTop;  // level 0 premultiplied for this reduction only
  // Level 0 is fetched in whatever format it has. It serves directly if it already matches the
  // work format, and otherwise an alpha picture gets a temporary premultiplied copy.
  if (level == 1) {
    TBitmap* top = GetBitmap(0, nullptr, nullptr);
    if (top->PixelFormat == work && As<TSysBitmap>(top)) {
      parent = static_cast<TSysBitmap*>(top);
    } else if (work == pfA8r8g8b8) {
      premultipliedTop = CreateSysBitmapOfSize({top->Width, top->Height}, work);
      premultipliedTop->Assign(top);
      parent = premultipliedTop.get();
    }
  }
  // Reached for deeper levels, and for level 1 when a picture without alpha is not yet a system
  // bitmap in the work format.
  if (!parent) parent = As<TSysBitmap>(GetBitmap(level - 1, work, &SysBitmapClass()));
  if (!parent) AssertFailed("", kUnitName, __LINE__);

  // Halves round up, so a width of 5 gives 3 and a width of 1 stays 1. The 64-bit sum keeps the
  // largest int32_t width from overflowing.
  const auto width = static_cast<int32_t>((int64_t(parent->Width) + 1) / 2);
  const auto height = static_cast<int32_t>((int64_t(parent->Height) + 1) / 2);
  Ref<TSysBitmap> target;
  // The factory is used only if the caller accepts the output format and names a system bitmap
  // class. If it returns another class, AdoptSysBitmap gives null and the plain creation below
  // takes over.
  if ((!format || format == output) && bitmapClass && bitmapClass->InheritsFrom(SysBitmapClass()) && BitmapFactory)
    target = AdoptSysBitmap(BitmapFactory(width, height, output, bitmapClass, nullptr, {}));
  if (!target) target = CreateSysBitmap(width, height, output);
  if (!target) AssertFailed("", kUnitName, __LINE__);
  target->OnProgress = Progress;

  switch (work->BitsPerPixel) {
    case 24:
      HalveBitmap24(parent, target.get());
      break;
    case 32:
      if (work == output) {
        HalveBitmap32(parent, target.get());
      } else {
        // The kernel must run on premultiplied pixels, so the reduction goes to a temporary and
        // Assign converts it to straight alpha.
        Ref<TSysBitmap> reduced = CreateSysBitmap(width, height, work);
        HalveBitmap32(parent, reduced.get());
        target->Assign(reduced.get());
      }
      break;
    default:
      AssertFailed("", kUnitName, __LINE__);
  }
  result = {std::move(target), level};
}

void TSysBitmapStore::GetMipLevelInBands(TMipLevelResult& result, int32_t level, TPixelFormat* format,
                                         const ClassInfo* bitmapClass, TLevelRowsSink& sink) {
  result = {};
  // Bands are tried only without a hook, since a hook takes a whole level. Negative levels skip
  // this too and reach the assertion in GetMipLevel.
  if (!LevelHook && level >= 0) GetSourceBitmapInBands(result, level, sink);
  if (!result.Bitmap) return GetMipLevel(result, level, format, bitmapClass);
  result.Bitmap->OnProgress = Progress;
}

void TSysBitmapStore::GetSourceBitmapInBands(TMipLevelResult& result, int32_t, TLevelRowsSink&) { result = {}; }

// ---- TWrapperBitmapStore ----------------------------------------------------------------------

namespace {

TBitmap* RequireBitmap(TBitmap* bitmap) {
  if (!bitmap) AssertFailed("", kUnitName, __LINE__);
  return bitmap;
}

// Braced initialisers are evaluated left to right, so the null check runs before Height is read.
TPoint RequiredBitmapSize(TBitmap* bitmap) { return {RequireBitmap(bitmap)->Width, bitmap->Height}; }

}  // namespace

TWrapperBitmapStore::TWrapperBitmapStore(UString name, RefOrBorrow<TBitmap> bitmap, TLevelHookFactory hookFactory)
    : TSysBitmapStore(std::move(name), RequiredBitmapSize(bitmap.get()),
                      RequireBitmap(bitmap.get())->PixelFormat, hookFactory) {
  // Moved only now, because the base initialisers above still read the size and format through the
  // parameter.
  Bitmap = std::move(bitmap);
}

void TWrapperBitmapStore::GetSourceBitmap(TMipLevelResult& result, int32_t level) {
  result = level == 0 ? TMipLevelResult{Bitmap.get(), 0} : TMipLevelResult{};
}

void TWrapperBitmapStore::Dispose() {
  Bitmap.reset();
  inherited::Dispose();
}

// ---- orientation hooks ------------------------------------------------------------------------

namespace {

TPixelFormat* TurnedFormat(const TBitmap* bitmap) {
  return bitmap->PixelFormat && bitmap->PixelFormat->HasAlpha ? pfA8R8G8B8 : pfR8G8B8;
}

// Both tests are needed: callers cast to TSysBitmap and pick the pixel routine by the format's
// depth.
bool IsSysBitmapIn(TBitmap* bitmap, TPixelFormat* format) {
  return bitmap->PixelFormat == format && As<TSysBitmap>(bitmap);
}

Ref<TSysBitmap> ConvertedCopy(TSysBitmapStore* store, TBitmap* bitmap, TPixelFormat* format) {
  Ref<TSysBitmap> copy = AdoptSysBitmap(TBitmap::CreateCopy(bitmap, format, &SysBitmapClass(), store->Progress));
  if (!copy) AssertFailed("", kUnitName, __LINE__);
  return copy;
}

// The result takes the bitmap; one it held before is released.
void ReplaceResultBitmap(TMipLevelResult& result, Ref<TSysBitmap> bitmap) { result.Bitmap = std::move(bitmap); }

// Turns in place only when the result holds a bitmap of the right class and format; otherwise a
// converted copy is made first and turned.
void TurnLevel180(TSysBitmapStore* store, TMipLevelResult& result) {
  if (!result.Bitmap) return;
  TPixelFormat* format = TurnedFormat(result.Bitmap.get());
  // A bitmap the store does not hold is never turned in place.
  if (!result.Bitmap.Holds() || !IsSysBitmapIn(result.Bitmap.get(), format))
    ReplaceResultBitmap(result, ConvertedCopy(store, result.Bitmap.get(), format));
  auto* bitmap = static_cast<TSysBitmap*>(result.Bitmap.get());
  if (format->BitsPerPixel == 32)
    RotateBitmap180_32(bitmap);
  else
    RotateBitmap180_24(bitmap);
}

// Width and height swap, so a second bitmap is always needed and the source is only read. That is
// why a borrowed source needs no copy here.
void TurnLevelQuarter(TSysBitmapStore* store, TMipLevelResult& result, bool clockwise) {
  if (!result.Bitmap) return;
  TPixelFormat* format = TurnedFormat(result.Bitmap.get());
  Ref<TSysBitmap> converted;
  auto* source = static_cast<TSysBitmap*>(result.Bitmap.get());
  if (!IsSysBitmapIn(result.Bitmap.get(), format)) {
    converted = ConvertedCopy(store, result.Bitmap.get(), format);
    source = converted.get();
  }
  Ref<TSysBitmap> turned = CreateSysBitmap(source->Height, source->Width, format);
  turned->OnProgress = store->Progress;
  const bool wide = format->BitsPerPixel == 32;
  if (clockwise)
    wide ? RotateBitmapRight32(source, turned.get()) : RotateBitmapRight24(source, turned.get());
  else
    wide ? RotateBitmapLeft32(source, turned.get()) : RotateBitmapLeft24(source, turned.get());
  // Must come last, as source may point at the very bitmap this releases.
  ReplaceResultBitmap(result, std::move(turned));
}

void TurnLevelRight(TSysBitmapStore* store, TMipLevelResult& result) { TurnLevelQuarter(store, result, true); }
void TurnLevelLeft(TSysBitmapStore* store, TMipLevelResult& result) { TurnLevelQuarter(store, result, false); }

}  // namespace

// ---- images from bitmaps ----------------------------------------------------------------------

Ref<TImage> SysImageFromBitmap(RefOrBorrow<TBitmap> bitmap, const UString& name) {
  if (!bitmap) return nullptr;
  RefOrBorrow<TBitmap> wrapped = std::move(bitmap);
  if (auto* direct = As<TDirectBitmap>(wrapped.get())) {
    // Ownership carries over: a held bitmap is shared with the wrapper, while a borrowed one stays
    // borrowed and must outlive the image's use of it.
    RefOrBorrow<TDirectBitmap> source =
        wrapped.Holds() ? RefOrBorrow<TDirectBitmap>(Ref<TDirectBitmap>::Share(direct)) : RefOrBorrow<TDirectBitmap>(direct);
    wrapped = MakeRef<TSysDirectWrapper>(std::move(source));
  } else if (!As<TSysBitmap>(wrapped.get())) {
    // Any other bitmap class is copied, so the image no longer depends on the original.
    Ref<TSysBitmap> copy = CreateSysBitmapOfSize({wrapped->Width, wrapped->Height}, wrapped->PixelFormat);
    copy->Assign(wrapped.get());
    wrapped = std::move(copy);
  }
  auto store = MakeRef<TWrapperBitmapStore>(name, std::move(wrapped));
  return MakeRef<TImage>(store.get());
}

// ---- unit -------------------------------------------------------------------------------------

void SysImageInit() {
  // Run once before each SysImageDone; a second run would save SysImageFromBitmap as its own
  // predecessor and lose the earlier procedure.
  g_previousImageFromBitmap = ImageFromBitmap;
  ImageFromBitmap = SysImageFromBitmap;
  Rotate180Hook = TurnLevel180;
  Rotate90CWHook = TurnLevelRight;
  Rotate90CCWHook = TurnLevelLeft;
}

void SysImageDone() {
  ImageFromBitmap = g_previousImageFromBitmap;
  Rotate180Hook = Rotate90CWHook = Rotate90CCWHook = nullptr;
}

}  // namespace qel
