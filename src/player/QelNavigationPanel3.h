// The navigation panel: reads the show's bar skin, makes the bar through NavBarFactory, places
// the bar's pictures in a container, hands them to the overlay for drawing, maps the pointer
// into the bar's pixels, and turns the buttons the bar reports into player actions. Also the
// nine position names and the placement rule the overlay uses for the logo.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "imaging/kvImage.h"
#include "package/kvFileAccessor.h"
#include "player/CustomNavBar.h"
#include "render3d/DrawManager3D3.h"
#include "slides/kvQelInputMapping.h"

namespace qel {

class TThirdSlide;

// Anchors in -100 .. 100: -100 the left (top) edge, 100 the right (bottom) edge of the container
// (Position) and of the placed item (Item).
struct TAnchorPair {
  TFloatPoint Position{0, 0};
  TFloatPoint Item{0, 0};
};

inline constexpr int32_t kPositionCenter = 8;
// "Left-Top", "Top", "Right-Top", "Right", "Right-Bottom", "Bottom", "Left-Bottom", "Left",
// "Center": index 0 .. 8.
UStringView PositionName(int32_t index);
// Compared without regard to case; a name not in the list is "Center".
int32_t PositionIndex(UStringView name);
// offset: percent in from the edges the position names; any index outside 0 .. 7 centres.
TAnchorPair AnchorFromPosition(int32_t index, float offset);
// The item's rectangle of width x height in the container.
TRect PlaceItem(const TAnchorPair& anchor, const TRect& container, int32_t width, int32_t height);

// The overlay's picture slots: (image, draw parameters, target rectangle, record index).
using TPanelImageProc =
    std::function<void(TImage* image, const TBitmapDrawParams& params, const TRect& rect, int32_t& index)>;

// The engine's side, handed on to the bar unchanged.
struct TEngineCallbacks {
  std::function<bool()> IsPlaying;
  std::function<void(double timeMs)> Seek;
  std::function<void(double volume)> SetVolume;
  std::function<void()> TogglePause;
};


class TNavPanel : public TRefObject {
  QEL_CLASS(TNavPanel, TRefObject)

 public:
  TNavPanel(std::vector<UString> buttonNames, float viewScale);

  void Layout(float viewScale, const TAnchorPair& anchor, const TRect& container);
  // Makes the bar anew from the skin file of the show; without the file there is no bar.
  void Build(const UString& skinFile, double duration, double volume, bool useVideoScale, bool videoExit);
  void Update(double showTime);

  // (x, y) in the overlay's pixels, as the container is.
  void MouseDown(int32_t button, uint32_t shift, int32_t x, int32_t y, TQelActionInfo& action);
  void MouseMove(uint32_t shift, int32_t x, int32_t y, TQelActionInfo& action);
  void MouseUp(int32_t button, uint32_t shift, int32_t x, int32_t y, TQelActionInfo& action);
  // Inside the bar's rectangle, or the exit picture's for the video style; right and bottom
  // edges excluded.
  bool HitTest(int32_t x, int32_t y) const;

  bool Pressed = false;
  Ref<TImage> FirstImage, SecondImage;
  int32_t FirstIndex = -1, SecondIndex = -1;
  Ref<TCustomNavBar> Bar;
  TRect FirstRect{0, 0, 0, 0}, SecondRect{0, 0, 0, 0};
  float ViewScale;
  TAnchorPair Anchor;
  TRect Container{0, 0, 0, 0};
  bool LaidOut = false;
  bool Hover = false;
  bool UpperHalf = false;
  TQelActionInfo Action;
  double Duration = 0;
  bool VideoStyle = false;
  std::vector<UString> ButtonNames;
  bool ShowBackground = false;
  int32_t Hue = 0;
  TEngineCallbacks Engine;
  TFileAccessor* Files = nullptr;  // the show's; outlives the panel
  TPanelImageProc OnFirstImage, OnSecondImage;

 protected:
  void Dispose() override;

 private:
  void NavButtonAction(int32_t index);
  Ref<TSysBitmap> LoadBarImage(const UString& name);
  void FirstImageChanged();
  void SecondImageChanged(const TRect& rect);
  // Maps (x, y) into the picture the bar expects and passes the event on; false when there is no
  // bar or picture to take it.
  bool PassOn(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind);
  void Finish(TQelActionInfo& action, int32_t x, int32_t y);
};

}  // namespace qel
