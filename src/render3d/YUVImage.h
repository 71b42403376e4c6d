// Video frames as device textures: the Y, U and V planes (or one RGBA plane) of a YUV image are
// textures that the frame source writes straight into, and the video shaders convert to RGB on
// the GPU.
//
// Threads: the frame source's thread locks, fills and unlocks planes while the UI thread draws;
// every plane operation runs inside the image's monitor, device calls under the Direct3D lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/kvEventUtils.h"
#include "imaging/SysBitmap.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/kvVideoSource.h"

namespace qel {

class T3DYUV;

// The device texture of one plane: made on first use, dropped with the screen's other device
// objects when the renderer goes. Its content is only ever written through the image's plane
// locks, never painted.
class TPlaneTexture : public TCustomTexture {
  QEL_CLASS(TPlaneTexture, TCustomTexture)
  TPlaneTexture(T3DScreen* screen, uint8_t kind) : TCustomTexture(screen) { TextureKind = kind; }

  // Not counted; set once the image has made the texture, nil once the image is gone. Changed
  // under the screen's object lock, under which the screen asks its objects to let go of the
  // device.
  T3DYUV* Owner = nullptr;

  // Inside the image's monitor: the frame source sees the texture either whole or gone. The
  // image's picture is then invalid, so that the frame source writes the frame again.
  void ReleaseDeviceObject() override;
  void Paint(TSysBitmap*) override {}
  void UpdateContent() override { ContentValid = 1; }
  // Sizes the device texture as the image lays its planes out, not by the rule of other textures.
  void SetPlaneSize(TSize size, TSize alignedSize);
};

// One 8-bit channel.
class TVideoTexture : public TPlaneTexture {
  QEL_CLASS(TVideoTexture, TPlaneTexture)
  explicit TVideoTexture(T3DScreen* screen) : TPlaneTexture(screen, 4) {}
};

// 32-bit BGRA, or with redFirst RGBA (kind 9: only the order its uploads come in differs).
class TRGBATexture : public TPlaneTexture {
  QEL_CLASS(TRGBATexture, TPlaneTexture)
  TRGBATexture(T3DScreen* screen, bool redFirst) : TPlaneTexture(screen, redFirst ? 9 : 0) {}
};

using TYUVReleaseMethod = TEventMethod<void(T3DYUV* image)>;

class T3DYUV : public TYUVImage {
  QEL_CLASS(T3DYUV, TYUVImage)
  enum : int32_t { kPlaneY = 0, kPlaneU = 1, kPlaneV = 2, kPlaneGrey = 3, kPlaneRGBA = 4 };

  // Three planes (Y at the frame's size, U and V at half of it), or with rgba one RGBA plane, as
  // device objects of the screen.
  T3DYUV(T3DScreen* screen, int32_t width, int32_t height, bool rgba);

  Ref<TVideoTexture> YTexture, UTexture, VTexture;
  Ref<TRGBATexture> RGBATexture;
  Ref<TPlaneTexture> GreyTexture;  // never made on this device
  int32_t LockCount = 0;           // planes locked and not yet handed back
  // The frame's size plus up to 8 texels of edge copies, within the next power of two.
  int32_t PaddedWidth = 0, PaddedHeight = 0;
  // The RGBA plane is red first (pixel format A8B8G8R8), the order the device keeps colour in.
  bool RedFirst = false;
  // Told when the image is disposed, under YUVReleaseLock; set and cleared by its owner under it.
  TYUVReleaseMethod OnRelease;
  // The edge padding WritePlanes uploads, kept from frame to frame; used inside the monitor.
  std::vector<uint8_t> EdgeRows;
  // The RGB plane in memory, at the padded size: the frame source writes into it and it stays,
  // so that a draw needing more of the frame than was uploaded takes the rest from here.
  Ref<TSysBitmap> RGBPixels;
  // Frame pixels of the RGB plane that the frame source uploads: the last drawn part of the frame
  // (the whole frame until a draw tells). Inside the monitor.
  TRect WantedRect{0, 0, 0, 0};
  // Frame pixels of the RGB texture that hold the frame in RGBPixels; nothing once the device
  // texture goes. Inside the monitor.
  TRect UploadedRect{0, 0, 0, 0};

  // An index outside 0..4 is an assertion failure.
  Ref<TBitmap> LockPlane(int32_t index) override;
  // Fills the edge padding of planes 0 to 2, then uploads. The lock ends whether or not the
  // upload succeeds. Unlocking with no plane locked, or an index outside 0..4, is an assertion
  // failure.
  bool UnlockPlane(int32_t index, Ref<TBitmap>& plane) override;
  void FlushPlanes() override;
  // An RGB image makes its plane in memory and fills its texture once from it: the texture's
  // storage is made on its first upload, which on a software GPU costs as much again as the
  // memory.
  void Prepare() override;
  // The frame's rows go to the plane textures as they are, and the edge padding of UnlockPlane
  // from a few rows of the image's own.
  bool WritePlanes(const TPlaneRows (&planes)[3]) override;
  // The plane's texture, nil when the layout has none; the index must be in 0..4.
  TPlaneTexture* PlaneTexture(int32_t index) const;
  // The UI thread's draw: the frame pixels it reads of the RGB plane (a part of the frame that
  // the draw's filtering stays inside). What is not on the texture yet goes up from RGBPixels,
  // and the frames written after it upload that part only. False when there is no frame in
  // memory to draw from, or the upload failed.
  bool ShowRGBPart(const TRect& part);

 protected:
  // Waits inside the monitor until every locked plane is handed back, then lets the textures go
  // (outside it: they leave the screen's list under its lock).
  void Dispose() override;
};

// Held while an image's release note is set, cleared or told: images go on whichever thread
// lets go of them last, their owner on its own.
std::mutex& YUVReleaseLock();

// Copies each frame row's last byte over the rest of its row and the last frame row over the
// rows below, so that bilinear sampling at the frame's right and bottom edges reads edge values.
// The corner beyond both is left as it is. One byte per pixel.
void PadPlane(TSysBitmap& plane, int32_t frameWidth, int32_t frameHeight);
// The same for a 32-bit RGB plane.
void PadPlane32(TSysBitmap& plane, int32_t frameWidth, int32_t frameHeight);

}  // namespace qel
