#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>

#include "Assembler.h"

extern char** environ;

namespace orb {
namespace {

namespace fs = std::filesystem;

struct RunOutput {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs orb with the arguments, standard output and error captured through files.
RunOutput RunOrb(const std::vector<std::string>& args, const fs::path& scratch) {
  fs::path outPath = scratch / "stdout.txt", errPath = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> all = {ORB_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunOutput result;
  pid_t pid = 0;
  if (posix_spawn(&pid, ORB_BINARY, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = ReadAll(outPath);
  result.err = ReadAll(errPath);
  return result;
}

std::vector<unsigned char> ReadPng(const fs::path& path, unsigned& width, unsigned& height);

class HeadlessRunTest : public ::testing::Test {
 protected:
  HeadlessRunTest() {
    std::string pattern = (fs::temp_directory_path() / "orb-e2e-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    fs::create_directories(Game() / "SCRIPT");
  }
  ~HeadlessRunTest() override {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  fs::path Game() const { return m_root / "game"; }

  // Assembles source into the game's SCRIPT folder as MODULE.SOB.
  void Script(const std::string& module, const std::string& source) {
    AssembleResult result = Assemble(source, module + ".orbasm", {});
    ASSERT_TRUE(result.Ok()) << (result.errors.empty() ? "" : result.errors.front());
    std::ofstream out(Game() / "SCRIPT" / (module + ".SOB"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.bytes.data()),
              static_cast<std::streamsize>(result.bytes.size()));
  }
  RunOutput Run(std::vector<std::string> args) {
    args.insert(args.begin(), "--headless");
    return RunOrb(args, m_root);
  }

  fs::path m_root;
};

TEST_F(HeadlessRunTest, DemoPlaysToItsEndDeterministically) {
  fs::path saves = m_root / "saves";
  fs::path shot = m_root / "demo.png";
  RunOutput first =
      Run({"--save-dir", saves.string(), "--screenshot", "45:" + shot.string(), ORB_DEMO_GAME});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out,
            "[message] Orb デモ: Orb のデモへようこそ。\\nサイコロを五回振りますか？\n"
            "[message] Orb デモ: 五回の合計は 18 でした（1000 ミリ秒）。\n");
  EXPECT_NE(first.err.find("the script ended after 50 frames"), std::string::npos) << first.err;
  EXPECT_TRUE(fs::exists(saves / "DEMO.SAV"));
  RunOutput second = Run({"--save-dir", saves.string(), ORB_DEMO_GAME});
  EXPECT_EQ(second.out, first.out);
  // One bar per roll, as tall as the die: 2, 1, 4, 6, 5.
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgb = ReadPng(shot, width, height);
  ASSERT_EQ(width, 640u);
  auto pixel = [&](unsigned x, unsigned y) {
    const unsigned char* p = &rgb[3 * (y * width + x)];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  const unsigned tops[] = {320, 360, 240, 160, 200};
  for (unsigned i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    unsigned x = 60 + 110 * i + 40;
    EXPECT_EQ(pixel(x, tops[i]), 0xF0C840);
    EXPECT_EQ(pixel(x, tops[i] - 1), 0x182040);
  }
}

TEST_F(HeadlessRunTest, FailuresAreReportedWithTheRunnersMessagesAndStatus) {
  struct Case {
    const char* what;
    std::string main;  // empty: no MAIN at all
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no main module", "", 2, "[message] Orb: メインスクリプトを開けません\n"},
      {"not a main module", ".module\n ret\n", 2, "[message] Orb: メインスクリプトが不正です\n"},
      {"debug script", ".main\n.module MAIN\n.debug 1\n ret\n", 2,
       "[message] Orb: デバッグモード用のスクリプトです\n"},
      {"wild store", ".main\n.module MAIN\n set 1, 8\n ret\n", 3,
       "[message] Orb: 不正なスクリプトを実行しました\n"},
      {"call of a missing module", ".main\n.module MAIN\n sys CallModule \"GONE\"\n yield\n ret\n", 3,
       "[message] Orb: Call命令でスクリプトのロードに失敗\n"},
      {"jump to a missing module", ".main\n.module MAIN\n sys JumpModule \"GONE\"\n ret\n", 3,
       "[message] Orb: Jump命令でスクリプトのロードに失敗\n"},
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

TEST_F(HeadlessRunTest, FrameLimitStopsAnEndlessScript) {
  Script("MAIN", ".main\n.module MAIN\nloop:\n yield\n goto loop\n");
  RunOutput run = Run({"--max-frames", "30", Game().string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("stopped after 30 frames"), std::string::npos) << run.err;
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
  std::ofstream(input) << "# press Enter at frame 12\n12 key down RETURN\n13 key up RETURN\n";
  RunOutput run = Run({"--max-frames", "100", "--input", input.string(), Game().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("the script ended after 12 frames"), std::string::npos) << run.err;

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

TEST_F(HeadlessRunTest, UsageErrorsExitWithOne) {
  RunOutput run = Run({"--max-frames", "many"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--max-frames needs a number"), std::string::npos);
  EXPECT_EQ(Run({(m_root / "nowhere").string()}).status, 2);
}

}  // namespace
}  // namespace orb
