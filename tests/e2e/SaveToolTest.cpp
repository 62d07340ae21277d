// orbtool save on what the demo game writes: its saved game after the walk-through and after a
// run that leaves at once, and its read-text log.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "OrbRun.h"

namespace {

namespace fs = std::filesystem;
using namespace orb::e2e;

const fs::path kWalkThrough = fs::path(__FILE__).parent_path() / "input" / "demo-walkthrough.txt";

struct ToolOutput {
  int exit = -1;
  std::string out;
  std::string err;
};

ToolOutput Save(const std::vector<std::string>& args) {
  ToolOutput result;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  result.exit = orb::tool::RunSave(args);
  result.out = ::testing::internal::GetCapturedStdout();
  result.err = ::testing::internal::GetCapturedStderr();
  return result;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SaveToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "orb-savetool-XXXXXX").string();
    s_root = mkdtemp(pattern.data());
    setenv("XDG_RUNTIME_DIR", s_root.c_str(), 1);
    CopyBuiltDemo(s_root / "game");
    // The walk-through's save and log, then the save of a run that leaves from the title.
    ASSERT_EQ(Play({"--max-frames", "1200", "--input", kWalkThrough.string()}), 0);
    fs::rename(s_root / "saves" / "DEMO.SAV", s_root / "walk.sav");
    fs::rename(s_root / "saves" / "DEMO.LOG", s_root / "walk.log");
    // Enter skips the opening movie; Escape then leaves from the title.
    std::ofstream(s_root / "escape.txt")
        << "60 key down Enter\n66 key up Enter\n74 key down Escape\n75 key up Escape\n";
    ASSERT_EQ(Play({"--input", (s_root / "escape.txt").string()}), 0);
    fs::rename(s_root / "saves" / "DEMO.SAV", s_root / "fresh.sav");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(s_root, ec);
  }
  static int Play(std::vector<std::string> args) {
    std::vector<std::string> all = {"--headless", "--settings-dir", (s_root / "settings").string(),
                                    "--save-dir", (s_root / "saves").string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back((s_root / "game").string());
    RunOutput run = RunOrb(all, s_root);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.status;
  }
  static std::string File(const char* name) { return (s_root / name).string(); }

  static fs::path s_root;
};

fs::path SaveToolTest::s_root;

TEST_F(SaveToolTest, DumpsTheDemosSaveAndLogByName) {
  ToolOutput dump = Save({"dump", File("walk.sav"), "--game", ORB_DEMO_GAME});
  EXPECT_EQ(dump.exit, 0) << dump.err;
  // The card's place, the big lantern's place and size and the scene's counters, as the
  // walk-through left them (its last message says "大きさ 120 ... カード (388, 252)"), and the
  // name it typed.
  EXPECT_EQ(dump.out, File("walk.sav") +
                          ": saved game, 52 bytes\n"
                          "  stored size     40 (as is)\n"
                          "  header block    none\n"
                          "  header text     none\n"
                          "  selector        0\n"
                          "  checksum        0x24\n"
                          "variables (7):\n"
                          "  var0    value  game      4B  388\n"
                          "  var1    value  game      4B  252\n"
                          "  var2    value  game      4B  440\n"
                          "  var3    value  game      4B  150\n"
                          "  var4    value  game      4B  6\n"
                          "  var5    value  game      4B  120\n"
                          "  var6    string game      \"ハルキ\"\n");

  ToolOutput log = Save({"dump", File("walk.log"), "--game", ORB_DEMO_GAME, "--json"});
  EXPECT_EQ(log.exit, 0) << log.err;
  EXPECT_NE(log.out.find("\"type\": \"read-log\""), std::string::npos) << log.out;
  EXPECT_NE(log.out.find("{\"name\": \"MAIN\", \"firstBit\": 0, \"bits\": 64, \"read\": [0, 1, "
                         "4, 5, 6]}"),
            std::string::npos)
      << log.out;

  // Without the game the records cannot be split into variables, and the dump says how to.
  ToolOutput bare = Save({"dump", File("walk.sav")});
  EXPECT_EQ(bare.exit, 0);
  EXPECT_NE(bare.out.find("40 bytes of records; give --game GAME_DIR"), std::string::npos);
}

TEST_F(SaveToolTest, DiffsTheWalkThroughWithAFreshSave) {
  ToolOutput diff = Save({"diff", File("fresh.sav"), File("walk.sav"), "--game", ORB_DEMO_GAME});
  EXPECT_EQ(diff.exit, 0) << diff.err;
  EXPECT_EQ(diff.out,
            "var0: 292 -> 388\nvar1: 300 -> 252\nvar2: 470 -> 440\nvar3: 200 -> 150\n"
            "var4: 4 -> 6\nvar5: 80 -> 120\nvar6: \"ソラ\" -> \"ハルキ\"\n");
  ToolOutput same = Save({"diff", File("walk.sav"), File("walk.sav")});
  EXPECT_EQ(same.exit, 0);
  EXPECT_EQ(same.out, "");
}

TEST_F(SaveToolTest, EveryTruncationOfTheDemosFilesIsReportedWithItsOffset) {
  for (const char* name : {"walk.sav", "walk.log"}) {
    const std::string good = ReadAll(s_root / name);
    ASSERT_GT(good.size(), 16u);
    for (size_t length = 0; length < good.size(); ++length) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
      std::ofstream(s_root / "cut", std::ios::binary | std::ios::trunc) << good.substr(0, length);
      ToolOutput dump = Save({"dump", File("cut"), "--game", ORB_DEMO_GAME});
      EXPECT_EQ(dump.exit, 2);
      EXPECT_NE(dump.out.find("damaged at byte "), std::string::npos) << dump.out;
    }
  }
  // Damage in a diff is named, not shown as change.
  ToolOutput diff = Save({"diff", File("walk.sav"), File("cut")});
  EXPECT_EQ(diff.exit, 2);
  EXPECT_NE(diff.err.find("cut: damaged at byte 16"), std::string::npos) << diff.err;
}

TEST_F(SaveToolTest, RefusesWhatItCannotRead) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* err;
  } cases[] = {
      {{"show", "x"}, 1, "unknown action show"},
      {{"dump"}, 1, "no file given"},
      {{"diff", File("walk.sav"), File("walk.sav"), "--json"}, 1, "--json is for dump only"},
      {{"dump", File("missing.sav")}, 2, "cannot open"},
      {{"dump", File("walk.sav"), "--game", File("saves")}, 2, "cannot read the game's main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ToolOutput run = Save(c.args);
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

}  // namespace
