// Player test helpers: a painter that records a frame's drawing instead of drawing it, and a small
// show of solid-coloured slides with its slide producer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/IniTestSupport.h"
#include "package/kvFileAccessor.h"
#include "player/kvQelDrawController.h"
#include "slides/kvSlideProducer.h"

namespace playertest {

using namespace qel;

// Records every call by the names given to the items; a root item is painted through itself and
// told that the frame is done, as the drawer does.
class TRecordingPainter : public TFramePainter {
 public:
  bool CanRender() override { return Renders; }
  bool FullOffScreen() override { return OffScreen; }
  void BeginUnsharp() override { Calls.push_back("unsharp begin"); }
  void EndUnsharp(float amount) override { Calls.push_back("unsharp end " + std::to_string(int(amount))); }
  void SubView(TViewSettings& v, const TViewSettings& s) override {
    v = s;
    v.Viewport = {0, 0, s.Viewport.Right - s.Viewport.Left, s.Viewport.Bottom - s.Viewport.Top};
    Subviews++;
  }
  bool DrawWithView(TDrawItem* item, const TViewSettings& view) override {
    if (auto* root = As<TRootItem>(item)) {
      Frames++;
      root->Paint(*this);
      root->DrawDone();
      return true;
    }
    Calls.push_back("draw " + Name(item));
    Views[Name(item)] = view;
    Drawn(item);
    return true;
  }
  void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TTransitionState* record, const TViewSettings& view,
                      const TFloatPoint&) override {
    Calls.push_back("transition " + Name(outgoing) + " " + Name(incoming));
    Drawn(outgoing);
    Drawn(incoming);
    Record = record;
    RecordTime = record ? record->Time : -1;
    Views[Name(outgoing)] = view;
  }
  void FillBars(const TViewSettings&, TFColor colour) override {
    Calls.push_back("bars " + std::to_string(colour.R) + "," + std::to_string(colour.G) + "," + std::to_string(colour.B));
  }

  // What drawing an object leaves behind: its state taken as drawn, its change flags cleared.
  static void Drawn(TDrawItem* item) {
    if (auto* object = As<TQelObject>(item)) object->CacheDrawState(true);
  }
  std::string Name(const TDrawItem* item) const {
    auto it = Names.find(item);
    return it == Names.end() ? "?" : it->second;
  }
  // The calls since the last Take.
  std::vector<std::string> Take() { return std::exchange(Calls, {}); }

  bool Renders = true;
  bool OffScreen = false;
  int Frames = 0;
  int Subviews = 0;
  std::vector<std::string> Calls;
  std::map<const TDrawItem*, std::string> Names;
  std::map<std::string, TViewSettings> Views;
  TTransitionState* Record = nullptr;
  double RecordTime = -1;
};

// Slide i (from 0) lasts 3 s and has a solid background: red, green, blue, then grey.
inline std::string SolidShowText(int slides) {
  static const char* colours[] = {"255", "65280", "16711680", "8421504"};
  std::string text = "[Main]\nopt_scr_width=640\nopt_scr_height=360\n[Times]\nopt_slidescount=" + std::to_string(slides) + "\n";
  for (int i = 1; i <= slides; i++) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 3000) + "\n";
  for (int i = 1; i <= slides; i++)
    text += "[Slide" + std::to_string(i) + "]\nbstyle=1\nbcolor=" + colours[std::min(i - 1, 3)] + "\n";
  return text;
}

// A show source over a description given as text, with files from the working folder.
struct TestShow {
  explicit TestShow(const std::string& text)
      : description(qeltest::ParseIni(text)), source(MakeRef<TQelSource>(accessor.get(), description.get())) {}

  Ref<TRealFileSource> files = MakeRef<TRealFileSource>();
  Ref<TFileAccessor> accessor = MakeRef<TFileAccessor>(files.get());
  Ref<TIniFile> description;
  Ref<TQelSource> source;
};

}  // namespace playertest
