#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/winClipbrd.h"
#include "common/ScopedHook.h"
#include "common/XvfbServer.h"
#include "imaging/kvBitmapSaver.h"
#include "imaging/kvColorUtils.h"
#include "platform/win/x11clipboard.h"

using namespace qel;

namespace {

constexpr uint32_t kWmClipboardUpdate = 0x031D;

struct DibSpec {
  int32_t Width = 2, Height = 2;
  uint16_t BitCount = 24;
  uint32_t Compression = 0;
  uint32_t SizeImage = 0;
  uint32_t Size = 40;
  uint32_t ClrUsed = 0;
};

// A clipboard block: the header as given, then `colorBytes` of colour table or masks, then the
// pixel or run-length bytes.
std::vector<uint8_t> Block(const DibSpec& s, size_t colorBytes, std::vector<uint8_t> data) {
  plat::BitmapInfoHeader h{};
  h.Size = s.Size;
  h.Width = s.Width;
  h.Height = s.Height;
  h.Planes = 1;
  h.BitCount = s.BitCount;
  h.Compression = s.Compression;
  h.SizeImage = s.SizeImage;
  h.ClrUsed = s.ClrUsed;
  std::vector<uint8_t> block(sizeof h + colorBytes, 0);
  std::memcpy(block.data(), &h, sizeof h);
  // Colour i of a table is (i, 2i, 3i).
  for (size_t i = 0; i + 3 < colorBytes; i += 4) {
    block[sizeof h + i] = uint8_t(i / 4);
    block[sizeof h + i + 1] = uint8_t(i / 2);
    block[sizeof h + i + 2] = uint8_t(3 * (i / 4));
  }
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

// Records the clipboard's change events.
class TChangeLog : public TEventHandler {
  QEL_CLASS(TChangeLog, TEventHandler)
  void HandleEvent(TRefObject* sender, int32_t param, TRefObject*) override {
    Senders.push_back(sender);
    Ids.push_back(param);
  }
  std::vector<TRefObject*> Senders;
  std::vector<int32_t> Ids;
};

// A clipboard of the test's own, whose look after a write goes with it; the multiplexing timer,
// should this make it, gets a base timer that no application needs to outlive.
struct OwnClipboard {
  apptest::ManualTimerFactory Timers;
  Ref<TClipboard> Clipboard = MakeRef<TClipboard>();
  TClipboard* operator->() const { return Clipboard.get(); }
};

// Runs the poll that is due after `ms` more milliseconds of the scripted clock.
void PassTime(apptest::FakeAppClock& clock, uint32_t ms) {
  clock.Advance(ms);
  GetMultiTimer(true)->OnBaseTimer(nullptr);
}

}  // namespace

TEST(ClipboardDib, HeaderSizeFollowsDepthCompressionAndColourTable) {
  struct Case {
    int32_t Bpp;
    uint32_t Compression, ClrUsed;
    int64_t Size;
  };
  for (const Case& c : {Case{1, 0, 0, 48}, Case{4, 0, 0, 104}, Case{4, 2, 0, 104}, Case{8, 0, 0, 1064},
                        Case{8, 0, 16, 104}, Case{8, 0, 300, 1064}, Case{16, 0, 0, 40}, Case{16, 3, 0, 52},
                        Case{24, 0, 0, 40}, Case{32, 0, 0, 40}, Case{32, 3, 0, 52}}) {
    SCOPED_TRACE(testing::Message() << c.Bpp << " bpp, compression " << c.Compression << ", colours " << c.ClrUsed);
    EXPECT_EQ(ClipboardDibHeaderSize(c.Bpp, c.Compression, c.ClrUsed), c.Size);
  }
}

TEST(ClipboardDib, BlocksWhoseSizesDisagreeAreRefused) {
  const std::vector<uint8_t> rows24(16, 0x55);  // two rows of 2 pixels, 8 bytes each
  struct Case {
    const char* Name;
    std::vector<uint8_t> Block;
    bool Accepted;
  };
  const Case cases[] = {
      {"24 bits, rows complete", Block({}, 0, rows24), true},
      {"image size agrees", Block({.SizeImage = 16}, 0, rows24), true},
      {"bytes after the image size are ignored", Block({.SizeImage = 16}, 0, std::vector<uint8_t>(40, 1)), true},
      {"4 bits with 40 + 64 header bytes", Block({.BitCount = 4}, 64, std::vector<uint8_t>(8, 0x12)), true},
      {"8 bits with a colour table of 16", Block({.BitCount = 8, .ClrUsed = 16}, 64, std::vector<uint8_t>(8)), true},
      {"32-bit bit fields with 52 header bytes", Block({.BitCount = 32, .Compression = 3}, 12, std::vector<uint8_t>(16)),
       true},
      {"top-down rows", Block({.Height = -2}, 0, rows24), true},
      {"shorter than the info header", std::vector<uint8_t>(39, 0), false},
      {"colour table cut off", Block({.BitCount = 8}, 1000, {}), false},
      {"masks cut off", Block({.BitCount = 16, .Compression = 3}, 8, {}), false},
      {"rows cut off", Block({}, 0, std::vector<uint8_t>(15)), false},
      {"image size beyond the block", Block({.SizeImage = 17}, 0, rows24), false},
      {"image size below the rows", Block({.SizeImage = 8}, 0, rows24), false},
      {"run-length size beyond the block", Block({.BitCount = 8, .Compression = 1, .SizeImage = 5}, 1024, {0, 1}),
       false},
      {"another header size", Block({.Size = 124}, 0, rows24), false},
      {"core header", Block({.Size = 12}, 0, rows24), false},
      {"zero width", Block({.Width = 0}, 0, rows24), false},
      {"negative width", Block({.Width = -2}, 0, rows24), false},
      {"zero height", Block({.Height = 0}, 0, rows24), false},
      {"lowest height", Block({.Height = INT_MIN}, 0, rows24), false},
      {"7 bits per pixel", Block({.BitCount = 7}, 512, rows24), false},
      {"run-length 8 on 4 bits", Block({.BitCount = 4, .Compression = 1}, 64, {0, 1}), false},
      {"run-length top-down", Block({.Height = -2, .BitCount = 8, .Compression = 1}, 1024, {0, 1}), false},
      {"bit fields on 24 bits", Block({.Compression = 3}, 12, rows24), false},
      {"unknown compression", Block({.Compression = 5}, 0, rows24), false},
      {"too large to make", Block({.Width = 100000, .Height = 100000, .BitCount = 8, .Compression = 1}, 1024, {0, 1}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto dib = MakeRef<TFastDIB>();
    EXPECT_EQ(DecodeClipboardDib(c.Block, *dib), c.Accepted);
    EXPECT_EQ(ClipboardDibToImage(c.Block) != nullptr, c.Accepted);
  }
}

TEST(ClipboardDib, RunLengthDataStaysWithinTheBlockAndTheRows) {
  struct Case {
    const char* Name;
    uint16_t Bpp;
    uint32_t SizeImage;
    std::vector<uint8_t> Data;
    // Memory rows 0 and 1 (row 0 is the bottom of the picture), 4 bytes each.
    std::vector<uint8_t> Rows;
  };
  const Case cases[] = {
      {"run crossing the row end", 8, 0, {6, 7, 0, 0, 1, 9, 0, 1}, {7, 7, 7, 7, 9, 0, 0, 0}},
      {"delta past the last row", 8, 0, {2, 5, 0, 2, 0, 9, 3, 3, 0, 1}, {5, 5, 0, 0, 0, 0, 0, 0}},
      {"literal cut by the block end", 8, 0, {0, 4, 1, 2}, {1, 2, 0, 0, 0, 0, 0, 0}},
      {"literal longer than the row", 8, 0, {0, 6, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 0, 0, 0, 0}},
      {"image size ends the data", 8, 2, {2, 9, 2, 8}, {9, 9, 0, 0, 0, 0, 0, 0}},
      {"rows beyond the picture", 8, 0, {1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 0, 1, 4}, {1, 0, 0, 0, 2, 0, 0, 0}},
      {"4 bits, run of two indexes", 4, 0, {4, 0x12, 0, 0, 3, 0x30}, {0x12, 0x12, 0, 0, 0x30, 0x30, 0, 0}},
      {"4 bits, run crossing the row end", 4, 0, {9, 0x45, 0, 1}, {0x45, 0x45, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto block = Block({.Width = 4, .Height = 2, .BitCount = c.Bpp,
                              .Compression = c.Bpp == 8 ? 1u : 2u, .SizeImage = c.SizeImage},
                             c.Bpp == 8 ? 1024 : 64, c.Data);
    // The data ends its allocation, so a read past it is caught.
    auto exact = std::make_unique<uint8_t[]>(block.size());
    std::memcpy(exact.get(), block.data(), block.size());
    auto dib = MakeRef<TFastDIB>();
    ASSERT_TRUE(DecodeClipboardDib({exact.get(), block.size()}, *dib));
    const int32_t used = c.Bpp == 8 ? 4 : 2;
    std::vector<uint8_t> rows;
    for (int32_t k = 0; k < 2; ++k) {
      rows.insert(rows.end(), dib->Pixels8(k), dib->Pixels8(k) + used);
      rows.resize(size_t(4 * (k + 1)), 0);
    }
    EXPECT_EQ(rows, c.Rows);
  }
}

TEST(ClipboardDib, EncodedPicturesReadBackWithTheirColours) {
  // 24 bits, bottom-up and top-down: the block holds header and rows, and reads back unchanged.
  for (int32_t height : {3, -3}) {
    SCOPED_TRACE(height);
    auto dib = MakeRef<TFastDIB>();
    dib->SetSize(5, height, 24);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x) reinterpret_cast<TFColor*>(dib->PictureRow(y))[x] = {uint8_t(x), uint8_t(y), 200};
    const std::vector<uint8_t> block = EncodeClipboardDib(*dib);
    ASSERT_EQ(block.size(), 40u + 16 * 3);
    Ref<TImage> image = ClipboardDibToImage(block);
    ASSERT_TRUE(image);
    TBitmap* bitmap = image->GetBitmap();
    ASSERT_EQ(bitmap->Width, 5);
    ASSERT_EQ(bitmap->Height, 3);
    std::vector<TFColor> row(5);
    for (int32_t y = 0; y < 3; ++y) {
      bitmap->GetPixels24(row, 0, 0, y, 5);
      EXPECT_EQ(row[3], (TFColor{3, uint8_t(y), 200}));
    }
  }
  // 32 bits: fourth bytes all 0 are no alpha and the picture is opaque; any set one is kept.
  for (uint8_t alpha : {uint8_t(0), uint8_t(128)}) {
    SCOPED_TRACE(int(alpha));
    auto dib = MakeRef<TFastDIB>();
    dib->SetSize(2, 1, 32);
    dib->Pixels32(0)[0] = {1, 2, 3, alpha};
    Ref<TImage> image = ClipboardDibToImage(EncodeClipboardDib(*dib));
    ASSERT_TRUE(image);
    std::vector<TFColorA> pixels(2);
    image->GetBitmap()->GetPixels32(pixels, 0, 0, 0, 2);
    EXPECT_EQ(pixels[0], (TFColorA{1, 2, 3, uint8_t(alpha ? alpha : 255)}));
    EXPECT_EQ(pixels[1].A, alpha ? 0 : 255);
  }
  // A palette picture becomes 24 bits in the colours of its table, not grey levels.
  auto paletted = MakeRef<TFastDIB>();
  plat::BitmapInfo info{};
  info.Header = {40, 2, 1, 1, 8, 0, 0, 0, 0, 0, 0};
  info.Colors[0] = {10, 20, 30, 0};
  info.Colors[7] = {40, 50, 60, 0};
  paletted->SetFormat(info);
  paletted->Pixels8(0)[0] = 7;
  const std::vector<uint8_t> block = EncodeClipboardDib(*paletted);
  ASSERT_EQ(block.size(), 1064u + 4);
  Ref<TImage> image = ClipboardDibToImage(block);
  ASSERT_TRUE(image);
  std::vector<TFColor> row(2);
  image->GetBitmap()->GetPixels24(row, 0, 0, 0, 2);
  EXPECT_EQ(row[0], (TFColor{40, 50, 60}));
  EXPECT_EQ(row[1], (TFColor{10, 20, 30}));
}

TEST(Clipboard, TextRoundTripAndPrefixes) {
  // The process has its clipboard from the start.
  EXPECT_TRUE(As<TClipboard>(Clipbrd()));
  apptest::AppHolder app;
  OwnClipboard clipboard;
  clipboard->SetText(u"Grüße, Lumetrix");
  UString text;
  clipboard->GetText(text);
  EXPECT_EQ(text, u"Grüße, Lumetrix");
  struct Case {
    const char16_t* Held;
    const char16_t* Start;
    bool IgnoreCase;
    bool Expected;
  };
  for (const Case& c : {Case{u"abcdef", u"abc", false, true}, Case{u"ABCx", u"abc", true, true},
                        Case{u"ABCx", u"abc", false, false}, Case{u"ab", u"abc", false, false},
                        Case{u"ab", u"abc", true, false}, Case{u"abd", u"abc", false, false},
                        Case{u"ÄBC", u"äb", true, true}}) {
    SCOPED_TRACE(testing::Message() << std::string(UToUtf8(c.Held)) << " / " << UToUtf8(c.Start));
    clipboard->SetText(c.Held);
    EXPECT_EQ(clipboard->TextStartsWith(c.Start, c.IgnoreCase), c.Expected);
  }
}

TEST(Clipboard, AChangeIsReportedOnceWhetherOrNotTheSystemTellsOfIt) {
  apptest::FakeAppClock clock(5000);
  apptest::ManualTimerFactory timers;
  apptest::AppHolder app;
  // A fresh clipboard starts one below the current number: its first look reports a change.
  auto clipboard = MakeRef<TClipboard>();
  EXPECT_TRUE(clipboard->CheckChanged());
  EXPECT_FALSE(clipboard->CheckChanged());
  auto log = MakeRef<TChangeLog>();
  clipboard->Subscribe(kClipbrdChanged, log.get());

  // Our own write: nothing at once, the look 100 ms later reports it, and then the timer stops.
  clipboard->SetText(u"first");
  PassTime(clock, 99);
  EXPECT_TRUE(log->Ids.empty());
  PassTime(clock, 1);
  EXPECT_EQ(log->Ids, (std::vector<int32_t>{kClipbrdChanged}));
  EXPECT_EQ(log->Senders.front(), clipboard.get());
  EXPECT_FALSE(clipboard->PollTimer.IsEnabled());

  // With the system's update message as well, still once.
  clipboard->SetText(u"second");
  ASSERT_TRUE(plat::PostMessage(0, kWmClipboardUpdate, 0, 0));
  app->ProcessMessages(0, 0);
  PassTime(clock, 100);
  EXPECT_EQ(log->Ids.size(), 2u);

  // Another program's write, with no message at all, is found by the next look.
  ASSERT_EQ(SDL_SetClipboardText("from elsewhere"), 0);
  EXPECT_TRUE(clipboard->CheckChanged());
  EXPECT_EQ(log->Ids.size(), 3u);
  clipboard->Unsubscribe(kClipbrdChanged, log.get());
}

TEST(Clipboard, PicturesAreNotAvailableAndLeaveTheTextAlone) {
  apptest::AppHolder app;
  OwnClipboard clipboard;
  clipboard->SetText(u"kept");
  Ref<TDibBitmap> empty = CreateDibBitmap(0, 10, 24);
  Ref<TImage> none = ImageFromBitmap(std::move(empty), {});
  EXPECT_FALSE(clipboard->SetBitmap(none.get()));
  EXPECT_FALSE(clipboard->SetBitmap(nullptr));
  Ref<TDibBitmap> picture = CreateDibBitmap(4, 3, 24);
  Ref<TImage> image = ImageFromBitmap(std::move(picture), {});
  EXPECT_FALSE(clipboard->SetBitmap(image.get()));
  EXPECT_EQ(clipboard->GetImage(), nullptr);
  UString text;
  clipboard->GetText(text);
  EXPECT_EQ(text, u"kept");
}

TEST(Clipboard, WithoutAWindowSystemReadsAreEmptyAndWritesDoNothing) {
  plat::VideoQuit();
  auto clipboard = MakeRef<TClipboard>();
  EXPECT_FALSE(clipboard->Open());
  EXPECT_FALSE(clipboard->Busy);
  clipboard->PutText(u"lost");
  UString text = u"stale";
  clipboard->GetText(text);
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(clipboard->TextStartsWith(u"", false));
  EXPECT_EQ(clipboard->GetImage(), nullptr);
  clipboard.reset();
  // Twice: the window system comes back however often it went.
  ASSERT_TRUE(plat::VideoInit());
  plat::VideoQuit();
  ASSERT_TRUE(plat::VideoInit());
  EXPECT_FALSE(plat::VideoDriver().empty());
}

namespace {

// Runs a command line and gives its output, dispatching the window system's events meanwhile so
// that the clipboard's owner (this process) can answer the command's request.
std::string RunPumping(const char* command, TWinApplication& app) {
  FILE* pipe = popen(command, "r");
  if (!pipe) return {};
  const int fd = fileno(pipe);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string out;
  char buffer[256];
  for (int i = 0; i < 1000; ++i) {
    app.ProcessMessages(0, 0);
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0)
      out.append(buffer, size_t(n));
    else
      SDL_Delay(5);
  }
  pclose(pipe);
  return out;
}

}  // namespace

TEST(ClipboardX11, TextCrossesToAndFromAnotherProgram) {
  if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
  ASSERT_TRUE(plat::VideoInit("x11"));
  {
    apptest::AppHolder app;
    OwnClipboard clipboard;
    // Another program owns the text; a fresh start of the window system reads it from there.
    ASSERT_EQ(std::system("printf 'from xclip \\303\\244' | xclip -selection clipboard -i >/dev/null 2>&1"), 0);
    ASSERT_TRUE(plat::VideoInit("offscreen"));
    ASSERT_TRUE(plat::VideoInit("x11"));
    UString text;
    clipboard->GetText(text);
    EXPECT_EQ(text, u"from xclip ä");
    EXPECT_TRUE(clipboard->CheckChanged());
    EXPECT_TRUE(clipboard->TextStartsWith(u"FROM", true));

    // Our text reaches the other program through the X selection.
    clipboard->SetText(u"Grüße aus Lumetrix");
    EXPECT_EQ(RunPumping("xclip -selection clipboard -o", *app), "Grüße aus Lumetrix");
    clipboard->GetText(text);
    EXPECT_EQ(text, u"Grüße aus Lumetrix");
  }
  ASSERT_TRUE(plat::VideoInit("offscreen"));
}

// A reading that gets no answer in time gives up without taking the selection (the owner keeps
// its text), and a program that asked for our text and went away before the answer ends nothing.
TEST(ClipboardX11, ASilentOwnerKeepsItsTextAndAnAskerThatLeftEndsNothing) {
  if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
  ASSERT_TRUE(plat::VideoInit("x11"));
  {
    apptest::AppHolder app;
    OwnClipboard clipboard;
    // xclip in the foreground owns the text; stopped, it answers nobody.
    const std::string pidFile = testing::TempDir() + "silent-owner-" + std::to_string(getpid());
    // The shell becomes xclip, so the number it writes is xclip's.
    ASSERT_EQ(std::system(("printf kept > " + pidFile + ".txt && sh -c 'echo $$ > " + pidFile + "; exec xclip -quiet "
                           "-selection clipboard -i " + pidFile + ".txt' >/dev/null 2>&1 &")
                              .c_str()),
              0);
    pid_t owner = 0;
    for (int i = 0; i < 200 && owner == 0; ++i) {
      SDL_Delay(10);
      if (FILE* f = fopen(pidFile.c_str(), "r")) {
        if (fscanf(f, "%d", &owner) != 1) owner = 0;
        fclose(f);
      }
    }
    ASSERT_GT(owner, 0);
    EXPECT_EQ(RunPumping("timeout 20 xclip -selection clipboard -o", *app), "kept");
    ASSERT_EQ(kill(owner, SIGSTOP), 0);
    UString text;
    clipboard->GetText(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(kill(owner, SIGCONT), 0);
    EXPECT_EQ(RunPumping("timeout 20 xclip -selection clipboard -o", *app), "kept") << "the owner lost its text";
    // The owner has answered the read that gave up too (it answers in turn); that late answer is
    // not taken for the answers of the reads after it.
    for (int i = 0; i < 2; ++i) {
      clipboard->GetText(text);
      EXPECT_EQ(text, u"kept") << "read " << i;
    }
    kill(owner, SIGTERM);
    std::remove(pidFile.c_str());
    std::remove((pidFile + ".txt").c_str());

    // The asker is gone before this thread answers it; the answer's error is no reason to end.
    clipboard->SetText(u"ours");
    EXPECT_NE(std::system("timeout 1 xclip -selection clipboard -o >/dev/null 2>&1"), 0);
    for (int i = 0; i < 40; ++i) {
      app->ProcessMessages(0, 0);
      SDL_Delay(5);
    }
    EXPECT_EQ(RunPumping("timeout 20 xclip -selection clipboard -o", *app), "ours");
  }
  ASSERT_TRUE(plat::VideoInit("offscreen"));
}

namespace {

// The output of a command line (no pumping: the clipboard's serving thread answers on its own).
std::string Output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A width x height picture of 32 bits whose pixels tell their place: blue x, green y, red 200,
// alpha 255 but for the first pixel.
Ref<TImage> NumberedPicture(int32_t width, int32_t height) {
  Ref<TDibBitmap> bitmap = CreateDibBitmap(width, height, 32);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      reinterpret_cast<TFColorA*>(bitmap->Source->PictureRow(y))[x] = {uint8_t(x), uint8_t(y), 200, uint8_t(x == 0 && y == 0 ? 100 : 255)};
  return ImageFromBitmap(std::move(bitmap), {});
}

// A folder of this process's own for files handed to other programs.
std::string PrivateFolder() {
  std::string pattern = testing::TempDir() + "clipboard-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern + "/" : testing::TempDir();
}

// Leaves the X11 window system on every way out of a test, so that the clipboard's serving thread
// has ended before the process's own exit takes the X server away.
struct BackToOffscreen {
  ~BackToOffscreen() { EXPECT_TRUE(plat::VideoInit("offscreen")); }
};

// The window that owns the clipboard now, as the X server tells; None when nobody does.
Window ClipboardOwner() {
  Display* display = XOpenDisplay(qeltest::XvfbServer::Display().c_str());
  if (!display) return None;
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
  XCloseDisplay(display);
  return owner;
}

// xclip takes the selection only after its command has returned: waits up to 2 s for another
// owner than the one before, then for the clipboard to tell of a change. A change alone is not
// enough: the clipboard may tell of the one before twice (its notice and its look at the owner
// are two questions to the server), and a read then still finds the old owner.
bool ChangeSeen(TClipboard& clipboard, Window before) {
  for (int i = 0; i < 200 && ClipboardOwner() == before; ++i) SDL_Delay(10);
  for (int i = 0; i < 200; ++i) {
    if (clipboard.CheckChanged()) return true;
    SDL_Delay(10);
  }
  return false;
}

void ExpectNumbered(TImage* image, int32_t width, int32_t height) {
  ASSERT_TRUE(image);
  Ref<TBitmap> b = TBitmap::CreateCopy(image->GetBitmap(), pfA8R8G8B8, nullptr, {});
  ASSERT_EQ(b->Width, width);
  ASSERT_EQ(b->Height, height);
  std::vector<TFColorA> row(static_cast<size_t>(width));
  int wrong = 0;
  for (int32_t y = 0; y < height; ++y) {
    b->GetPixels32(row, 0, 0, y, width);
    for (int32_t x = 0; x < width; ++x)
      if (row[size_t(x)].B != uint8_t(x) || row[size_t(x)].G != uint8_t(y) || row[size_t(x)].R != 200) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace

TEST(ClipboardX11Threaded, PicturesCrossToAndFromAnotherProgram) {
  if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
  ASSERT_TRUE(plat::VideoInit("x11"));
  BackToOffscreen offscreen;
  {
    apptest::AppHolder app;
    OwnClipboard clipboard;
    clipboard->SetText(u"text first");
    // Our picture reaches another program as PNG and BMP, answered while this thread is busy.
    Ref<TImage> small = NumberedPicture(3, 2);
    clipboard->SetBitmap(small.get());
    EXPECT_TRUE(clipboard->CheckChanged());
    const std::string targets = Output("timeout 20 xclip -selection clipboard -t TARGETS -o 2>/dev/null");
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
    // Python's imaging library as the other program: straight alpha, rows top down.
    EXPECT_EQ(Output("timeout 20 xclip -selection clipboard -t image/png -o 2>/dev/null | /usr/bin/python3 -c \""
                  "import sys; from PIL import Image; im = Image.open(sys.stdin.buffer); "
                  "print(im.mode, im.size, list(im.getdata()))\""),
              "RGBA (3, 2) [(200, 0, 0, 100), (200, 0, 1, 255), (200, 0, 2, 255), (200, 1, 0, 255), "
              "(200, 1, 1, 255), (200, 1, 2, 255)]\n");
    // The text went with the picture.
    UString text;
    clipboard->GetText(text);
    EXPECT_TRUE(text.empty());
    // A picture larger than one request goes in pieces.
    Ref<TImage> large = NumberedPicture(600, 400);
    clipboard->SetBitmap(large.get());
    EXPECT_TRUE(clipboard->CheckChanged());
    const std::string bmp = Output("timeout 20 xclip -selection clipboard -t image/bmp -o 2>/dev/null");
    ASSERT_EQ(bmp.size(), 14u + 40 + 600 * 400 * 4);
    ExpectNumbered(ClipboardDibToImage(std::span(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size()).subspan(14)).get(),
                   600, 400);
    // Our own picture reads back without asking the server.
    ExpectNumbered(clipboard->GetImage().get(), 600, 400);

    // Pictures of other programs: PNG first, else BMP; large ones arrive in pieces. (xclip stays
    // behind to serve; its output goes nowhere, or it would hold the test's output open.)
    const std::string dir = PrivateFolder();
    Ref<TImage> wide = NumberedPicture(700, 300);
    ASSERT_TRUE(SaveBitmapToBmpFile(wide->GetBitmap(), Utf8ToU(dir + "wide.bmp")));
    Window before = ClipboardOwner();
    ASSERT_EQ(std::system(("timeout 20 xclip -selection clipboard -t image/bmp -i " + dir + "wide.bmp >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(ChangeSeen(*clipboard.Clipboard, before));
    ExpectNumbered(clipboard->GetImage().get(), 700, 300);
    before = ClipboardOwner();
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image; im = Image.new('RGB', (4, 3)); "
                           "im.putdata([(200, y, x) for y in range(3) for x in range(4)]); im.save('" + dir +
                           "small.png')\" && timeout 20 xclip -selection clipboard -t image/png -i " + dir + "small.png >/dev/null 2>&1")
                              .c_str()),
              0);
    EXPECT_TRUE(ChangeSeen(*clipboard.Clipboard, before));
    ExpectNumbered(clipboard->GetImage().get(), 4, 3);
    // Text on the clipboard is no picture, and what other programs hold is left alone.
    before = ClipboardOwner();
    ASSERT_EQ(std::system("printf 'just text' | timeout 20 xclip -selection clipboard -i >/dev/null 2>&1"), 0);
    EXPECT_TRUE(ChangeSeen(*clipboard.Clipboard, before));
    EXPECT_EQ(clipboard->GetImage(), nullptr);
    clipboard->SetText(u"ours");
    EXPECT_EQ(clipboard->GetImage(), nullptr);
    clipboard->GetText(text);
    EXPECT_EQ(text, u"ours");
  }
}


// Another program's text of several megabytes comes in pieces (INCR) and arrives whole.
TEST(ClipboardX11, ALargeTextOfAnotherProgramArrivesWhole) {
  if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
  ASSERT_TRUE(plat::VideoInit("x11"));
  BackToOffscreen offscreen;
  apptest::AppHolder app;
  OwnClipboard clipboard;
  // 3 MiB, where xclip sends anything over 1 MiB in pieces; each line tells its number.
  std::string large;
  for (int i = 0; large.size() < (size_t{3} << 20); ++i) large += "line " + std::to_string(i) + " of the large text\n";
  const std::string file = PrivateFolder() + "large.txt";
  {
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(fwrite(large.data(), 1, large.size(), f), large.size());
    fclose(f);
  }
  ASSERT_EQ(std::system(("timeout 20 xclip -selection clipboard -i " + file + " >/dev/null 2>&1").c_str()), 0);
  // xclip takes the selection after its command has returned.
  UString text;
  for (int i = 0; i < 200 && text.empty(); ++i) {
    clipboard->GetText(text);
    if (text.empty()) SDL_Delay(10);
  }
  EXPECT_EQ(text.size(), large.size());
  EXPECT_TRUE(text == Utf8ToU(large)) << "the text differs";
}

// Another program's text beyond the read limit is refused, not held: lowered to 1 MiB here, a
// 3 MiB text in pieces reads as none, and one under the limit still arrives whole.
TEST(ClipboardX11, AnotherProgramsTextBeyondTheReadLimitIsRefused) {
  if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
  ASSERT_TRUE(plat::VideoInit("x11"));
  BackToOffscreen offscreen;
  apptest::AppHolder app;
  OwnClipboard clipboard;
  qeltest::ScopedHook<std::atomic<size_t>> limit(plat::x11clip::ReadLimit, size_t{1} << 20);
  const struct {
    size_t Size;
    bool Read;
  } cases[] = {{size_t{3} << 20, false}, {size_t{900} << 10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    const std::string text(c.Size, 'x');
    const std::string file = PrivateFolder() + "limit.txt";
    {
      FILE* f = fopen(file.c_str(), "wb");
      ASSERT_TRUE(f);
      ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
      fclose(f);
    }
    clipboard->CheckChanged();
    const Window before = ClipboardOwner();
    ASSERT_EQ(std::system(("timeout 20 xclip -selection clipboard -i " + file + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(ChangeSeen(*clipboard.Clipboard, before));
    UString got;
    clipboard->GetText(got);
    EXPECT_EQ(got.size(), c.Read ? c.Size : 0);
  }
}

// An owner that announces a small text in pieces and then sends more than the read limit: the
// pieces are counted as they come, and the read gives up once they pass the limit.
TEST(ClipboardX11, PiecesBeyondTheReadLimitAreRefusedWhateverTheOwnerAnnounced) {
  if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
  ASSERT_TRUE(plat::VideoInit("x11"));
  BackToOffscreen offscreen;
  apptest::AppHolder app;
  OwnClipboard clipboard;
  qeltest::ScopedHook<std::atomic<size_t>> limit(plat::x11clip::ReadLimit, size_t{1} << 20);
  Display* d = XOpenDisplay(qeltest::XvfbServer::Display().c_str());
  ASSERT_TRUE(d);
  const Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clip = XInternAtom(d, "CLIPBOARD", False), targets = XInternAtom(d, "TARGETS", False),
             utf8 = XInternAtom(d, "UTF8_STRING", False), incr = XInternAtom(d, "INCR", False);
  XSetSelectionOwner(d, clip, owner, CurrentTime);
  XSync(d, False);
  std::atomic<bool> done = false;
  std::atomic<size_t> sent = 0;
  // The owner, on a connection of its own: 64 KiB pieces, 2 MiB in all, announced as 1 KiB.
  std::thread serve([&] {
    constexpr size_t kPiece = 64 << 10, kAll = 2 << 20;
    const std::string piece(kPiece, 'x');
    Window requestor = 0;
    Atom property = None;
    while (!done) {
      while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == SelectionRequest) {
          XSelectionEvent reply{};
          reply.type = SelectionNotify;
          reply.requestor = ev.xselectionrequest.requestor;
          reply.selection = ev.xselectionrequest.selection;
          reply.target = ev.xselectionrequest.target;
          reply.property = ev.xselectionrequest.property;
          reply.time = ev.xselectionrequest.time;
          if (reply.target == targets) {
            const Atom offered[] = {targets, utf8};
            XChangeProperty(d, reply.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
          } else {
            const long announced = 1024;
            requestor = reply.requestor;
            property = reply.property;
            XSelectInput(d, requestor, PropertyChangeMask);
            XChangeProperty(d, requestor, property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&announced), 1);
          }
          XSendEvent(d, reply.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        } else if (ev.type == PropertyNotify && ev.xproperty.window == requestor && ev.xproperty.atom == property &&
                   ev.xproperty.state == PropertyDelete && sent < kAll) {
          XChangeProperty(d, requestor, property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(piece.data()), int(kPiece));
          sent += kPiece;
        }
      }
      XFlush(d);
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 10);
    }
  });
  UString got = u"stale";
  clipboard->GetText(got);
  done = true;
  serve.join();
  XDestroyWindow(d, owner);
  XCloseDisplay(d);
  EXPECT_TRUE(got.empty()) << got.size();
  EXPECT_GT(sent.load(), size_t{1} << 20) << "the owner sent past the limit";
  EXPECT_LT(sent.load(), size_t{2} << 20) << "the read stopped taking pieces at the limit";
}

// When the server drops the connection that serves our pictures, the next picture is served on a
// new one.
TEST(ClipboardX11Threaded, PicturesAreServedAgainAfterTheServerDroppedTheirConnection) {
  if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
  ASSERT_TRUE(plat::VideoInit("x11"));
  BackToOffscreen offscreen;
  apptest::AppHolder app;
  OwnClipboard clipboard;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  const Atom selection = XInternAtom(display, "CLIPBOARD", False);
  Ref<TImage> picture = NumberedPicture(3, 2);
  clipboard->SetBitmap(picture.get());
  const Window owner = XGetSelectionOwner(display, selection);
  ASSERT_NE(owner, Window(None));
  EXPECT_NE(Output("timeout 20 xclip -selection clipboard -t TARGETS -o 2>/dev/null").find("image/png"), std::string::npos);
  // The server closes the owner's connection; the selection goes with it.
  XKillClient(display, owner);
  bool released = false;
  for (int i = 0; i < 500 && !released; ++i) {
    released = XGetSelectionOwner(display, selection) == None;
    if (!released) SDL_Delay(10);
  }
  ASSERT_TRUE(released);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    clipboard->SetBitmap(picture.get());
    EXPECT_NE(XGetSelectionOwner(display, selection), Window(None));
    const std::string bmp = Output("timeout 20 xclip -selection clipboard -t image/bmp -o 2>/dev/null");
    ASSERT_EQ(bmp.size(), 14u + 40 + 3 * 2 * 4);
    ExpectNumbered(ClipboardDibToImage(std::span(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size()).subspan(14)).get(),
                   3, 2);
  }
  XCloseDisplay(display);
}

// Whether the clipboard changed is learnt from the server's notices, never by asking the owner
// for its data: an owner of the test's own counts the requests it gets.
TEST(ClipboardX11, ChangesAreSeenWithoutReadingTheClipboard) {
  if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
  ASSERT_TRUE(plat::VideoInit("x11"));
  BackToOffscreen offscreen;
  apptest::AppHolder app;
  OwnClipboard clipboard;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  const Atom selection = XInternAtom(display, "CLIPBOARD", False);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  clipboard->CheckChanged();
  int requests = 0;
  const auto countRequests = [&] {
    XSync(display, False);
    XEvent ev;
    while (XCheckTypedEvent(display, SelectionRequest, &ev)) ++requests;
  };
  for (int claim = 0; claim < 2; ++claim) {
    SCOPED_TRACE(claim);
    // The second claim is by the same window: only the server's notice tells of it.
    XSetSelectionOwner(display, selection, window, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(clipboard->CheckChanged());
    EXPECT_FALSE(clipboard->CheckChanged()) << "one change, told once";
    countRequests();
  }
  EXPECT_EQ(requests, 0);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

// SDL's X11 driver puts back, as it stops, the X error handler it found at its start. A process
// whose handler was still Xlib's own then ended on the next failed request of any connection, as
// it did when SDL's wake-up of a waiting thread reached a window that had just closed.
TEST(WindowSystemX11, AFailedRequestAfterTheWindowSystemStoppedEndsNothing) {
  if (qeltest::XvfbServer::Display().empty()) GTEST_FAIL() << "Xvfb is not available";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // As in a new process: Xlib's handler, which ends the process, in place.
        XSetErrorHandler(nullptr);
        for (int i = 0; i < 2; ++i) {
          if (!plat::VideoInit("x11")) _exit(2);
          plat::VideoQuit();
        }
        Display* d = XOpenDisplay(nullptr);
        if (!d) _exit(3);
        XEvent wake{};
        wake.xclient.type = ClientMessage;
        wake.xclient.format = 32;
        // A window that no longer exists: no client holds an id this high.
        XSendEvent(d, Window(0x1fffffff), False, NoEventMask, &wake);
        XSync(d, False);
        XCloseDisplay(d);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}
