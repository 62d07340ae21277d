// CD audio in whole runs of small games: a disc folder given with --cd plays its rip into the
// --audio-out file sample for sample; without a disc the CD warning comes once per answer and the
// game plays on.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SmallGame.h"

namespace orb {
namespace {

namespace fs = std::filesystem;
using namespace e2e;

class CdRunTest : public SmallGame {
 protected:
  CdRunTest() {
    WriteConfig(WindowOnlyConfig());
    Script(kGame);
  }
  // A disc folder whose track 2 is samples; returns the folder.
  fs::path Disc(const std::vector<s16>& samples) {
    const fs::path disc = m_root / "my disc";
    WriteWave16(disc / "Track02.wav", samples);
    std::ofstream(disc / "DISC.ID") << "x";
    return disc;
  }

  // Looks for the disc by its marker file, plays track 2 once and waits for it to end.
  static constexpr const char* kGame = R"(.main
.module MAIN
.var r value temporary 4
.var n value temporary 4
    sys InitCdAudio "DISC.ID", 0, 0 -> r
    sys InitCdAudio "DISC.ID", 0, 0 -> r
    yield
    yield
    sys PlayCdTrack 2 -> r
wait:
    yield
    n++
    if n < 20 goto wait
    sys GetCdState -> r
    ret
)";
};

// 20 CD frames (267 ms) of a pattern that is never zero.
std::vector<s16> TrackSamples() {
  constexpr u32 kFrames = 588 * 20;
  std::vector<s16> track(2 * kFrames);
  for (u32 i = 0; i < kFrames; ++i) {
    track[2 * i] = static_cast<s16>((i * 37) % 20000 - 10000);
    track[2 * i + 1] = static_cast<s16>(9000 - (i * 53) % 18000);
  }
  return track;
}

// The mix holds silence, then track exactly, then silence.
void ExpectTrackAlone(const std::vector<s16>& mix, const std::vector<s16>& track) {
  size_t start = 0;
  while (start < mix.size() && mix[start] == 0) ++start;
  ASSERT_LT(start + track.size(), mix.size()) << "the track is not all in the mix";
  EXPECT_EQ(start % 2, 0u);
  for (size_t i = 0; i < track.size(); ++i) ASSERT_EQ(mix[start + i], track[i]) << "sample " << i;
  for (size_t i = start + track.size(); i < mix.size(); ++i) {
    ASSERT_EQ(mix[i], 0) << "sample " << i;
  }
}

TEST_F(CdRunTest, ATrackOfTheDiscFolderPlaysIntoTheAudioOutFile) {
  const std::vector<s16> track = TrackSamples();
  const fs::path disc = Disc(track);
  const fs::path out = m_root / "mix.wav";
  RunOutput run = Run({"--cd", disc.string(), "--audio-out", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Count(run.out, "ＣＤを再生できません"), 0u) << run.out;
  ExpectTrackAlone(ReadMix(out), track);
}

// With the music option off the track is only remembered; turning the option on plays it.
TEST_F(CdRunTest, TurningTheMusicOptionOnPlaysTheCurrentTrack) {
  Script(R"(.main
.module MAIN
.var r value temporary 4
.var n value temporary 4
    sys InitCdAudio "DISC.ID", 0, 0 -> r
    sys SetSystemOption 7, 0
    sys PlayCdTrack 2 -> r
    yield
    yield
    sys SetSystemOption 7, 1
wait:
    yield
    n++
    if n < 20 goto wait
    ret
)");
  const std::vector<s16> track = TrackSamples();
  const fs::path disc = Disc(track);
  const fs::path out = m_root / "mix.wav";
  RunOutput run = Run({"--cd", disc.string(), "--audio-out", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<s16> mix = ReadMix(out);
  ExpectTrackAlone(mix, track);
  // Not before the option was turned on, two frames (40 ms) in.
  size_t start = 0;
  while (start < mix.size() && mix[start] == 0) ++start;
  EXPECT_GE(start / 2, 44100u * 40 / 1000);
}

// FadeOutCd ramps the volume mixer's Main line down: the track passes through lower levels to
// silence long before its own end, and stays stopped.
TEST_F(CdRunTest, AFadeOutLowersTheTrackToSilenceAndStopsIt) {
  Script(R"(.main
.module MAIN
.var r value temporary 4
.var n value temporary 4
    sys InitCdAudio "DISC.ID", 0, 0 -> r
    sys PlayCdTrack 2 -> r
wait:
    yield
    n++
    if n < 10 goto wait
    sys FadeOutCd 300 -> r
    if r != 0 goto failed
    n = 0
fading:
    yield
    n++
    if n < 60 goto fading
    ret
failed:
    sys ShowMessage 0, "no fade", 0
)");
  constexpr u32 kFrames = 44100 * 4;  // four seconds, far longer than the run's fade
  std::vector<s16> track(2 * kFrames);
  for (u32 i = 0; i < kFrames; ++i) {
    s16 v = static_cast<s16>(12000 + (i * 37) % 8000);
    track[2 * i] = v;
    track[2 * i + 1] = static_cast<s16>(-v);
  }
  const fs::path disc = Disc(track);
  const fs::path out = m_root / "mix.wav";
  RunOutput run = Run({"--cd", disc.string(), "--audio-out", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.out.find("no fade"), std::string::npos) << run.out;
  const std::vector<s16> mix = ReadMix(out);
  size_t start = 0;
  while (start < mix.size() && mix[start] == 0) ++start;
  ASSERT_LT(start, mix.size());
  size_t end = mix.size();
  while (end > start && mix[end - 1] == 0) --end;
  ASSERT_LT(end - start, track.size()) << "the track played to its end";
  // Every sample is the track's at some level between full and silent, and some are neither.
  size_t between = 0;
  for (size_t i = start; i < end; ++i) {
    double ratio = static_cast<double>(mix[i]) / track[i - start];
    ASSERT_GE(ratio, -0.001) << "sample " << i;
    ASSERT_LE(ratio, 1.001) << "sample " << i;
    if (ratio > 0.1 && ratio < 0.9) ++between;
  }
  EXPECT_GT(between, 2u * 44100 / 100) << "no fade: the track stopped at once";
}

TEST_F(CdRunTest, WithoutADiscTheWarningComesUntilTickedAndTheGamePlaysOn) {
  RunOutput first = Run({});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Count(first.out, "ＣＤを再生できません"), 2u) << first.out;
  EXPECT_NE(first.err.find("the script ended"), std::string::npos) << first.err;
  RunOutput ticked = Run({"--suppress-warnings"});
  EXPECT_EQ(Count(ticked.out, "ＣＤを再生できません"), 1u) << ticked.out;
  RunOutput after = Run({});
  EXPECT_EQ(Count(after.out, "ＣＤを再生できません"), 0u) << after.out;
}

}  // namespace
}  // namespace orb
