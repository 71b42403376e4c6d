/*
 * Hands out the bitmaps of a picture's mip levels from a cache that fills on demand, and lets
 * several images share one store. Both public getters end in GetLevel, which first looks for a
 * cached bitmap that suits, then has the level made, and last converts the level's first bitmap to
 * the wanted format or class. The cache and the tags have separate locks. The cache lock stays
 * held while a level is made, and since that may ask the same store for other levels, the lock has
 * to be re-entrant.
 */
#include "imaging/kvImage.h"

#include <algorithm>
#include <string>

#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvImage";

TImageFromBitmapProc ImageFromBitmap = nullptr;

// ---- TBitmapStore -----------------------------------------------------------------------------

TBitmapStore::TBitmapStore() : tagLock_(MakeRef<TCriticalSection>()), cacheLock_(MakeRef<TCriticalSection>()) {}

TBitmap* TBitmapStore::AcceptBitmap(TBitmap* bitmap, const ClassInfo* bitmapClass, TPixelFormat* format) {
  return bitmap && bitmap->IsCompatible(format, bitmapClass) ? bitmap : nullptr;
}

TBitmap* TBitmapStore::GetBitmap(int32_t level, TPixelFormat* format, const ClassInfo* bitmapClass) {
  return GetLevel(level, format, bitmapClass, nullptr);
}

TBitmap* TBitmapStore::GetBitmapInBands(int32_t level, TPixelFormat* format, const ClassInfo* bitmapClass,
                                        TLevelRowsSink& sink) {
  return GetLevel(level, format, bitmapClass, &sink);
}

// The default ignores the sink and makes the level in one go; a store that can deliver rows early
// overrides this.
void TBitmapStore::GetMipLevelInBands(TMipLevelResult& result, int32_t level, TPixelFormat* format,
                                      const ClassInfo* bitmapClass, TLevelRowsSink&) {
  GetMipLevel(result, level, format, bitmapClass);
}

TBitmap* TBitmapStore::GetLevel(int32_t level, TPixelFormat* format, const ClassInfo* bitmapClass,
                                TLevelRowsSink* sink) {
  TLockGuard<TCriticalSection> guard(*cacheLock_);
  if (level >= 0) {
    if (size_t(level) >= levels_.size()) {
      // Doubles from 4 until the level has a slot: level 5 on an empty cache gives 8. Growing
      // moves the slots, so no reference into levels_ may be kept across it.
      size_t n = levels_.empty() ? 4 : levels_.size() * 2;
      while (n <= size_t(level)) n *= 2;
      levels_.resize(n);
    }
    for (const RefOrBorrow<TBitmap>& bitmap : levels_[size_t(level)].Bitmaps)
      if (TBitmap* accepted = AcceptBitmap(bitmap.get(), bitmapClass, format)) return accepted;
  }

  // Building a level may have asked this store for other levels, so levels_ is indexed afresh
  // after every call that can reach back here.
  if (level < 0 || levels_[size_t(level)].Bitmaps.empty()) {
    TMipLevelResult result;
    if (sink)
      GetMipLevelInBands(result, level, format, bitmapClass, *sink);
    else
      GetMipLevel(result, level, format, bitmapClass);
    if (!result.Bitmap)
      AssertFailed("\"" + std::string(ClassName()) + ".GetMipLevel(" + std::to_string(level) + ")\" Not Assigned",
                   kUnitName, __LINE__);
    // The maker must deliver exactly the level asked for, or a wrong size would be cached under
    // this index. A negative level also ends here, before levels_ is indexed.
    if (result.MipLevelIndex != level || level < 0) AssertFailed("Incorrect MipLevelIndex", kUnitName, __LINE__);
    TLevelCache& cache = levels_[size_t(level)];
    // The level filled itself meanwhile; a bitmap the store does not hold cannot join the ones it
    // made behind the first.
    if (!cache.Bitmaps.empty() && !result.Bitmap.Holds()) return result.Bitmap.get();
    // Taken before the move, which hands the bitmap over to the cache.
    TBitmap* made = result.Bitmap.get();
    cache.Bitmaps.push_back(std::move(result.Bitmap));
    // A bitmap of another format or class stays cached as well and becomes the source of the
    // conversion below when it is the level's first.
    if (TBitmap* accepted = AcceptBitmap(made, bitmapClass, format)) return accepted;
  }

  // Conversions start from the first bitmap of the level, not from an earlier conversion, so
  // losses do not add up.
  TBitmap* source = levels_[size_t(level)].Bitmaps.front().get();
  TPixelFormat* variantFormat = format ? format : source->PixelFormat;
  if (!variantFormat) AssertFailed("kvBitmap.DefBitmapClass Not Assigned", kUnitName, __LINE__);
  Ref<TBitmap> variant;
  if (BitmapFactory)
    variant = BitmapFactory(source->Width, source->Height, variantFormat, bitmapClass, source,
                            Progress ? Progress : source->OnProgress);
  if (!variant) AssertFailed("Invalid Combination Of Bitmap Parameters", kUnitName, __LINE__);
  std::vector<RefOrBorrow<TBitmap>>& bitmaps = levels_[size_t(level)].Bitmaps;
  bitmaps.reserve(bitmaps.size() + 1);
  bitmaps.push_back(std::move(variant));
  // The cache keeps the bitmap and the caller only borrows it. Later growth of the vector moves
  // the handles, not the bitmap.
  return bitmaps.back().get();
}

// Counts what is cached and makes nothing; a level not asked for yet gives 0.
int32_t TBitmapStore::LevelBitmapCount(int32_t level) {
  TLockGuard<TCriticalSection> guard(*cacheLock_);
  return level >= 0 && size_t(level) < levels_.size() ? int32_t(levels_[size_t(level)].Bitmaps.size()) : 0;
}

// Returns with the lock held, even when the result is nil because there is no list and create is
// false, so each call needs its UnlockTags.
TList* TBitmapStore::LockTags(bool create) {
  tagLock_->Enter();
  if (create && !tags_) tags_ = MakeRef<TList>();
  return tags_.get();
}

void TBitmapStore::UnlockTags() { tagLock_->Leave(); }

void TBitmapStore::AddTag(TRefObject* tag) {
  TLockGuard<TCriticalSection> guard(*tagLock_);
  if (!tags_) tags_ = MakeRef<TList>();
  tags_->Add(tag);
}

TRefObject* TBitmapStore::FindTag(TBitmapStore* store, const ClassInfo& tagClass) {
  if (!store) return nullptr;
  TLockGuard<TCriticalSection> guard(*store->tagLock_);
  int32_t index = 0;
  if (!store->tags_ || !store->tags_->FindByClass(tagClass, index)) return nullptr;
  return store->tags_->Get(index);
}

// Levels go before tags because a tag may own what a level merely borrows: a reduced icon's store
// shows a mip level that belongs to the image kept as its tag. The locks are gone after this, so
// no other method may be running.
void TBitmapStore::Dispose() {
  levels_.clear();
  cacheLock_.reset();
  tagLock_.reset();
  ClearListVar(tags_);
  tags_.reset();
  ColorProfile.reset();
  inherited::Dispose();
}

// ---- TImage -----------------------------------------------------------------------------------

TImage::TImage(TBitmapStore* store) {
  if (!store) AssertFailed("", kUnitName, __LINE__);
  Store = Ref<TBitmapStore>::Share(store);
  Params = store->Params;
}

// The clone shares the store, and with it the cached bitmaps and the store's tags; the image's own
// tags are not carried over.
Ref<TImage> TImage::Clone() { return MakeRef<TImage>(Store.get()); }

TBitmap* TImage::GetBitmap() { return Store->GetBitmap(0, nullptr, nullptr); }

TList* TImage::GetTags() {
  if (!tags_) tags_ = MakeRef<TList>();
  return tags_.get();
}

void TImage::Dispose() {
  Store.reset();
  ClearListVar(tags_);
  tags_.reset();
  inherited::Dispose();
}

// ---- free functions ---------------------------------------------------------------------------

int32_t MipLevelForSize(TPoint size, int32_t width, int32_t height) {
  // A request of 0 would never end the loop, since halving with rounding up stays at 1.
  if (width < 1 || height < 1) AssertFailed("", kUnitName, __LINE__);
  int64_t w = size.X, h = size.Y;
  int32_t count = 0;
  while (w > width && h > height) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    ++count;
  }
  // Steps back to the last level still larger than the request in both directions. For 100 × 100
  // and a request of 30 × 30 the sides go 100, 50, 25, count is 2 and the result is level 1, 50 ×
  // 50.
  return std::max(count - 1, 0);
}

int32_t FreeObjectVars(std::span<TRefObject**> vars, int32_t count) {
  // A count of 5 for 3 variables handles 3, and a negative one none. The result includes slots
  // that were nil.
  const auto n = static_cast<int32_t>(std::clamp<int64_t>(count, 0, int64_t(vars.size())));
  for (int32_t i = 0; i < n; ++i)
    if (vars[size_t(i)]) FreeObjectVar(*vars[size_t(i)]);
  return n;
}

}  // namespace qel
