// Show descriptions written in the tests' own few lines, and composite descriptions read back into
// one short line per item, so that tables of cases stay readable.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/IniTestSupport.h"
#include "media/kvCompositeClasses.h"

namespace qeltest {

// "object Name: Type", the lines, "end".
inline std::string Block(const std::string& name, const std::string& type, const std::string& lines) {
  return "object " + name + ": " + type + "\n" + lines + (lines.empty() || lines.back() == '\n' ? "" : "\n") + "end\n";
}

inline std::string Item(const std::string& lines) { return Block("Item", "TMusicItem", lines); }
inline std::string Track(const std::string& lines) { return Block("Track", "TMusicTrack", lines); }

// "name@timeline+duration" with "<begin" when the file is entered later, then every envelope as
// "{t:v,...}"; items joined by "; ". Empty for a text that is not a description.
inline std::string Describe(const qel::UString& text, int32_t* duration = nullptr) {
  auto params = qel::MakeRef<qel::TCompositeParams>();
  params->LoadFromName(text);
  if (duration) *duration = params->Duration;
  std::string out;
  for (const auto& item : params->Items) {
    if (!out.empty()) out += "; ";
    out += qel::UToUtf8(item->FileName) + "@" + std::to_string(item->TimeLine) + "+" + std::to_string(item->Duration);
    if (item->BeginTime) out += "<" + std::to_string(item->BeginTime);
    for (const auto& envelope : item->Envelopes->Params) {
      out += " {";
      for (size_t i = 0; i < envelope->Points.size(); ++i)
        out += (i ? "," : "") + std::to_string(envelope->Points[i]->Time) + ":" +
               std::to_string(envelope->Points[i]->Volume);
      out += "}";
    }
  }
  return out;
}

}  // namespace qeltest

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "media/zuMusic3.h"
#include "package/kvFileAccessor.h"
#include "slides/kvQelSource.h"

namespace qeltest {

// The file names of a description's items joined by "+", or the name itself when it is no
// description.
inline std::string ShortName(const qel::UString& name) {
  auto params = qel::MakeRef<qel::TCompositeParams>();
  if (!params->LoadFromName(name)) return qel::UToUtf8(name);
  std::string out;
  for (const auto& item : params->Items) out += (out.empty() ? "" : "+") + qel::UToUtf8(item->FileName);
  return out;
}

// An audio player that plays nothing and writes down what is asked of it, each call with the
// clock's reading: "Open a.wav@3000 at 13000", "Play a.wav at 13000", "Pause a.wav at 18000".
// The clock is the test's to move. A channel's sound lasts as long as its description, unless
// the test shortens it. Any thread.
class TRecordingPlayer : public qel::TMusicPlayer {
  QEL_CLASS(TRecordingPlayer, qel::TMusicPlayer)

 public:
  bool HasDevice() override { return true; }
  double GetTime() override { return Now.load(); }
  qel::Ref<qel::TChannel> CreateChannel(const qel::UString& fileName, int32_t startMs) override;

  void Record(const std::string& call, const qel::UString& name, int32_t at = -1) {
    std::lock_guard hold(lock_);
    std::string line = call + " " + ShortName(name);
    if (at >= 0) line += "@" + std::to_string(at);
    Calls.push_back(line + " at " + std::to_string(int64_t(Now.load())));
  }
  // The calls so far, taken out.
  std::vector<std::string> Take() {
    std::lock_guard hold(lock_);
    return std::exchange(Calls, {});
  }

  std::atomic<double> Now{0};
  // Sounds of this length, whatever their description says; -1 for none.
  std::atomic<int32_t> ShortSoundMs{-1};

 private:
  std::mutex lock_;
  std::vector<std::string> Calls;
};

class TRecordingChannel : public qel::TChannel {
  QEL_CLASS(TRecordingChannel, qel::TChannel)

 public:
  TRecordingChannel(TRecordingPlayer* player, const qel::UString& name, int32_t duration)
      : Player(player), Name(name), Duration(duration) {}
  qel::TMusicPlayer* GetPlayer() override { return Player; }
  qel::UString GetName() override { return Name; }
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
  int32_t GetDuration() override { return Duration; }
  int32_t GetPosition() override { return 0; }
  void SetPosition(int32_t) override {}
  bool Play(int32_t) override {
    Player->Record("Play", Name);
    return !Playing.exchange(true);
  }
  bool Pause(int32_t) override {
    Player->Record("Pause", Name);
    return Playing.exchange(false);
  }
  bool IsPlaying() override { return Playing.load(); }

  TRecordingPlayer* Player;
  qel::UString Name;
  int32_t Duration;
  std::atomic<bool> Playing{false};
};

inline qel::Ref<qel::TChannel> TRecordingPlayer::CreateChannel(const qel::UString& fileName, int32_t startMs) {
  Record("Open", fileName, startMs);
  auto params = qel::MakeRef<qel::TCompositeParams>();
  params->LoadFromName(fileName);
  const int32_t shortMs = ShortSoundMs.load();
  return qel::MakeRef<TRecordingChannel>(this, fileName, shortMs >= 0 ? shortMs : params->Duration);
}

// A show source over a description written in the test, its files on the disk.
inline qel::Ref<qel::TQelSource> MakeShowSource(const std::string& description) {
  auto files = qel::MakeRef<qel::TRealFileSource>();
  auto accessor = qel::MakeRef<qel::TFileAccessor>(files.get());
  qel::Ref<qel::TIniFile> ini = ParseIni(description);
  return qel::MakeRef<qel::TQelSource>(accessor.get(), ini.get(), 0);
}

// A show description: "[Main]" with its lines, "[Times]" for slides ending at the given times,
// and a section per slide with the lines given for it, if any.
inline std::string ShowText(const std::string& main, std::vector<int> finishes,
                            const std::map<int, std::string>& slides = {}) {
  std::string out = "[Main]\n" + main + "[Times]\nopt_slidescount=" + std::to_string(finishes.size()) + "\n";
  for (size_t n = 1; n <= finishes.size(); ++n)
    out += "opt_synchpos" + std::to_string(n) + "=" + std::to_string(finishes[n - 1]) + "\n";
  for (size_t n = 1; n <= finishes.size(); ++n) {
    out += "[Slide" + std::to_string(n) + "]\n";
    if (auto at = slides.find(int(n)); at != slides.end()) out += at->second;
  }
  return out;
}

}  // namespace qeltest
