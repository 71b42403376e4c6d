// The styled edit box: a one-pixel frame around a text editor, whose colour fades towards the
// scheme's selection colour while the box is hot or focused, with room for up to two stacked
// arrow buttons on the right. Its look comes from the edit style of the style item "edit", which
// lays the box's parts out and renders each part as an image. UI thread only.
#pragma once

#include <cstdint>

#include "controls/kvStdFrameEdit.h"
#include "controls/kvStyledControls.h"
#include "foundation/kvParamList.h"

namespace qel {

struct TEditPartLayout {
  TRect Rect{0, 0, 0, 0};
  // Milliseconds of the fade towards state 0 and towards state 1.
  int32_t FadeTime[2] = {30, 50};
};

struct TEditLayout {
  TEditPartLayout Parts[3];
  int32_t PartCount = 1;
  TRect TextRect{0, 0, 0, 0};
  TRect Inner{0, 0, 0, 0};
};

class TEditStyle : public TCustomStyle {
  QEL_CLASS(TEditStyle, TCustomStyle)
  using TCustomStyle::TCustomStyle;

  // kind: 0 no button, 1 one button, 2 two stacked buttons; other values count as 0. The
  // distances are not scaled by DPI.
  virtual void Layout(TEditLayout& layout, int32_t w, int32_t h, int32_t kind);
  // The outer size whose text rectangle is tw x th.
  virtual TPoint SizeForText(int32_t tw, int32_t th, int32_t kind);
  // Renders the part into the image unless the image already shows that look; true when the
  // image changed. fade 0..1.
  virtual bool DrawPart(Ref<TImage>& image, int32_t part, int32_t w, int32_t h, int32_t kind, float fade, bool pressed,
                        bool enabled);

  TControlStyles* Styles = nullptr;  // not counted: the styles live as long as their store
};

// The edit style of the styles' item "edit" at their horizontal scale, made on first use.
TEditStyle* GetEditStyle(TControlStyles* styles);

class TFrameEdit : public TFrameControl {
  QEL_CLASS(TFrameEdit, TFrameControl)
  explicit TFrameEdit(Ref<TDrawFrame> frame);

  UString GetText() const { return Editor ? Editor->GetText() : UString(); }
  void SetText(UStringView text) {
    if (Editor) Editor->SetText(text);
  }
  void LayoutParts();
  void UpdatePartImages(bool invalidate);
  bool IsHighlighted() const { return Active || Hot || EditorHot; }
  // The part's fade factor now, 0..1.
  float PartFade(int32_t i);

  int32_t GetWidth() override;
  int32_t GetHeightFor(int32_t width) override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void Resized() override;
  void Paint(TDrawSurfaceEx* surface) override;
  void Update() override;
  void EnabledChanged() override;
  void GetFontParams(TFontParams& font) override;
  int32_t MouseHitTest(TMouseData& mouse) override;
  void ActiveChanged() override;
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject* data) override;
  void MouseEvent(TMouseData& mouse) override;
  void MouseLeave() override;

  TEditStyle* Style = nullptr;
  TEditLayout Layout;
  Ref<TImage> PartImages[3];
  TFadeState Fades[3];
  bool Hot = false;
  bool EditorHot = false;
  int32_t PressedPart = -1;
  TFrameEditText* Editor = nullptr;  // a child
  bool AutoHeight = true;
  TFontParams Font{};
  int32_t ButtonKind = 0;
  int32_t HotPart = -1;

 protected:
  void Dispose() override;

 private:
  void FadePart(int32_t i, bool state);
  bool AnyFadeRunning() const;
};

TFrameEdit* CreateFrameEdit(Ref<TDrawFrame> frame);

}  // namespace qel
