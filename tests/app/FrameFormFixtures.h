// Fixtures of the drawn-form tests: an application over the offscreen window driver, or over a
// private Xvfb for tests that need a real pointer and real key presses, and a coloured box control
// that logs its mouse records, schedules its update on a press and counts its paints.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/kvFrameControls.h"
#include "common/XvfbServer.h"

namespace apptest {

class TBox : public qel::TFrameControl {
  QEL_CLASS(TBox, qel::TFrameControl)
  TBox(qel::Ref<qel::TDrawFrame> frame, uint32_t color, std::vector<std::string>& log, std::string name)
      : TFrameControl(std::move(frame)), Color(color), Log(log), Name(std::move(name)) {}
  void Paint(qel::TDrawSurfaceEx* s) override {
    ++Paints;
    s->FillRect({0, 0, Width, Height}, Color);
  }
  void MouseEvent(qel::TMouseData& m) override {
    Log.push_back(Name + (m.Kind == 1 ? ":down" : m.Kind == 2 ? ":up" : ":move"));
    if (m.Kind == 1) ScheduleUpdate();
    TFrameControl::MouseEvent(m);
  }
  void MouseLeave() override { Log.push_back(Name + ":leave"); }
  void Update() override {
    Log.push_back(Name + ":update");
    Color = 0xFF00FF00;
    Invalidate();
  }
  uint32_t Color;
  std::vector<std::string>& Log;
  std::string Name;
  int Paints = 0;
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
  void Pump(int ms) {
    for (int i = 0; i < ms / 5; ++i) {
      (*app_)->ProcessMessages(0, 0);
      plat::SleepMs(5);
    }
  }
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
    FormFixture::TearDown();
    if (!qeltest::XvfbServer::Display().empty()) ASSERT_TRUE(plat::VideoInit("offscreen"));
  }
  void Xdotool(const std::string& args) {
    const std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Pump(150);
  }
};

}  // namespace apptest
