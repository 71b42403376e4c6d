// The navigation bar in the style of a video player: one horizontal bar with a play/pause button,
// the show's backward and forward buttons, a position track with a draggable slider, the elapsed
// and total time, a sound (mute) button and a volume control; the exit button sits in a second,
// square image the panel shows at the top-right corner. Background, track line, slider and button
// faces are nine-patches of the skin's pictures, the time digits come from the text producer.
//
// Only the UI thread touches a bar.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "player/NavBarSkin.h"
#include "slides/kvNinePatchUtils.h"
#include "slides/kvQelValues.h"
#include "text/kvTextProducer.h"

namespace qel {

// Button states; they pick the button strip.
enum TBtnState : uint8_t { bs_Normal = 0, bs_Hover = 1, bs_Click = 2 };

// Faces of a button strip, left to right.
constexpr int32_t kFacePlay = 0, kFacePause = 1, kFaceSoundOn = 2, kFaceSoundOff = 3, kFaceBackward = 4,
                  kFaceForward = 5, kFaceExit = 6, kFaceCount = 7;

// Parts to repaint.
constexpr int32_t kRepaintPlay = 1, kRepaintExtra = 2, kRepaintTrack = 4, kRepaintSound = 8, kRepaintVolume = 16,
                  kRepaintExit = 32;

// Indexes of the state array: play, sound, exit, then the extra buttons.
constexpr size_t kStatePlay = 0, kStateSound = 1, kStateExit = 2, kStateExtra = 3;

// Shows from this length on write their times with hours.
constexpr double kLongShowMs = 3600000;

class TVideoNavBar : public TCustomNavBar {
  QEL_CLASS(TVideoNavBar, TCustomNavBar)
 public:
  // The scaled sizes the layout works with (the gaps are not scaled).
  struct TMetrics {
    int32_t H = 0, bw = 0, bh = 0, dw = 0, dh = 0, sw = 0, sh = 0, vl = 0, th = 0;
    bool operator==(const TMetrics&) const = default;
  };

  void Load(TIniFile* skin, const UString& folder) override;
  void SetButtons(const std::vector<int32_t>& ids) override;
  void MouseEvent(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) override;
  void SetPosition(double time) override;
  void SetVolume(double value) override;
  void SetWidth(int32_t width) override;
  void SetHeight(int32_t height) override;
  void SetScale(double factor) override;

  // Layout at the current scale.
  int32_t TrackLeft() const;
  int32_t TrackRight() const;
  int32_t VolumeLeft() const { return VolumeRight() - M.vl; }
  int32_t VolumeRight() const { return BarWidth - RightSpace; }
  int32_t DigitsRight() const { return VolumeLeft() - SoundBtnTrackSpace - M.bw - DigitsSoundBtnSpace; }
  int32_t SoundButtonLeft() const { return DigitsRight() + DigitsSoundBtnSpace; }
  int32_t SliderCentre(double position) const;
  int32_t KnobCentre() const;
  // The time as the bar writes it: mm:ss, or hh:mm:ss for a long show.
  UString TimeText(double ms) const;

  Ref<TIniFile> Skin;
  UString SkinFolder;
  int32_t BarWidth = 0;
  TIntPoint BarSize, BtnSize, DigitSize, SliderSize;
  int32_t TrackHeight = 0, VolumeControlLength = 0;
  int32_t LeftSpace = 0, ButtonsTrackSpace = 0, TrackDigitsSpace = 0, DigitsSoundBtnSpace = 0, SoundBtnTrackSpace = 0,
          RightSpace = 0;
  int32_t BgLeft = 0, BgRight = 0, TrackLineLeft = 0, TrackLineRight = 0;
  float Scale = 1;
  TMetrics M;

  T9Patch BackgroundPatch, LinePatch, SliderPatch;
  T9Patch Faces[3][kFaceCount];

  double Position = -1, Duration = 0;
  bool Long = false;
  double Volume = -1, SavedVolume = 1;
  bool Paused = false, SavedPaused = false;
  bool DraggingTrack = false, DraggingVolume = false;
  int32_t TrackGrab = 0, VolumeGrab = 0;
  std::vector<uint8_t> States;
  int32_t LastSliderX = INT_MIN, LastKnobX = INT_MIN, LastSecond = INT_MIN;
  // While set the bar's track does not fit: only Load, SetWidth and the scale setters act.
  bool TooNarrow = false;

 protected:
  void Dispose() override;

 private:
  void ReleasePictures();
  TMetrics MetricsAt(float scale) const;
  int32_t TrackLeftFor(const TMetrics& m) const;
  int32_t TrackRightFor(const TMetrics& m, bool isLong) const;
  void ApplyScale(float scale);
  bool TrackFits() const { return TrackLeft() + M.sw < TrackRight(); }
  int32_t Centred(int32_t size) const { return (M.H - size) / 2; }
  bool InBand(int32_t y, int32_t size) const { return y - (M.H - size) / 2 >= 0 && y - (M.H + size) / 2 <= 0; }
  void FollowTrack(int32_t x);
  void FollowVolume(int32_t x);
  int32_t MarkStates(bool pressedOnly);
  bool ShowsPlaying() const { return !(DraggingTrack ? SavedPaused : Paused); }

  void Repaint(int32_t flags);
  void RestoreBackground(const TRect& rect);
  void DrawFace(int32_t state, int32_t face, int32_t x, const TRect& clip);
  void DrawTime(const TRect& area);
  void MakeGlyphs();

  TDirectBitmap* bar_ = nullptr;  // the pixels of FirstImage
  Ref<TDirectBitmap> background_;
  TDirectBitmap* exit_ = nullptr;  // the pixels of SecondImage
  std::vector<Ref<TSysBitmap>> glyphs_;  // "0".."9", ":", " / "
};

}  // namespace qel
