/*
 * Draws a video player's control strip into bitmaps and turns pointer events on it into seeking,
 * volume changes and button callbacks. Loading reads sizes and pictures from a skin; setting a
 * height or scale derives the pixel metrics; setting the buttons then sizes the state table and
 * paints everything for the first time. After that, position, volume and mouse calls change the
 * state, collect repaint flags and pass them to one repaint routine, which redraws the flagged
 * parts and notifies the owner. Every layout step shares the same metrics, and a flag for a bar
 * that is too narrow makes the later calls return early until a new scale fits. The exit button
 * lives in a second, square image. A factory hook makes the bar available under its kind name.
 */
#include "player/VideoNavBar.h"

#include <algorithm>
#include <cmath>

#include "foundation/zuExceptions.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/kvImage.h"
#include "imaging/kvPixelFormat.h"
#include "text/kvVectorText.h"

namespace qel {

constexpr const char* kUnitName = "VideoNavBar";

namespace {

// The track must end at least this much beyond the slider for the scale to stay.
constexpr int32_t kTrackRoom = 100;
// The scale is not halved below this, nor once halving no longer changes a size.
constexpr float kSmallestScale = 1.0f / 64;

// A missing key counts as 0 by 0, and each half is capped separately before any layout uses it.
TIntPoint ReadSizePair(TIniList* section, UStringView key) {
  const TIntPoint p = ReadIniPoint(TIniList::FindKey(section, key), {0, 0});
  return {CapNavSize(p.X), CapNavSize(p.Y)};
}

// The product is rounded in double and capped as a 64-bit value, so a large scale is cut down
// before it is narrowed. In the default rounding mode halves go to the even number: 25 at scale
// 0.5 gives 12.
int32_t Scaled(int32_t size, float scale) {
  return CapNavSize(int64_t(std::nearbyint(double(size) * double(scale))));
}

// The whole second the time text shows.
int32_t SecondOf(double ms) { return int32_t(std::clamp(std::trunc(ms / 1000), -1.0, 1e9)); }

// Repaint flag of each state slot.
int32_t StateFlag(size_t slot) {
  // All extra buttons share one flag, so a change to one of them redraws the whole row.
  switch (slot) {
    case kStatePlay: return kRepaintPlay;
    case kStateSound: return kRepaintSound;
    case kStateExit: return kRepaintExit;
    default: return kRepaintExtra;
  }
}

}  // namespace

// Puts the bar back to having no pictures; the next repaint then builds its bitmaps anew.
void TVideoNavBar::ReleasePictures() {
  Clear9Patch(BackgroundPatch);
  Clear9Patch(LinePatch);
  Clear9Patch(SliderPatch);
  for (auto& strip : Faces)
    for (T9Patch& face : strip) Clear9Patch(face);
  FirstImage = nullptr;
  SecondImage = nullptr;
  // These are plain pointers to the bitmaps held by FirstImage and SecondImage, so they must be
  // cleared together with those two.
  bar_ = exit_ = nullptr;
  background_ = nullptr;
  glyphs_.clear();
}

void TVideoNavBar::Dispose() {
  ReleasePictures();
  Skin = nullptr;
  inherited::Dispose();
}

// LoadImage must be set beforehand, and the folder must end in a delimiter because file names are
// appended to it directly. The sizes are read before the pictures, since the button size and the
// patch margins decide how the pictures are cut. Metrics are not computed here: a height or scale
// has to be set afterwards.
void TVideoNavBar::Load(TIniFile* skin, const UString& folder) {
  ReleasePictures();
  Skin = Ref<TIniFile>::Share(skin);
  SkinFolder = folder;
  QEL_ASSERT(!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\'), u"Path delimiter nof found!");

  TIniList* pixels = TIniList::FindSection(skin, u"Pixel positions");
  BarSize = ReadSizePair(pixels, u"BarSize");
  TrackHeight = ReadNavSize(pixels, u"TrackHeight");
  BtnSize = ReadSizePair(pixels, u"BtnSize");
  DigitSize = ReadSizePair(pixels, u"DigitSize");
  VolumeControlLength = ReadNavSize(pixels, u"VolumeControlLength");
  LeftSpace = ReadNavSize(pixels, u"LeftSpace");
  ButtonsTrackSpace = ReadNavSize(pixels, u"ButtonsTrackSpace");
  TrackDigitsSpace = ReadNavSize(pixels, u"TrackDigitsSpace");
  DigitsSoundBtnSpace = ReadNavSize(pixels, u"DigitsSoundBtnSpace");
  SoundBtnTrackSpace = ReadNavSize(pixels, u"SoundBtnTrackSpace");
  RightSpace = ReadNavSize(pixels, u"RightSpace");
  TIniList* common = TIniList::FindSection(skin, u"Common");
  BgLeft = ReadNavSize(common, u"BgLeft");
  BgRight = ReadNavSize(common, u"BgRight");
  TrackLineLeft = ReadNavSize(common, u"TrackLineLeft");
  TrackLineRight = ReadNavSize(common, u"TrackLineRight");
  Scale = 1;

  QEL_ASSERT(LoadImage, u"The navigation bar has no image loader");
  auto load = [&](UStringView section, UStringView key) {
    return LoadNavBarImage(*this, folder + IniReadString(skin, section, key, u""));
  };
  Ref<TSysBitmap> back = load(u"Common", u"flnm_back");
  SetNinePatchFull(BackgroundPatch, back.get(), BgLeft, 0, BgRight, 0);
  Ref<TSysBitmap> line = load(u"Trackbar", u"flnm_Line");
  SetNinePatchFull(LinePatch, line.get(), TrackLineLeft, 0, TrackLineRight, 0);
  Ref<TSysBitmap> slider = load(u"Trackbar", u"flnm_Polzun");
  SetNinePatchFull(SliderPatch, slider.get(), 0, 0, 0, 0);
  // The slider's size comes from its picture, not from the skin's numbers; without a picture it is
  // 0 by 0.
  SliderSize = slider ? TIntPoint{CapNavSize(slider->Width), CapNavSize(slider->Height)} : TIntPoint{0, 0};
  // The order matters: DrawFace uses a button's state as the index of the strip.
  const UStringView stripKeys[3] = {u"flnm_Normal", u"flnm_Hover", u"flnm_Click"};
  for (int s = 0; s < 3; ++s) {
    Ref<TSysBitmap> strip = load(u"Buttons", stripKeys[s]);
    // Faces lie side by side in a strip: with buttons 40 wide, face 2 is cut from x 80 to 120.
    for (int32_t i = 0; i < kFaceCount; ++i) {
      // Cut inside the picture, so that a skin's button size allocates nothing beyond it.
      const TRect face{i * BtnSize.X, 0, (i + 1) * BtnSize.X, BtnSize.Y};
      SetNinePatch(Faces[s][i], strip.get(), strip ? IntersectRects(face, strip->BoundsRect()) : TRect{0, 0, 0, 0}, 0,
                   0, 0, 0);
    }
  }
  ButtonNames = {u"backward", u"forward"};
}

// Leaves the current metrics alone, so ApplyScale can try a scale before taking it. Only these
// sizes scale; the bar's width and the spaces between its parts stay in skin pixels.
TVideoNavBar::TMetrics TVideoNavBar::MetricsAt(float scale) const {
  TMetrics m;
  m.H = Scaled(BarSize.Y, scale);
  m.bw = Scaled(BtnSize.X, scale);
  m.bh = Scaled(BtnSize.Y, scale);
  m.dw = Scaled(DigitSize.X, scale);
  m.dh = Scaled(DigitSize.Y, scale);
  m.sw = Scaled(SliderSize.X, scale);
  m.sh = Scaled(SliderSize.Y, scale);
  m.vl = Scaled(VolumeControlLength, scale);
  m.th = Scaled(TrackHeight, scale);
  return m;
}

// The extra one in the count is the play button. With LeftSpace 10, ButtonsTrackSpace 8, buttons
// 40 wide and two extra buttons, the track starts at 10 + 8 + 3 * 40 = 138.
int32_t TVideoNavBar::TrackLeftFor(const TMetrics& m) const {
  return LeftSpace + ButtonsTrackSpace + (int32_t(ButtonIds.size()) + 1) * m.bw;
}

// Works inwards from the right edge: volume control, sound button, then the time text. The short
// text has 11 characters and the long one 17, so each gets one digit width more than it has
// characters; TrackDigitsSpace comes out of that room in Repaint. If the digits end at 660 and are
// 10 wide, the track ends at 540, or at 480 for a long show.
int32_t TVideoNavBar::TrackRightFor(const TMetrics& m, bool isLong) const {
  const int32_t digitsRight = BarWidth - RightSpace - m.vl - SoundBtnTrackSpace - m.bw - DigitsSoundBtnSpace;
  return digitsRight - m.dw * (isLong ? 18 : 12);
}

int32_t TVideoNavBar::TrackLeft() const { return TrackLeftFor(M); }
int32_t TVideoNavBar::TrackRight() const { return TrackRightFor(M, Long); }

// Only stores the width. Set it before the height or scale, because the fitting in ApplyScale
// measures the track against it.
void TVideoNavBar::SetWidth(int32_t width) { BarWidth = std::clamp(width, 0, kMaxNavBarExtent); }

// A skin without a bar height gives scale 0, which ApplyScale rejects, so nothing is divided by
// zero. The bar can end up lower than asked, since ApplyScale may halve the scale.
void TVideoNavBar::SetHeight(int32_t height) {
  ApplyScale(BarSize.Y > 0 ? float(height) / float(BarSize.Y) : 0.0f);
}

void TVideoNavBar::SetScale(double factor) { ApplyScale(float(factor)); }

// The one place that clears TooNarrow, so a bar that was refused stays inactive until a scale is
// set that fits.
void TVideoNavBar::ApplyScale(float scale) {
  Scale = scale;
  // Must come before the fitting: the hours' digits move the right end of the track.
  if (GetDuration) Long = GetDuration() >= kLongShowMs;
  if (!std::isfinite(scale) || scale <= 0) {
    TooNarrow = true;
    return;
  }
  M = MetricsAt(Scale);
  if (!TrackFits()) {
    TooNarrow = true;
    return;
  }
  TooNarrow = false;
  // Halves the scale until the slider has room to travel. With the track starting at 138 and a
  // slider 20 wide, it must end beyond 258. The spaces do not shrink, so halving alone may never
  // get there; the two breaks end the loop, and the bar then stays usable at the last scale.
  while (TrackLeft() + M.sw + kTrackRoom >= TrackRight()) {
    const float half = Scale / 2;
    if (half < kSmallestScale) break;
    const TMetrics smaller = MetricsAt(half);
    if (smaller == M) break;
    Scale = half;
    M = smaller;
  }
}

// Maps a time to the slider's centre in pixels; FollowTrack is the inverse. For a track from 138
// to 538, a slider 20 wide and a 60000 ms show, 30000 ms gives 30000 * 380 / 60000 + 138 + 10 =
// 338. A time at or past the end wraps round, so exactly 60000 puts the slider back at the left.
// An empty show or a negative time also gives the left end.
int32_t TVideoNavBar::SliderCentre(double position) const {
  const int32_t tl = TrackLeft(), tr = TrackRight();
  if (std::fabs(Duration) < 1e-6 || position < 0) return tl + M.sw / 2;
  const double q = position < Duration ? position : std::fmod(position, Duration);
  return int32_t(std::trunc(q * (tr - M.sw - tl) / Duration + tl)) + M.sw / 2;
}

// A volume outside 0 to 1 puts the knob at the left end. For a control from 700 to 780 and a
// slider 20 wide, volume 0.5 gives 730 + 10 = 740.
int32_t TVideoNavBar::KnobCentre() const {
  const int32_t vl = VolumeLeft(), vr = VolumeRight();
  if (Volume < 0 || Volume > 1) return vl + M.sw / 2;
  return int32_t(std::nearbyint((vr - M.sw - vl) * Volume + vl)) + M.sw / 2;
}

// 75000 ms reads 01:15 in the short form, and 3725000 ms reads 01:02:05 in the long one. Negative
// times read as zero.
UString TVideoNavBar::TimeText(double ms) const {
  const int64_t seconds = ms > 0 ? int64_t(std::min(ms, 1e15) / 1000) : 0;
  // Takes 0 to 99 only; the modulo on the leading field below keeps hours or minutes within that.
  auto two = [](int64_t v) { return UString{char16_t(u'0' + v / 10), char16_t(u'0' + v % 10)}; };
  if (Long) return two(seconds / 3600 % 100) + u":" + two(seconds / 60 % 60) + u":" + two(seconds % 60);
  return two(seconds / 60 % 100) + u":" + two(seconds % 60);
}

// Needs a scale that fits, otherwise it does nothing. It resets every button to normal and
// refreshes the duration that the slider and the time text use.
void TVideoNavBar::SetButtons(const std::vector<int32_t>& ids) {
  if (TooNarrow) return;
  inherited::SetButtons(ids);
  // The fixed slots come first and extra button k sits at kStateExtra + k, so the table must be
  // resized whenever the ids change.
  States.assign(ButtonIds.size() + kStateExtra, bs_Normal);
  if (GetDuration) Duration = GetDuration();
  Long = Duration >= kLongShowMs;
  // Extra buttons and the hours' digits take room the scale did not allow for.
  if (!TrackFits()) {
    TooNarrow = true;
    return;
  }
  // The larger mask is used only with PointerInUpperHalf set, the same condition under which
  // Repaint draws the exit image.
  Repaint(PointerInUpperHalf ? 63 : 31);
}

// Meant to be called often: it repaints only when something visible changes. With 380 pixels of
// travel in a 60000 ms show the slider moves a pixel about every 158 ms, and calls in between
// paint nothing unless the shown second or the pause state changes.
void TVideoNavBar::SetPosition(double time) {
  if (TooNarrow) return;
  const bool wasPaused = Paused;
  if (IsPlaying) Paused = !IsPlaying();
  // During a drag the pointer owns the position, so the show's clock must not pull the slider
  // away.
  if ((time == Position && Paused == wasPaused) || DraggingTrack) return;
  Position = time;
  int32_t flags = 0;
  if (SliderCentre(Position) != LastSliderX || SecondOf(Position) != LastSecond) flags |= kRepaintTrack;
  if (Paused != wasPaused) flags |= kRepaintPlay;
  Repaint(flags);
}

// Takes a volume set from outside and does not call ChangeVolume, so the owner gets no echo of its
// own change.
void TVideoNavBar::SetVolume(double value) {
  if (TooNarrow || value == Volume || DraggingVolume) return;
  const double old = Volume;
  Volume = value;
  int32_t flags = 0;
  // The sound face differs only between zero and non-zero, so it is redrawn only when the volume
  // crosses that line.
  if ((old == 0) != (value == 0)) flags |= kRepaintSound;
  if (KnobCentre() != LastKnobX) flags |= kRepaintVolume;
  Repaint(flags);
}

// Turns a pointer x into a position, undoing SliderCentre; the caller does the seeking. TrackGrab
// is the pointer's distance from the slider's centre at the press, so a slider gripped 4 pixels
// off centre does not jump: x 342 with grab 4 gives centre 338.
void TVideoNavBar::FollowTrack(int32_t x) {
  const int32_t tl = TrackLeft(), tr = TrackRight(), half = M.sw / 2;
  // A press away from the slider puts the slider's centre under the pointer.
  int32_t c = std::abs(TrackGrab) > half ? x : x - TrackGrab;
  // The upper bound is kept from falling below the lower one, as std::clamp requires.
  c = std::clamp(c, tl + half, std::max(tl + half, tr - half));
  Position = double(c - tl - half) / double(tr - tl - M.sw) * Duration;
}

void TVideoNavBar::FollowVolume(int32_t x) {
  const int32_t vl = VolumeLeft(), vr = VolumeRight(), half = M.sw / 2;
  int32_t c = std::abs(VolumeGrab) > half ? x : x - VolumeGrab;
  c = std::clamp(c, vl + half, std::max(vl + half, vr - half));
  const int32_t range = vr - vl - M.sw;
  // With an odd slider width the quotient can pass 1: a control 80 long and a slider 21 wide reach
  // 60 / 59, hence the clamp. A control no longer than the slider gives 0.
  Volume = range > 0 ? std::clamp(double(c - vl - half) / double(range), 0.0, 1.0) : 0.0;
}

// Sets faces back to normal and returns the flags of those that changed, so the caller can add the
// new state and repaint once. With pressedOnly, hovered faces keep their look.
int32_t TVideoNavBar::MarkStates(bool pressedOnly) {
  int32_t flags = 0;
  for (size_t i = 0; i < States.size(); ++i) {
    if (States[i] == bs_Normal || (pressedOnly && States[i] != bs_Click)) continue;
    flags |= StateFlag(i);
    States[i] = bs_Normal;
  }
  return flags;
}

// An empty state table means SetButtons has not run yet. Each event first clears old button
// states, then sets the new ones and repaints with the collected flags.
void TVideoNavBar::MouseEvent(int32_t button, uint32_t, int32_t x, int32_t y, int32_t kind) {
  if (TooNarrow || States.empty()) return;
  // While this is true, x and y are measured in the exit image, so the bar's own bands are ruled
  // out.
  const bool inExit = PointerInUpperHalf && PointerInUpperHalf();
  const int32_t tl = TrackLeft(), tr = TrackRight(), vl = VolumeLeft(), vr = VolumeRight();
  const int32_t soundLeft = SoundButtonLeft();
  const bool onTrackBand = !inExit && InBand(y, M.th);
  const bool onButtonBand = !inExit && InBand(y, M.bh);
  // The exit face centred in the H x H exit image, its far edges included.
  const int32_t exitX = (M.H - M.bw) / 2, exitY = (M.H - M.bh) / 2;
  const bool onExitFace = inExit && x >= exitX && x <= exitX + M.bw && y >= exitY && y <= exitY + M.bh;
  const int32_t extraCount = int32_t(States.size() - kStateExtra);
  // Gives the extra button under px, or -1. The play button takes the first place, hence the minus
  // one: with LeftSpace 10 and buttons 40 wide, x 95 gives 85 / 40 - 1 = 1. The width is tested
  // before it divides.
  auto extraAt = [&](int32_t px) {
    if (px < LeftSpace + M.bw || px >= tl - ButtonsTrackSpace || M.bw <= 0) return -1;
    const int32_t k = (px - LeftSpace) / M.bw - 1;
    return k < extraCount ? k : -1;
  };

  if (kind == nmk_Down && button == 1) {
    int32_t flags = MarkStates(false);
    if (inExit) {
      if (onExitFace) {
        States[kStateExit] = bs_Click;
        flags |= kRepaintExit;
        // Exit acts on the press, not on the release.
        if (OnButtonClicked) OnButtonClicked(kNavExitButton);
      }
    } else {
      // A press on the track does not move the slider yet; it records the grip and pauses a
      // running show, and the next move or the release seeks.
      if (onTrackBand && x >= tl && x <= tr) {
        DraggingTrack = true;
        SavedPaused = Paused;
        Paused = true;
        TrackGrab = x - SliderCentre(Position);
        if (!SavedPaused && TogglePause) TogglePause();
      } else if (onTrackBand && x >= vl && x <= vr) {
        DraggingVolume = true;
        VolumeGrab = x - KnobCentre();
        return;
      }
      if (onButtonBand) {
        if (x >= LeftSpace && x < LeftSpace + M.bw) {
          States[kStatePlay] = bs_Click;
          flags |= kRepaintPlay;
          // Flipped at once, ahead of the owner's response; when IsPlaying is set, SetPosition
          // later takes the real state from it.
          Paused = !Paused;
          if (OnButtonClicked) OnButtonClicked(kNavPlayPauseButton);
        } else if (x >= soundLeft && x < soundLeft + M.bw) {
          States[kStateSound] = bs_Click;
          flags |= kRepaintSound | kRepaintVolume;
          // Works as a mute switch: 0.7 goes to 0, and the next press brings back 0.7. SavedVolume
          // is written only here, so dragging the knob to zero does not change what is restored.
          if (Volume != 0) {
            SavedVolume = Volume;
            Volume = 0;
          } else {
            Volume = SavedVolume;
          }
          if (ChangeVolume) ChangeVolume(Volume);
        } else if (const int32_t k = extraAt(x); k >= 0) {
          States[kStateExtra + size_t(k)] = bs_Click;
          flags |= kRepaintExtra;
          // The owner gets the button's place in the row, not its id.
          if (OnButtonClicked) OnButtonClicked(k);
        }
      }
    }
    Repaint(flags);
  } else if (kind == nmk_Move) {
    // A pressed face stays pressed until the release, wherever the pointer goes.
    if (std::find(States.begin(), States.end(), bs_Click) != States.end()) return;
    int32_t flags = MarkStates(false);
    // Only x is checked, so a drag continues above or below the band; past either end the last
    // position stands.
    if (DraggingTrack && x >= tl && x <= tr) {
      FollowTrack(x);
      flags |= kRepaintTrack;
      if (Seek) Seek(Position);
    }
    if (DraggingVolume && x >= vl && x <= vr) {
      const double old = Volume;
      FollowVolume(x);
      flags |= kRepaintVolume | ((old == 0) != (Volume == 0) ? kRepaintSound : 0);
      if (ChangeVolume) ChangeVolume(Volume);
    }
    if (inExit) {
      if (onExitFace) {
        States[kStateExit] = bs_Hover;
        flags |= kRepaintExit;
      }
    } else if (onButtonBand && !DraggingTrack && !DraggingVolume) {
      if (x >= LeftSpace && x < LeftSpace + M.bw) {
        States[kStatePlay] = bs_Hover;
        flags |= kRepaintPlay;
      } else if (x >= soundLeft && x < soundLeft + M.bw) {
        States[kStateSound] = bs_Hover;
        flags |= kRepaintSound;
      } else if (const int32_t k = extraAt(x); k >= 0) {
        States[kStateExtra + size_t(k)] = bs_Hover;
        flags |= kRepaintExtra;
      }
    }
    Repaint(flags);
  } else if (kind == nmk_Up && button == 1) {
    int32_t flags = MarkStates(true);
    // Copies are needed because the drag flags are cleared before the final seek, so a SetPosition
    // call made from Seek is no longer ignored.
    const bool wasDraggingTrack = DraggingTrack, wasDraggingVolume = DraggingVolume;
    if (DraggingTrack) {
      Paused = SavedPaused;
      flags |= kRepaintPlay;
      // Resumes the show only if the press had paused it.
      if (!SavedPaused && TogglePause) TogglePause();
    }
    DraggingTrack = DraggingVolume = false;
    if ((onTrackBand || wasDraggingTrack) && x >= tl && x <= tr) {
      FollowTrack(x);
      flags |= kRepaintTrack;
      if (Seek) Seek(Position);
    }
    if ((onTrackBand || wasDraggingVolume) && x >= vl && x <= vr) {
      const double old = Volume;
      FollowVolume(x);
      flags |= kRepaintVolume | ((old == 0) != (Volume == 0) ? kRepaintSound : 0);
      if (ChangeVolume) ChangeVolume(Volume);
    }
    // Cleared last, because FollowTrack and FollowVolume above still need the grip.
    TrackGrab = VolumeGrab = 0;
    Repaint(flags);
  }
}

// ---- drawing ----

void TVideoNavBar::RestoreBackground(const TRect& rect) {
  // Source and target use the same coordinates, so whatever was drawn in the rectangle is wiped
  // before the part is drawn again.
  if (bar_ && background_) bar_->CopyRect(rect, background_.get(), {rect.Left, rect.Top});
}

void TVideoNavBar::DrawFace(int32_t state, int32_t face, int32_t x, const TRect& clip) {
  QEL_ASSERT(state >= 0 && state <= 2, u"Wrong button state");
  const TRect r{x, Centred(M.bh), x + M.bw, Centred(M.bh) + M.bh};
  RestoreBackground(IntersectRects(r, clip));
  DrawNinePatch(bar_, r, clip, Faces[state][face]);
}

// Renders the time's characters once, in white and scaled to the digit height: a text measured 48
// high for digits of 24 is rendered at 0.5. DrawTime relies on the order: digits at their own
// value, colon at 10, separator at 11.
void TVideoNavBar::MakeGlyphs() {
  glyphs_.clear();
  if (M.dh <= 0) return;
  const UStringView texts[12] = {u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u":", u" / "};
  for (UStringView text : texts) {
    auto lines = MakeRef<TStringList>();
    lines->Add(text);
    auto producer = MakeRef<TTextProducer>();
    producer->SetVectorText(CreateVectorText(DefaultFontParams, lines.get()));
    const TFloatPoint size = MeasureText(producer->VectorText.get(), 1.0, 0);
    QEL_ASSERT(size.Y > 0, u"The time glyph has no height");
    Ref<TImage> image = producer->RenderTextPlain(0xFFFFFFFFu, 0x00FFFFFFu, double(M.dh) / size.Y);
    TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
    // A glyph that could not be rendered still takes its place as null, so the later indexes stay
    // right.
    glyphs_.push_back(bitmap ? CopyAs32(*bitmap) : nullptr);
  }
}

// Centres the text by the sum of the glyph widths: in an area from 550 to 650 a text 80 wide
// starts at 560. Null glyphs are left out of both the width and the drawing.
void TVideoNavBar::DrawTime(const TRect& area) {
  RestoreBackground(area);
  if (glyphs_.empty()) MakeGlyphs();
  if (glyphs_.empty()) return;
  const UString text = TimeText(Position) + u"/" + TimeText(Duration);
  std::vector<TSysBitmap*> parts;
  int32_t width = 0;
  for (char16_t c : text) {
    const size_t index = c == u'/' ? 11 : c == u':' ? 10 : size_t(c - u'0');
    if (TSysBitmap* glyph = glyphs_[index].get()) {
      parts.push_back(glyph);
      width += glyph->Width;
    }
  }
  int32_t x = (area.Left + area.Right) / 2 - width / 2;
  for (TSysBitmap* glyph : parts) {
    const TRect r = IntersectRects({x, Centred(glyph->Height), x + glyph->Width, Centred(glyph->Height) + glyph->Height},
                                   area);
    // The source offset skips the part of the glyph cut off by the area's edge.
    if (!RectIsEmpty(r))
      BlendBitmap32(FirstImage.get(), r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, glyph,
                    r.Left - x, r.Top - Centred(glyph->Height));
    x += glyph->Width;
  }
}

// Draws the flagged parts only. A change of size gives an empty bar on which unflagged parts stay
// blank, so the full mask has to follow, as SetButtons passes it.
void TVideoNavBar::Repaint(int32_t flags) {
  if (flags == 0 || BarWidth < 1 || M.H < 1) return;
  const int32_t W = BarWidth, H = M.H;
  if (!bar_ || bar_->Width != W || bar_->Height != H) {
    background_ = MakeRef<TDirectBitmap>(W, H, pfA8R8G8B8);
    background_->FillRect(background_->BoundsRect(), 0);
    Draw9PatchToBitmap(background_.get(), BackgroundPatch);
    auto bar = MakeRef<TDirectBitmap>(W, H, pfA8R8G8B8);
    bar_ = bar.get();
    FirstImage = MakeRef<TSysDirectWrapper>(std::move(bar));
    RestoreBackground(bar_->BoundsRect());
    // The exit image is as wide and high as the bar is high, so it is dropped too and made again
    // on demand.
    SecondImage = nullptr;
    exit_ = nullptr;
    // No real position or second has this value, so the slider and the time are drawn on the new
    // bitmap.
    LastSliderX = LastKnobX = LastSecond = INT_MIN;
  }
  const TRect whole = bar_->BoundsRect();
  const int32_t tl = TrackLeft(), tr = TrackRight(), vl = VolumeLeft(), vr = VolumeRight();
  if (flags & kRepaintPlay) {
    const int32_t face = ShowsPlaying() ? kFacePause : kFacePlay;
    DrawFace(States[kStatePlay], face, LeftSpace, whole);
  }
  // An id is forced to 0 or 1 before it picks a face, so an id of 5 draws the same face as 1.
  if (flags & kRepaintExtra)
    for (size_t i = 0; i < ButtonIds.size(); ++i)
      DrawFace(States[kStateExtra + i], kFaceBackward + std::clamp(ButtonIds[i], 0, 1), LeftSpace + int32_t(i + 1) * M.bw,
               whole);
  // The slider and the time are compared separately, as the slider can move several times within a
  // second and a slow one can rest for many seconds.
  if (flags & kRepaintTrack) {
    const int32_t centre = SliderCentre(Position);
    if (centre != LastSliderX) {
      const TRect area{tl, 0, tr, H};
      RestoreBackground(area);
      DrawNinePatch(bar_, {tl, Centred(M.th), tr, Centred(M.th) + M.th}, area, LinePatch);
      // The right edge is the left edge plus the full width, which keeps odd sizes: a slider 21
      // wide spans 10 pixels left of the centre and 11 right.
      DrawNinePatch(bar_, {centre - M.sw / 2, Centred(M.sh), centre - M.sw / 2 + M.sw, Centred(M.sh) + M.sh}, area,
                    SliderPatch);
      LastSliderX = centre;
    }
    const int32_t second = SecondOf(Position);
    if (second != LastSecond) {
      DrawTime({tr + TrackDigitsSpace, 0, DigitsRight(), H});
      LastSecond = second;
    }
  }
  if (flags & kRepaintSound) DrawFace(States[kStateSound], Volume != 0 ? kFaceSoundOn : kFaceSoundOff, SoundButtonLeft(), whole);
  if (flags & kRepaintVolume) {
    const TRect area{vl, 0, vr, H};
    const int32_t knob = KnobCentre();
    RestoreBackground(area);
    DrawNinePatch(bar_, {vl, Centred(M.th), vr, Centred(M.th) + M.th}, area, LinePatch);
    DrawNinePatch(bar_, {knob - M.sw / 2, Centred(M.sh), knob - M.sw / 2 + M.sw, Centred(M.sh) + M.sh}, area,
                  SliderPatch);
    LastKnobX = knob;
  }
  if ((flags & kRepaintExit) && PointerInUpperHalf) {
    if (!exit_) {
      auto exit = MakeRef<TDirectBitmap>(H, H, pfA8R8G8B8);
      exit_ = exit.get();
      SecondImage = MakeRef<TSysDirectWrapper>(std::move(exit));
    }
    // This image has no background picture, so it is cleared to transparent before the face is
    // drawn.
    exit_->FillRect(exit_->BoundsRect(), 0);
    const TRect r{(H - M.bw) / 2, (H - M.bh) / 2, (H - M.bw) / 2 + M.bw, (H - M.bh) / 2 + M.bh};
    DrawNinePatch(exit_, r, exit_->BoundsRect(), Faces[States[kStateExit]][kFaceExit]);
  }
  // Told last, when the pixels are finished, and with the whole bar even if a single button
  // changed.
  if (OnFirstImageChanged) OnFirstImageChanged(whole);
  if ((flags & kRepaintExit) && exit_ && OnSecondImageChanged) OnSecondImageChanged(exit_->BoundsRect());
}

// ---- factory ----

namespace {

// The factory that was installed before this one; other kinds are passed on to it.
TNavBarFactory g_keptFactory = nullptr;

Ref<TCustomNavBar> CreateVideoNavBar(const UString& kind) {
  if (kind == u"video") return MakeRef<TVideoNavBar>();
  return g_keptFactory ? g_keptFactory(kind) : nullptr;
}

}  // namespace

// Call it once: a second call would keep this factory as its own fallback, and an unknown kind
// would recurse without end.
void VideoNavBarInit() {
  g_keptFactory = NavBarFactory;
  NavBarFactory = &CreateVideoNavBar;
}

void VideoNavBarDone() {
  // If another factory has been put in front since, it is left in place.
  if (NavBarFactory == &CreateVideoNavBar) NavBarFactory = g_keptFactory;
  g_keptFactory = nullptr;
}

}  // namespace qel
