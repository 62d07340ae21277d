#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "SmallGame.h"


namespace orb {
namespace {

namespace fs = std::filesystem;

using namespace e2e;

// The caption every message of the test games carries: their configured title.
constexpr const char* kTestTitle = "テスト";

std::vector<unsigned char> ReadPng(const fs::path& path, unsigned& width, unsigned& height);

class HeadlessRunTest : public SmallGame {
 protected:
  HeadlessRunTest() {
    EngineConfig config = WindowOnlyConfig();
    config.Title = "\x83\x65\x83\x58\x83\x67";  // kTestTitle in Shift-JIS
    WriteConfig(config);
  }
  // A headless run whose settings stay in the test's folder.
  std::vector<std::string> HeadlessArgs(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--headless", "--settings-dir", SettingsFolder().string()});
    return args;
  }
  RunOutput Run(std::vector<std::string> args) { return RunOrb(HeadlessArgs(std::move(args)), m_root); }
};

TEST_F(HeadlessRunTest, DemoWaitsOnItsTitleAndDrawsTheSameEveryRun) {
  // Without input the demo plays its opening movie, then stays on its title until the frame limit,
  // with lanterns drifting over it; Random is seeded and the clock virtual, so two runs draw the
  // same screen. The walk through the whole demo is DemoGameTest's.
  fs::path first = m_root / "first.png", second = m_root / "second.png";
  // Its saves and read log stay in the test's folder, not in the built game's.
  const std::string saves = (m_root / "saves").string();
  RunOutput run = Run({"--max-frames", "240", "--save-dir", saves, "--screenshot",
                       "225:" + first.string(), ORB_DEMO_GAME});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("[message]"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("stopped after 240 frames"), std::string::npos) << run.err;
  RunOutput again = Run({"--max-frames", "240", "--save-dir", saves, "--screenshot",
                         "225:" + second.string(), ORB_DEMO_GAME});
  EXPECT_EQ(again.status, 0) << again.err;
  unsigned width = 0, height = 0;
  std::vector<unsigned char> a = ReadPng(first, width, height);
  ASSERT_EQ(width, 640u);
  ASSERT_EQ(height, 480u);
  EXPECT_TRUE(a == ReadPng(second, width, height)) << "two runs drew different screens";
  // A picture, not a plain fill: the title has a sky of many shades.
  std::vector<unsigned> colours;
  for (size_t i = 0; i < a.size() && colours.size() < 100; i += 3) {
    unsigned colour = (a[i] << 16) | (a[i + 1] << 8) | a[i + 2];
    if (std::find(colours.begin(), colours.end(), colour) == colours.end())
      colours.push_back(colour);
  }
  EXPECT_EQ(colours.size(), 100u);
}

TEST_F(HeadlessRunTest, FailuresAreReportedWithTheRunnersMessagesAndStatus) {
  struct Case {
    const char* what;
    std::string main;  // empty: no MAIN at all
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no main module", "", 2, "[message] テスト: メインスクリプトを開けません\n"},
      {"not a main module", ".module\n ret\n", 2, "[message] テスト: メインスクリプトが不正です\n"},
      {"debug script", ".main\n.module MAIN\n.debug 1\n ret\n", 2,
       "[message] テスト: デバッグモード用のスクリプトです\n"},
      {"wild store", ".main\n.module MAIN\n set 1, 8\n ret\n", 3,
       "[message] テスト: 不正なスクリプトを実行しました\n"},
      {"call of a missing module", ".main\n.module MAIN\n sys CallModule \"GONE\"\n yield\n ret\n", 3,
       "[message] テスト: Call命令でスクリプトのロードに失敗\n"},
      {"jump to a missing module", ".main\n.module MAIN\n sys JumpModule \"GONE\"\n ret\n", 3,
       "[message] テスト: Jump命令でスクリプトのロードに失敗\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Game() / "SCRIPT" / "MAIN.SOB");
    if (!c.main.empty()) Script("MAIN", c.main);
    RunOutput run = Run({Game().string()});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.message);
  }
}

TEST_F(HeadlessRunTest, AFunctionNotBuiltYetIsNamedOnceOnItsFirstCall) {
  Script("MAIN", ".main\n.module MAIN\n sys MainCommand32720\n sys MainCommand32720\n"
                 " sys MainCommand32721\n ret\n");
  RunOutput run = Run({Game().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string line = "orb: MainCommand32720 (298) is not implemented yet\n";
  size_t at = run.err.find(line);
  EXPECT_NE(at, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(line, at + 1), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("orb: MainCommand32721 (297) is not implemented yet"), std::string::npos)
      << run.err;
}

// A greeting shown once, and a line that only a player who has read the greeting before sees:
// the text log follows both runs, and the read-text log carries the difference between them.
TEST_F(HeadlessRunTest, TheTextLogFollowsTheStoryAndReadFlagsLastAcrossRuns) {
  Script("MAIN", R"(.main
.module MAIN
.readbits 16
.var heroName string game 16 = "タロウ"
.var code value temporary
.var read value temporary
    sys SetReadLogFileName logName
    sys LoadReadLog
    sys SetMessageWindow -1, 10, 20
    sys BeginMessage greeting
    sys WasMessageRead -> read
    if !read goto step
    sys BeginMessage again
step:
    sys StepMessage -> code
    yield
    if code != 5 goto step
    sys SetChoices options
    sys AddChoice extra
    ret
.data
logName: .string "READ.LOG"
greeting: .message 0, 1, "#{heroName}$こんにちは。\\元気？<1>\\$@"
again: .message 0, 2, "また\t会ったね。"
options: .choices "話す", "{heroName}に任せる"
extra: .string "帰る"
)");
  const std::string greeting = "name\tタロウ\nmessage\tこんにちは。\\n元気？\n";
  const std::string choices = "choice\t0\t話す\nchoice\t1\tタロウに任せる\nchoice\t2\t帰る\n";
  fs::path log = m_root / "text.log";
  std::vector<std::string> args = {"--max-frames", "200", "--save-dir", (m_root / "saves").string(),
                                   "--text-log", log.string(), Game().string()};
  fs::create_directories(m_root / "saves");
  RunOutput first = Run(args);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("the script ended"), std::string::npos) << first.err;
  EXPECT_EQ(ReadAll(log), greeting + choices);
  // Standard output takes the same records.
  args[5] = "-";
  RunOutput second = Run(args);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, greeting + "message\tまた\\t会ったね。\n" + choices);
}

// The backlog points into the module that made it: when a called module returns, the messages are
// forgotten, and the caller sees an empty backlog.
TEST_F(HeadlessRunTest, MessagesAreForgottenWhenACalledModuleReturns) {
  Script("MAIN", R"(.main
.module MAIN
.module SUB
.var count value temporary
    sys CallModule "SUB"
    yield
    sys GetBacklogCount -> count
    if count goto stale
    sys BeginMessage forgotten
    ret
stale:
    sys BeginMessage kept
    ret
.data
forgotten: .message 0, 0, "forgotten"
kept: .message 0, 0, "kept"
)");
  Script("SUB", R"(.module
    sys BeginMessage inSub
    ret
.data
inSub: .message 0, 0, "#Sub$in the sub module"
)");
  fs::path log = m_root / "text.log";
  RunOutput run = Run({"--max-frames", "20", "--text-log", log.string(), Game().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadAll(log), "name\tSub\nmessage\tin the sub module\nmessage\tforgotten\n");
}

TEST_F(HeadlessRunTest, FrameLimitStopsAnEndlessScript) {
  Script("MAIN", ".main\n.module MAIN\nloop:\n yield\n goto loop\n");
  RunOutput run = Run({"--max-frames", "30", Game().string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("stopped after 30 frames"), std::string::npos) << run.err;
}

TEST_F(HeadlessRunTest, AudioOutRecordsTheRunsVirtualTimeTheSameEveryRun) {
  Script("MAIN", ".main\n.module MAIN\nloop:\n yield\n goto loop\n");
  fs::path first = m_root / "first.wav", second = m_root / "second.wav";
  RunOutput run = Run({"--max-frames", "30", "--audio-out", first.string(), Game().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  RunOutput again = Run({"--max-frames", "30", "--audio-out", second.string(), Game().string()});
  EXPECT_EQ(again.status, 0) << again.err;
  std::string wav = ReadAll(first);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(36, 4), "data");
  u32 data = 0;
  for (int i = 3; i >= 0; --i) data = (data << 8) | static_cast<u8>(wav[40 + i]);
  ASSERT_EQ(wav.size(), 44u + data);
  // 30 frames of 20 ms of virtual time, in whole stereo frames at 44.1 kHz, nothing playing.
  EXPECT_EQ(data % 4, 0u);
  EXPECT_NEAR(data / 4.0 / 44100.0, 0.6, 0.05);
  EXPECT_EQ(wav.find_first_not_of('\0', 44), std::string::npos);
  EXPECT_TRUE(wav == ReadAll(second));
  // A file that cannot be made stops the start; --no-audio has nothing to record.
  RunOutput nowhere =
      Run({"--audio-out", (m_root / "missing" / "a.wav").string(), Game().string()});
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_NE(nowhere.err.find("cannot write"), std::string::npos) << nowhere.err;
  RunOutput silent = Run({"--no-audio", "--max-frames", "5", Game().string()});
  EXPECT_EQ(silent.status, 0) << silent.err;
}

TEST_F(HeadlessRunTest, ScriptWaitsForAKeyFromTheInputFile) {
  // Enter goes down in frame 12 and up in 13. A script sees a frame's input from the next step on,
  // so it ends in the step after frame 12, with 12 frames run.
  Script("MAIN", R"(.main
.module MAIN
.var pressed value temporary
wait:
    yield
    sys IsDecidePressed -> pressed
    if !pressed goto wait
    ret
)");
  fs::path input = m_root / "input.txt";
  // A tap whose down and up fall in one frame counts as well as a press held into the next.
  for (const char* presses : {"# press Enter at frame 12\n12 key down RETURN\n13 key up RETURN\n",
                              "# a tap within frame 12\n12 key down RETURN\n12 key up RETURN\n"}) {
    SCOPED_TRACE(presses);
    std::ofstream(input) << presses;
    RunOutput run = Run({"--max-frames", "100", "--input", input.string(), Game().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("the script ended after 12 frames"), std::string::npos) << run.err;
  }
  RunOutput run;

  // A bad input file stops the start with its line and reason.
  std::ofstream(input) << "12 key down NOSUCHKEY\n";
  run = Run({"--input", input.string(), Game().string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("input.txt:1: unknown key"), std::string::npos) << run.err;
}

// The RGB bytes of a PNG file, row after row; empty when it cannot be read.
std::vector<unsigned char> ReadPng(const fs::path& path, unsigned& width, unsigned& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return rgb;
}

TEST_F(HeadlessRunTest, ScreenshotsShowWhatTheScriptDrew) {
  Script("MAIN", R"(.main
.module MAIN
    sys FillImageRect -1, 0, 0, 640, 480, 255, 0, 0
    yield
    sys FillImageRect -1, 100, 100, 200, 150, 0, 0, 255
    yield
    ret
)");
  fs::path first = m_root / "first.png", second = m_root / "second.png";
  RunOutput run = Run({"--screenshot", "1:" + first.string(), "--screenshot",
                       "2:" + second.string(), Game().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  unsigned width = 0, height = 0;
  auto pixel = [&](const std::vector<unsigned char>& rgb, unsigned x, unsigned y) {
    const unsigned char* p = &rgb[3 * (y * width + x)];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  std::vector<unsigned char> a = ReadPng(first, width, height);
  ASSERT_EQ(width, 640u);
  ASSERT_EQ(height, 480u);
  EXPECT_EQ(pixel(a, 150, 120), 0xFF0000);
  std::vector<unsigned char> b = ReadPng(second, width, height);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(pixel(b, 0, 0), 0xFF0000);
  EXPECT_EQ(pixel(b, 150, 120), 0x0000FF);
  EXPECT_EQ(pixel(b, 200, 150), 0xFF0000);  // right and bottom are exclusive
}

TEST_F(HeadlessRunTest, AGameWithoutAUsableConfigurationDoesNotStart) {
  Script("MAIN", ".main\n.module MAIN\n ret\n");
  struct Case {
    const char* what;
    std::optional<std::vector<u8>> file;  // nullopt: no ORB.CFG at all
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"shorter than its flags", std::vector<u8>{0xFC}},
      {"title without its terminator", std::vector<u8>{0xFC, 0xFF, 0x07, 3, 'A', 'B', 'C'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Game() / "SCRIPT" / "ORB.CFG");
    if (c.file) WriteConfig(*c.file);
    RunOutput run = Run({Game().string()});
    EXPECT_EQ(run.status, 2) << run.err;
    // The title is not known yet, so the built-in one is the caption.
    EXPECT_EQ(run.out, "[message] Orchard Lanterns: ORB設定ファイルの読み込みに失敗\n");
    EXPECT_FALSE(fs::exists(SettingsFolder())) << "a failed start wrote the settings";
  }
}

TEST_F(HeadlessRunTest, NoJapaneseFontStopsTheStartAndNamesThePackages) {
  Script("MAIN", ".main\n.module MAIN\n ret\n");
  // A fontconfig set with no font folder at all.
  fs::path conf = m_root / "fonts.conf";
  std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << (m_root / "fc").string()
                      << "</cachedir></fontconfig>\n";
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  RunOutput run = Run({Game().string()});
  unsetenv("FONTCONFIG_FILE");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("orb: no Japanese font is installed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("fonts-ipafont-gothic fonts-ipafont-mincho"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.rfind("[message] テスト: 日本語のフォントがインストールされていません。", 0), 0u)
      << run.out;
  EXPECT_NE(run.out.find("fonts-ipafont-mincho"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(SettingsFolder())) << "a failed start wrote the settings";
}

TEST_F(HeadlessRunTest, ARunKeepsThePlayersSettings) {
  Script("MAIN", ".main\n.module MAIN\n yield\n ret\n");
  ASSERT_FALSE(fs::exists(SettingsFolder()));
  RunOutput run = Run({Game().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string saved = ReadAll(SettingsFolder() / "settings.txt");
  EXPECT_NE(saved.find("Custum"), std::string::npos) << saved;
  EXPECT_NE(saved.find("FontName"), std::string::npos) << saved;
  // A second run reads them back and writes the same.
  ASSERT_EQ(Run({Game().string()}).status, 0);
  EXPECT_EQ(ReadAll(SettingsFolder() / "settings.txt"), saved);
}

// Headless runs are batch runs: one running never keeps another from playing its game.
TEST_F(HeadlessRunTest, HeadlessRunsRunSideBySide) {
  Script("MAIN", ".main\n.module MAIN\nloop:\n yield\n goto loop\n");
  // The first screenshot shows the first run is under way.
  fs::path ready = m_root / "ready.png";
  pid_t first = SpawnOrb(HeadlessArgs({"--screenshot", "1:" + ready.string(), Game().string()}),
                         m_root, "first");
  ASSERT_GT(first, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool started = fs::exists(ready);
  RunOutput second = Run({"--max-frames", "2", Game().string()});
  kill(first, SIGKILL);
  RunOutput firstRun = FinishOrb(first, m_root, "first");
  ASSERT_TRUE(started) << firstRun.err;
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("stopped after 2 frames"), std::string::npos) << second.err;
  EXPECT_EQ(second.err.find("already running"), std::string::npos) << second.err;
}

TEST_F(HeadlessRunTest, UsageErrorsExitWithOne) {
  RunOutput run = Run({"--max-frames", "many"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--max-frames needs a number"), std::string::npos);
  EXPECT_EQ(Run({(m_root / "nowhere").string()}).status, 2);
}

}  // namespace
}  // namespace orb
