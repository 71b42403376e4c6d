// A main form with its viewer for the player's command and input tests: it records what is asked
// of it, opens the shows it was given descriptions for, and plays shows from description text.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/IniTestSupport.h"
#include "package/kvFileAccessor.h"
#include "player/kvQelFormInput.h"
#include "qelpack/ShowPackWriter.h"

namespace qeltest {

using namespace qel;

// Four slides ending at 3, 6, 9 and 12 s; slides 2 to 4 come in with a 1 s cross-fade, the first
// without one.
inline std::string ShowText(const std::string& main = "opt_repeat=stop\n") {
  return "[Main]\n" + main +
         "object TheEffect: AnEffect\n  time=1000\n  object fade: dissolve\n    checked=1\n  end\nend\n"
         "[Times]\nopt_slidescount=4\nopt_synchpos1=3000\nopt_synchpos2=6000\nopt_synchpos3=9000\n"
         "opt_synchpos4=12000\n"
         "[Slide1]\nslideid=intro\nobject TheEffect: AnEffect\n  ref=quick\nend\n"
         "[Slide2]\nslideid=middle\nobject TheEffect: AnEffect\n  ref=fade\nend\n"
         "[Slide3]\nslideid=Middle\nobject TheEffect: AnEffect\n  ref=fade\nend\n"
         "[Slide4]\nslideid=end\nobject TheEffect: AnEffect\n  ref=fade\nend\n";
}

// A show package holding only the description, written to path (its folders made).
inline void WriteShowPackage(const std::filesystem::path& path, const std::string& description) {
  const qelpack::Bytes bytes =
      qelpack::BuildPackage({{"Project.qel", qelpack::Bytes(description.begin(), description.end())}});
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Ref<TQelSource> MakeSource(const std::string& text) {
  Ref<TRealFileSource> files = MakeRef<TRealFileSource>();
  Ref<TFileAccessor> accessor = MakeRef<TFileAccessor>(files.get());
  Ref<TIniFile> description = qeltest::ParseIni(text);
  return MakeRef<TQelSource>(accessor.get(), description.get());
}

// The main form and its viewer, recording what the commands ask of them.
class FakeHost : public IQelFormHost {
 public:
  bool HasViewer() override { return Viewer; }
  bool IsPaused() override { return Paused; }
  void SetPaused(bool paused) override { Paused = paused; }
  double PositionMs() override { return Position; }
  void SetPosition(double ms) override {
    if (ms < 0) return;
    Position = ms;
    Log.push_back("seek " + std::to_string(int64_t(ms)));
  }
  bool IsHeldAtBarrier() override { return Held; }
  void ReleaseBarrierHold() override {
    Held = false;
    Log.push_back("release");
  }
  void RequestPrint() override { Log.push_back("print"); }
  void CloseForm() override {
    Log.push_back("close");
    if (Commands->OnShowExit()) Closed = true;
  }
  void ScheduleDeferredUpdate() override { Log.push_back("deferred"); }
  void ShowErrorBox(const UString& text) override { Log.push_back("error " + UToUtf8(text)); }
  bool RunCommandLine(const UString& line, TActionTrigger trigger) override {
    Log.push_back("run " + UToUtf8(line) + (trigger == TActionTrigger::Timer ? " (timed)" : ""));
    return RunsStart;
  }
  bool LoadShow(const UString& path, bool isPackage, int32_t start, bool isTime) override {
    Log.push_back("load " + UToUtf8(path) + (isPackage ? " package" : " project") + " start " + std::to_string(start) +
                  (isTime ? " ms" : ""));
    auto show = Shows.find(UToUtf8(path));
    if (show == Shows.end()) return false;
    Source = MakeSource(show->second);
    Commands->NoteShowOpened(path, u"");
    return true;
  }
  TQelSource* CurrentSource() override { return Source.get(); }
  void WindowClosing() override { Log.push_back("window closing"); }
  bool IsDialogShown() override { return DialogShown; }
  void RequestHelp() override { Log.push_back("help"); }
  void RequestCloseDialog() override { Log.push_back("close dialog"); }
  void ToggleFullScreen() override { Log.push_back("full screen"); }
  bool MouseWithAction(uint32_t, int32_t, int32_t, int32_t button, uint8_t kind, const TQelActionInfo& action) override {
    Log.push_back("mouse " + std::to_string(button) + "/" + std::to_string(kind) + " action " +
                  std::to_string(action.Code));
    return ShowConsumes;
  }
  bool MouseMove(uint32_t, int32_t, int32_t, int32_t button, uint8_t kind) override {
    Log.push_back("mouse " + std::to_string(button) + "/" + std::to_string(kind));
    return ShowConsumes;
  }
  bool IsMouseIdle() override { return MouseIdle; }
  void UpdateCursorKind() override {}
  int64_t TickMs() override { return Tick; }

  TQelCommands* Commands = nullptr;
  bool Viewer = true, Paused = false, Held = false, Closed = false;
  bool DialogShown = false, ShowConsumes = false, MouseIdle = false;
  // What the launcher answers: false as after a refused or failed program.
  bool RunsStart = true;
  int64_t Tick = 100000;
  double Position = 0;
  Ref<TQelSource> Source;
  std::map<std::string, std::string> Shows;  // path to description, for the shows LoadShow opens
  std::vector<std::string> Log;
};

}  // namespace qeltest
