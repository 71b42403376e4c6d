// Animated GIF files as frame sources: one scan learns every frame's place in the file, delay,
// rectangle and disposal; a frame is then composed on demand from the file, with the composed
// picture of every tenth frame kept so that random access replays at most ten frames. The key
// pictures are screen-sized, and a tiny file may name a huge screen: beyond frame 0's they are
// kept within a byte budget, the least recently used let go first. Playing on, each frame is drawn
// over the last picture in place; that canvas is the key picture itself until a frame is drawn
// over it, so a source that is opened but not played holds one screen picture. The animation
// runs at a constant rate, that of the shortest frame delay.
//
// Threads: a source is used by one thread at a time; nothing is locked here.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/kvReadGIF.h"
#include "render3d/kvVideoSource.h"

namespace qel {

class TGifFrameData : public TRefObject {
  QEL_CLASS(TGifFrameData, TRefObject)

  // The composed picture at this frame (screen size); frame 0's from the scan, a later key
  // frame's once it has been composed.
  Ref<TSysBitmap> KeyBitmap;
  uint16_t Left = 0, Top = 0, FrameWidth = 0, FrameHeight = 0;
  uint8_t DescriptorFlags = 0;
  TGifGraphicControl Control;  // as read
  bool KeyFrame = false;       // the index is a multiple of 10
  int32_t PrevDisposal = -1;   // the frame before's disposal method; -1 for frame 0
  TRect PrevRect{};            // the frame before's rectangle
  // The last frame before this one that cleared to the background, where the frame before this
  // one restores the previous picture; -1 when none.
  int32_t RestoreIndex = -1;
  int64_t StreamPos = 0;  // just after this frame's data
  int32_t DurationMs = 0;
  uint64_t KeyUse = 0;  // when the key picture was last made or used, for the budget

  // The disposal method of the graphic control's packed field (bits 2-4).
  int32_t Disposal() const { return (Control.Flags >> 2) & 7; }
  TRect Rect() const { return {Left, Top, Left + FrameWidth, Top + FrameHeight}; }
};

// The bytes of key pictures kept beyond frame 0's.
constexpr int64_t kGifKeyPictureBudget = 64 << 20;

class TGifVideoSource : public TFrameSource {
  QEL_CLASS(TGifVideoSource, TFrameSource)

 public:
  TGifVideoSource(Ref<TStream> stream, const UString& name);

  // The scan, run once; false when the file has no readable first image.
  bool ReadFrames();
  // The frame shown at t ms into one pass; the last one once t reaches the total.
  int32_t FrameAtTime(double t) const;
  // The frame a frame index of the constant-rate timeline shows, loops counted.
  int32_t FrameOfRequest(int32_t index) const;

  bool SeekToFrame(int32_t index) override;
  // Into the image's RGBA plane; false for an image without one.
  bool RenderToYUV(TYUVImage& image) override;
  bool RenderToBitmap(TBitmap& bitmap) override;

  Ref<TStream> Stream;
  Ref<TGifReader> Reader;
  bool HeaderOK = false;
  int32_t ScreenWidth = 0, ScreenHeight = 0;
  std::vector<Ref<TGifFrameData>> Frames;
  // The last picture delivered; it may be the key picture of CanvasIndex, never written then.
  Ref<TSysBitmap> Canvas;
  int32_t CanvasIndex = 0;
  UString Name;
  int32_t RequestedFrame = 0;
  int32_t LoopCount = 1;  // passes; 0 for ever
  int64_t KeyPictureBudget = kGifKeyPictureBudget;
  // The bytes of the key pictures kept, frame 0's included.
  int64_t KeyPictureBytes() const { return keyBytes_; }
  // The bytes of every screen picture held: the key pictures and the canvas when it is none.
  int64_t ScreenPictureBytes() const;

 protected:
  void Dispose() override;

 private:
  Ref<TSysBitmap> WorkBitmap() const;
  // Keeps frame i's key picture if the budget allows, letting the least recently used go.
  void KeepKeyPicture(int32_t i, Ref<TSysBitmap> picture);
  void UseKeyPicture(int32_t i);
  // The picture delivered becomes the canvas: a key picture is shared, anything else taken.
  void SetCanvas(Ref<TSysBitmap> picture, int32_t n);
  bool CanvasIsKeyPicture() const;
  // Frame i drawn over the picture of the frame before it, in place; not for a frame that
  // restores an earlier picture.
  void DrawOver(int32_t i, const TBitmap& image, TSysBitmap& canvas) const;
  Ref<TSysBitmap> CopyOf(const TBitmap& picture) const;
  // Frame i's image (at its own size), read again from the file; nil for i outside 1..count-1.
  Ref<TBitmap> ReadFrameImage(int32_t i);
  // The next frame from the stream's position.
  Ref<TBitmap> ReadNextImage();
  // A work bitmap, transparent but for the image drawn at frame i's rectangle.
  Ref<TSysBitmap> Layer(int32_t i, const TBitmap& image) const;
  void Compose(int32_t i, TSysBitmap& layer, const TSysBitmap& base) const;
  Ref<TSysBitmap> BuildKeyFrames(int32_t k, int32_t first);
  bool RenderFrame(TBitmap& target, int32_t n);

  int64_t keyBytes_ = 0;
  uint64_t keyClock_ = 0;
  bool budgetLogged_ = false;
};

Ref<TFrameSource> CreateGifFrameSource(Ref<TStream> stream, const UString& name, bool hwWanted, bool multithread);
bool GifFrameSourceFilter(const UString& name);

// Puts the GIF factory and filter in front of those installed before, and puts them back.
void GifVideoSourceInit();
void GifVideoSourceDone();

}  // namespace qel
