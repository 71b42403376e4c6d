// The clickable button of a slide: its picture is a face made by the show's button producer for
// a skin ("Theme"), a state (normal, hover, pressed), a width that follows its caption and a hue,
// saturation and lightness shift. The slide's pointer handling switches the state; the faces of
// the three states are prepared ahead, so a change of state only swaps pictures.
//
// Thread rules: those of every slide object.
#pragma once

#include <cstdint>

#include "slides/ButtonGenerator2.h"
#include "slides/kvQelImage.h"

namespace qel {

enum TButtonState : uint8_t { bs_Normal = 0, bs_Hover = 1, bs_Pressed = 2 };

// What a button asks of its caption, the text object that is its first child and links itself.
class TButtonCaption {
 public:
  virtual ~TButtonCaption() = default;
  virtual TQelObject& CaptionObject() = 0;
  // The last measured size when the caption has a picture, else a new measurement.
  virtual TFloatPoint CaptionSize() = 0;
  // Text, hover and click colours at once.
  virtual void SetCaptionColors(const TFColor& color) = 0;
  virtual void SetButtonState(uint8_t state) = 0;
};

class TQelButton : public TQelImage {
  QEL_CLASS(TQelButton, TQelImage)

 public:
  using TQelImage::TQelImage;

  void ReadParams() override;
  void InitDefaults() override;
  void UpdateTime(double time, bool recurse) override;
  void PreloadTextures(T3DDrawer* drawer) override;
  void LoadPicture() override;
  float GetDrawOpacity() override;
  // At 100 % the face is as high as its parent and keeps its width-to-height ratio.
  double LayoutFitScale(const TFloatPoint& parent) override;
  // A button measures its shadow by its height, and casts the outline of its face.
  double ShadowScale() override;
  float ShadowDistanceBase() override { return 3 * Size.Y; }
  UString ShadowSourceName() override;

  void SetTheme(const UString& value);
  void SetBtnOpacity(float value);
  void SetTxtOpacity(float value);
  void SetBtnOffsetX(float value);
  void SetBtnMinWidth(float value);
  void SetHue(int32_t value);
  void SetSaturation(int32_t value);
  void SetLightness(int32_t value);
  // A prepared face is swapped in without producing a new one.
  void SetState(uint8_t value);
  // The loaded skin's caption colour (black without a skin): a new caption takes it.
  TFColor ThemeTextColor();
  // faceWidth from the caption's width-to-height ratio.
  void UpdateFaceWidth(double ratio);

  uint8_t NeedsNewFace = 0;
  UString Theme;
  int32_t FaceWidth = 0, FaceHeight = 0;
  double LastTime = 0;
  Ref<TImage> NormalFace, HoverFace, PressedFace;
  uint8_t State = bs_Normal;
  float BtnOpacity = 100;
  float TxtOpacity = 100;
  float BtnOffsetX = 100;
  float BtnMinWidth = 0;
  int32_t Hue = 0, Saturation = 0, Lightness = 0;
  // Set by the caption; nil when the button has none.
  TButtonCaption* Caption = nullptr;
  // The loaded skin's producer (the host keeps it); nil when no skin could be loaded.
  TButtonProducer* Producer = nullptr;

 protected:
  void Dispose() override;

 private:
  void ApplyTheme();
  void SetCaptionInset(float inset);
  Ref<TImage>& PreparedFace(uint8_t state);
  void DropPreparedFaces();
};

// A button's caption inset: 100 minus Scale.X of the caption's first key frame; 0 without one.
float CaptionInset(const TQelObjectProps& caption);

// Registers the button for "Button" blocks.
void QelButtonInit();

}  // namespace qel
