// The movie player's own rules: the skip test's conditions, where a movie is looked for, one
// movie at a time, and the waiter woken by every stop.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/MovieModule.h"
#include "app/MoviePlayer.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

TEST(MovieSkipTest, EnterAClickInsideOrTheJoystickInUseSkipWhileInTheForeground) {
  MovieSkipState base;
  base.foreground = true;
  struct Case {
    const char* what;
    void (*change)(MovieSkipState&);
    bool skip;
  };
  const Case cases[] = {
      {"nothing down", [](MovieSkipState&) {}, false},
      {"Enter", [](MovieSkipState& s) { s.enterDown = true; }, true},
      {"Enter in the background",
       [](MovieSkipState& s) {
         s.enterDown = true;
         s.foreground = false;
       },
       false},
      {"a click at the area's corner",
       [](MovieSkipState& s) {
         s.leftDown = s.cursorInArea = true;
         s.cursorX = 639;
         s.cursorY = 479;
       },
       true},
      {"a click off the area (the menu bar)",
       [](MovieSkipState& s) {
         s.leftDown = true;
         s.cursorInArea = false;
       },
       false},
      {"the left button with the cursor at x 640",
       [](MovieSkipState& s) {
         s.leftDown = s.cursorInArea = true;
         s.cursorX = 640;
         s.cursorY = 0;
       },
       false},
      {"the joystick's first button, in use",
       [](MovieSkipState& s) { s.joystickInUse = s.joystickRead = s.joystickFirstButton = true; },
       true},
      {"the joystick's first button, not in use",
       [](MovieSkipState& s) { s.joystickRead = s.joystickFirstButton = true; }, false},
      {"a joystick in use that cannot be read",
       [](MovieSkipState& s) { s.joystickInUse = s.joystickFirstButton = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MovieSkipState state = base;
    c.change(state);
    EXPECT_EQ(MovieSkipWanted(state), c.skip);
  }
}

class NoWindow final : public AnimationWindow {
 public:
  void CopyToWindow(const Surface&, const Rect&, s32, s32) override {}
};

// A source that shows nothing and never ends by itself.
class EndlessSource final : public MovieSource {
 public:
  EndlessSource() { m_info.hasVideo = true; }
  const MovieInfo& Info() const override { return m_info; }
  MovieRead NextPicture(MoviePicture& picture) override {
    picture.timeMs = m_time += 40;
    picture.pixels.assign(static_cast<size_t>(kMovieAreaWidth) * kMovieAreaHeight, 0);
    return MovieRead::Ok;
  }
  MovieRead NextSound(std::vector<s16>&) override { return MovieRead::End; }

 private:
  MovieInfo m_info;
  u32 m_time = 0;
};

class MoviePlayerTest : public ::testing::Test {
 protected:
  MoviePlayerTest() {
    std::string pattern = (fs::temp_directory_path() / "orb-movie-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    fs::create_directories(m_root / "Data");
    m_files = std::make_unique<FileAccess>(m_root.string());
  }
  ~MoviePlayerTest() override {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  MoviePlayer Player() {
    return MoviePlayer(*m_files, nullptr, m_window, [this](const std::string& path, const MovieSoundFormat&) {
      m_opened.push_back(path);
      return MovieOpenResult{std::make_unique<EndlessSource>(), {}};
    }, MovieClockKind::Process);
  }

  fs::path m_root;
  std::unique_ptr<FileAccess> m_files;
  NoWindow m_window;
  std::vector<std::string> m_opened;
};

TEST_F(MoviePlayerTest, TheBaseFolderComesFirstThenTheAlternativeOne) {
  std::ofstream(m_root / "Data" / "OPEN.MPG") << "x";
  MoviePlayer player = Player();
  std::shared_ptr<MovieWait> alt = player.PlayMovieFile("open.mpg");
  ASSERT_TRUE(alt);
  player.StopMovie();
  std::ofstream(m_root / "OPEN.MPG") << "x";
  ASSERT_TRUE(player.PlayMovieFile("OPEN.MPG"));
  player.StopMovie();
  ASSERT_EQ(m_opened.size(), 2u);
  EXPECT_EQ(fs::path(m_opened[0]), m_root / "Data" / "OPEN.MPG");
  EXPECT_EQ(fs::path(m_opened[1]), m_root / "OPEN.MPG");
  // In neither folder: not opened at all.
  EXPECT_FALSE(player.PlayMovieFile("NONE.MPG"));
  EXPECT_EQ(m_opened.size(), 2u);
}

TEST_F(MoviePlayerTest, OneMovieAtATimeAndEveryStopWakesItsWaiter) {
  std::ofstream(m_root / "OPEN.MPG") << "x";
  MoviePlayer player = Player();
  std::shared_ptr<MovieWait> first = player.PlayMovieFile("OPEN.MPG");
  ASSERT_TRUE(first);
  EXPECT_TRUE(player.Playing());
  EXPECT_FALSE(player.PlayMovieFile("OPEN.MPG"));
  EXPECT_FALSE(first->done.load());
  // A skip with nothing down leaves it playing; the end notice of another playback is not its.
  EXPECT_FALSE(player.SkipTest(MovieSkipState{}));
  EXPECT_FALSE(player.OnMovieNotify(nullptr));
  MovieSkipState enter;
  enter.foreground = enter.enterDown = true;
  EXPECT_TRUE(player.SkipTest(enter));
  EXPECT_TRUE(first->done.load());
  EXPECT_FALSE(player.Playing());
  // The end notice of the current movie stops it and wakes its waiter too.
  std::shared_ptr<MovieWait> second = player.PlayMovieFile("OPEN.MPG");
  ASSERT_TRUE(second);
  EXPECT_TRUE(player.OnMovieNotify(second->playback.get()));
  EXPECT_TRUE(second->done.load());
  EXPECT_FALSE(player.OnMovieNotify(second->playback.get()));
  player.StopMovie();  // nothing plays: nothing happens
}

// Movies come through the module beside the binary; without it a movie does not start and the
// reason names the file (the test binary has no module beside it).
TEST(MovieModuleTest, WithoutTheModuleBesideTheBinaryAMovieDoesNotStart) {
  MovieOpenResult opened = OpenMovieThroughModule("/nonexistent.mpg", MovieSoundFormat{}, true);
  EXPECT_FALSE(opened.source);
  EXPECT_NE(opened.reason.find("orb-movie-ffmpeg.so"), std::string::npos) << opened.reason;
}

}  // namespace
}  // namespace orb
