// The show packer's commands, run in-process on scratch folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ShowPackageFixture.h"
#include "qelpack/QelPackTool.h"

using namespace qel;
using namespace pkgtest;

namespace {

// Runs the packer's commands in-process and checks their status, output and error text. Each test
// writes source files into the scratch folder, packs them with create, then examines the result
// through list, cat or the player's reader. The files on disk are what links one command to the
// next, so a create that later steps rely on has to succeed first. The base fixture puts the show
// key in the environment, which lets enciphering and reading work without --key until a test takes
// the setting away.
class QelPackToolTest : public ShowPackageTest {
 protected:
  struct Result {
    int rc;
    std::string out, err;
  };

  // Each run has its own streams, so text left by an earlier command cannot satisfy a later check.
  static Result Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    int rc = qelpack::QelPackMain(args, out, err);
    return {rc, out.str(), err.str()};
  }

  // Files whose names escaping touches, and a show description.
  void MakeShowFolder() {
    MakeFile("show/Project.qel", "[Main]\r\nopt_Version=34\r\n");
    // 20,000 + 3 = 20,003 bytes, the size the listing must show; the different tail reveals a read
    // that stops early or repeats.
    MakeFile("show/pics/a[1].jpg", std::string(20'000, 'j') + "end");
    MakeFile("show/tab\there.txt", "tabbed");
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    MakeFile("show/\xC3\xBCml.bin", std::string("\0\1\2", 3));
  }

  std::string P(const std::string& relative) const { return Native(relative).string(); }
};

TEST_F(QelPackToolTest, FolderPacksListsAndReadsBackInBothForms) {
  MakeShowFolder();
  MakeFile("player", std::string(4321, 'P'));
  for (bool executable : {false, true}) {
    SCOPED_TRACE(executable ? "executable" : "show file");
    // The method option takes the entry's plain name with a backslash, while the listing prints
    // the brackets escaped, as a<1>.
    std::vector<std::string> args = {"create", P("out.bin"), P("show"), "--method", "pics\\a[1].jpg=2"};
    if (executable) args.insert(args.end(), {"--exe", P("player")});
    Result made = Run(args);
    ASSERT_EQ(made.rc, 0) << made.err;

    Result listed = Run({"list", P("out.bin")});
    ASSERT_EQ(listed.rc, 0) << listed.err;
    // The size is left out because a deflated entry is listed with its packed size, which depends
    // on the compressor.
    EXPECT_TRUE(Contains(listed.out, "Project.qel\t1\t")) << listed.out;
    EXPECT_TRUE(Contains(listed.out, "pics\\a<1>.jpg\t2\t20003\n")) << listed.out;
    EXPECT_TRUE(Contains(listed.out, "tab#09here.txt\t0\t6\n")) << listed.out;
    EXPECT_TRUE(Contains(listed.out, "\xC3\xBCml.bin\t0\t3\n")) << listed.out;
    // With --exe the player is itself listed, under its full path and with method 0; the plain
    // show file must not have that line.
    EXPECT_EQ(Contains(listed.out, P("player") + "\t0\t4321\n"), executable) << listed.out;

    // Pairs of entry name and source file. The capitals in the second check that lookup ignores
    // case.
    for (const auto& [name, file] :
         std::vector<std::pair<std::string, std::string>>{{"Project.qel", "show/Project.qel"},
                                                          {"PICS\\A[1].JPG", "show/pics/a[1].jpg"},
                                                          {"tab\there.txt", "show/tab\there.txt"},
                                                          {"\xC3\xBCml.bin", "show/\xC3\xBCml.bin"}}) {
      Result cat = Run({"cat", P("out.bin"), name});
      EXPECT_EQ(cat.rc, 0) << cat.err;
      EXPECT_EQ(cat.out, ReadAll(file)) << name;
    }
    // The package begins right after the 4321 bytes of the player, or at 0 without one. The reader
    // is released before the next pass writes out.bin again.
    auto unpack = MakeRef<TQelUnpack>(At("out.bin"));
    EXPECT_EQ(unpack->Base(), executable ? 4321 : 0);
  }
}

TEST_F(QelPackToolTest, FilesAndADefaultMethodPackUnderTheirOwnNames) {
  MakeFile("one.txt", "one");
  MakeFile("deep/two.txt", "two");
  ASSERT_EQ(
      Run({"create", P("out.qlshow"), P("one.txt"), P("deep/two.txt"), "--method", "*=2", "--method", "one.txt=1"}).rc,
      0);
  Result listed = Run({"list", P("out.qlshow")});
  // The folder "deep" is dropped from the name. "one" deflates to 3 header bits, three 8-bit codes
  // and a 7-bit end code: 34 bits, so 5 bytes. Method 2 keeps the length at 3.
  EXPECT_EQ(listed.out, "one.txt\t1\t5\ntwo.txt\t2\t3\n");
  EXPECT_EQ(Run({"cat", P("out.qlshow"), "two.txt"}).out, "two");
}

TEST_F(QelPackToolTest, FailuresGiveOneLineAndANonZeroStatus) {
  MakeShowFolder();
  MakeFile("not-a-show.bin", std::string(100, 'x'));
  // The deflated entry starts the file; a first block of the reserved type cannot inflate.
  Bytes damaged = qelpack::BuildPackage({{"Project.qel", Bytes(5000, 'a'), qelpack::kDeflated}});
  // The low bit marks a final block and the next two bits give type 3, the reserved one.
  damaged[0] = 0xFF;
  MakeFile("damaged.bin", std::string(damaged.begin(), damaged.end()));
  // A good package, so the cases that use it fail only for the reason they name.
  ASSERT_EQ(Run({"create", P("out.bin"), P("show"), "--method", "*=2"}).rc, 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // 1 when a well-formed command fails at its work, 2 when the command line itself is wrong.
    int rc;
    std::string text;
  } cases[] = {
      {"not a show", {"list", P("not-a-show.bin")}, 1, "not a show package"},
      {"missing show", {"cat", P("missing.bin"), "Project.qel"}, 1, "Slideshow File not Found"},
      {"cat of no show", {"cat", P("not-a-show.bin"), "Project.qel"}, 1, "not a show package"},
      {"damaged entry", {"cat", P("damaged.bin"), "Project.qel"}, 1, ""},
      {"missing entry", {"cat", P("out.bin"), "nothing.jpg"}, 1, "no such entry"},
      {"missing source", {"create", P("x.bin"), P("nowhere")}, 1, "no such file or folder"},
      {"method for no entry", {"create", P("x.bin"), P("show"), "--method", "nothing=1"}, 1, "names no entry"},
      {"unknown option", {"create", P("x.bin"), P("show"), "--fast"}, 2, "unknown option"},
      {"malformed method", {"create", P("x.bin"), P("show"), "--method", "Project.qel"}, 2, "NAME=digit"},
      {"no command", {}, 2, "usage"},
      {"cat without a name", {"cat", P("out.bin")}, 2, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Run(c.args);
    EXPECT_EQ(r.rc, c.rc);
    // An empty expected text matches any message, so the damaged entry is held only to its status
    // and line count.
    EXPECT_TRUE(Contains(r.err, c.text)) << r.err;
    if (c.rc == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_TRUE(r.out.empty());
  }
  // No failed create, whether refused early or late, may leave an output file behind.
  EXPECT_FALSE(std::filesystem::exists(Native("x.bin")));
}

TEST_F(QelPackToolTest, EncipheringNeedsAKey) {
  MakeShowFolder();
  {
    // Removes the key the fixture set, until the end of this block.
    qeltest::ScopedEnv noKey(kShowKeyVariable, std::nullopt);
    Result r = Run({"create", P("out.bin"), P("show"), "--method", "*=2"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(Contains(r.err, "QEL_SHOW_KEY")) << r.err;
    EXPECT_EQ(
        Run({"create", P("out.bin"), P("show"), "--method", "*=2", "--key", "0123456789abcdef0123456789ABCDEF"}).rc, 1);
    ASSERT_EQ(Run({"create", P("out.bin"), P("show"), "--method", "*=2", "--key", Key}).rc, 0);
    // Reading needs the setting.
    r = Run({"cat", P("out.bin"), "tab\there.txt"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(Contains(r.err, "QEL_SHOW_KEY")) << r.err;
  }
  // The setting is back and equals the key given to --key, so the entry can be read.
  EXPECT_EQ(Run({"cat", P("out.bin"), "tab\there.txt"}).out, "tabbed");
}

}  // namespace
