/*
 * Plays GIF animations by composing the requested frame from the file. CreateGifFrameSource takes
 * names ending in .gif and hands others to the factory installed before; the constructor checks
 * the header, and ReadFrames must then succeed before anything is rendered, since it fills Frames
 * and Params. SeekToFrame merely notes a number; the render methods map it to a file frame with
 * FrameOfRequest and let RenderFrame find the cheapest way to its picture. Canvas, CanvasIndex and
 * the key pictures carry over from one render to the next, and keyBytes_ tracks what the key
 * pictures take.
 */
#include "media/GifVideoSource.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvBaseUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuFileUtils.h"
#include "foundation/zuLog.h"
#include "imaging/SysGifLoader.h"

namespace qel {

namespace {
constexpr const char* kUnitName = "GifVideoSource";

// The spacing of key frames, and also how far ahead of the canvas RenderFrame will still compose
// forward.
constexpr int32_t kKeyFrameInterval = 10;
constexpr int32_t kDisposeBackground = 2;
constexpr int32_t kDisposePrevious = 3;
// The frame count of an animation that loops for ever.
constexpr int32_t kEndlessFrameCount = 1'000'000;

TFrameSourceFactoryFunc g_nextFactory = nullptr;
TFrameSourceFilterFunc g_nextFilter = nullptr;
bool g_installed = false;

// Four bytes a pixel. The cast comes first so that the whole product is worked out in 64 bits.
int64_t PictureBytes(const TBitmap& b) { return int64_t(b.Width) * b.Height * 4; }

bool IsGifName(const UString& name) { return SameTextFolded(ExtractFileExtension(name), u".gif"); }

// The picture into a bitmap of any writable class, clipped to both.
bool CopyPicture(TBitmap& target, const TSysBitmap& picture) {
  if (auto* sys = As<TSysBitmap>(&target)) {
    sys->CopyRect(sys->BoundsRect(), &picture, {0, 0}, 0);
    return true;
  }
  if (auto* direct = As<TDirectBitmap>(&target)) {
    direct->CopyRect(direct->BoundsRect(), &picture, {0, 0});
    return true;
  }
  return false;
}
}  // namespace

// A nil stream leaves HeaderOK false. The check uses the member, because the parameter has been
// moved from by then.
TGifVideoSource::TGifVideoSource(Ref<TStream> stream, const UString& name)
    : Stream(std::move(stream)), Reader(MakeRef<TGifReader>()), Name(name) {
  HeaderOK = Stream && Reader->CheckFormat(*Stream);
}

void TGifVideoSource::Dispose() {
  Stream.reset();
  Reader.reset();
  Canvas.reset();
  Frames.clear();
  keyBytes_ = 0;
  inherited::Dispose();
}

// Zero is a fully transparent pixel, which Compose reads as nothing drawn here yet. The screen
// size must be known, so ReadFrames sets it before its first call of Layer.
Ref<TSysBitmap> TGifVideoSource::WorkBitmap() const {
  Ref<TSysBitmap> b = CreateSysBitmap(ScreenWidth, ScreenHeight, pfA8R8G8B8);
  b->FillRect(b->BoundsRect(), 0);
  return b;
}

// Gives a bitmap that may be written to while the source, often a stored key picture, stays as it
// is.
Ref<TSysBitmap> TGifVideoSource::CopyOf(const TBitmap& picture) const {
  Ref<TSysBitmap> b = WorkBitmap();
  b->CopyRect(b->BoundsRect(), &picture, {0, 0}, 0);
  return b;
}

// Puts the image at its place on a full screen, so that Compose can go through layer and base with
// the same coordinates.
Ref<TSysBitmap> TGifVideoSource::Layer(int32_t i, const TBitmap& image) const {
  Ref<TSysBitmap> layer = WorkBitmap();
  const TGifFrameData& f = *Frames[size_t(i)];
  layer->CopyRect({f.Left, f.Top, f.Left + image.Width, f.Top + image.Height}, &image, {0, 0}, 0);
  return layer;
}

// Decodes the first image only; for the others it records what a later composition needs and skips
// the data.
bool TGifVideoSource::ReadFrames() {
  Ref<TBitmap> first;
  try {
    Reader->ReadFirstFrame(*Stream, first);
  } catch (const Exception& e) {
    GetLog()->WriteLine(Name + u": " + e.Message());
    return false;
  }
  if (!first || !Reader->FrameError.empty()) return false;
  ScreenWidth = Reader->Header.ScreenWidth;
  ScreenHeight = Reader->Header.ScreenHeight;
  // Checked before any screen-sized bitmap is made, with the product in 64 bits.
  if (ScreenWidth <= 0 || ScreenHeight <= 0 || int64_t(ScreenWidth) * ScreenHeight > kGifMaxFramePixels) return false;

  int64_t total = 0;
  // The minimum starts at 1000 ms, so the timeline runs at one frame a second or faster even when
  // every delay is longer.
  int32_t minimum = 1000, previousDisposal = -1, lastBackground = -1, restore = -1;
  TRect previousRect{};
  try {
    for (int32_t i = 0;; ++i) {
      auto f = MakeRef<TGifFrameData>();
      const TGifImageDescriptor& d = Reader->Descriptor;
      f->Left = d.Left;
      f->Top = d.Top;
      f->FrameWidth = d.Width;
      f->FrameHeight = d.Height;
      f->DescriptorFlags = d.Flags;
      f->Control = Reader->GraphicControl;
      // These three still describe the frame before; they are brought up to date for the next pass
      // only after this frame has been recorded.
      f->PrevDisposal = previousDisposal;
      f->RestoreIndex = restore;
      f->PrevRect = previousRect;
      f->StreamPos = Stream->GetPosition();
      f->DurationMs = GifFrameDuration(*Reader);
      total += f->DurationMs;
      minimum = std::min(minimum, f->DurationMs);
      previousRect = f->Rect();
      previousDisposal = f->Disposal();
      if (previousDisposal == kDisposeBackground) lastBackground = i;
      // If frame 2 clears to the background and frame 4 restores, frame 5 gets RestoreIndex 2. The
      // value stays set for later frames too, so it means something only together with a
      // PrevDisposal of kDisposePrevious.
      if (previousDisposal == kDisposePrevious) restore = lastBackground;
      f->KeyFrame = i % kKeyFrameInterval == 0;
      Frames.push_back(f);
      // Layer and KeepKeyPicture look the frame up in Frames, so it has to be added first.
      if (i == 0) KeepKeyPicture(0, Layer(0, *first));
      if (!Reader->SkipFrame(*Stream)) break;
    }
  } catch (const Exception& e) {
    // The frames found so far play.
    GetLog()->WriteLine(Name + u": " + e.Message());
  }
  LoopCount = Reader->LoopCount;
  Params.Width = ScreenWidth;
  Params.Height = ScreenHeight;
  Params.AspectClass = Params.Interlaced = Params.TopFieldFirst = 0;
  // Delays of 100, 50 and 200 ms give a minimum of 50, hence 20 frames a second; two passes of 350
  // ms then make 700 / 50 = 14 timeline frames.
  Params.FrameRate = 1000.0 / minimum;
  Params.HasAlpha = 1;
  // Every pass of a counted loop is on the timeline; the last frame stays after them.
  Params.FrameCount = LoopCount != 0
                          ? int32_t(std::min<double>(std::nearbyint(double(total) * LoopCount / minimum), INT32_MAX))
                          : kEndlessFrameCount;
  // The length of one pass, without loops; FrameOfRequest divides by it.
  Params.TotalTime = int32_t(std::min<int64_t>(total, INT32_MAX));
  Params.CodecClass = u"GIF";
  SetCanvas(Frames[0]->KeyBitmap, 0);
  return true;
}

// Frame 0's picture is stored without a budget check and never evicted, so RenderFrame's search
// backwards has a picture to end on. For others the budget counts neither frame 0's picture nor
// the one being replaced. A 1920 x 1080 screen takes 8,294,400 bytes, so 8 pictures fit into 64 MB
// and a ninth pushes out the one with the lowest KeyUse.
void TGifVideoSource::KeepKeyPicture(int32_t i, Ref<TSysBitmap> picture) {
  TGifFrameData& f = *Frames[size_t(i)];
  const int64_t bytes = PictureBytes(*picture);
  if (i != 0) {
    const int64_t base = Frames[0]->KeyBitmap ? PictureBytes(*Frames[0]->KeyBitmap) : 0;
    const int64_t before = keyBytes_;
    for (;;) {
      const int64_t held = keyBytes_ - base - (f.KeyBitmap ? PictureBytes(*f.KeyBitmap) : 0);
      if (held + bytes <= KeyPictureBudget) break;
      int32_t oldest = -1;
      for (int32_t j = kKeyFrameInterval; j < int32_t(Frames.size()); j += kKeyFrameInterval)
        if (j != i && Frames[size_t(j)]->KeyBitmap && (oldest < 0 || Frames[size_t(j)]->KeyUse < Frames[size_t(oldest)]->KeyUse))
          oldest = j;
      // Nothing is left to let go: the new picture alone is over the budget.
      if (oldest < 0) break;
      keyBytes_ -= PictureBytes(*Frames[size_t(oldest)]->KeyBitmap);
      // This drops one reference only; if the canvas shares the bitmap, it lives on there.
      Frames[size_t(oldest)]->KeyBitmap.reset();
    }
    const bool fits = keyBytes_ - base - (f.KeyBitmap ? PictureBytes(*f.KeyBitmap) : 0) + bytes <= KeyPictureBudget;
    // Logged once per source, at the first picture that is refused or pushes another out.
    if ((!fits || keyBytes_ != before) && !budgetLogged_) {
      budgetLogged_ = true;
      GetLog()->WriteLine(Name + u": the key pictures of a " + IntToText(ScreenWidth) + u" x " + IntToText(ScreenHeight) +
                          u" screen are held to " + IntToText(int32_t(KeyPictureBudget >> 20)) +
                          u" MB; frames far from one are composed again");
    }
    // The picture is not stored, but the caller still holds its own reference and can go on using
    // it.
    if (!fits) return;
  }
  // A replaced picture leaves the sum before the new one enters, so keyBytes_ stays the total of
  // the pictures stored.
  if (f.KeyBitmap) keyBytes_ -= PictureBytes(*f.KeyBitmap);
  f.KeyBitmap = std::move(picture);
  keyBytes_ += bytes;
  f.KeyUse = ++keyClock_;
}

// keyClock_ counts makes and uses rather than time; the lowest KeyUse marks the picture unused for
// longest.
void TGifVideoSource::UseKeyPicture(int32_t i) { Frames[size_t(i)]->KeyUse = ++keyClock_; }

void TGifVideoSource::SetCanvas(Ref<TSysBitmap> picture, int32_t n) {
  CanvasIndex = n;
  Canvas = std::move(picture);
}

// Tells whether the canvas must be copied before it is drawn on. Once the budget has let the key
// picture go, KeyBitmap is empty and the canvas no longer counts as one.
bool TGifVideoSource::CanvasIsKeyPicture() const {
  return Canvas && CanvasIndex >= 0 && CanvasIndex < int32_t(Frames.size()) &&
         Frames[size_t(CanvasIndex)]->KeyBitmap == Canvas;
}

int64_t TGifVideoSource::ScreenPictureBytes() const {
  // A canvas that is a key picture is already in keyBytes_ and would be counted twice.
  return keyBytes_ + (Canvas && !CanvasIsKeyPicture() ? PictureBytes(*Canvas) : 0);
}

void TGifVideoSource::DrawOver(int32_t i, const TBitmap& image, TSysBitmap& canvas) const {
  const TGifFrameData& f = *Frames[size_t(i)];
  const TRect screen = canvas.BoundsRect();
  // What the frame before leaves: all of it gone when it restores a picture from before any,
  // its own rectangle gone when it clears to the background.
  TRect cleared{};
  if (f.PrevDisposal == kDisposePrevious && f.RestoreIndex < 0)
    cleared = screen;
  else if (f.PrevDisposal == kDisposeBackground)
    cleared = {std::max(f.PrevRect.Left, 0), std::max(f.PrevRect.Top, 0), std::min(f.PrevRect.Right, screen.Right),
               std::min(f.PrevRect.Bottom, screen.Bottom)};
  if (cleared.Right > cleared.Left && cleared.Bottom > cleared.Top) canvas.FillRect(cleared, 0);
  // The frame's opaque pixels cover the picture; its transparent ones let it show through, but
  // where the picture was cleared they are what is left.
  const int32_t x0 = std::max<int32_t>(f.Left, 0), y0 = std::max<int32_t>(f.Top, 0);
  // Clipping to the screen: an image 20 wide at Left 90 on a screen 100 wide gives x0 = 90 and x1
  // = 100, so 10 pixels of each row are read.
  const int32_t x1 = std::min<int32_t>(f.Left + image.Width, screen.Right);
  const int32_t y1 = std::min<int32_t>(f.Top + image.Height, screen.Bottom);
  // A frame wholly off the screen draws nothing, but the clearing above has still taken effect.
  if (x1 <= x0 || y1 <= y0) return;
  std::vector<TFColorA> row(size_t(x1 - x0));
  for (int32_t y = y0; y < y1; ++y) {
    image.GetPixels32(row, 0, x0 - f.Left, y - f.Top, x1 - x0);
    TFColorA* out = canvas.Row32(y) + x0;
    const bool clearedRow = y >= cleared.Top && y < cleared.Bottom;
    for (int32_t x = x0; x < x1; ++x) {
      const TFColorA& c = row[size_t(x - x0)];
      if (c.A != 0 || (clearedRow && x >= cleared.Left && x < cleared.Right)) out[x - x0] = c;
    }
  }
}

// A frame holds from its start up to, but not including, its end: with delays 100, 50 and 200, t =
// 99 gives frame 0 and t = 100 gives frame 1. At 350 no sum is greater, and the last frame is
// returned.
int32_t TGifVideoSource::FrameAtTime(double t) const {
  double sum = 0;
  for (size_t i = 0; i < Frames.size(); ++i) {
    sum += Frames[i]->DurationMs;
    if (sum > t) return int32_t(i);
  }
  return int32_t(Frames.size()) - 1;
}

// With delays 100, 50 and 200 ms and two loops, index 13 is 650 ms; less one pass of 350 that
// leaves 300, which is frame 2. Index 14 is 700 ms, the end of both passes, and stays on the last
// frame.
int32_t TGifVideoSource::FrameOfRequest(int32_t index) const {
  double t = Params.FrameRate > 0 ? index / Params.FrameRate * 1000 : 0;
  const double total = Params.TotalTime;
  // Also keeps the division and fmod below from a zero total.
  if (total <= 0) return 0;
  if (LoopCount > 0 && t / total >= LoopCount) {
    t = total;
  } else if (t > total) {
    // Whole passes off, a pass's own end kept as the end rather than the start.
    t = std::fmod(t, total);
    if (t == 0) t = total;
  }
  return FrameAtTime(t);
}

// No range check and no reading here: a frame that cannot be made shows up as false from the
// render call.
bool TGifVideoSource::SeekToFrame(int32_t index) {
  RequestedFrame = index;
  return true;
}

// Read errors end here as a log line and nil, so callers test the result instead of catching.
// Whatever was read before the error is dropped.
Ref<TBitmap> TGifVideoSource::ReadNextImage() {
  Ref<TBitmap> image;
  try {
    Reader->ReadFrame(*Stream, image);
  } catch (const Exception& e) {
    GetLog()->WriteLine(Name + u": " + e.Message());
    image = nullptr;
  }
  return image;
}

Ref<TBitmap> TGifVideoSource::ReadFrameImage(int32_t i) {
  if (i <= 0 || i >= int32_t(Frames.size())) return nullptr;
  // Frame i's data begin where the frame before ends. Frame 0 has no such entry, which is why it
  // is excluded above.
  Stream->SetPosition(Frames[size_t(i) - 1]->StreamPos);
  return ReadNextImage();
}

// Fills the layer's transparent pixels from base, the picture to draw over, and leaves base
// unchanged; DrawOver works the other way round and changes the canvas. With the early return the
// layer stands alone.
void TGifVideoSource::Compose(int32_t i, TSysBitmap& layer, const TSysBitmap& base) const {
  const TGifFrameData& f = *Frames[size_t(i)];
  if (f.PrevDisposal < 0 || (f.PrevDisposal == kDisposePrevious && f.RestoreIndex < 0)) return;
  const TRect& r = f.PrevRect;
  const bool cleared = f.PrevDisposal == kDisposeBackground && r.Right > r.Left && r.Bottom > r.Top;
  const int32_t w = std::min(layer.Width, base.Width), h = std::min(layer.Height, base.Height);
  for (int32_t y = 0; y < h; ++y) {
    TFColorA* out = layer.Row32(y);
    const TFColorA* in = base.Row32(y);
    // Inside the cleared rectangle the picture stays transparent where the frame is.
    const bool split = cleared && y >= r.Top && y < r.Bottom;
    // With a cleared rectangle from 20 to 60 on a width of 100, columns 0-19 and 60-99 are filled
    // and 20-59 are left alone. In other rows leftEnd is the full width and the second loop has
    // nothing to do.
    const int32_t leftEnd = split ? std::clamp(r.Left, 0, w) : w;
    const int32_t rightStart = split ? std::clamp(r.Right, 0, w) : w;
    for (int32_t x = 0; x < leftEnd; ++x)
      if (out[x].A == 0) out[x] = in[x];
    for (int32_t x = rightStart; x < w; ++x)
      if (out[x].A == 0) out[x] = in[x];
  }
}

// Replays the file from key frame k, whose picture must be held, up to key frame first, offering
// each key picture on the way to KeepKeyPicture. For k == first it returns the stored picture
// itself, so the caller must not write to the result. Nil means the file gave out before first.
Ref<TSysBitmap> TGifVideoSource::BuildKeyFrames(int32_t k, int32_t first) {
  if (k == first) return Frames[size_t(k)]->KeyBitmap;
  // Working on a copy also means that the budget may let k's own picture go during the loop.
  Ref<TSysBitmap> base = CopyOf(*Frames[size_t(k)]->KeyBitmap);
  Ref<TSysBitmap> kept = base;
  Ref<TSysBitmap> result;
  Stream->SetPosition(Frames[size_t(k)]->StreamPos);
  for (int32_t i = k + 1; i <= first; ++i) {
    Ref<TBitmap> image = ReadNextImage();
    if (!image) break;
    Ref<TSysBitmap> layer = Layer(i, *image);
    Compose(i, *layer, *base);
    TGifFrameData& f = *Frames[size_t(i)];
    if (f.Disposal() != kDisposePrevious) base = CopyOf(*layer);
    else if (kept != base) base = CopyOf(*kept);
    if (f.KeyFrame) {
      if (f.KeyBitmap) GetLog()->WriteLine(u"Twice Extracting KeyFrame#" + IntToText(i) + u" at " + Name);
      KeepKeyPicture(i, layer);
      kept = layer;
      // Taken from the layer and not from KeyBitmap, which stays empty if the budget refuses the
      // picture.
      if (i == first) result = layer;
    }
  }
  return result;
}

// Tries the ways in order of cost: a stored key picture, the canvas itself, a few frames drawn
// onto the canvas, and last a replay from a key picture. Any image that cannot be read makes it
// return false without touching the target.
bool TGifVideoSource::RenderFrame(TBitmap& target, int32_t n) {
  if (Frames.empty()) return false;
  n = std::clamp(n, 0, int32_t(Frames.size()) - 1);
  const TGifFrameData& frame = *Frames[size_t(n)];
  const bool restores = frame.PrevDisposal == kDisposePrevious && frame.RestoreIndex >= 0;
  // A few frames on from the canvas are composed over it, as long as none of them goes back
  // to an earlier picture: with few key pictures kept that is far cheaper than a key's way.
  bool forward = CanvasIndex < n && n - CanvasIndex <= kKeyFrameInterval;
  for (int32_t i = CanvasIndex + 1; forward && i <= n; ++i) {
    const TGifFrameData& f = *Frames[size_t(i)];
    forward = !(f.PrevDisposal == kDisposePrevious && f.RestoreIndex >= 0);
  }
  Ref<TSysBitmap> picture;
  if (frame.KeyBitmap) {
    picture = frame.KeyBitmap;
    UseKeyPicture(n);
  } else if (n == CanvasIndex) {
    picture = Canvas;
  } else if (forward) {
    // Composed in place: a canvas that is still a key picture is copied first.
    if (CanvasIsKeyPicture()) Canvas = CopyOf(*Canvas);
    // Key frames passed on this way are not stored; after the scan only BuildKeyFrames adds key
    // pictures.
    for (int32_t i = CanvasIndex + 1; i <= n; ++i) {
      Ref<TBitmap> image = ReadFrameImage(i);
      if (!image) return false;
      DrawOver(i, *image, *Canvas);
      // Moved on with each frame drawn, so that after a failed read the canvas and its index still
      // agree.
      CanvasIndex = i;
    }
    picture = Canvas;
  } else {
    // first becomes the last key frame at or before n, and k the nearest one with a stored
    // picture. For n = 37 with only the pictures of 0 and 10 stored, first is 30 and k is 10:
    // frames 11 to 30 are replayed, then 31 to 37 composed on top. Below frame 10 both stay 0.
    int32_t first = 0, k = 0;
    for (int32_t i = n; i >= 1; --i) {
      if (!Frames[size_t(i)]->KeyFrame) continue;
      if (first == 0) first = i;
      if (Frames[size_t(i)]->KeyBitmap) {
        k = i;
        break;
      }
    }
    // A file that ends early leaves no picture: the frame is not drawn, nothing is raised on the
    // frame source's thread.
    UseKeyPicture(k);
    Ref<TSysBitmap> key = BuildKeyFrames(k, first);
    if (!key) return false;
    if (first == n) {
      picture = key;
    } else if (restores) {
      Ref<TBitmap> image = ReadFrameImage(n);
      if (!image) return false;
      picture = Layer(n, *image);
      Compose(n, *picture, *CopyOf(*key));
    } else {
      // key may be a stored picture, and back is written to below, hence the copy.
      Ref<TSysBitmap> back = CopyOf(*key);
      const TRect firstRect = Frames[size_t(first)]->Rect();
      for (int32_t i = first + 1; i <= n; ++i) {
        Ref<TBitmap> image = ReadFrameImage(i);
        if (!image) return false;
        Ref<TSysBitmap> layer = Layer(i, *image);
        const TGifFrameData& f = *Frames[size_t(i)];
        // What frame first covered goes back to the key picture under it.
        if (f.PrevDisposal == kDisposePrevious && f.RestoreIndex >= 0)
          back->CopyRect(firstRect, key.get(), {firstRect.Left, firstRect.Top}, 0);
        Compose(i, *layer, *back);
        // Each composed frame is the base for the one after it.
        back = layer;
      }
      picture = back;
    }
  }
  // Fails for a target class that CopyPicture cannot write to. The copy comes before SetCanvas,
  // which takes the picture away.
  if (!CopyPicture(target, *picture)) return false;
  SetCanvas(std::move(picture), n);
  return true;
}

// The plane is unlocked whether or not a frame was drawn, and flushed only if one was.
bool TGifVideoSource::RenderToYUV(TYUVImage& image) {
  Ref<TBitmap> plane = image.LockPlane(4);
  if (!plane) return false;
  const bool ok = RenderFrame(*plane, FrameOfRequest(RequestedFrame));
  image.UnlockPlane(4, plane);
  // The plane reaches the device only when flushed, as a decoded video frame does.
  if (ok) image.FlushPlanes();
  return ok;
}

bool TGifVideoSource::RenderToBitmap(TBitmap& bitmap) { return RenderFrame(bitmap, FrameOfRequest(RequestedFrame)); }

Ref<TFrameSource> CreateGifFrameSource(Ref<TStream> stream, const UString& name, bool hwWanted, bool multithread) {
  if (!stream) return nullptr;
  // The name alone decides. A .gif file whose contents cannot be read gives nil and is not offered
  // to the next factory.
  if (!IsGifName(name))
    return g_nextFactory ? g_nextFactory(std::move(stream), name, hwWanted, multithread) : nullptr;
  auto source = MakeRef<TGifVideoSource>(std::move(stream), name);
  if (source->HeaderOK && source->ReadFrames()) return source;
  return nullptr;
}

bool GifFrameSourceFilter(const UString& name) {
  if (IsGifName(name)) return true;
  // Without an earlier filter every name is accepted.
  return g_nextFilter ? g_nextFilter(name) : true;
}

void GifVideoSourceInit() {
  // A second call would save CreateGifFrameSource as its own successor, and a name other than .gif
  // would then recurse without end.
  if (g_installed) return;
  g_nextFactory = FrameSourceFactory;
  g_nextFilter = FrameSourceFilter;
  FrameSourceFactory = CreateGifFrameSource;
  FrameSourceFilter = GifFrameSourceFilter;
  g_installed = true;
}

// Each hook is put back only while it is still this one, so a factory or filter installed later is
// not thrown out.
void GifVideoSourceDone() {
  if (!g_installed) return;
  if (FrameSourceFactory == CreateGifFrameSource) FrameSourceFactory = g_nextFactory;
  if (FrameSourceFilter == GifFrameSourceFilter) FrameSourceFilter = g_nextFilter;
  g_nextFactory = nullptr;
  g_nextFilter = nullptr;
  g_installed = false;
}

}  // namespace qel
