// The navigation bar as the navigation panel sees it: a skin loaded from the show, a bar picture
// (and, for the video bar, a second square picture with the exit button) that the bar repaints
// itself, mouse events in the pixels of those pictures, and callbacks through which the bar asks
// the panel and the engine for what it needs.
//
// The bars are made through NavBarFactory: the skinned bar's unit installs a factory that makes
// it for every kind; the video bar's unit, initialised after it, keeps that one and answers the
// kind "video" itself.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvIni.h"
#include "imaging/SysBitmap.h"

namespace qel {

// Mouse kinds of TCustomNavBar::MouseEvent.
enum TNavMouseKind : int32_t { nmk_Move = 0, nmk_Down = 1, nmk_Up = 2 };
// Button indexes of the video bar's own buttons, as given to OnButtonClicked.
inline constexpr int32_t kNavPlayPauseButton = -1;
inline constexpr int32_t kNavExitButton = -2;

class TCustomNavBar : public TRefObject {
  QEL_CLASS(TCustomNavBar, TRefObject)

 public:
  // The skin document and its folder (ending with the separator, or empty); texture names in the
  // skin are relative to the folder.
  virtual void Load(TIniFile* skin, const UString& folder) = 0;
  // The show's buttons, in its order, as indexes into ButtonNames. The base keeps a copy.
  virtual void SetButtons(const std::vector<int32_t>& ids);
  // x and y in the pixels of the picture the panel chose (FirstImage, or SecondImage while
  // PointerInUpperHalf answers true); button 1 is the left button; shift holds the mouse-button
  // bits of the input mapping (16: left button held).
  virtual void MouseEvent(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) = 0;
  // The show time in ms.
  virtual void SetPosition(double time) = 0;
  // 0 to 1.
  virtual void SetVolume(double value) = 0;
  virtual void SetWidth(int32_t width) = 0;
  virtual void SetHeight(int32_t height) = 0;
  virtual void SetScale(double factor) = 0;

  // The buttons the skin offers, by name.
  std::vector<UString> ButtonNames;
  std::vector<int32_t> ButtonIds;
  // The bar's pictures, 32-bit; the second only for the video bar.
  Ref<TSysBitmap> FirstImage;
  Ref<TSysBitmap> SecondImage;
  bool ShowBackground = false;
  int32_t Hue = 0;

  // ---- set by the panel; any may be empty ----
  // The part of FirstImage that changed.
  std::function<void(const TRect& dirty)> OnFirstImageChanged;
  // SecondImage changed; the rectangle is its own (0, 0, width, height).
  std::function<void(const TRect& rect)> OnSecondImageChanged;
  // A position in ButtonIds, or kNavPlayPauseButton / kNavExitButton.
  std::function<void(int32_t index)> OnButtonClicked;
  std::function<bool()> IsPlaying;
  // A copy of the picture of a file of the show; nil when it cannot be had.
  std::function<Ref<TSysBitmap>(const UString& fileName)> LoadImage;
  std::function<double()> GetDuration;
  std::function<void(double timeMs)> Seek;
  std::function<void(double volume)> ChangeVolume;
  std::function<void()> TogglePause;
  // Whether the last routed point lay in the container's upper half (the exit picture's side).
  std::function<bool()> PointerInUpperHalf;

 protected:
  void Dispose() override;
};

// Makes the bar for a kind ("video" or empty); nil when no bar unit is there.
using TNavBarFactory = Ref<TCustomNavBar> (*)(const UString& kind);
// Set by the bar units' start steps, before the player runs.
extern TNavBarFactory NavBarFactory;

}  // namespace qel
