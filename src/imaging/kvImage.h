// Pictures as the program holds them: a TImage is a handle on a TBitmapStore, which keeps the
// picture's bitmaps per mip level (level 0 full size, each further level half the one above) and
// per pixel format and bitmap class, makes what is asked for on first use and keeps it until the
// store goes.
//
// A bitmap handed out by a store belongs to the store: the caller holds no reference and uses it
// only while it holds the store (or an image on it), and only reads it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvLists.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuThreads2.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvColorProfile.h"

namespace qel {

// The same in every store, and copied into every image made on it.
struct TImageParams {
  UString Name;  // the file name or other name the picture was made under
  TPoint Size;  // of level 0
  TPixelFormat* PixelFormat = nullptr;  // of the source
};

// What GetMipLevel gives for a level.
struct TMipLevelResult {
  RefOrBorrow<TBitmap> Bitmap;  // a Ref hands the bitmap to the store
  int32_t MipLevelIndex = 0;  // the level the bitmap is for
};

// Hears a level as it is decoded, on the thread that asked for it, so that work on the rows
// already made runs beside the decoding of the rest. Begin comes first, with the level's bitmap
// before its rows are in; then Rows with how many rows from the top are final, rising, the last
// call with the bitmap's height. Both run under the store's cache lock. Answering false stops
// the decoding, and the level is then not made.
class TLevelRowsSink {
 public:
  virtual void Begin(TBitmap* level) = 0;
  virtual bool Rows(int32_t done) = 0;

 protected:
  ~TLevelRowsSink() = default;
};

// Raised when a sink stopped a level being decoded.
class ELevelStopped : public Exception {
 public:
  ELevelStopped() : Exception("The picture's decoding was stopped") {}
  const char* ClassName() const noexcept override { return "ELevelStopped"; }
};

// The bitmaps of one level: the first as the level was made, then its variants.
struct TLevelCache {
  std::vector<RefOrBorrow<TBitmap>> Bitmaps;
};

class TBitmapStore : public TRefObject {
  QEL_CLASS(TBitmapStore, TRefObject)
  TBitmapStore();

  // The bitmap of the level in the pixel format and bitmap class asked for (nil: any), made on
  // first use and cached. Any thread; one store builds one thing at a time, and building a level
  // may ask the same store for another. Failures are assertion failures; the store stays usable.
  TBitmap* GetBitmap(int32_t level, TPixelFormat* format, const ClassInfo* bitmapClass);
  // The level as GetBitmap gives it; when the store makes it now and can make it band by band,
  // the sink hears its rows as they come, and otherwise hears nothing.
  TBitmap* GetBitmapInBands(int32_t level, TPixelFormat* format, const ClassInfo* bitmapClass, TLevelRowsSink& sink);

  // Fills the result with a bitmap for the level, in any format and class (the wishes are hints).
  // Called under the cache lock.
  virtual void GetMipLevel(TMipLevelResult& result, int32_t level, TPixelFormat* format,
                           const ClassInfo* bitmapClass) = 0;
  // GetMipLevel, telling the sink of the rows when the store decodes the level band by band.
  // Called under the cache lock.
  virtual void GetMipLevelInBands(TMipLevelResult& result, int32_t level, TPixelFormat* format,
                                  const ClassInfo* bitmapClass, TLevelRowsSink& sink);
  // The bitmap to hand out for these wishes, or nil when it does not serve: the bitmap itself
  // when the format is nil or its own and the class nil or one it is or descends from.
  virtual TBitmap* AcceptBitmap(TBitmap* bitmap, const ClassInfo* bitmapClass, TPixelFormat* format);

  // How many bitmaps the level holds now.
  int32_t LevelBitmapCount(int32_t level);

  // Objects attached to the picture; the list owns them. LockTags enters the tag lock and answers
  // the list (made when create is set, else possibly nil); UnlockTags leaves it. Tags have their
  // own lock, so looking one up never waits for a level being built.
  TList* LockTags(bool create);
  void UnlockTags();
  void AddTag(TRefObject* tag);
  // The first tag of the class or a descendant; nil for a nil store or when there is none.
  static TRefObject* FindTag(TBitmapStore* store, const ClassInfo& tagClass);

  TImageParams Params;
  Ref<TColorProfile> ColorProfile;
  // Handed to every bitmap the store makes or hands out; set by whoever holds the store.
  TProgressMethod Progress;

 protected:
  void Dispose() override;

 private:
  TBitmap* GetLevel(int32_t level, TPixelFormat* format, const ClassInfo* bitmapClass, TLevelRowsSink* sink);

  Ref<TCriticalSection> tagLock_;
  Ref<TCriticalSection> cacheLock_;
  std::vector<TLevelCache> levels_;
  Ref<TList> tags_;
};

class TImage : public TRefObject {
  QEL_CLASS(TImage, TRefObject)
  // A nil store is an assertion failure.
  explicit TImage(TBitmapStore* store);

  // A new image on the same store.
  virtual Ref<TImage> Clone();
  // Level 0 in whatever form the store made first.
  TBitmap* GetBitmap();
  // The image's own tags, apart from the store's; made on first use.
  TList* GetTags();

  Ref<TBitmapStore> Store;
  TImageParams Params;

 protected:
  void Dispose() override;

 private:
  Ref<TList> tags_;
};

// The deepest level whose width and height both still exceed the ones asked for (0 when even
// level 0 does not). A width or height below 1 is an assertion failure.
int32_t MipLevelForSize(TPoint size, int32_t width, int32_t height);

// Releases the object a variable holds and empties the variable; true when it held one.
template <class T>
bool FreeObjectVar(T*& var) {
  if (!var) return false;
  TRefObject::Release(std::exchange(var, nullptr));
  return true;
}
// FreeObjectVar on the first min(vars.size(), count) variables (none for a negative count);
// answers how many it went through.
int32_t FreeObjectVars(std::span<TRefObject**> vars, int32_t count);

// Wraps a bitmap in a new image (one reference for the caller); a bitmap handed over as a Ref is
// the image's, a pointer is lent. Nil for a nil bitmap. Installed by the start-up of SysImage.
using TImageFromBitmapProc = Ref<TImage> (*)(RefOrBorrow<TBitmap> bitmap, const UString& name);
extern TImageFromBitmapProc ImageFromBitmap;

}  // namespace qel
