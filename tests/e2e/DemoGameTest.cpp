// The bundled demo game, built from source, played headless by the real orb binary.
//
// The walk-through (input/demo-walkthrough.txt) is compared pixel for pixel with the screens in
// expected/: the software drawing paths are exact, so there is no tolerance. After a deliberate
// change to the demo's pictures or scripts, look at the new screens and regenerate them with
//
//   ORB_UPDATE_EXPECTED=1 build/tests/e2e/e2e_tests --gtest_filter='DemoGameTest.*'
//
// which writes the screens of the run into tests/e2e/expected/ instead of comparing them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>

#include "OrbRun.h"


namespace {

namespace fs = std::filesystem;

const fs::path kSourceFolder = fs::path(__FILE__).parent_path();
const fs::path kExpectedFolder = kSourceFolder / "expected";
const fs::path kWalkThrough = kSourceFolder / "input" / "demo-walkthrough.txt";

// The screens the walk-through is checked at: frame and name of the expected picture.
struct Shot {
  int frame;
  const char* name;
};
constexpr Shot kShots[] = {
    {50, "demo-opening.png"},   // the opening movie: the title rising out of black
    {94, "demo-title.png"},     // the title, lanterns drifting over it
    {116, "demo-blinds.png"},    // halfway through the staggered blinds into the night sky
    {149, "demo-story.png"},     // the first message, a character a frame
    {199, "demo-log.png"},      // the message log: the wheel turned back to the first message
    {224, "demo-choice.png"},   // the choice, its second answer marked
    {364, "demo-anim.png"},     // the interlude: lanterns swaying in the animation area
    {464, "demo-blink.png"},    // eyes blinking while the click plays (a track tied to its voice)
    {584, "demo-pan.png"},      // the pan across the wide picture
    {704, "demo-steered.png"},  // the pan held at its end, looked around with the arrow keys
    {789, "demo-rule.png"},     // the rule transition into the scene
    {814, "demo-scene.png"},    // the story over, the card and the big lantern out
    {889, "demo-input.png"},    // card moved, big lantern placed and resized
    {919, "demo-farewell.png"}, // the fade to black after the farewell's yes
};

// What the demo prints when the player leaves it: its question, then what it saved.
constexpr const char* kAsk = "[message] Orb デモ: 灯籠の夜を終わりますか？\n";
constexpr const char* kSavedWalkThrough =
    "[message] Orb デモ: 大きさ 120 の灯籠とカード (388, 252) を保存しました。\n";
constexpr const char* kSavedFresh =
    "[message] Orb デモ: 大きさ 80 の灯籠とカード (292, 300) を保存しました。\n";

// A second run from the walk-through's save and read-text log: the messages read before are
// drawn in pale blue and Ctrl runs through them, the other answer of the choice leads to
// messages not read yet (white), and the scene is as the player left it.
constexpr Shot kResumedShots[] = {
    {147, "demo-resumed-read.png"},  // the first message again, in pale blue
    {219, "demo-resumed-new.png"},  // the other branch: not read before
    {824, "demo-resumed.png"},      // the scene from the save, after the interlude
};
constexpr const char* kResumeInput =
    "60 key down Enter\n66 key up Enter\n"               // skips the opening movie
    "104 key down Enter\n105 key up Enter\n"
    "149 key down LeftCtrl\n179 key up LeftCtrl\n"      // through the two messages read before
    "189 key down Enter\n190 key up Enter\n"           // the first answer this time
    "209 key down Enter\n210 key up Enter\n"
    "239 key down Enter\n240 key up Enter\n"
    "269 key down Enter\n270 key up Enter\n"
    "274 key down LeftCtrl\n294 key up LeftCtrl\n"     // through the last message, read before
    "844 key down Escape\n845 key up Escape\n";

using namespace orb::e2e;

struct Picture {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> rgb;  // empty when the file could not be read
};

Picture ReadPng(const fs::path& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb = std::move(rgb);
  return picture;
}

bool UpdatingExpected() {
  const char* update = std::getenv("ORB_UPDATE_EXPECTED");
  return update != nullptr && *update != '\0' && std::string(update) != "0";
}

class DemoGameTest : public ::testing::Test {
 protected:
  DemoGameTest() {
    std::string pattern = (fs::temp_directory_path() / "orb-demo-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    // The instance lock lives in the test's folder, so tests can run side by side.
    setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
    CopyBuiltDemo(Game());
  }
  ~DemoGameTest() override {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }

  // A headless run of game whose settings and saves stay in the test's folder.
  RunOutput Run(std::vector<std::string> args, const std::string& game = {}) {
    std::vector<std::string> all = {"--headless", "--settings-dir", (m_root / "settings").string(),
                                    "--save-dir", Saves().string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(game.empty() ? Game().string() : game);
    return RunOrb(all, m_root);
  }

  fs::path Game() const { return m_root / "game"; }
  fs::path Saves() const { return m_root / "saves"; }

  fs::path m_root;
};

// Compares a screen with its expected picture, or replaces the picture when updating. On a
// difference the screen is kept beside the test program as NAME.actual.png for a look.
void CheckScreen(const fs::path& actualPath, const char* name) {
  SCOPED_TRACE(name);
  const fs::path expectedPath = kExpectedFolder / name;
  if (UpdatingExpected()) {
    fs::create_directories(kExpectedFolder);
    fs::copy_file(actualPath, expectedPath, fs::copy_options::overwrite_existing);
    std::printf("wrote %s\n", expectedPath.c_str());
    return;
  }
  Picture actual = ReadPng(actualPath);
  Picture expected = ReadPng(expectedPath);
  ASSERT_FALSE(actual.rgb.empty()) << "no screenshot at " << actualPath;
  ASSERT_FALSE(expected.rgb.empty()) << "no expected picture at " << expectedPath;
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < actual.rgb.size(); i += 3) {
    if (actual.rgb[i] == expected.rgb[i] && actual.rgb[i + 1] == expected.rgb[i + 1] &&
        actual.rgb[i + 2] == expected.rgb[i + 2])
      continue;
    if (differing++ == 0) first = i / 3;
  }
  if (differing == 0) return;
  const fs::path kept = fs::current_path() / (fs::path(name).stem().string() + ".actual.png");
  std::error_code ec;
  fs::copy_file(actualPath, kept, fs::copy_options::overwrite_existing, ec);
  ADD_FAILURE() << differing << " pixels differ, the first at (" << first % actual.width << ", "
                << first / actual.width << "); the screen is kept as " << kept;
}

TEST_F(DemoGameTest, WalkThroughShowsTheExpectedScreensAndEndsCleanly) {
  std::vector<std::string> args = {"--max-frames", "1200", "--input", kWalkThrough.string()};
  for (const Shot& shot : kShots) {
    args.push_back("--screenshot");
    args.push_back(std::to_string(shot.frame) + ":" + (m_root / shot.name).string());
  }
  RunOutput run = Run(args);
  // Escape goes down in frame 894; the farewell's yes (headless runs answer yes), its fade to black
  // and its message end the script long before the frame limit.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(MessageLines(run.out), std::string(kAsk) + kSavedWalkThrough);
  EXPECT_NE(run.err.find("the script ended after 935 frames"), std::string::npos) << run.err;
  ASSERT_TRUE(fs::exists(Saves() / "DEMO.SAV"));
  // The read-text log: which story messages were read, for the next run.
  ASSERT_TRUE(fs::exists(Saves() / "DEMO.LOG"));
  for (const Shot& shot : kShots) CheckScreen(m_root / shot.name, shot.name);
  const fs::path walkThroughSave = m_root / "walk-through.sav";
  fs::copy_file(Saves() / "DEMO.SAV", walkThroughSave);

  // The next start loads the save: the big lantern keeps its place and size, the card its place.
  const fs::path resume = m_root / "resume.txt";
  std::ofstream(resume) << kResumeInput;
  std::vector<std::string> resumeArgs = {"--max-frames", "1200", "--input", resume.string()};
  for (const Shot& shot : kResumedShots) {
    resumeArgs.push_back("--screenshot");
    resumeArgs.push_back(std::to_string(shot.frame) + ":" + (m_root / shot.name).string());
  }
  RunOutput again = Run(resumeArgs);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(MessageLines(again.out), std::string(kAsk) + kSavedWalkThrough);
  EXPECT_EQ(again.err.find("DEMO.SAV"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("the script ended after 885 frames"), std::string::npos) << again.err;
  for (const Shot& shot : kResumedShots) CheckScreen(m_root / shot.name, shot.name);

  // A damaged save is named on standard error and the demo starts as if there were none.
  const fs::path escape = m_root / "escape.txt";
  std::ofstream(escape) << "60 key down Enter\n66 key up Enter\n74 key down Escape\n75 key up Escape\n";
  const std::string good = ReadAll(walkThroughSave);
  ASSERT_GT(good.size(), 8u);
  struct Damage {
    const char* what;
    std::string bytes;
  };
  std::string flipped = good;
  flipped.back() = static_cast<char>(flipped.back() ^ 0x5A);
  const Damage damages[] = {
      {"a stored byte changed", flipped},
      {"cut short", good.substr(0, good.size() / 2)},
      {"three bytes", good.substr(0, 3)},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::ofstream(Saves() / "DEMO.SAV", std::ios::binary | std::ios::trunc) << damage.bytes;
    RunOutput fresh = Run({"--input", escape.string()});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(MessageLines(fresh.out), std::string(kAsk) + kSavedFresh);
    EXPECT_NE(fresh.err.find("DEMO.SAV: a damaged save"), std::string::npos) << fresh.err;
  }
}

// The events of an input file, without its comments and blank lines.
std::string EventLines(const std::string& text) {
  std::string events;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) events += line + '\n';
  }
  return events;
}

// --record writes what the run read; replaying that file gives the same run: frames, screens,
// saves, read log and text log. The walk-through is itself such a recording.
TEST_F(DemoGameTest, ARecordedRunReplaysExactly) {
  const fs::path recording = m_root / "recorded.txt";
  auto args = [&](const std::string& tag, const fs::path& input) {
    std::vector<std::string> list = {"--max-frames", "1200", "--input", input.string(),
                                     "--text-log", (m_root / (tag + ".log.txt")).string()};
    for (int frame : {149, 224, 704, 889}) {
      list.push_back("--screenshot");
      fs::path shot = m_root / (tag + std::to_string(frame) + ".png");
      list.push_back(std::to_string(frame) + ":" + shot.string());
    }
    return list;
  };
  std::vector<std::string> first = args("first", kWalkThrough);
  first.push_back("--record");
  first.push_back(recording.string());
  RunOutput recorded = Run(first);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_EQ(ReadAll(recording), EventLines(ReadAll(kWalkThrough)));
  ASSERT_TRUE(fs::exists(recording.string() + ".game"));
  const std::string save = ReadAll(Saves() / "DEMO.SAV");
  const std::string readLog = ReadAll(Saves() / "DEMO.LOG");
  ASSERT_FALSE(save.empty());
  fs::remove_all(Saves());
  fs::remove_all(m_root / "settings");

  RunOutput replay = Run(args("replay", recording));
  EXPECT_EQ(replay.status, 0) << replay.err;
  EXPECT_EQ(replay.out, recorded.out);
  EXPECT_NE(replay.err.find("the script ended after 935 frames"), std::string::npos) << replay.err;
  EXPECT_EQ(replay.err.find("recorded with other scripts"), std::string::npos) << replay.err;
  EXPECT_EQ(ReadAll(Saves() / "DEMO.SAV"), save);
  EXPECT_EQ(ReadAll(Saves() / "DEMO.LOG"), readLog);
  EXPECT_EQ(ReadAll(m_root / "replay.log.txt"), ReadAll(m_root / "first.log.txt"));
  for (int frame : {149, 224, 704, 889}) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(ReadAll(m_root / ("replay" + std::to_string(frame) + ".png")),
              ReadAll(m_root / ("first" + std::to_string(frame) + ".png")));
  }

  // Another version of the game's scripts: the replay says so, and still plays.
  const fs::path other = m_root / "other";
  fs::create_directories(other);
  for (const auto& entry : fs::directory_iterator(Game())) {
    fs::copy_file(entry.path(), other / entry.path().filename());
  }
  {
    std::fstream script(other / "SCRIPT.OPK", std::ios::in | std::ios::out | std::ios::binary);
    script.seekp(0, std::ios::end);
    script.put('\0');
  }
  RunOutput drifting = Run({"--max-frames", "40", "--input", recording.string()}, other.string());
  EXPECT_EQ(drifting.status, 0) << drifting.err;
  EXPECT_NE(drifting.err.find(recording.string() + " was recorded with other scripts"),
            std::string::npos)
      << drifting.err;
}

TEST_F(DemoGameTest, LeavesFromTheTitleAndWithoutItsPictures) {
  // The demo without its pictures: only the scripts' archive.
  const fs::path bare = m_root / "bare";
  fs::create_directories(bare);
  fs::copy_file(fs::path(ORB_DEMO_GAME) / "SCRIPT.OPK", bare / "SCRIPT.OPK");
  const fs::path escape = m_root / "escape.txt";
  std::ofstream(escape) << "60 key down Enter\n66 key up Enter\n74 key down Escape\n75 key up Escape\n";

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string game;
    std::string out;
    std::string end;  // on standard error
  };
  const std::vector<Case> cases = {
      {"Escape on the title",
       {"--input", escape.string()},
       Game().string(),
       std::string(kAsk) + kSavedFresh,
       "the script ended after 115 frames"},  // the movie skipped, Escape, the fade to black
      {"pictures missing",
       {},
       bare.string(),
       "[message] Orb デモ: デモの絵を読み込めませんでした。\n",
       "the script ended after 0 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOutput run = Run(c.args, c.game);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(MessageLines(run.out), c.out);
    EXPECT_NE(run.err.find(c.end), std::string::npos) << run.err;
  }
}

}  // namespace
