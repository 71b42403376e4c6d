// A frame device that records what the frame layer reports, and a handler that logs what it is
// told, for the frame and control tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/kvDrawFrames.h"

namespace apptest {

using qel::TRect;

// Stores what it is asked for and acts on none of it: no update pass starts by itself. A test
// changes frames, reads the records, and calls Pass when it wants the tree updated.
class TRecordingDevice : public qel::TFrameDevice {
  QEL_CLASS(TRecordingDevice, qel::TFrameDevice)
  TRecordingDevice() : TFrameDevice(96.0f, 96.0f) {}
  void RequestUpdatePass(bool on) override { PassRequests.push_back(on); }
  qel::TPoint GetScreenOrigin() override { return ScreenOrigin; }
  // A zero rectangle is counted as a request for a pass and adds no area; other rectangles are
  // kept in order, unmerged.
  void InvalidateRect(const TRect& r) override {
    if (r == qel::kZeroRect) ++PassAsks;
    else Invalid.push_back(r);
  }
  qel::Ref<qel::TImageTextElement> CreateTextElement(const qel::UString&, int32_t, int32_t, const qel::TFontParams&,
                                                     uint8_t) override {
    return nullptr;
  }
  void GetFontMetrics(qel::TFontMetrics& m, const qel::TFontParams&) override { m = {}; }

  // One pass over a 200 x 200 device.
  void Pass(qel::TDrawFrame* root) { UpdateTree(root, {0, 0}, {0, 0, 200, 200}); }

  std::vector<TRect> Invalid;
  std::vector<bool> PassRequests;
  int PassAsks = 0;
  qel::TPoint ScreenOrigin{0, 0};
};

// Handlers share the caller's log by reference, so the order of lines across several handlers can
// be checked; the log must outlive them. A callback runs after its event's line is written, so
// what it logs comes later.
class TLogHandler : public qel::TFrameHandler {
  QEL_CLASS(TLogHandler, qel::TFrameHandler)
  TLogHandler(std::string name, std::vector<std::string>& log, TRect bounds) : Name(std::move(name)), Log(log), Bounds(bounds) {}

  void GetPaintBounds(TRect& r) override { r = qel::UnionRect(r, Bounds); }
  void ShowingChanged(bool on) override { Log.push_back(Name + (on ? ":show" : ":hide")); }
  // Right and bottom edges are outside: with bounds {0, 0, 10, 10} the point (9, 9) hits and (10,
  // 9) gives 0. Setting HitCode to 0 lets the mouse pass through.
  int32_t MouseHitTest(qel::TMouseData& m) override {
    return HitCode && m.Pos.X >= Bounds.Left && m.Pos.Y >= Bounds.Top && m.Pos.X < Bounds.Right && m.Pos.Y < Bounds.Bottom
               ? HitCode
               : 0;
  }
  // Kind indexes the five names, so it must be 0 to 4. The button is written only when it is not
  // 0: "a:down1@5,7", but "a:move@5,7".
  void MouseEvent(qel::TMouseData& m) override {
    static const char* kinds[] = {"move", "down", "up", "dbl", "wheel"};
    Log.push_back(Name + ":" + kinds[m.Kind] + (m.Button ? std::to_string(m.Button) : "") + "@" + std::to_string(m.Pos.X) +
                  "," + std::to_string(m.Pos.Y));
    if (OnMouse) OnMouse(m);
  }
  void MouseLeave() override {
    Log.push_back(Name + ":leave");
    if (OnLeave) OnLeave();
  }
  void UpdatePass() override {
    Log.push_back(Name + ":update");
    if (OnUpdate) OnUpdate();
  }
  // Logs the surface's origin, not Bounds, so a test sees where the frame layer placed the
  // drawing.
  void Paint(qel::TDrawSurfaceEx* s) override {
    Log.push_back(Name + ":paint@" + std::to_string(s->Origin.X) + "," + std::to_string(s->Origin.Y));
  }

  std::string Name;
  std::vector<std::string>& Log;
  TRect Bounds;
  int32_t HitCode = 1;
  std::function<void(qel::TMouseData&)> OnMouse;
  std::function<void()> OnUpdate;
  std::function<void()> OnLeave;
};

}  // namespace apptest
