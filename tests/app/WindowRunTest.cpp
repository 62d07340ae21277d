#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Types.h"
#include "script/SaveFile.h"
#include "settings/Config.h"
#include "XvfbServer.h"

extern char** environ;

namespace orb {
namespace {

namespace fs = std::filesystem;

// orb sits in the build tree's app folder, two levels above this program (tests/app/).
fs::path OrbBinary() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path().parent_path().parent_path() / "app" / "orb";
}

struct OrbRun {
  int status = -1;
  std::string err;
};

// A run of orb with standard error captured in a file; Finish waits for it (killing it after the
// limit, so a hang fails the test instead of stalling the suite).
class OrbProcess {
 public:
  OrbProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment)
      : m_errPath(fs::temp_directory_path() / ("orb-window-" + std::to_string(getpid()) + "-" +
                                               std::to_string(++s_runs) + ".txt")) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> all = {OrbBinary().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = Pointers(all);
    std::vector<std::string> env = environment;
    std::vector<char*> envp = Pointers(env);
    if (posix_spawn(&m_pid, all[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~OrbProcess() {
    if (m_pid > 0) Finish();
  }
  void Signal(int signal) {
    if (m_pid > 0) kill(m_pid, signal);
  }
  OrbRun Finish() {
    OrbRun run;
    if (m_pid > 0) run.status = WaitWithLimit(m_pid, std::chrono::seconds(30));
    m_pid = -1;
    std::ifstream in(m_errPath);
    run.err.assign(std::istreambuf_iterator<char>(in), {});
    std::error_code ec;
    fs::remove(m_errPath, ec);
    return run;
  }

 private:
  static inline int s_runs = 0;
  fs::path m_errPath;
  pid_t m_pid = -1;
};

// A PNG file as 0xRRGGBB pixels; false when it cannot be read.
bool ReadPng(const fs::path& path, u32& width, u32& height, std::vector<u32>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<u8> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  width = image.width;
  height = image.height;
  pixels.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = (u32{rgb[3 * i]} << 16) | (u32{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
  }
  return true;
}

OrbRun RunOrb(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  return OrbProcess(args, environment).Finish();
}

std::vector<std::string> BaseEnvironment() {
  // The X and GL driver libraries SDL loads keep allocations until the process ends; in a
  // sanitizer build the leak checker would count them against orb.
  std::vector<std::string> env = {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                  "ASAN_OPTIONS=detect_leaks=0"};
  for (const char* name : {"PATH", "HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

class WindowRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(OrbBinary())) GTEST_SKIP() << "orb is not built at " << OrbBinary();
    std::string pattern = (fs::temp_directory_path() / "orb-window-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    // Each test gets its own instance lock and settings, so tests run side by side and never
    // touch the user's own.
    setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    // Both game folders the tests use carry a configuration.
    EngineConfig config;
    config.Title = "Window Test";
    // Window mode only: with the full-screen choice offered a first run would ask for the screen
    // mode in a message box that nobody here clicks.
    config.FeatureFlags &= ~0x0006;
    std::vector<u8> bytes = SerializeConfig(config);
    for (const fs::path& game : {m_root, m_root / "game"}) {
      fs::create_directories(game / "SCRIPT");
      std::ofstream(game / "SCRIPT" / "ORB.CFG", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!m_root.empty()) fs::remove_all(m_root, ec);
  }
  // An X server for the run, or a skip when the machine has none.
  bool StartServer() {
    fs::path xvfb = FindXvfb();
    if (xvfb.empty()) return false;
    EXPECT_TRUE(m_server.Start(xvfb)) << "Xvfb did not start";
    return !m_server.Display().empty();
  }
  std::vector<std::string> Environment() const {
    std::vector<std::string> env = BaseEnvironment();
    env.push_back("DISPLAY=" + m_server.Display());
    return env;
  }

  // Assembles source as the game's MAIN module in m_root/game; a skip reason when orb or orbtool
  // cannot do windowed runs here, else empty.
  std::string AssembleGame(const std::string& source) {
    if (RunOrb({"--window", "--max-frames", "1", m_root.string()}, BaseEnvironment())
            .err.find("no window support") != std::string::npos) {
      return "orb was built without the window";
    }
    fs::path orbtool = OrbBinary().parent_path().parent_path() / "tools" / "orbtool" / "orbtool";
    if (!fs::exists(orbtool)) return "orbtool is not built at " + orbtool.string();
    fs::create_directories(m_root / "game" / "SCRIPT");
    std::ofstream(m_root / "main.orbasm") << source;
    std::string assemble = orbtool.string() + " asm " + (m_root / "main.orbasm").string() +
                           " -o " + (m_root / "game" / "SCRIPT" / "MAIN.SOB").string() +
                           " >/dev/null 2>&1";
    EXPECT_EQ(std::system(assemble.c_str()), 0) << assemble;
    return {};
  }

  fs::path m_root;
  XvfbServer m_server;
};

TEST_F(WindowRunTest, PlaysFramesInAWindowAndEndsCleanly) {
  fs::path demo = OrbBinary().parent_path().parent_path() / "games" / "demo" / "game";
  if (!fs::is_directory(demo)) GTEST_SKIP() << "the demo game is not built";
  if (!StartServer()) GTEST_SKIP() << "Xvfb is not installed";
  // The demo offers the full-screen choice, which a first run asks for; a headless run stores the
  // window choice in the settings the window run then reads. The demo opens the sound device at
  // once: on a machine without one, the setup run ticks "do not show again" in the warning, so
  // the window run has no dialog waiting for a player.
  std::vector<std::string> settings = {"--save-dir", m_root.string(), "--settings-dir",
                                       (m_root / "settings").string()};
  std::vector<std::string> first = {"--headless", "--screen-mode", "window", "--max-frames", "1",
                                    "--suppress-warnings"};
  first.insert(first.end(), settings.begin(), settings.end());
  first.push_back(demo.string());
  OrbRun setup = RunOrb(first, BaseEnvironment());
  ASSERT_EQ(setup.status, 0) << setup.err;
  // The frame limit ends the run through the script thread's stop and its end notice, the path the
  // close button takes after the player said yes.
  std::vector<std::string> windowed = {"--window", "--max-frames", "20"};
  windowed.insert(windowed.end(), settings.begin(), settings.end());
  windowed.push_back(demo.string());
  OrbRun run = RunOrb(windowed, Environment());
  if (run.err.find("no window support") != std::string::npos) GTEST_SKIP() << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  // The limit falls in the opening movie: the script's own frame that played it ends at its
  // yield, as frame 21, as it does after a screen effect's frames.
  EXPECT_NE(run.err.find("stopped after 21 frames"), std::string::npos) << run.err;
}

// A termination signal closes the window without asking, also while a frame never ends, and the
// run ends as a normal end does: status 0, the settings saved.
TEST_F(WindowRunTest, ATerminationRequestStopsAGameThatNeverEnds) {
  constexpr const char* kFrame = "    sys FillImageRect -1, 0, 0, 24, 24, 255, 0, 0\n    yield\n";
  struct Case {
    const char* what;
    std::string source;
    const char* stopped;
  };
  const Case cases[] = {
      {"frames without end",
       std::string(".main\n.module MAIN\nloop:\n") + kFrame + "    goto loop\n", "stopped after"},
      {"a frame that never ends",
       std::string(".main\n.module MAIN\n") + kFrame + kFrame + kFrame + "l:\n    goto l\n",
       "stopped after 3 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string skip = AssembleGame(c.source);
    if (!skip.empty()) GTEST_SKIP() << skip;
    if (m_server.Display().empty() && !StartServer()) GTEST_SKIP() << "Xvfb is not installed";
    // The screenshot of frame 3 says the window is up and frames are flowing.
    fs::path ready = m_root / "ready.png";
    fs::path settings = m_root / "settings";
    std::error_code ec;
    fs::remove(ready, ec);
    fs::remove_all(settings, ec);
    OrbProcess orb({"--window", "--settings-dir", settings.string(), "--screenshot",
                    "3:" + ready.string(), (m_root / "game").string()},
                   Environment());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(ready)) << orb.Finish().err;
    orb.Signal(SIGTERM);
    OrbRun run = orb.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.stopped), std::string::npos) << run.err;
    EXPECT_FALSE(fs::is_empty(settings, ec)) << "the settings were not saved";
  }
}

// The window's screenshot is read back from what the window drew; at the game's own size with
// sharp scaling every step (the changed rectangles into the window surface, or the texture and a
// 1:1 nearest copy) is exact, so the picture must equal the headless run's screen surface pixel
// for pixel, no tolerance, whichever way the window is drawn.
TEST_F(WindowRunTest, AWindowScreenshotEqualsTheHeadlessOne) {
  // Drawn over several frames so that later frames change only some cells, edges off the cell grid
  // included; from frame 4 on nothing changes, so a frame dropped in the window's real time cannot
  // change what frame 10 shows.
  std::string skip = AssembleGame(
      ".main\n.module MAIN\n"
      "    sys FillImageRect -1, 0, 0, 640, 480, 16, 32, 96\n"
      "    sys FillImageRect -1, 10, 10, 110, 60, 255, 0, 0\n"
      "    yield\n"
      "    sys FillImageRect -1, 30, 31, 231, 333, 0, 255, 0\n"
      "    sys FillImageRect -1, 601, 401, 613, 479, 255, 255, 0\n"
      "    yield\n"
      "    sys FillImageRect -1, 50, 50, 51, 51, 255, 255, 255\n"
      "    sys FillImageRect -1, 300, 200, 640, 480, 200, 100, 1\n"
      "    yield\n"
      "    sys FillImageRect -1, 320, 240, 344, 264, 7, 8, 9\n"
      "loop:\n    yield\n    goto loop\n");
  if (!skip.empty()) GTEST_SKIP() << skip;
  if (!StartServer()) GTEST_SKIP() << "Xvfb is not installed";
  fs::path game = m_root / "game";
  fs::path headlessShot = m_root / "head.png";
  std::vector<std::string> common = {"--max-frames", "12", "--save-dir", (m_root / "save").string(),
                                     "--settings-dir", (m_root / "settings").string()};
  std::vector<std::string> headlessArgs = {"--headless", "--screenshot",
                                           "10:" + headlessShot.string()};
  headlessArgs.insert(headlessArgs.end(), common.begin(), common.end());
  headlessArgs.push_back(game.string());
  OrbRun headless = RunOrb(headlessArgs, BaseEnvironment());
  ASSERT_EQ(headless.status, 0) << headless.err;
  u32 headlessWidth = 0, headlessHeight = 0;
  std::vector<u32> headlessPixels;
  ASSERT_TRUE(ReadPng(headlessShot, headlessWidth, headlessHeight, headlessPixels)) << headless.err;
  ASSERT_EQ(headlessWidth, 640u);
  ASSERT_EQ(headlessHeight, 480u);
  // The picture is the game's, not an empty frame that would match an empty one.
  EXPECT_EQ(headlessPixels[50 * 640 + 50], 0xFFFFFFu);
  EXPECT_EQ(headlessPixels[250 * 640 + 330], 0x070809u);

  for (const char* renderer : {"software", "gpu"}) {
    SCOPED_TRACE(renderer);
    fs::path windowShot = m_root / (std::string("win-") + renderer + ".png");
    std::vector<std::string> windowArgs = {"--window", "--renderer", renderer, "--screenshot",
                                           "10:" + windowShot.string()};
    windowArgs.insert(windowArgs.end(), common.begin(), common.end());
    windowArgs.push_back(game.string());
    OrbRun window = RunOrb(windowArgs, Environment());
    ASSERT_EQ(window.status, 0) << window.err;
    u32 windowWidth = 0, windowHeight = 0;
    std::vector<u32> windowPixels;
    ASSERT_TRUE(ReadPng(windowShot, windowWidth, windowHeight, windowPixels)) << window.err;
    ASSERT_EQ(windowWidth, headlessWidth);
    ASSERT_EQ(windowHeight, headlessHeight);
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < windowPixels.size(); ++i) {
      if (windowPixels[i] == headlessPixels[i]) continue;
      if (differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << "first at (" << first % windowWidth << ", " << first / windowWidth
                             << "): window " << std::hex << windowPixels[first] << ", headless "
                             << headlessPixels[first];
  }
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A windowed run driven by input and recorded replays headless with the same screens: the window's
// run reads the recording as it is written, so real time between its frames does not matter.
TEST_F(WindowRunTest, ARecordedWindowRunReplaysHeadlessWithTheSameScreens) {
  fs::path demo = OrbBinary().parent_path().parent_path() / "games" / "demo" / "game";
  fs::path walkThrough =
      fs::path(__FILE__).parent_path().parent_path() / "e2e" / "input" / "demo-walkthrough.txt";
  if (!fs::is_directory(demo)) GTEST_SKIP() << "the demo game is not built";
  if (!StartServer()) GTEST_SKIP() << "Xvfb is not installed";
  std::vector<std::string> settings = {"--save-dir", (m_root / "saves").string(), "--settings-dir",
                                       (m_root / "settings").string()};
  std::vector<std::string> first = {"--headless", "--screen-mode", "window", "--max-frames", "1",
                                    "--suppress-warnings"};
  first.insert(first.end(), settings.begin(), settings.end());
  first.push_back(demo.string());
  ASSERT_EQ(RunOrb(first, BaseEnvironment()).status, 0);
  // The replay starts from the settings and saves the recorded run started from, not the ones it
  // left behind.
  fs::copy(m_root / "settings", m_root / "replay-settings", fs::copy_options::recursive);
  // Past the opening movie (skipped with Enter) and through the story to its choice, taken by a
  // click; the screens in between.
  constexpr int kFrames[] = {149, 199, 224, 263};
  const fs::path recording = m_root / "window-run.txt";
  auto withShots = [&](std::vector<std::string> args, const std::string& tag) {
    if (tag == "replay") {
      settings = {"--save-dir", (m_root / "replay-saves").string(), "--settings-dir",
                  (m_root / "replay-settings").string()};
    }
    for (int frame : kFrames) {
      args.push_back("--screenshot");
      fs::path shot = m_root / (tag + std::to_string(frame) + ".png");
      args.push_back(std::to_string(frame) + ":" + shot.string());
    }
    args.insert(args.end(), settings.begin(), settings.end());
    args.push_back(demo.string());
    return args;
  };
  OrbRun window = RunOrb(withShots({"--window", "--max-frames", "264", "--input",
                                    walkThrough.string(), "--record", recording.string()},
                                   "window"),
                         Environment());
  if (window.err.find("no window support") != std::string::npos) GTEST_SKIP() << window.err;
  ASSERT_EQ(window.status, 0) << window.err;
  const std::string recorded = ReadAll(recording);
  EXPECT_NE(recorded.find("229 mouse down left\n230 mouse up left\n"), std::string::npos)
      << recorded;

  OrbRun replay = RunOrb(
      withShots({"--headless", "--max-frames", "264", "--input", recording.string()}, "replay"),
      BaseEnvironment());
  ASSERT_EQ(replay.status, 0) << replay.err;
  for (int frame : kFrames) {
    SCOPED_TRACE(frame);
    std::string windowShot = ReadAll(m_root / ("window" + std::to_string(frame) + ".png"));
    EXPECT_FALSE(windowShot.empty());
    EXPECT_TRUE(windowShot == ReadAll(m_root / ("replay" + std::to_string(frame) + ".png")));
  }
}


// The count in "the window was drawn N times", or -1 without the line.
long long WindowDrawCount(const std::string& err) {
  const std::string marker = "orb: the window was drawn ";
  size_t at = err.find(marker);
  return at == std::string::npos ? -1 : std::atoll(err.c_str() + at + marker.size());
}

// A game that draws once and then only yields costs the window nothing more: no upload, no ImGui
// drawing, no present in the frames after the picture settled, whichever way the window is drawn.
TEST_F(WindowRunTest, FramesThatChangeNothingAreNotDrawn) {
  std::string skip = AssembleGame(
      ".main\n.module MAIN\n"
      "    sys FillImageRect -1, 0, 0, 640, 480, 16, 32, 96\n"
      "loop:\n    yield\n    goto loop\n");
  if (!skip.empty()) GTEST_SKIP() << skip;
  if (!StartServer()) GTEST_SKIP() << "Xvfb is not installed";
  std::vector<std::string> env = Environment();
  env.push_back("ORB_WINDOW_REPORT=1");
  // No graphics device: the default is the window surface, not an OpenGL rasteriser.
  bool noDevice = !fs::exists("/dev/dri") && !fs::exists("/dev/nvidiactl");
  for (const char* renderer : {"", "software", "gpu"}) {
    SCOPED_TRACE(*renderer ? renderer : "default");
    std::vector<std::string> args = {"--window", "--max-frames", "30", "--save-dir",
                                     (m_root / "save").string(), "--settings-dir",
                                     (m_root / "settings").string()};
    if (*renderer) args.insert(args.end(), {"--renderer", renderer});
    args.push_back((m_root / "game").string());
    OrbRun run = RunOrb(args, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("orb: first frame shown at "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("stopped after 30 frames"), std::string::npos) << run.err;
    // The first whole drawing, the first frame, a menu bar settling: a handful, never one per
    // frame.
    long long drawn = WindowDrawCount(run.err);
    EXPECT_GE(drawn, 1) << run.err;
    EXPECT_LE(drawn, 12) << run.err;
    if (std::string(renderer) == "software" || (!*renderer && noDevice)) {
      EXPECT_NE(run.err.find("through its surface"), std::string::npos) << run.err;
    }
  }
}

// The records of a system data file holding one value variable: its bytes as little-endian words.
std::vector<s32> SystemDataWords(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<u8> file((std::istreambuf_iterator<char>(in)), {});
  std::optional<SavedGameView> view = ParseSavedGame(file);
  if (!view) return {};
  std::optional<std::vector<u8>> records = UnpackSaveData(*view);
  // One record: a byte before the variable's bytes.
  if (!records || records->size() < 1) return {};
  std::vector<s32> words((records->size() - 1) / 4);
  std::memcpy(words.data(), records->data() + 1, words.size() * 4);
  return words;
}

// Dirty flags end at each frame's presentation in both kinds of run, so a script reads the same
// dirty rectangles frame by frame in a window and headless; before, a headless run never presented
// and its rectangles grew over the whole run.
TEST_F(WindowRunTest, DirtyRectanglesReadTheSameInAWindowAndHeadless) {
  // Each frame records the screen's and slot 1's dirty rectangle into a system variable, which the
  // system data file carries out at the end.
  std::string skip = AssembleGame(
      ".main\n.module MAIN\n"
      ".var rects value system 256\n"
      ".var p0 value temporary = &rects\n.var p1 value temporary = &rects+4\n"
      ".var p2 value temporary = &rects+8\n.var p3 value temporary = &rects+12\n"
      "    sys SetSystemFileName \"DIRTY.DAT\"\n"
      "    sys CreateImageSlots 4\n"
      "    sys CreateImage32 1, 100, 100, 1\n"
      "    sys FillImageRect -1, 0, 0, 640, 480, 16, 32, 96\n"
      "    sys FillImageRect 1, 0, 0, 100, 100, 1, 2, 3\n"
      "    call record\n    yield\n"
      "    sys FillImageRect -1, 10, 10, 110, 60, 255, 0, 0\n"
      "    sys FillImageRect -1, 200, 100, 250, 150, 0, 255, 0\n"
      "    sys FillImageRect 1, 5, 6, 7, 8, 9, 9, 9\n"
      "    call record\n    yield\n"
      "    call record\n    yield\n"
      "    sys FillImageRect -1, 601, 401, 613, 479, 255, 255, 0\n"
      "    sys FillImageRect 1, 50, 60, 70, 80, 9, 9, 9\n"
      "    call record\n    yield\n"
      "    ret\n"
      "record:\n"
      "    sys GetImageDirtyRect -1, p0, p1, p2, p3\n"
      "    call advance\n"
      "    sys GetImageDirtyRect 1, p0, p1, p2, p3\n"
      "advance:\n"
      "    p0 += 16\n    p1 += 16\n    p2 += 16\n    p3 += 16\n"
      "    ret\n");
  if (!skip.empty()) GTEST_SKIP() << skip;
  fs::path game = m_root / "game";
  auto run = [&](const std::string& mode, const std::vector<std::string>& environment) {
    fs::path save = m_root / ("save-" + mode);
    std::vector<std::string> args = {"--" + mode,    "--save-dir", save.string(), "--settings-dir",
                                     (m_root / ("settings-" + mode)).string(), game.string()};
    OrbRun result = RunOrb(args, environment);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("the script ended after 4 frames"), std::string::npos) << result.err;
    return SystemDataWords(save / "DIRTY.DAT");
  };
  // Per frame: the screen's rectangle, then slot 1's (left, top, right, bottom). Frame 3 draws
  // nothing: the rectangles stay as frame 2 left them.
  const std::vector<s32> expected = {
      0,   0,   640, 480, 0,  0,  100, 100,  // frame 1
      10,  10,  250, 150, 5,  6,  7,   8,    // frame 2: its own two fills, not frame 1's
      10,  10,  250, 150, 5,  6,  7,   8,    // frame 3
      601, 401, 613, 479, 50, 60, 70,  80,   // frame 4
  };
  std::vector<s32> headless = run("headless", BaseEnvironment());
  ASSERT_GE(headless.size(), expected.size());
  headless.resize(expected.size());
  EXPECT_EQ(headless, expected);

  if (!StartServer()) GTEST_SKIP() << "Xvfb is not installed";
  std::vector<s32> window = run("window", Environment());
  ASSERT_GE(window.size(), expected.size());
  window.resize(expected.size());
  EXPECT_EQ(window, headless);
}

// Our own message is the only line: the display libraries, which complain about a missing or
// unusable XDG_RUNTIME_DIR while they look for a display, get a private folder of ours instead.
TEST_F(WindowRunTest, WithoutADisplayTheWindowCannotOpen) {
  for (const char* runtime : {"", "XDG_RUNTIME_DIR=/nonexistent/orb-runtime"}) {
    SCOPED_TRACE(runtime);
    std::vector<std::string> env;
    for (const std::string& entry : BaseEnvironment()) {
      // SDL's own choice of drivers, as a player's run makes it: each may look for a display.
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("SDL_VIDEODRIVER=", 0) != 0) {
        env.push_back(entry);
      }
    }
    if (*runtime) env.push_back(runtime);
    OrbRun run = RunOrb({"--window", "--max-frames", "5", m_root.string()}, env);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err.rfind("orb: cannot open the window", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("XDG_RUNTIME_DIR"), std::string::npos) << run.err;
  }
}

// A screen effect's strips reach the window through the presented frame like any other frame, so
// after a strip fade, a rule transition and a rectangle fade the window shows what a headless run
// shows. Frames are counted in real time in the window, so only the settled picture is compared.
TEST_F(WindowRunTest, ScreenEffectsLeaveTheSamePictureInAWindowAndHeadless) {
  std::string skip = AssembleGame(
      ".main\n.module MAIN\n"
      "    sys CreateImageSlots 3\n"
      "    sys CreateImage32 0, 640, 480, 1\n"
      "    sys CreateImage32 1, 640, 480, 1\n"
      "    sys FillImageRect 0, 0, 0, 640, 480, 200, 40, 10\n"
      "    sys FillImageRect 0, 100, 3, 300, 200, 10, 200, 40\n"
      "    sys FillImageRect 1, 0, 0, 640, 480, 20, 60, 220\n"
      "    sys FillImageRect 1, 0, 0, 640, 5, 250, 250, 250\n"
      "    sys ScreenEffect1 4, 0, 200, 0, 0, 1\n"
      "    sys ScreenEffect2 0, 200, 0, 1, 0, -1, 8\n"
      "    sys ScreenEffect1Rect 1, 0, 100, 0, 1, 0, 50, 60, 250, 170\n"
      "loop:\n    yield\n    goto loop\n");
  if (!skip.empty()) GTEST_SKIP() << skip;
  if (!StartServer()) GTEST_SKIP() << "Xvfb is not installed";
  fs::path game = m_root / "game";
  fs::path windowShot = m_root / "win.png", headlessShot = m_root / "head.png";
  std::vector<std::string> common = {"--max-frames", "80", "--save-dir", (m_root / "save").string(),
                                     "--settings-dir", (m_root / "settings").string()};
  std::vector<std::string> windowArgs = {"--window", "--screenshot", "75:" + windowShot.string()};
  windowArgs.insert(windowArgs.end(), common.begin(), common.end());
  windowArgs.push_back(game.string());
  OrbRun window = RunOrb(windowArgs, Environment());
  ASSERT_EQ(window.status, 0) << window.err;
  std::vector<std::string> headlessArgs = {"--headless", "--screenshot",
                                           "75:" + headlessShot.string()};
  headlessArgs.insert(headlessArgs.end(), common.begin(), common.end());
  headlessArgs.push_back(game.string());
  OrbRun headless = RunOrb(headlessArgs, BaseEnvironment());
  ASSERT_EQ(headless.status, 0) << headless.err;

  u32 width = 0, height = 0;
  std::vector<u32> windowPixels, headlessPixels;
  ASSERT_TRUE(ReadPng(windowShot, width, height, windowPixels)) << window.err;
  ASSERT_TRUE(ReadPng(headlessShot, width, height, headlessPixels)) << headless.err;
  ASSERT_EQ(windowPixels.size(), headlessPixels.size());
  size_t differing = 0;
  for (size_t i = 0; i < windowPixels.size(); ++i) differing += windowPixels[i] != headlessPixels[i];
  EXPECT_EQ(differing, 0u);
  // The rule transition ends on slot 0 (the scratch rows redrawn); the rectangle shows slot 1.
  EXPECT_EQ(headlessPixels[2 * 640 + 400], 0xC8280Au);
  EXPECT_EQ(headlessPixels[20 * 640 + 120], 0x0AC828u);
  EXPECT_EQ(headlessPixels[300 * 640 + 400], 0xC8280Au);
  EXPECT_EQ(headlessPixels[100 * 640 + 150], 0x143CDCu);
}

// A movie in a window: it plays in real time to its end, its pictures reach the window, and Enter
// (from an input file, read by the skip test on the main thread) skips a long one.
TEST_F(WindowRunTest, AMovieInAWindowPlaysToItsEndOrIsSkipped) {
  if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "the ffmpeg command is not installed";
  }
  std::string skip = AssembleGame(R"(.main
.module MAIN
.var r value temporary
    sys FillImageRect -1, 0, 0, 640, 480, 200, 0, 0
    yield
    sys PlayMovie "OPEN.MPG" -> r
    if r goto failed
    ret
failed:
    goto failed
)");
  if (!skip.empty()) GTEST_SKIP() << skip;
  if (!StartServer()) GTEST_SKIP() << "Xvfb is not installed";
  auto makeMovie = [&](int seconds) {
    std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30:duration=" +
        std::to_string(seconds) + " -f lavfi -i sine=frequency=440:duration=" +
        std::to_string(seconds) + " -c:v mpeg1video -c:a mp2 -f mpeg " +
        (m_root / "game" / "OPEN.MPG").string() + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  };
  ASSERT_TRUE(makeMovie(2));
  fs::path shot = m_root / "movie.png";
  auto started = std::chrono::steady_clock::now();
  OrbRun played = RunOrb({"--window", "--settings-dir", (m_root / "settings").string(),
                          "--screenshot", "40:" + shot.string(), (m_root / "game").string()},
                         Environment());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_NE(played.err.find("the script ended after"), std::string::npos) << played.err;
  // Two seconds of movie, in real time (the output may run a buffer ahead of what is heard).
  EXPECT_GE(seconds, 1.5);
  u32 width = 0, height = 0;
  std::vector<u32> pixels;
  ASSERT_TRUE(ReadPng(shot, width, height, pixels));
  // The movie's test picture, not the red screen the game drew before it.
  size_t red = 0;
  for (u32 pixel : pixels) red += pixel == 0xC80000u;
  EXPECT_LT(red, pixels.size() / 10);

  ASSERT_TRUE(makeMovie(20));
  std::ofstream(m_root / "skip.txt") << "20 key down Enter\n30 key up Enter\n";
  started = std::chrono::steady_clock::now();
  OrbRun skipped = RunOrb({"--window", "--settings-dir", (m_root / "settings").string(), "--input",
                           (m_root / "skip.txt").string(), (m_root / "game").string()},
                          Environment());
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_NE(skipped.err.find("the script ended after"), std::string::npos) << skipped.err;
  EXPECT_LT(seconds, 10.0);

  // Closed during the movie: the close stops it, PlayMovie gives 0 (the script's loop for a failed
  // start would never end) and the run ends as a close does.
  fs::path playing = m_root / "playing.png";
  OrbProcess orb({"--window", "--settings-dir", (m_root / "settings").string(), "--screenshot",
                  "10:" + playing.string(), (m_root / "game").string()},
                 Environment());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(playing) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(playing)) << orb.Finish().err;
  started = std::chrono::steady_clock::now();
  orb.Signal(SIGTERM);
  OrbRun closed = orb.Finish();
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_LT(seconds, 5.0);
}

}  // namespace
}  // namespace orb
