// Two plain windowless controls: a panel painted with a colour or a tiled image that serves as a
// container (it can clip its children, pass the mouse through, and gives its children a text
// background of its colour), and an image control that draws one image, optionally placed by an
// affine transform, faded when disabled, with a hit test on the image's alpha. UI thread only.
#pragma once

#include <cstdint>

#include "app/kvDrawers.h"
#include "app/kvFrameControls.h"
#include "foundation/kvFloatTypes.h"

namespace qel {

class TTextElement;

// Panel mouse modes.
constexpr uint8_t kPanelMouseTransparent = 0;
constexpr uint8_t kPanelMouseHit = 1;
constexpr uint8_t kPanelMouseClick = 2;

class TFramePanel : public TFrameControl {
  QEL_CLASS(TFramePanel, TFrameControl)
  explicit TFramePanel(Ref<TDrawFrame> frame);

  // Ignored while a background image is set.
  void SetColor(TColor32 color);
  void SetBackgroundImage(Ref<TImage> image);  // handed over
  void SetBackgroundImage(TImage* image);      // the panel takes its own reference
  void SetClipChildren(bool on);
  void SetText(UStringView text);

  void Resized() override;
  void GetPaintBounds(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void GetFontParams(TFontParams& font) override;
  void EnabledChanged() override;
  void MouseEvent(TMouseData& mouse) override;
  bool HitTest(int32_t x, int32_t y) override;
  int32_t GetWidth() override;
  int32_t GetHeightFor(int32_t width) override;

  Ref<TImage> BackgroundImage;
  TColor32 PanelColor = 0;
  UString Text;
  TFontParams PanelFont{};
  bool HasPanelFont = false;
  Ref<TTextElement> TextElement;
  int32_t TextX = 0, TextY = 0;
  bool ClipChildren = false;
  // 1 left, 2 right, anything else centred.
  uint8_t TextAlignment = 0;
  uint8_t MouseMode = kPanelMouseHit;

 protected:
  void Dispose() override;

 private:
  void StoreBackgroundImage(Ref<TImage> image);
  void UpdateText();
  void LayoutText();
};

// A panel on the frame, named when a name is given.
TFramePanel* CreatePanel(Ref<TDrawFrame> frame, UStringView name);

// SetImage size modes: 0 the control takes the image size, 1 only the placement resets, 2 both
// stay.
constexpr uint8_t kImageSizeToImage = 0;
constexpr uint8_t kImageResetTransform = 1;
constexpr uint8_t kImageKeepPlacement = 2;

class TFrameImage : public TFrameControl {
  QEL_CLASS(TFrameImage, TFrameControl)
  explicit TFrameImage(Ref<TDrawFrame> frame);

  virtual void SetColor(TColor32 color);

  // Handed over: the control releases it when replaced or disposed.
  void SetImage(Ref<TImage> image, uint8_t sizeMode);
  // Lent: the caller keeps the image alive while the control shows it.
  void SetImage(TImage* image, uint8_t sizeMode);
  void ResetTransform();
  // The image point anchor lands on the control point; the image's x and y follow the axes.
  void SetTransform(TFloatPoint point, TFloatPoint anchor, TFloatPoint axisU, TFloatPoint axisV);
  TFloatPoint ControlToImage(float x, float y) const;
  TRect GetImageBounds() const;
  // The half-alpha copy, built once per image.
  TImage* GetDisabledImage();

  void GetPaintBounds(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void EnabledChanged() override;
  bool HitTest(int32_t x, int32_t y) override;

  RefOrBorrow<TImage> Image;  // held when handed over, borrowed when lent
  Ref<TImage> DisabledImage;
  TFloatBasis ImageBasis{};
  TFloatPoint ImageAnchor{0, 0};
  bool Transformed = false;
  bool BasisValid = false;
  TDrawParams DrawParams;
  TColor32 ImageColor = 0;
  // At or below 0 the whole rectangle hits, 256 and above nothing does.
  int32_t HitAlpha = 256;
  // 1: a disabled control draws the image unchanged.
  int32_t DisabledLook = 0;

 protected:
  void Dispose() override;

 private:
  void StoreImage(RefOrBorrow<TImage> image, uint8_t sizeMode);
  TFloatPoint UpdateDrawOrigin();
};

TFrameImage* CreateImageControl(Ref<TDrawFrame> frame);

// 0 outside the image, 255 for a format without alpha, else the pixel's alpha.
int32_t PixelAlpha(TImage* image, int32_t x, int32_t y);

}  // namespace qel
