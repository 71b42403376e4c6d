// The overlay the engine draws over the slides every frame: the show's dialogs (help and custom
// dialogs) fading in and out, the show's logo, and the navigation panel's pictures, which can
// hide themselves after the mouse stops moving. It takes the pointer before the slides do.
//
// UI thread only: made by the engine's open, updated and drawn by its frame step under the engine
// mutex, resized by the viewer.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/kvIni.h"
#include "imaging/kvColorProfile.h"
#include "player/QelNavigationPanel3.h"
#include "slides/ColorGradeGenerator.h"
#include "slides/MouseMoveDetection.h"
#include "slides/kvSlideProducer.h"

namespace qel {

class TRootItem;

// One drawn picture: at Position in design units (pixels for the panel's pictures when they sit
// in the window), scaled along XAxis and YAxis per picture pixel.
struct TBmpData {
  Ref<TImage> Image;  // nil: the slot is unused
  TBitmapDrawParams Params;
  TFloatPoint Position{0, 0};
  TFloatPoint Anchor{0, 0};
  TFloatPoint XAxis{0, 0};
  TFloatPoint YAxis{0, 0};
};

// The fade of a dialog, in ms.
inline constexpr uint32_t kDialogFadeMs = 200;

class TThirdSlide : public TDrawItem {
  QEL_CLASS(TThirdSlide, TDrawItem)

 public:
  TThirdSlide();

  void Update(double showTime);
  bool NeedsRedraw() override;
  void Draw(T3DDrawer* drawer) override;
  // kind: 0 move, 1 down, 2 up, 3 double click. The object hit on a dialog goes to hit.
  void MouseEvent(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind, TQelActionInfo& action,
                  TQelObject*& hit, bool& handled);
  void Resize(TPoint size, bool fit, bool fullScreen);

  // A nil dialog is ignored; one opened while another closes, or under a name already open
  // (which then starts closing), is released unopened.
  void OpenDialog(Ref<TQelDialog> dialog);
  // -1 or out of range: the last one.
  void StartClosingDialog(int32_t index);
  void RemoveDialog(int32_t index);
  TQelDialog* FindDialog(const UString& name, int32_t& index);
  TQelDialog* LastDialog();
  void CloseNavigationDialogs();
  bool HasPauseDialog();
  // 0 no panel or hidden, 1 shown, 2 the pointer is over it.
  int32_t NavBarState() const;
  // A fade of a dialog or of the panel is under way, or the panel shows: the overlay changes
  // without the show's clock.
  bool NeedsFrames() const;

  int32_t AddDrawRecord(TImage* image, const TBitmapDrawParams& params, const TRect& rect);
  void UpdateDrawRecord(TImage* image, const TBitmapDrawParams& params, const TRect& rect, int32_t index);
  void ClearDrawRecord(int32_t index);
  // The panel's two picture callbacks.
  void OnPanelImage(TImage* image, const TBitmapDrawParams& params, const TRect& rect, int32_t& index);
  void OnPanelImage2(TImage* image, const TBitmapDrawParams& params, const TRect& rect, int32_t& index);

  // Appends the logo's record; -1 when the picture cannot be had.
  int32_t LoadLogo(const UString& fileName, const TBitmapDrawParams& params, const TAnchorPair& anchor, float size,
                   TColorProfile* destination);
  // The panel's keys that a resize reads again.
  void ReadNavOptions(float& viewScale, bool& useVideoScale, bool& videoExit, TAnchorPair& anchor);
  void CreateNavPanel(const UString& skinFile, std::vector<UString> buttons, float viewScale, bool useVideoScale,
                      const TAnchorPair& anchor, int32_t hue, bool showBackground, bool videoExit);

  bool WindowBottom = true;
  TRect DesignRect{0, 0, 1920, 1080};
  TPoint Viewport{0, 0};
  TRootItem* Root = nullptr;  // the engine's; outlives the overlay
  Ref<TIniFile> Options;
  TPoint ReferenceSize{0, 0};
  Ref<TNavPanel> Panel;
  double Duration = 0;
  double Volume = 0;
  Ref<TMouseMoveDetector> MoveDetector;
  TEngineCallbacks Engine;
  std::vector<TBmpData> Images;
  bool AutoHide = false;
  int32_t FadeOutTime = 1000, FadeInTime = 500;
  float PanelOpacity = 100;
  int32_t FirstPanelImage = 999, SecondPanelImage = 999;
  int32_t LogoIndex = -1;
  Ref<TFileAccessor> Files;
  Ref<TImage> Logo;
  Ref<TSysBitmap> LogoLookup;
  Ref<TColorGradeWrapper> LogoGrade;
  std::vector<Ref<TQelDialog>> Dialogs;  // the last one topmost
  uint32_t DialogFadeStart = 0, DialogFadeEnd = 0;
  bool RestartFade = false;
  bool Closing = false;
  int32_t CurrentDialog = -1;
  float DialogOpacity = 0;
  bool Fit = false;
  bool PanelHidden = false;
  uint32_t PanelFadeStart = 0, PanelFadeEnd = 0;
  // Set by the engine around a capture: the panel's pictures are left out.
  bool HidePanelImages = false;
  // Where the slide sat in the last drawn frame (viewer pixels): design units map onto it.
  TFloatRect SlideRect{0, 0, 0, 0};

 protected:
  void Dispose() override;

 private:
  // slot: FirstPanelImage or SecondPanelImage.
  void PanelImageChanged(int32_t& slot, TImage* image, const TBitmapDrawParams& params, const TRect& rect,
                         int32_t& index);
  void UpdateDialogFade(uint32_t now);
  void UpdatePanelFade(uint32_t now);
  void SetPanelImageOpacity(int32_t index, float opacity);
  // The point in the panel's container units.
  TPoint PanelPoint(int32_t x, int32_t y) const;
  TViewSettings DesignView(const TViewSettings& saved) const;
  TViewSettings PanelView(const TViewSettings& saved) const;
  // Draws records [from, to) with the drawer's current view.
  void DrawRecords(T3DDrawer* drawer, size_t from, size_t to);
  friend class TRecordLayer;
};

// Everything from the show's "Main" section. files and options must not be nil and the options
// must have a "Main" section (assertions).
Ref<TThirdSlide> CreateThirdSlide(TFileAccessor* files, TIniFile* options, double duration, double volume,
                                  TPoint viewport, const TEngineCallbacks& engine, TColorProfile* destination);

}  // namespace qel
