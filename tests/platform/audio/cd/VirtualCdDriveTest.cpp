#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "CdRips.h"
#include "VirtualClockFixture.h"
#include "audio/CdPlayer.h"
#include "platform/audio/AudioOutputs.h"
#include "platform/audio/cd/DiscImage.h"
#include "platform/audio/cd/VirtualCdDrive.h"

namespace orb::test {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "orb-cd-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    m_path = made ? made : pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(CdTrackNamesTest, TheNamingsRipsComeIn) {
  struct Case {
    const char* name;
    std::optional<u32> track;
  };
  const Case cases[] = {
      {"Track02.wav", 2},
      {"track02.ogg", 2},
      {"TRACK 7.FLAC", 7},
      {"track_11.mp3", 11},
      {"02.flac", 2},
      {"2.wav", 2},
      {"Game (Track 2).wav", 2},
      {"Game (Track 12).flac", 12},
      {"Game [Track 03].ogg", 3},
      {"Game - Track 05.wav", 5},
      {"05 - Opening.flac", 5},
      {"05. Opening.mp3", 5},
      {"readme.txt", std::nullopt},
      {"Track.wav", std::nullopt},
      {"track100.wav", std::nullopt},
      {"00.wav", std::nullopt},
      {"2000 remix.wav", std::nullopt},
      {"Game (Disc 2).wav", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrackNumberOfName(c.name), c.track);
  }
}

TEST(CdDiscFolderTest, RipsInEveryNamingMakeTheTrackTableAfterTheDataTrack) {
  TempFolder disc;
  const fs::path& d = disc.Path();
  WriteText(d / "GAME.EXE", std::string(5000, 'x'));
  ASSERT_TRUE(WriteRip(d / "Track02.wav", kWav, 588 * 10 + 1, 2));
  ASSERT_TRUE(WriteRip(d / "track03.flac", kFlac, 588 * 20, 3));
  ASSERT_TRUE(WriteRip(d / "04.ogg", kOgg, 588 * 30 + 100, 4));
  ASSERT_TRUE(WriteRip(d / "cd" / "track05.wav", kWav, 588 * 5, 5));
  ASSERT_TRUE(WriteRip(d / "Game (Track 6).flac", kFlac, 588 * 7, 6));
  ASSERT_TRUE(WriteRip(d / "07 - Ending.wav", kWav, 588 * 3 + 587, 7));
  ASSERT_TRUE(WriteRip(d / "music" / "Track08.mp3", kMp3, 588 * 30, 8));
  // A second rip of track 2 in another format does not add a track.
  ASSERT_TRUE(WriteRip(d / "audio" / "track02.ogg", kOgg, 588, 9));

  std::optional<DiscImage> image = LoadDiscFolder(d.string());
  ASSERT_TRUE(image);
  ASSERT_EQ(image->tracks.size(), 8u);
  EXPECT_FALSE(image->tracks[0].audio);
  EXPECT_EQ(image->tracks[0].startFrame, kFirstTrackFrame);
  // MP3 keeps its decoder's length, which may differ from what was encoded by a frame or two.
  const u32 frames[] = {11, 20, 31, 5, 7, 4, 30};
  u32 at = image->tracks[0].startFrame + image->tracks[0].frames;
  for (u32 i = 0; i < 7; ++i) {
    SCOPED_TRACE(i + 2);
    const DiscTrack& track = image->tracks[i + 1];
    EXPECT_TRUE(track.audio);
    EXPECT_EQ(track.source, TrackSource::Decoded);
    EXPECT_NEAR(track.frames, frames[i], i == 6 ? 2 : 0);
    EXPECT_EQ(track.startFrame, at);
    at += track.frames;
  }
  EXPECT_EQ(fs::path(image->tracks[1].path).filename(), "Track02.wav");
}

TEST(CdDiscFolderTest, CueSheetsWithABinOrWithFilesPerTrack) {
  TempFolder disc;
  const fs::path& d = disc.Path();
  // Data 300 frames, audio 150 frames, audio to the end of the file (150 frames).
  std::string bin(600 * 2352, '\0');
  WriteText(d / "Disc.bin", bin);
  WriteText(d / "disc.cue",
            "FILE \"DISC.BIN\" BINARY\n"
            "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    INDEX 00 00:02:00\n    INDEX 01 00:04:00\n"
            "  TRACK 03 AUDIO\n    INDEX 01 00:06:00\n");
  std::optional<DiscImage> image = LoadDiscFolder(d.string());
  ASSERT_TRUE(image);
  ASSERT_EQ(image->tracks.size(), 3u);
  EXPECT_FALSE(image->tracks[0].audio);
  EXPECT_EQ(image->tracks[0].frames, 300u);
  EXPECT_EQ(image->tracks[1].source, TrackSource::Raw);
  EXPECT_EQ(image->tracks[1].offset, 300u * 2352);
  EXPECT_EQ(image->tracks[1].frames, 150u);
  EXPECT_EQ(image->tracks[2].startFrame, kFirstTrackFrame + 450);
  EXPECT_EQ(image->tracks[2].frames, 150u);

  TempFolder perTrack;
  const fs::path& p = perTrack.Path();
  ASSERT_TRUE(WriteRip(p / "a.wav", kWav, 588 * 40, 1));
  ASSERT_TRUE(WriteRip(p / "Audio" / "B.flac", kFlac, 588 * 12 + 3, 2));
  WriteText(p / "album.cue",
            "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    INDEX 01 00:00:25\n"
            "FILE \"audio\\b.flac\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
  image = LoadDiscFolder(p.string());
  ASSERT_TRUE(image);
  ASSERT_EQ(image->tracks.size(), 3u);
  EXPECT_EQ(image->tracks[0].frames, 25u);
  EXPECT_EQ(image->tracks[1].frames, 15u);
  EXPECT_EQ(image->tracks[1].offset, 25u * 588);
  EXPECT_EQ(image->tracks[2].frames, 13u);
  EXPECT_EQ(image->tracks[2].source, TrackSource::Decoded);
}

TEST(CdDiscFolderTest, UnreadableRipsAreSilentTracksAndTruncatedOnesKeepWhatTheyHold) {
  TempFolder disc;
  const fs::path& d = disc.Path();
  WriteText(d / "Track01.wav", "RIFF, but nothing after it");
  ASSERT_TRUE(WriteRip(d / "Track02.wav", kWav, 588 * 100, 2));
  fs::resize_file(d / "Track02.wav", 44 + 588 * 4 * 40);  // 40 of its 100 frames are left
  ASSERT_TRUE(WriteRip(d / "Track03.wav", kWav, 588 * 10, 3, 4000));  // too low a rate to read
  std::optional<DiscImage> image = LoadDiscFolder(d.string());
  ASSERT_TRUE(image);
  ASSERT_EQ(image->tracks.size(), 3u);
  EXPECT_EQ(image->tracks[0].source, TrackSource::Silent);
  EXPECT_EQ(image->tracks[0].frames, kUnknownTrackFrames);
  EXPECT_EQ(image->tracks[1].source, TrackSource::Decoded);
  EXPECT_LE(image->tracks[1].frames, 100u);
  EXPECT_GE(image->tracks[1].frames, 40u);
  EXPECT_EQ(image->tracks[2].source, TrackSource::Silent);
  EXPECT_EQ(image->tracks[2].frames, 111u);  // its length at 44.1 kHz
}

TEST(CdCueSheetTest, LyingSheetsAreRefusedOrTheirBadTracksSilent) {
  // Every file in these sheets holds 600 frames.
  CueFileProbe probe = [](std::string_view name) {
    CueFileFacts facts;
    facts.path = std::string(name);
    if (name != "missing.bin") facts.size = 600ull * 2352;
    facts.raw = true;
    return facts;
  };
  struct Case {
    const char* what;
    const char* sheet;
    bool read;
    size_t warnings;
  };
  const Case cases[] = {
      {"out of order",
       "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:04:00\n"
       " TRACK 02 AUDIO\n  INDEX 01 00:02:00\n",
       false, 0},
      {"overlapping",
       "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:02:00\n"
       " TRACK 02 AUDIO\n  INDEX 01 00:02:00\n",
       false, 0},
      {"past the file's end", "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:09:00\n",
       false, 0},
      {"absurd start", "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 900:00:00\n", false, 0},
      {"no track", "FILE \"a.bin\" BINARY\n", false, 0},
      {"not a sheet", "\x01\x02 garbage \"\n\n TRACK", false, 0},
      {"an index before its track",
       "FILE \"a.bin\" BINARY\n  INDEX 01 00:00:00\n"
       " TRACK 01 AUDIO\n  INDEX 01 00:00:00\n",
       false, 0},
      {"a track without a start", "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 00 00:00:00\n",
       false, 0},
      {"metadata is passed over",
       "REM GENRE Game\r\nTITLE \"Disc\"\r\nFILE \"a.bin\" BINARY\r\n"
       " TRACK 01 AUDIO\r\n  TITLE \"One\"\r\n  FLAGS DCP\r\n"
       "  INDEX 01 00:00:00\r\n",
       true, 0},
      {"a missing file",
       "FILE \"missing.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
       "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n",
       true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    std::vector<std::string> warnings;
    std::optional<DiscImage> image = ReadCueSheet(c.sheet, probe, error, warnings);
    EXPECT_EQ(image.has_value(), c.read) << error;
    EXPECT_EQ(warnings.size(), c.warnings);
    if (image && c.warnings > 0) {
      EXPECT_EQ(image->tracks[0].source, TrackSource::Silent);
      EXPECT_EQ(image->tracks[0].frames, kUnknownTrackFrames);
      EXPECT_EQ(image->tracks[1].source, TrackSource::Raw);
    }
  }
}

// Everything the headless output mixes.
class CaptureSink final : public MixSink {
 public:
  void Write(const s16* frames, u32 count) override {
    ScopedLock hold(lock);
    samples.insert(samples.end(), frames, frames + 2 * static_cast<size_t>(count));
  }
  std::vector<s16> Take() {
    ScopedLock hold(lock);
    return samples;
  }
  CriticalSection lock;
  std::vector<s16> samples;
};

// The first frame at or after from that is frame first of tag's pattern; npos when none.
size_t FindPattern(const std::vector<s16>& s, size_t from, u32 tag, u64 first) {
  for (size_t i = from; 2 * i + 1 < s.size(); ++i) {
    if (s[2 * i] == RipSample(tag, first) && s[2 * i + 1] == -RipSample(tag, first)) return i;
  }
  return std::string::npos;
}
// How many frames from at follow tag's pattern from first on.
u64 PatternRun(const std::vector<s16>& s, size_t at, u32 tag, u64 first) {
  u64 n = 0;
  while (2 * (at + n) + 1 < s.size() && s[2 * (at + n)] == RipSample(tag, first + n) &&
         s[2 * (at + n) + 1] == -RipSample(tag, first + n)) {
    ++n;
  }
  return n;
}

class CdDrivePlayTest : public VirtualClockTest {
 protected:
  void SetUp() override {
    VirtualClockTest::SetUp();
    ASSERT_TRUE(WriteRip(disc.Path() / "Track01.wav", kWav, 44100, 1));
    ASSERT_TRUE(WriteRip(disc.Path() / "Track02.flac", kFlac, 22050, 2));
    output = std::make_unique<HeadlessAudioOutput>(&sink);
    drive = std::make_unique<VirtualCdDrive>(output.get(),
                                             std::vector<std::string>{disc.Path().string()});
    player = std::make_unique<CdPlayer>(*drive, nullptr, nullptr);
    ASSERT_EQ(player->CdOpen(std::nullopt, false, false), CdOpenResult::Opened);
  }
  void TearDown() override {
    player.reset();
    drive.reset();
    output.reset();
    VirtualClockTest::TearDown();
  }

  TempFolder disc;
  CaptureSink sink;
  std::unique_ptr<HeadlessAudioOutput> output;
  std::unique_ptr<VirtualCdDrive> drive;
  std::unique_ptr<CdPlayer> player;
};

TEST_F(CdDrivePlayTest, ATrackPlaysWholeAndExactlyThenStops) {
  ASSERT_EQ(player->TrackCount(), 2u);
  EXPECT_EQ(player->TrackLength(1), FramesToTmsf(1, 74));
  EXPECT_EQ(player->TrackLength(2), FramesToTmsf(2, 37));
  EXPECT_EQ(player->CdPosition(), PackTmsf(1, 0, 0, 0));
  player->SetLoop(false);
  ASSERT_EQ(player->CdPlayTrack(1), 0u);
  Sleep(500);
  const u32 position = player->CdPosition();
  EXPECT_EQ(TmsfTrack(position), 1u);
  EXPECT_NEAR(TmsfFrames(position), 37, 2);
  Sleep(1000);
  EXPECT_FALSE(player->Playing());
  EXPECT_EQ(player->CdState(), 0u);
  EXPECT_EQ(player->SavedPosition(), FramesToTmsf(1, 74));
  std::vector<s16> s = sink.Take();
  size_t start = FindPattern(s, 0, 1, 0);
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(PatternRun(s, start, 1, 0), 44100u);
  // Silence after the track: nothing of track 2 follows.
  EXPECT_EQ(FindPattern(s, start + 44100, 2, 0), std::string::npos);
}

TEST_F(CdDrivePlayTest, PlayFromTheMiddleLoopsFromTheTracksFirstFrame) {
  player->SetLoop(true);
  ASSERT_EQ(player->CdPlayFrom(PackTmsf(2, 0, 0, 10), 0), -1);
  Sleep(1500);
  EXPECT_TRUE(player->Playing());
  std::vector<s16> s = sink.Take();
  size_t start = FindPattern(s, 0, 2, 5880);
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(PatternRun(s, start, 2, 5880), 22050u - 5880);
  size_t again = FindPattern(s, start + 22050 - 5880, 2, 0);
  ASSERT_NE(again, std::string::npos);
  EXPECT_GE(PatternRun(s, again, 2, 0), 22050u / 2);
  // The restart follows the end within a pass of the drive's thread and the mixer's lead.
  EXPECT_LT(again - (start + 22050 - 5880), 44100u / 20);
}

// A rip at another rate is read resampled to the disc's, so its length counts at 44.1 kHz.
TEST(CdDiscFolderTest, RipsAtOtherRatesCountAtTheDiscsRate) {
  TempFolder disc;
  constexpr u64 kSourceFrames = 22050;
  ASSERT_TRUE(WriteRip(disc.Path() / "Track01.wav", kWav, kSourceFrames, 4, 22050));
  ASSERT_TRUE(WriteRip(disc.Path() / "Track02.flac", kFlac, 48000, 5, 48000));
  std::optional<DiscImage> image = LoadDiscFolder(disc.Path().string());
  ASSERT_TRUE(image);
  ASSERT_EQ(image->tracks.size(), 2u);
  EXPECT_EQ(image->tracks[0].source, TrackSource::Decoded);
  EXPECT_EQ(image->tracks[0].samples, 2 * kSourceFrames);
  EXPECT_EQ(image->tracks[0].frames, 75u);  // one second
  EXPECT_EQ(image->tracks[1].samples, 44100u);
  EXPECT_EQ(image->tracks[1].frames, 75u);
}

// A 22.05 kHz rip plays resampled: the file's own samples fall on every other disc sample and
// halfway values between them, also when play starts in the middle of the track.
class CdDriveResampleTest : public VirtualClockTest {
 protected:
  void SetUp() override {
    VirtualClockTest::SetUp();
    ASSERT_TRUE(WriteRip(disc.Path() / "Track01.wav", kWav, 22050, 6, 22050));
    output = std::make_unique<HeadlessAudioOutput>(&sink);
    drive = std::make_unique<VirtualCdDrive>(output.get(),
                                             std::vector<std::string>{disc.Path().string()});
    player = std::make_unique<CdPlayer>(*drive, nullptr, nullptr);
    ASSERT_EQ(player->CdOpen(std::nullopt, false, false), CdOpenResult::Opened);
  }
  void TearDown() override {
    player.reset();
    drive.reset();
    output.reset();
    VirtualClockTest::TearDown();
  }
  // Whether the mix from disc sample at on follows the rip from its frame first on.
  static void ExpectResampled(const std::vector<s16>& s, size_t at, u64 first, u64 count) {
    for (u64 i = 0; i < count; ++i) {
      s32 a = RipSample(6, first + i / 2);
      s32 b = RipSample(6, first + i / 2 + 1);
      s32 expected = i % 2 == 0 ? a : a + ((b - a) >> 1);
      ASSERT_LT(2 * (at + i), s.size());
      ASSERT_EQ(s[2 * (at + i)], expected) << "disc sample " << i;
      ASSERT_EQ(s[2 * (at + i) + 1], i % 2 == 0 ? -a : -a + ((a - b) >> 1)) << "disc sample " << i;
    }
  }

  TempFolder disc;
  CaptureSink sink;
  std::unique_ptr<HeadlessAudioOutput> output;
  std::unique_ptr<VirtualCdDrive> drive;
  std::unique_ptr<CdPlayer> player;
};

TEST_F(CdDriveResampleTest, ARipAtHalfTheRatePlaysItsSamplesAndTheHalfwayValues) {
  EXPECT_EQ(player->TrackLength(1), FramesToTmsf(1, 74));
  player->SetLoop(false);
  ASSERT_EQ(player->CdPlayTrack(1), 0u);
  Sleep(1500);
  EXPECT_FALSE(player->Playing());
  std::vector<s16> s = sink.Take();
  size_t start = FindPattern(s, 0, 6, 0);
  ASSERT_NE(start, std::string::npos);
  ExpectResampled(s, start, 0, 2 * 22050 - 2);

  // From CD frame 10 (disc sample 5880, the rip's frame 2940) on.
  ASSERT_EQ(player->CdPlayFrom(PackTmsf(1, 0, 0, 10), 0), -1);
  Sleep(500);
  s = sink.Take();
  start = FindPattern(s, 0, 6, 2940);
  ASSERT_NE(start, std::string::npos);
  ExpectResampled(s, start, 2940, 44100 / 4);
}

TEST_F(CdDrivePlayTest, PauseResumeAndStopKeepThePosition) {
  ASSERT_EQ(player->CdPlayTrack(1), 0u);
  Sleep(200);
  ASSERT_EQ(player->CdPause(), 0u);
  const u32 paused = player->CdPosition();
  Sleep(300);
  EXPECT_EQ(player->CdPosition(), paused);
  ASSERT_EQ(player->CdResume(), 0u);
  Sleep(200);
  ASSERT_EQ(player->CdStop(), 0u);
  EXPECT_GT(TmsfFrames(player->SavedPosition()), TmsfFrames(paused));
  std::vector<s16> s = sink.Take();
  size_t start = FindPattern(s, 0, 1, 0);
  ASSERT_NE(start, std::string::npos);
  const u64 first = PatternRun(s, start, 1, 0);
  // After the pause the track goes on from where it was.
  size_t resumed = FindPattern(s, start + first, 1, first);
  ASSERT_NE(resumed, std::string::npos);
  EXPECT_GT(PatternRun(s, resumed, 1, first), 44100u / 10);
}

TEST_F(CdDrivePlayTest, ADiscFolderThatVanishesRefusesPlayAndIsNotReady) {
  ASSERT_EQ(player->CdIsReady(), 1u);
  // Taken away while a looped track plays: the track plays to its end, then cannot start again.
  player->SetLoop(true);
  ASSERT_EQ(player->CdPlayTrack(1), 0u);
  Sleep(300);
  fs::remove_all(disc.Path());
  Sleep(1500);
  EXPECT_FALSE(player->Playing());
  EXPECT_EQ(player->CdState(), 0u);
  EXPECT_EQ(player->CdPlayTrack(2), 3u);
  EXPECT_FALSE(player->Playing());
  EXPECT_EQ(player->CdIsReady(), 0u);
  EXPECT_EQ(player->CdToggleDoor(), 1u);
  // The toggle's table read found no disc; once the folder is back, a read finds it again.
  EXPECT_EQ(player->CdPlayTrack(2), 2u);
  ASSERT_TRUE(WriteRip(disc.Path() / "Track01.wav", kWav, 44100, 1));
  ASSERT_TRUE(WriteRip(disc.Path() / "Track02.flac", kFlac, 22050, 2));
  EXPECT_EQ(player->CdIsReady(), 1u);
  EXPECT_EQ(player->CdReadToc(), CdTocResult::Read);
  EXPECT_EQ(player->CdPlayTrack(2), 0u);
}

TEST(CdDiscFoldersTest, TheCommandLineThenTheStoredFolderThenBesideTheGame) {
  TempFolder root;
  const fs::path& r = root.Path();
  fs::create_directories(r / "game" / "CD");
  fs::create_directories(r / "game-cd");
  fs::create_directories(r / "mine");
  fs::create_directories(r / "stored");
  std::vector<std::string> found =
      FindDiscFolders((r / "game").string(), (r / "mine").string(), (r / "stored").string());
  ASSERT_GE(found.size(), 4u);
  EXPECT_EQ(found[0], fs::canonical(r / "mine").string());
  EXPECT_EQ(found[1], fs::canonical(r / "stored").string());
  EXPECT_EQ(found[2], fs::canonical(r / "game" / "CD").string());
  EXPECT_EQ(found.back(), fs::canonical(r / "game-cd").string());
  EXPECT_TRUE(FindDiscFolders((r / "game-cd").string(), "", "").empty());
  EXPECT_EQ(GameRootOfFolder("/a/b").value_or(""), "Z:\\a\\b\\");
}

}  // namespace
}  // namespace orb::test
