// The navigation bar as the navigation panel sees it: a row of buttons described by a skin file
// of the show, drawn by the bar itself into one bitmap (and, for the video bar, a second one for
// its exit button), fed with the pointer in the bitmap's own pixels, and answering through
// callbacks the panel installs. Two bars fulfil it: the skinned bar (NavBar2) and the video bar
// (VideoNavBar); the factory picks one by the skin's kind.
//
// Only the UI thread touches a bar; the callbacks run on it, inside the call that caused them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvIni.h"
#include "foundation/kvStrings.h"
#include "imaging/SysBitmap.h"

namespace qel {

// MouseEvent kinds.
constexpr int32_t kNavMouseMove = 0, kNavMouseDown = 1, kNavMouseUp = 2;
// Button indexes the video bar reports beside the positions in ButtonIds.
constexpr int32_t kNavPlayPauseButton = -1, kNavExitButton = -2;

// Largest size in pixels a skin may give any one element (a texture rectangle, a cell, a button,
// a gap) and largest side of a bar's bitmap: a show's numbers are capped to these before anything
// is allocated from them.
constexpr int32_t kMaxNavSkinSize = 2048;
constexpr int32_t kMaxNavBarExtent = 8192;
// Largest number of cell columns and of cell rows of a skinned bar's grid.
constexpr int32_t kMaxNavCells = 64;

class TCustomNavBar : public TRefObject {
  QEL_CLASS(TCustomNavBar, TRefObject)
 public:
  TCustomNavBar();

  // Reads the skin; the folder (ending in its separator, or empty) is put before the skin's file
  // names. A broken skin raises the assertion exception.
  virtual void Load(TIniFile* skin, const UString& folder) = 0;
  // Positions in ButtonNames, in the order the show lists its buttons; the base keeps a copy.
  virtual void SetButtons(std::span<const int32_t> ids);
  // kind: kNavMouseMove, kNavMouseDown or kNavMouseUp; x, y in the pixels of the bar's image;
  // shift: the shift-state bits with the mouse buttons held.
  virtual void MouseEvent(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) = 0;
  // Show time in milliseconds.
  virtual void SetPosition(double time) = 0;
  virtual void SetVolume(double value) = 0;
  virtual void SetWidth(int32_t width) = 0;
  virtual void SetHeight(int32_t height) = 0;
  virtual void SetScale(float factor) = 0;

  Ref<TStringList> ButtonNames;
  std::vector<int32_t> ButtonIds;
  // The bar's pictures, 32-bit with straight alpha; nil until drawn.
  Ref<TSysBitmap> FirstImage, SecondImage;

  // The part of the first image that changed.
  std::function<void(const TRect&)> OnFirstImageChanged;
  std::function<void(const TRect&)> OnSecondImageChanged;
  // A position in ButtonIds, or kNavPlayPauseButton / kNavExitButton.
  std::function<void(int32_t index)> OnButtonClicked;
  std::function<bool()> OnIsPlaying;
  // A picture of the show by file name; nil when there is none.
  std::function<Ref<TSysBitmap>(const UString& fileName)> OnLoadImage;
  std::function<double()> OnGetDuration;
  std::function<void(double ms)> OnSeek;
  std::function<void(double value)> OnSetVolume;
  std::function<void()> OnTogglePause;
  // The pointer of the event being handled is over the second image.
  std::function<bool()> OnPointerInUpperHalf;

  bool ShowBackground = false;
  int32_t Hue = 0;

 protected:
  void Dispose() override;
};

// The picture the load-image callback gives for the name, in A8R8G8B8 (converted when the callback
// gives another format); nil without a callback, without an answer or for an empty picture.
Ref<TSysBitmap> LoadNavBarImage(TCustomNavBar& bar, const UString& fileName);
// A copy of the whole bitmap in A8R8G8B8.
Ref<TSysBitmap> CopyAs32(const TBitmap& source);

// A skin's size in pixels capped to 0..kMaxNavSkinSize, and the size a key of a skin section
// gives that way (0 when missing or not a number).
int32_t CapNavSize(int64_t value);
int32_t ReadNavSize(TIniList* section, UStringView key);

// The bar for a skin kind: "video" for the video bar, anything else for the skinned bar.
using TNavBarFactoryProc = Ref<TCustomNavBar> (*)(UStringView kind);
extern TNavBarFactoryProc NavBarFactory;

}  // namespace qel
