// What the X11 tests of the drawn dialogs and popups share: running steps inside a modal loop,
// real keys and clicks on a form's controls, and pictures of forms.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/FrameFormFixtures.h"
#include "app/kvApplication.h"
#include "app/kvDrawFormServices.h"
#include "app/kvDrawers.h"
#include "app/winForms.h"
#include "imaging/SysBitmap.h"
#include "qelfx/PngFile.h"

namespace qeltest {

// Runs a function on the UI thread from the application's queue (inside whatever loop pumps it).
class TPostedStep {
 public:
  explicit TPostedStep(std::function<void()> f) : f_(std::move(f)) {}
  void Post(qel::TApplication& app) { qel::PostCall(app, qel::TCallMethod::Method<&TPostedStep::Run>(this), nullptr, 0); }

 private:
  void Run(void*, int32_t, qel::TRefObject*) { f_(); }
  std::function<void()> f_;
};

// A dialog test's owner window (the program's window: the last form going away ends the
// application) and the modal run of the dialog in services_ with a script posted into its loop.
class DialogFixtureX11 : public apptest::FormFixtureX11 {
 protected:
  void SetUp() override {
    apptest::FormFixtureX11::SetUp();
    owner_ = qel::AllocFormServices(0, false);
    owner_->SetBounds({40, 40, 640, 440});
    owner_->Show();
    Pump(100);
  }
  void TearDown() override {
    services_.reset();
    if (owner_) owner_->SetState(qel::kFormStateVisible, false);
    owner_.reset();
    Pump(50);
    apptest::FormFixtureX11::TearDown();
  }
  // run starts the modal loop; inside it the form becomes active and the script runs.
  template <class Run>
  auto RunModal(std::function<void(qel::TServiceForm*)> script, Run run) {
    qel::TServiceForm* form = qel::FormOfServices(services_.get());
    qel::TFormServices* services = services_.get();
    auto* controller = qel::As<qel::TWinFormController>(form->Controller());
    // Real keys go where the server has the focus: the script waits, inside the loop, until the
    // form's window is shown and has the keyboard. The step posts itself again until then; it may
    // not pump, or a nested loop would run it once more.
    bool activated = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    TPostedStep step([&] {
      if (!activated) {
        services->SetActiveState(true);
        activated = true;
      }
      const plat::WindowId window = controller ? controller->Handle : 0;
      const bool ready = window && plat::IsWindowVisible(window) && plat::GetActiveWindow() == window;
      if (!ready && std::chrono::steady_clock::now() < deadline) {
        // A round trip brings the server's answer into the loop's reach before the next look.
        plat::SyncWindowSystem();
        step.Post(**app_);
        return;
      }
      EXPECT_TRUE(ready) << "the form never took the keyboard";
      script(form);
    });
    step.Post(**app_);
    return run();
  }
  qel::Ref<qel::TFormServices> services_;
  qel::Ref<qel::TFormServices> owner_;
};

// Synchronous xdotool: the events reach the program when its loop next runs.
inline void XdoNow(const std::string& args) {
  const std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Moves the pointer onto the control's point as a mouse does (a warp, then a small glide).
inline void XdoPointAt(qel::TFrameControl* c, int32_t x, int32_t y) {
  const qel::TPoint p = c->ClientToScreen(x, y);
  XdoNow("mousemove " + std::to_string(p.X - 3) + " " + std::to_string(p.Y));
  XdoNow("mousemove_relative -- 3 0");
}

// The RGB pixels of a drawn form's back buffer, after a full repaint.
struct TFormPicture {
  int32_t Width = 0, Height = 0;
  std::string Rgb;
  qel::TColor32 At(int32_t x, int32_t y) const {
    const size_t i = (size_t(y) * size_t(Width) + size_t(x)) * 3;
    return qel::MakeColor32(uint8_t(Rgb[i]), uint8_t(Rgb[i + 1]), uint8_t(Rgb[i + 2]), 255);
  }
};

inline TFormPicture PictureOf(qel::TServiceForm* form) {
  TFormPicture pic;
  form->RepaintAll(nullptr);
  auto* drawer = qel::As<qel::TSysDevDrawer>(form->Surface()->Drawer.get());
  if (!drawer || !drawer->BackBuffer) return pic;
  qel::TSysBitmap& back = *drawer->BackBuffer;
  pic.Width = back.Width;
  pic.Height = back.Height;
  for (int32_t y = 0; y < back.Height; ++y)
    for (int32_t x = 0; x < back.Width; ++x) {
      const qel::TFColor p = back.Row24(y)[x];
      pic.Rgb += {char(p.R), char(p.G), char(p.B)};
    }
  return pic;
}

// Pictures side by side on a grey sheet, written where QEL_CONTROLS_PNG_DIR says (the test's
// temporary folder when unset), for a person to look at.
class TContactSheet {
 public:
  void Add(const TFormPicture& p) {
    pics_.push_back(p);
  }
  bool Write(const std::string& name) const {
    const int32_t gap = 10, columns = 3;
    int32_t cellW = 0, cellH = 0;
    for (const auto& p : pics_) cellW = std::max(cellW, p.Width), cellH = std::max(cellH, p.Height);
    const int32_t n = int32_t(pics_.size()), rows = (n + columns - 1) / columns;
    const int32_t w = gap + std::min(n, columns) * (cellW + gap), h = gap + rows * (cellH + gap);
    std::string rgb(size_t(w) * size_t(h) * 3, char(0x80));
    for (int32_t i = 0; i < n; ++i) {
      const auto& p = pics_[size_t(i)];
      const int32_t ox = gap + (i % columns) * (cellW + gap), oy = gap + (i / columns) * (cellH + gap);
      for (int32_t y = 0; y < p.Height; ++y)
        std::copy_n(p.Rgb.data() + size_t(y) * size_t(p.Width) * 3, size_t(p.Width) * 3,
                    rgb.data() + (size_t(oy + y) * size_t(w) + size_t(ox)) * 3);
    }
    const char* dir = std::getenv("QEL_CONTROLS_PNG_DIR");
    const std::string path = std::string(dir ? dir : ::testing::TempDir().c_str()) + "/" + name;
    return qelfx::WritePngFile(path, w, h, 3, rgb);
  }

 private:
  std::vector<TFormPicture> pics_;
};

}  // namespace qeltest
