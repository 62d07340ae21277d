// The playback thread on the virtual clock with a made-up source: which picture each moment shows,
// when the movie is over, damaged time stamps, and its sound through the software mixer.

#include <gtest/gtest.h>

#include <vector>

#include "common/VirtualClockFixture.h"
#include "movie/MoviePlayback.h"
#include "platform/audio/SoftwareMixer.h"

namespace orb {
namespace {

// Pictures of one colour each (the picture's number) at the given times, and sound of a constant
// value, 10 ms a read, for soundMs.
class FakeSource final : public MovieSource {
 public:
  FakeSource(std::vector<u32> times, u32 soundMs) : m_times(std::move(times)), m_soundMs(soundMs) {
    m_info.hasVideo = !m_times.empty();
    m_info.hasAudio = soundMs > 0;
    m_info.framesPerThousandSeconds = 25000;
  }
  const MovieInfo& Info() const override { return m_info; }
  MovieRead NextPicture(MoviePicture& picture) override {
    if (m_next >= m_times.size()) return MovieRead::End;
    picture.timeMs = m_times[m_next];
    picture.pixels.assign(static_cast<size_t>(kMovieAreaWidth) * kMovieAreaHeight,
                          static_cast<u32>(m_next + 1));
    ++m_next;
    return MovieRead::Ok;
  }
  MovieRead NextSound(std::vector<s16>& samples) override {
    if (m_soundDone >= m_soundMs) return MovieRead::End;
    samples.insert(samples.end(), 441 * 2, 1000);
    m_soundDone += 10;
    return MovieRead::Ok;
  }

 private:
  MovieInfo m_info;
  std::vector<u32> m_times;
  size_t m_next = 0;
  u32 m_soundMs;
  u32 m_soundDone = 0;
};

// Remembers the colour of the last picture it was given (0: none).
class FakeWindow final : public AnimationWindow {
 public:
  void CopyToWindow(const Surface& source, const Rect&, s32, s32) override {
    shown = *reinterpret_cast<const u32*>(source.pixels);
    ++copies;
  }
  u32 shown = 0;
  int copies = 0;
};

class MoviePlaybackTest : public test::VirtualClockTest {};

TEST_F(MoviePlaybackTest, EachMomentShowsTheLatestPictureDueAndTheEndComesAfterTheLast) {
  FakeWindow window;
  MoviePlayback playback(std::make_unique<FakeSource>(std::vector<u32>{0, 40, 80, 120}, 0),
                         nullptr, MovieSoundFormat{}, window, MovieClockKind::Process);
  ASSERT_TRUE(playback.Begin());
  struct Step {
    u32 atMs;
    u32 shown;
    bool over;
  };
  const Step steps[] = {{0, 1, false}, {39, 1, false}, {85, 3, false}, {125, 4, false},
                        {165, 4, true}};
  u32 now = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.atMs);
    Sleep(step.atMs - now);
    now = step.atMs;
    EXPECT_EQ(playback.ShowDue(true), step.over);
    EXPECT_EQ(window.shown, step.shown);
  }
  // A picture is copied only when another one is due.
  int copies = window.copies;
  EXPECT_TRUE(playback.ShowDue(true));
  EXPECT_EQ(window.copies, copies);
  playback.Halt();
  EXPECT_TRUE(playback.ShowDue(true));
}

TEST_F(MoviePlaybackTest, ATimeStampFarAheadEndsThePicturesThere) {
  FakeWindow window;
  MoviePlayback playback(
      std::make_unique<FakeSource>(std::vector<u32>{0, 40, 40 + kMaxMoviePictureGapMs + 1}, 0),
      nullptr, MovieSoundFormat{}, window, MovieClockKind::Process);
  ASSERT_TRUE(playback.Begin());
  Sleep(100);
  EXPECT_TRUE(playback.ShowDue(true));
  EXPECT_EQ(window.shown, 2u);
}

// Records every mixed frame.
class Sink final : public MixSink {
 public:
  void Write(const s16* frames, u32 count) override {
    samples.insert(samples.end(), frames, frames + count * 2);
  }
  std::vector<s16> samples;
};

TEST_F(MoviePlaybackTest, TheSoundPlaysThroughTheMixerAndItsCursorIsTheClock) {
  Sink sink;
  SoftwareMixer mixer(44100, MixPacing::ProcessClock, &sink);
  FakeWindow window;
  MoviePlayback playback(std::make_unique<FakeSource>(std::vector<u32>{0, 500}, 1000),
                         mixer.OpenDevice(), MovieSoundFormat{44100, 2}, window,
                         MovieClockKind::Sound);
  ASSERT_TRUE(playback.Begin());
  ASSERT_TRUE(playback.HasSound());
  Sleep(600);
  EXPECT_FALSE(playback.ShowDue(true));
  EXPECT_EQ(window.shown, 2u);
  EXPECT_NEAR(static_cast<double>(playback.ElapsedMs()), 600.0, 30.0);
  Sleep(600);
  EXPECT_TRUE(playback.ShowDue(true));
  playback.Halt();
  mixer.CatchUp();
  // A second of the constant value, then silence: nothing played twice around the ring.
  size_t loud = 0;
  for (size_t i = 0; i < sink.samples.size(); i += 2) loud += sink.samples[i] != 0;
  EXPECT_NEAR(static_cast<double>(loud), 44100.0, 441.0 * 3);
  EXPECT_EQ(playback.DroppedSoundFrames(), 0u);
}

}  // namespace
}  // namespace orb
