// The tests' private X server outlives the thread that first asks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "common/XvfbServer.h"
#include "platform/os/os.h"

namespace {

// In a child of its own, so that the server is started there, by the worker.
TEST(XvfbServerX11, AServerStartedFromAWorkerThreadServesAfterTheWorkerEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pid_t worker = 0;
        std::string display;
        std::thread([&] {
          worker = gettid();
          display = qeltest::XvfbServer::Display();
        }).join();
        if (display.empty()) std::_Exit(2);
        // The kernel signals the children of a thread as the thread is released; once its entry
        // is gone, a server that was told to end has been told.
        const std::string task = "/proc/self/task/" + std::to_string(worker);
        for (int i = 0; i < 2000 && std::filesystem::exists(task); ++i) plat::SleepMs(5);
        if (std::filesystem::exists(task)) std::_Exit(3);
        std::_Exit(std::system("xdotool getdisplaygeometry >/dev/null 2>&1") == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
