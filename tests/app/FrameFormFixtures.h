// Fixtures of the drawn-form tests: an application over the offscreen window driver, or over a
// private Xvfb for tests that need a real pointer and real key presses, and a coloured box control
// that logs its mouse records, schedules its update on a press and counts its paints.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/kvFrameControls.h"
#include "common/XvfbServer.h"

namespace apptest {

// A coloured box that counts its paints; a press schedules its update, and an update asks for
// another while Reschedules lasts.
class TBox : public qel::TFrameControl {
  QEL_CLASS(TBox, qel::TFrameControl)
  TBox(qel::Ref<qel::TDrawFrame> frame, uint32_t color, std::vector<std::string>& log, std::string name)
      : TFrameControl(std::move(frame)), Color(color), Log(log), Name(std::move(name)) {}
  void Paint(qel::TDrawSurfaceEx* s) override {
    ++Paints;
    s->FillRect({0, 0, Width, Height}, Color);
    if (OnPaint) OnPaint(s);
  }
  void MouseEvent(qel::TMouseData& m) override {
    static const char* kinds[] = {":move", ":down", ":up", ":dbl", ":wheel"};
    Log.push_back(Name + kinds[m.Kind]);
    LastState = m.State;
    LastPos = m.Pos;
    if (m.Kind == 1) ScheduleUpdate();
    if (OnMouse) OnMouse(m);
    TFrameControl::MouseEvent(m);
  }
  void MouseLeave() override { Log.push_back(Name + ":leave"); }
  void Update() override {
    Log.push_back(Name + ":update");
    if (Reschedules > 0) {
      --Reschedules;
      ScheduleUpdate();
    }
    Color = 0xFF00FF00;
    Invalidate();
  }
  uint32_t Color;
  std::vector<std::string>& Log;
  std::string Name;
  int Paints = 0;
  uint8_t LastState = 0;
  qel::TPoint LastPos{0, 0};
  int Reschedules = 0;
  std::function<void(qel::TMouseData&)> OnMouse;
  std::function<void(qel::TDrawSurfaceEx*)> OnPaint;
};

class FormFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::VideoInit("offscreen"));
    app_ = std::make_unique<AppHolder>();
  }
  // The process-wide multiplexing timer posts to the application it was made under.
  void TearDown() override {
    qel::Timer2Done();
    app_.reset();
  }
  void Pump(int ms) { PumpUntil([] { return false; }, ms); }
  // Pumps until done() holds or ms have passed: a loaded machine can take longer than any fixed
  // pump to bring a window up or deliver its input. Whether done() held in the end.
  bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    for (int i = 0; i < ms / 5 && !done(); ++i) {
      (*app_)->ProcessMessages(0, 0);
      plat::SleepMs(5);
    }
    return done();
  }
  // The frame timer and the mouse poll tick only when a test calls their handlers.
  ManualTimerFactory manualTimers_;
  std::unique_ptr<AppHolder> app_;
};

// The mouse needs a window under a real pointer.
class FormFixtureX11 : public FormFixture {
 protected:
  void SetUp() override {
    if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
    ASSERT_TRUE(plat::VideoInit("x11"));
    app_ = std::make_unique<AppHolder>();
  }
  void TearDown() override {
    qel::Timer2Done();
    app_.reset();
    if (!qeltest::XvfbServer::Display().empty()) {
      ASSERT_TRUE(plat::VideoInit("offscreen"));
    }
  }
  void Xdotool(const std::string& args) {
    const std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Pump(150);
  }
  // Runs xdotool and returns once the program has handled every event the command made: xdotool
  // ends with a round trip, so the server has sent them all by then; a round trip on the windows'
  // own connection brings them into the program's reach, and the queue is pumped until empty.
  // No fixed pump: on a loaded machine one can end before the events are in.
  void XdotoolHandled(const std::string& args) {
    const std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    HandleSent();
  }
  // What the server has sent the program so far is handled (and what that handling queued).
  void HandleSent() {
    plat::SyncWindowSystem();
    for (int i = 0; i < 100 && (*app_)->ProcessMessages(0, 0) > 0; ++i) {
    }
  }
  // The pointer rests at (600, 600), away from every test window.
  void Park() { Xdotool("mousemove 600 600"); }
  // Moves the pointer as a mouse would. The window stand-in reads the pointer position the
  // server last reported for device motion, which a warp (mousemove) does not produce.
  void Glide(int dx, int dy) { Xdotool("mousemove_relative -- " + std::to_string(dx) + " " + std::to_string(dy)); }
};

}  // namespace apptest
