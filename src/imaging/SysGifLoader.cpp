#include "imaging/SysGifLoader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/kvByteStringLists.h"
#include "imaging/kvImageLoaders.h"
#include "imaging/kvImageTags.h"

namespace qel {

namespace {

constexpr uint8_t kDisposeNone = 0;
constexpr uint8_t kDisposeKeep = 1;
constexpr uint8_t kDisposeBackground = 2;
constexpr uint8_t kDisposePrevious = 3;

uint8_t Disposal(const TGifGraphicControl& control) { return (control.Flags >> 2) & 7; }

// One frame kept while the atlas is built: its graphic control data and its pixels cut to the
// logical screen, so that no frame reaches into the next cell and no frame holds more memory than
// its cell.
struct TImgStore {
  TGifGraphicControl GraphicControl;
  TRect Rect{};  // on the logical screen, inside it; empty when the frame lies wholly outside
  Ref<TBitmap> Bitmap;  // Rect's pixels; nil for an empty Rect
};

TImgStore KeepFrame(const TGifReader& reader, Ref<TBitmap> frame, int32_t screenW, int32_t screenH) {
  TImgStore kept;
  kept.GraphicControl = reader.GraphicControl;
  const TGifImageDescriptor& d = reader.Descriptor;
  const TRect full{d.Left, d.Top, d.Left + frame->Width, d.Top + frame->Height};
  kept.Rect = IntersectRects(full, {0, 0, screenW, screenH});
  if (RectIsEmpty(kept.Rect)) {
    kept.Rect = {};
    return kept;
  }
  if (kept.Rect == full) {
    kept.Bitmap = std::move(frame);
    return kept;
  }
  auto cut = MakeRef<TDirectBitmap>(kept.Rect.Right - kept.Rect.Left, kept.Rect.Bottom - kept.Rect.Top, pfA8R8G8B8);
  cut->CopyRect(cut->BoundsRect(), frame.get(), {kept.Rect.Left - full.Left, kept.Rect.Top - full.Top});
  kept.Bitmap = std::move(cut);
  return kept;
}

// Composes the frames on the logical screen, cell i holding the screen as frame i leaves it
// drawn. Before a frame is drawn the screen is what the frame before it left behind after its
// disposal: kept (0, 1), its rectangle cleared (2), or its rectangle put back as it was before
// that frame was drawn (3). Any other disposal leaves an empty screen.
Ref<TDirectBitmap> ComposeAtlas(const std::vector<TImgStore>& frames, int32_t w, int32_t h) {
  const int32_t n = int32_t(frames.size());
  auto atlas = MakeRef<TDirectBitmap>(n * w, h, pfA8R8G8B8);
  std::vector<TFColorA> saved;  // the screen under the last frame of disposal 3, before it was drawn
  TRect savedRect{};
  for (int32_t i = 0; i < n; ++i) {
    const TImgStore& frame = frames[size_t(i)];
    const size_t cell = size_t(i) * size_t(w);
    if (i > 0) {
      const TImgStore& prev = frames[size_t(i) - 1];
      const uint8_t disposal = Disposal(prev.GraphicControl);
      if (disposal <= kDisposePrevious) {
        for (int32_t y = 0; y < h; ++y) {
          TFColorA* row = atlas->ColorARows[size_t(y)].data();
          std::memcpy(row + cell, row + cell - size_t(w), size_t(w) * sizeof(TFColorA));
        }
      }
      const TRect& r = prev.Rect;
      if (disposal == kDisposeBackground) {
        for (int32_t y = r.Top; y < r.Bottom; ++y)
          std::memset(atlas->ColorARows[size_t(y)].data() + cell + r.Left, 0,
                      size_t(r.Right - r.Left) * sizeof(TFColorA));
      } else if (disposal == kDisposePrevious && savedRect == r) {
        const size_t rw = size_t(r.Right - r.Left);
        for (int32_t y = r.Top; y < r.Bottom; ++y)
          std::memcpy(atlas->ColorARows[size_t(y)].data() + cell + r.Left, &saved[size_t(y - r.Top) * rw],
                      rw * sizeof(TFColorA));
      }
    }
    if (!frame.Bitmap) continue;
    const TRect& r = frame.Rect;
    const int32_t rw = r.Right - r.Left;
    if (Disposal(frame.GraphicControl) == kDisposePrevious) {
      savedRect = r;
      saved.resize(size_t(rw) * size_t(r.Bottom - r.Top));
      for (int32_t y = r.Top; y < r.Bottom; ++y)
        std::memcpy(&saved[size_t(y - r.Top) * size_t(rw)], atlas->ColorARows[size_t(y)].data() + cell + r.Left,
                    size_t(rw) * sizeof(TFColorA));
    }
    std::vector<TFColorA> line(static_cast<size_t>(rw));
    for (int32_t y = 0; y < r.Bottom - r.Top; ++y) {
      frame.Bitmap->GetPixels32(line, 0, 0, y, rw);
      TFColorA* out = atlas->ColorARows[size_t(r.Top + y)].data() + cell + r.Left;
      // Transparent pixels show the screen under them.
      for (int32_t x = 0; x < rw; ++x)
        if (line[size_t(x)].A != 0) out[x] = line[size_t(x)];
    }
  }
  return atlas;
}

bool ReadNextFrame(TGifReader& reader, TStream& stream, Ref<TBitmap>& frame, const UString& name) {
  try {
    reader.ReadFrame(stream, frame);
  } catch (const Exception& e) {
    PictureDataFailed(name, e);
    frame = nullptr;
  }
  return frame != nullptr;
}

Ref<TBitmapStore> LoadGifWhole(TStream* s, const UString& name, const TLevelHookFactory& hooks) {
  return LoadGifStore(s, name, hooks, false);
}
Ref<TBitmapStore> LoadGifAtlas(TStream* s, const UString& name, const TLevelHookFactory& hooks) {
  return LoadGifStore(s, name, hooks, true);
}

}  // namespace

int32_t GifFrameDuration(const TGifReader& reader) {
  const int32_t delay = reader.GraphicControl.Delay;
  return delay == 0 ? kGifZeroDelayMs : delay * 10;
}

Ref<TBitmapStore> LoadGifStore(TStream* stream, const UString& name,
                               const TLevelHookFactory& hookFactory, bool atlas) {
  if (!stream) return nullptr;
  auto reader = MakeRef<TGifReader>();
  if (!reader->CheckFormat(*stream)) return nullptr;
  const int64_t start = stream->GetPosition();

  Ref<TBitmap> result;
  try {
    reader->ReadFirstFrame(*stream, result);
  } catch (const Exception& e) {
    // The first frame is whatever the reader had made by then.
    PictureDataFailed(name, e);
  }
  const int32_t screenW = reader->Header.ScreenWidth, screenH = reader->Header.ScreenHeight;
  const int64_t screenPixels = int64_t(screenW) * screenH;

  Ref<TBitmapStore> store;
  if (atlas && reader->Animated && result && screenPixels > 0 && screenPixels <= kGifAtlasMaxPixels) {
    std::vector<TImgStore> frames;
    std::string durations;
    int32_t total = 0;
    Ref<TBitmap> frame = result;
    for (;;) {
      const int32_t duration = GifFrameDuration(*reader);
      total += duration;
      if (!durations.empty()) durations += ',';
      durations += std::to_string(duration);
      frames.push_back(KeepFrame(*reader, std::move(frame), screenW, screenH));
      if (screenPixels * int64_t(frames.size() + 1) > kGifAtlasMaxPixels) break;
      if (!ReadNextFrame(*reader, *stream, frame, name)) break;
    }
    const int32_t count = int32_t(frames.size());
    result = ComposeAtlas(frames, screenW, screenH);
    frames.clear();
    store = MakeRef<TWrapperBitmapStore>(name, std::move(result), hookFactory);
    TTilesTag* tag = new TTilesTag(store.get());
    tag->TileCount = count;
    tag->Columns = count;
    tag->Rows = 1;
    tag->TileWidth = screenW;
    tag->TileHeight = screenH;
    tag->TotalDuration = total;
    tag->TileDuration = total / count;
    tag->Durations = TByteString(std::string_view(durations));
    tag->LoopCount = reader->LoopCount;
  } else if (result) {
    store = MakeRef<TWrapperBitmapStore>(name, std::move(result), hookFactory);
  }
  if (!store) {
    stream->SetPosition(start);
    return nullptr;
  }
  return store;
}

// ---- animation parameters ----------------------------------------------------------------------

void ParseFramePercents(const TByteString& text, TImageAnimationParams& params) {
  const int32_t count = std::max(params.Count, 0);
  params.Intervals.assign(size_t(count), 100);
  if (text.Length() == 0) return;
  TCommaList items;
  items.Split(text, ',');
  const int32_t n = items.Count();
  for (int32_t i = 0; i < count; ++i) params.Intervals[size_t(i)] = items.GetIntDef(std::min(i, n - 1), 0);
}

bool SameAnimationParams(const TImageAnimationParams& a, const TImageAnimationParams& b) {
  return a.Enabled == b.Enabled && a.Columns == b.Columns && a.Rows == b.Rows && a.Count == b.Count &&
         a.RepeatCount == b.RepeatCount && a.Offset == b.Offset && a.Intervals == b.Intervals;
}

TFloatRect AnimationFrameRect(double width, double height, int32_t columns, int32_t rows, int32_t column,
                              int32_t row) {
  const double cw = width / columns, ch = height / rows;
  return {float(column * cw), float(row * ch), float((column + 1) * cw), float((row + 1) * ch)};
}

void GifLoaderInit() {
  RegisterImageLoader(LoadGifWhole, {u".gif"});
  RegisterImageLoader(LoadGifWhole, {u".gif_first_frame"});
  RegisterImageLoader(LoadGifAtlas, {u".gif|framesatlas"});
}

}  // namespace qel
