// The picture of a slide: a still image, a sprite sheet played as an animation (a grid of frames
// in one picture, or a GIF's frames laid out as one), or a produced picture (an effect buffer);
// fitted into its box with an optional aspect cut, crop and border, colour-corrected from the
// picture's profile to the host's output profile, and drawn through the drawing manager.
//
// Thread rules: those of every slide object. Loading asks the host's file accessor, which may
// decode on the producing thread.
#pragma once

#include <cstdint>

#include "imaging/SysGifLoader.h"
#include "slides/kvQelObjects4.h"

namespace qel {

// "ImageIndex" of a picture that is not numbered among the slide's main pictures.
constexpr int32_t kNoImageIndex = -2147483647;
// The most sprite frames whose durations are kept: a show's frame count allocates no more.
constexpr int32_t kMaxSpriteFrames = 16384;

class TQelImage : public TQelObject {
  QEL_CLASS(TQelImage, TQelObject)

 public:
  using TQelObject::TQelObject;

  // ---- object operations ----
  bool NeedsRedraw() override;
  void UpdateLayout(bool recurse) override;
  void DrawSelf(T3DDrawer* drawer) override;
  void ReadParams() override;
  void InitDefaults() override;
  TFloatPoint GetImageSize() override;
  void PreloadTextures(T3DDrawer* drawer) override;
  void CacheDrawState(bool recurse) override;
  bool PlacesPicture() override { return true; }
  void PlacePicture() override;
  // Whether the picture drawn at its largest (the required pixel size) samples below the level
  // placed for it; true where that size is not known.
  bool LargestDrawSamplesBelowLevel();
  // Nil when the picture's profile is the output profile, or colour management is off.
  TSysBitmap* GetColorLookup() override { return ColorLookup.get(); }
  // With a drawer (the UI thread's, drawing) the colour grade of the key frames comes along,
  // unless the object's group takes it.
  virtual void GetDrawParams(TBitmapDrawParams& params, T3DDrawer* drawer = nullptr);
  // Loads the picture unless one is loaded.
  virtual void LoadPicture();
  virtual float GetDrawOpacity() { return UsesOpacity() ? 100 : GetOpacity(); }

  // ---- drop shadow ----
  // Remakes the shadow when its parameters changed or a new picture came, else only refreshes
  // its 3D flag; nothing while the shadow is off or no picture is loaded.
  void UpdateShadow();
  // The factor from the shadow keys' blur size to the silhouette's pixels; a text or a button
  // measures itself by its height.
  virtual double ShadowScale();
  // The length the shadow distance is a percentage of.
  virtual float ShadowDistanceBase();
  // True where the silhouette is made glyph by glyph (an animated text).
  virtual bool ShadowOfGlyphs() { return false; }
  // The name the picture is asked for by, which the shadow generator asks for again to cut the
  // silhouette from; empty gives a plain rectangle.
  virtual UString ShadowSourceName();
  // Draws the shadow under the picture with the object's unscaled axes; pixelOffset is the
  // picture's pixel that lands on the object's origin.
  void DrawShadow(T3DDrawer* drawer, const TFloatPoint& pixelOffset);

  // ---- setters: a change marks the object changed ----
  void SetAntialiased(bool value);
  void SetFiltering(uint8_t value);
  void SetMipLodBias(float value);
  void SetBorderParams(const TBorderParams& value);
  // A switch of sprite mode reloads the picture (a GIF is asked for under another name).
  void SetAnimationParams(const TImageAnimationParams& value);
  // Both reload the picture.
  void SetImageName(const UString& value);
  void SetRestoreAlpha(int32_t value);

  // The sprite frame at the object's key-frame time: frames of at least 1 ms each, played
  // AnimRepCount times (0 or less: endlessly), counted by modulo over the cycle.
  int32_t CurrentFrame();
  // Size, native size and source rectangle from the picture and the border record.
  void UpdateImageLayout();
  bool IsSprite() const { return Animation.Enabled != 0; }
  // The sprite grid with columns and rows of at least 1.
  int32_t GridColumns() const { return Animation.Columns < 1 ? 1 : Animation.Columns; }
  int32_t GridRows() const { return Animation.Rows < 1 ? 1 : Animation.Rows; }

  uint8_t ImageChanged = 0;
  uint8_t ReplaceWithEffectBuffer = 0;
  int32_t RestoreAlpha = 0;
  uint8_t Antialiased = 1;
  uint8_t Filtering = fm_Default;
  int32_t MipLevel = 0;
  float MipLodBias = -0.5f;
  TPoint ImagePixelSize{0, 0};
  int32_t CachedFrame = 0;
  int32_t ImageIndex = kNoImageIndex;
  TFloatRect LayoutRect{0, 0, 0, 0};
  int32_t PreloadedMipLevel = -1;
  Ref<TSysBitmap> ColorLookup;
  UString ImageName;
  Ref<TImage> Image;
  Ref<TShadow> Shadow;
  // The picture before the last unload, kept until its replacement is loaded.
  Ref<TImage> OldImage;
  TImageAnimationParams Animation;

 protected:
  void Dispose() override;

 private:
  void UnloadPicture();
  void MakeColorLookup();
};

// The border keys of an object's block ("EnableBorder", "EnableCrop", "EnableAspect",
// "BorderWidth", "BorderColor", "CropRect", "Aspect") with zoom 100 and no offset.
TBorderParams ReadBorderKeys(const TQelObjectProps& props);
// The border colour for the object's host (alpha kept) when the border shows; as read otherwise.
uint32_t OutputBorderColor(TQelObject& object, const TBorderParams& border);

// Registers the image for "Image" and "AniImage" blocks.
void QelImageInit();

}  // namespace qel
