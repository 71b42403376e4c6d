// A frame device whose text has fixed metrics (every code unit 8 pixels wide, ascent 12, descent
// 4), and a root control that hands out the styles of a scheme, for the control tests that need
// exact widths without a font.
#pragma once

#include <gtest/gtest.h>

#include "app/StyleTestUtils.h"
#include "app/FrameTestSupport.h"
#include "app/kvKeyInput.h"
#include "app/kvFrameControlStyles.h"
#include "text/kvImageTextElement.h"

namespace qeltest {

constexpr int32_t kCharWidth = 8;
constexpr qel::TFontMetrics kFixedMetrics{12, 4, 16};

class TFixedTextElement : public qel::TImageTextElement {
  QEL_CLASS(TFixedTextElement, qel::TImageTextElement)
  using TImageTextElement::TImageTextElement;
  void GetFontMetrics(qel::TFontMetrics& m) override { m = kFixedMetrics; }
  int32_t MeasureRange(int32_t start, int32_t count) override {
    const int32_t from = std::max(start, 1);
    return std::clamp(count, 0, Count - from + 1) * kCharWidth;
  }
  void GetExtent(qel::TTextExtent& e) override { e = {0, Count * kCharWidth, 0, Count * kCharWidth}; }
  qel::Ref<qel::TTextElement> CopyRange(int32_t start, int32_t count) override {
    return qel::MakeRef<TFixedTextElement>(Text, start, count, Font, Direction);
  }
};

class TFixedTextDevice : public apptest::TRecordingDevice {
  QEL_CLASS(TFixedTextDevice, apptest::TRecordingDevice)
  qel::Ref<qel::TImageTextElement> CreateTextElement(const qel::UString& text, int32_t start, int32_t count,
                                                     const qel::TFontParams& font, uint8_t) override {
    ++ElementsMade;
    return qel::MakeRef<TFixedTextElement>(text, start, count, font, 0);
  }
  void GetFontMetrics(qel::TFontMetrics& m, const qel::TFontParams&) override { m = kFixedMetrics; }
  int ElementsMade = 0;
};

class TStyledRoot : public qel::TFrameControl {
  QEL_CLASS(TStyledRoot, qel::TFrameControl)
  TStyledRoot(qel::Ref<qel::TDrawFrame> frame, qel::Ref<qel::TControlStyles> styles)
      : TFrameControl(std::move(frame)), Styles(std::move(styles)) {}
  qel::TControlStyles* GetStyles() override { return Styles.get(); }
  qel::Ref<qel::TControlStyles> Styles;
};

// A root of the scheme's built-in styles at 96 dpi on a fixed-metric device.
struct ControlFixture : ::testing::Test {
  explicit ControlFixture(bool dark = false)
      : store(BuiltInStore(dark)),
        root(qel::MakeRef<TStyledRoot>(device->CreateRootFrame(), qel::MakeRef<qel::TControlStyles>(store.get(), 96.0, 96.0))) {
    root->SetSize(400, 300);
  }
  ~ControlFixture() override { root.reset(); }

  bool Key(uint8_t kind, uint16_t code, uint8_t state = 0) {
    auto key = qel::MakeRef<qel::TKeyboardData>();
    key->Kind = kind;
    key->Code = code;
    key->State = state;
    root->DispatchKey(*key);
    return key->Handled;
  }
  void Mouse(qel::TFrameControl* c, uint8_t kind, int32_t x, int32_t y, bool captured = false) {
    auto m = qel::MakeRef<qel::TMouseData>();
    m->Kind = kind;
    m->Button = kind == 0 ? 0 : 1;
    m->Pos = {x, y};
    m->Captured = captured;
    m->Hit = c->MouseHitTest(*m);
    c->MouseEvent(*m);
  }

  qel::Ref<TFixedTextDevice> device = qel::MakeRef<TFixedTextDevice>();
  qel::Ref<qel::TStylesStore> store;
  qel::Ref<TStyledRoot> root;
};

// Counts the events of one id that a control fires.
class TEventCounter : public qel::TEventHandler {
  QEL_CLASS(TEventCounter, qel::TEventHandler)
  TEventCounter(qel::TFrameControl* c, int32_t id) { qel::TFrameControl::GetEvents(c)->Subscribe(id, this); }
  void HandleEvent(qel::TRefObject*, int32_t, qel::TRefObject*) override {
    ++Count;
    if (OnEvent) OnEvent();
  }
  int Count = 0;
  std::function<void()> OnEvent;
};

}  // namespace qeltest

namespace qeltest {

// A surface that records what a control paints, as text.
class TLogSurface : public qel::TDrawSurfaceEx {
  QEL_CLASS(TLogSurface, qel::TDrawSurfaceEx)
  void FillRect(const qel::TRect& r, uint32_t) override {
    Log.push_back("fill " + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
                  std::to_string(r.Bottom));
  }
  void DrawTextElement(qel::TTextElement*, qel::TPoint p, const qel::TRect&) override {
    Log.push_back("text " + std::to_string(p.X) + "," + std::to_string(p.Y));
  }
  void DrawImageAt(qel::TImage* image, const qel::TRect&, int32_t x, int32_t y) override {
    Images.push_back(image);
    Log.push_back("image " + std::to_string(x) + "," + std::to_string(y));
  }
  void DrawImage(qel::TImage* image, const qel::TRect&, qel::TDrawParams&) override {
    Images.push_back(image);
    Log.push_back("params");
  }
  std::vector<std::string> Log;
  std::vector<qel::TImage*> Images;
};

// A mouse record as the form routes it: while the primary button is held the record is captured
// and carries the part pressed at first.
inline void RouteMouse(qel::TFrameControl* c, uint8_t kind, int32_t x, int32_t y, bool captured, int32_t captureHit = 0,
                       uint8_t state = 0) {
  auto m = qel::MakeRef<qel::TMouseData>();
  m->Kind = kind;
  m->Button = kind == 1 || kind == 2 ? 1 : 0;
  m->Pos = {x, y};
  m->State = state;
  m->Captured = captured;
  m->CaptureButton = captured ? 1 : 0;
  m->CaptureHit = captureHit;
  m->Hit = c->MouseHitTest(*m);
  c->MouseEvent(*m);
}

}  // namespace qeltest
