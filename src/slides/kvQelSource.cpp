#include "slides/kvQelSource.h"

#include "imaging/SysBitmap.h"
#include "imaging/kvPixelFormat.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "kvQelSource";
constexpr int32_t kLutSide = 32;
constexpr int32_t kDefaultScreenWidth = 1920;
constexpr int32_t kDefaultScreenHeight = 1080;
}  // namespace

TQelSource::TQelSource(TFileAccessor* accessor, TIniFile* description, int32_t flags)
    : FileAccessor(Ref<TFileAccessor>::Share(accessor)),
      ShowDescription(Ref<TIniFile>::Share(description)),
      CreateFlags(flags) {
  QEL_ASSERT(accessor, "TQelSource.Create: no file accessor");
  if (!description) return;
  TIniList* main = TIniList::ForceSection(description, u"Main");
  auto readOrWrite = [main](UStringView key, int32_t def) {
    TIniItem* item = TIniList::FindKey(main, key);
    if (!item) TIniItem::SetInt(item = TIniList::ForceKey(main, key), def);
    return TIniItem::GetInt(item, def);
  };
  int32_t height = readOrWrite(u"opt_scr_height", kDefaultScreenHeight);
  int32_t width = readOrWrite(u"opt_scr_width", kDefaultScreenWidth);
  Effects = MakeRef<TQELEffectManager>(description, width, height);
}

void TQelSource::Dispose() {
  Effects.reset();
  ShowDescription.reset();
  FileAccessor.reset();
  inherited::Dispose();
}

void AddIdentityLut(TBitmap* bitmap) {
  auto* table = As<TSysBitmap>(bitmap);
  if (!table || table->PixelFormat != pfR8G8B8 || table->Width != kLutSide || table->Height != kLutSide * kLutSide)
    return;
  auto step = [](int32_t n) { return static_cast<uint8_t>(8 * n + n / 4); };
  for (int32_t i = 0; i < kLutSide; ++i) {
    for (int32_t j = 0; j < kLutSide; ++j) {
      uint8_t* row = table->Row8(i * kLutSide + j);
      for (int32_t k = 0; k < kLutSide; ++k) {
        uint8_t* pixel = row + 3 * k;
        pixel[0] = static_cast<uint8_t>(pixel[0] + step(i));
        pixel[1] = static_cast<uint8_t>(pixel[1] + step(j));
        pixel[2] = static_cast<uint8_t>(pixel[2] + step(k));
      }
    }
  }
}

}  // namespace qel
