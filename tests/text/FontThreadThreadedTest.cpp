#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/BoundedJoin.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"

namespace qel {
namespace {

TEST(FontThreadThreaded, ListsTheInstalledFamiliesOnce) {
  ASSERT_NE(FontThreadFactory, nullptr);
  Ref<TFontThread> thread = FontThreadFactory();
  ASSERT_NE(thread, nullptr);
  thread->WaitFor();
  thread->Enter();
  Ref<TStringList> fonts = thread->Fonts;
  thread->Leave();
  ASSERT_NE(fonts, nullptr);
  const int32_t dejavu = fonts->IndexOf(u"dejavu sans");  // found without regard to case
  ASSERT_GE(dejavu, 0);
  auto* info = As<TFontInfo>(fonts->GetObject(dejavu));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Name, u"DejaVu Sans");
  EXPECT_EQ(info->Scalable, 1);
  EXPECT_EQ(info->FixedPitch, 0);
  const int32_t mono = fonts->IndexOf(u"DejaVu Sans Mono");
  if (mono >= 0) {
    EXPECT_EQ(As<TFontInfo>(fonts->GetObject(mono))->FixedPitch, 1);
  }
  for (int32_t i = 0; i < fonts->GetCount(); ++i) {
    EXPECT_NE(fonts->GetString(i)[0], u'@');
    if (i > 0) {
      EXPECT_LT(fonts->CompareStrings(fonts->GetString(i - 1), fonts->GetString(i)), 0);
    }
  }
}

// The stop is asked while a gate holds the worker inside its first face, so the worker can only
// see it at its next check: it must end after that one face, not lay out the rest.
TEST(FontThreadThreaded, StopsEarlyWhenAsked) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<UString> sampled;
  bool open = false;
  auto thread = MakeRef<TWinFontThread>([&](const UString& face) {
    std::unique_lock hold(lock);
    sampled.push_back(face);
    changed.notify_all();
    changed.wait(hold, [&] { return open; });
  });
  {
    std::unique_lock hold(lock);
    changed.wait(hold, [&] { return !sampled.empty(); });
  }
  TestThreads stopper;
  stopper.Start([&] { thread->StopAndWait(); });
  EXPECT_TRUE(WaitUntil([&] { return thread->StopRequested(); }));
  {
    std::lock_guard hold(lock);
    open = true;
  }
  changed.notify_all();
  stopper.JoinAll();
  EXPECT_EQ(thread->State(), TActiveMonitor::kWorkerFinished);
  thread->Enter();
  const int32_t families = thread->Fonts ? thread->Fonts->GetCount() : 0;
  const UString first = families > 0 ? thread->Fonts->GetString(0) : UString();
  thread->Leave();
  ASSERT_GE(families, 2) << "with one family, stopping early looks like finishing";
  EXPECT_EQ(sampled, std::vector<UString>{first});
  thread.reset();  // disposing a stopped thread waits for nothing
}

// The thread's owner may be a form that outlives the units: their end stops it before the font
// services it lays samples out with go.
TEST(FontThreadThreaded, TheTextUnitsEndStopsAThreadItsOwnerStillHolds) {
  Ref<TFontThread> thread = FontThreadFactory();
  WinTextElementDone();
  EXPECT_TRUE(thread->StopRequested());
  EXPECT_EQ(thread->State(), TActiveMonitor::kWorkerFinished);
  WinTextElementInit();
}

TEST(FontThread, SizeForPixelHeightFitsTheCell) {
  TFontParams font{};
  MakeFontParams(font, u"DejaVu Sans", 9, 0, {}, {}, true);
  const float size = SizeForPixelHeight(font, 22);
  font.Size = size;
  TFontMetrics m;
  ScreenFontMetrics(m, font);
  EXPECT_LE(m.Height, 22);
  EXPECT_GE(m.Height, 20);
}

}  // namespace
}  // namespace qel
