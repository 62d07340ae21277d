#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "../common/VirtualClockFixture.h"
#include "../script/TestModules.h"
#include "AnimationTestSupport.h"
#include "memory/ScriptMemory.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {

using test::AddCommand;
using test::FrameEntry;
using test::WindowCopy;

constexpr s32 kAreaLeft = 10;
constexpr s32 kAreaTop = 20;

// The player on a virtual clock, with pictures P0.OLG .. P9.OLG in ANIM (picture k is grey level
// 20 * (k + 1)) and track pictures T0.OLG .. T3.OLG (levels 201 .. 204).
class AnimationPlayerTest : public test::VirtualClockTest {
 protected:
  void SetUp() override {
    VirtualClockTest::SetUp();
    for (int k = 0; k < 10; ++k) {
      game.Write("ANIM/P" + std::to_string(k) + ".OLG",
                 test::SolidOlg(64, 48, static_cast<u8>(20 * (k + 1))));
    }
    for (int k = 0; k < 4; ++k) {
      game.Write("ANIM/T" + std::to_string(k) + ".OLG",
                 test::SolidOlg(4, 4, static_cast<u8>(201 + k)));
    }
    // A picture wider than the area for the pan view: column x has grey level x / 4.
    Picture wide;
    wide.width = 1000;
    wide.height = 48;
    wide.indexed = true;
    wide.paletteCount = 256;
    for (u32 i = 0; i < 256; ++i) wide.palette[i] = 0x010101u * i;
    wide.indices.resize(1000 * 48);
    for (size_t i = 0; i < wide.indices.size(); ++i)
      wide.indices[i] = static_cast<u8>((i % 1000) / 4);
    game.Write("ANIM/WIDE.OLG", *EncodeOlg(wide, 8));
    player = std::make_unique<AnimationPlayer>(
        AnimationServices{&memory, &files, &window, &channels, &controls});
    ASSERT_EQ(player->Create(64, 48, kAreaLeft, kAreaTop), 0u);
  }
  void TearDown() override {
    player.reset();
    VirtualClockTest::TearDown();
  }

  static AnimationSequence Sequence(std::vector<std::string> files) {
    AnimationSequence sequence;
    sequence.files = std::move(files);
    return sequence;
  }
  void Install(AnimationData data) {
    if (data.slotsPerHalf == 0) {
      for (const AnimationSequence& s : data.sequences) {
        data.slotsPerHalf = std::max<u32>(data.slotsPerHalf, static_cast<u32>(s.files.size()));
      }
    }
    game.Write("ANIM/A.OANM", WriteAnimation(data));
    ASSERT_EQ(player->Load("ANIM/A.OANM", "ANIM"), AnimationLoadResult::Ok);
  }
  // The copies that show a whole new picture (not track pictures or fade steps of one).
  std::vector<WindowCopy> Pictures() {
    std::vector<WindowCopy> out;
    for (const WindowCopy& c : window.Copies()) {
      if (c.rect.Width() == 64 && (out.empty() || c.level != out.back().level)) out.push_back(c);
    }
    return out;
  }
  // Sleeps until the player waits after a sequence (at most limit ms); the time it took.
  u32 UntilWaiting(u32 limit = 60000) {
    u32 start = TickCount();
    while (!player->IsWaiting() && TickDifference(TickCount(), start) < static_cast<s32>(limit)) {
      Sleep(1);
    }
    return static_cast<u32>(TickDifference(TickCount(), start));
  }

  test::TempGame game;
  ScriptMemory memory;
  FileAccess files{game.Root()};
  test::RecordingWindow window;
  test::FakeChannels channels;
  test::FakeControls controls;
  std::unique_ptr<AnimationPlayer> player;
};

TEST_F(AnimationPlayerTest, FramesFollowTheirDurationsAndTheNextSequenceWaitsForTheScript) {
  AnimationData data;
  AnimationSequence first = Sequence({"P0.OLG", "P1.OLG"});
  first.entries = {FrameEntry(0, 100), FrameEntry(1, 200)};
  AnimationSequence second = Sequence({"P2.OLG"});
  second.entries = {FrameEntry(0, 50)};
  data.sequences = {first, second};
  Install(data);
  u32 begin = TickCount();
  player->Start(0);
  u32 waited = UntilWaiting();
  std::vector<WindowCopy> shown = Pictures();
  ASSERT_EQ(shown.size(), 2u);
  // The first picture shows once the loader has its files (it is polled every 50 ms).
  const u32 start = shown[0].time;
  EXPECT_LE(start - begin, 50u);
  EXPECT_EQ(begin + waited, start + 300);
  EXPECT_EQ(shown[0].level, 20u);
  EXPECT_EQ(shown[0].x, kAreaLeft);
  EXPECT_EQ(shown[0].y, kAreaTop);
  EXPECT_EQ(shown[1].time - start, 100u);
  EXPECT_EQ(shown[1].level, 40u);
  // Nothing more until the script lets it go on.
  Sleep(1000);
  EXPECT_EQ(Pictures().size(), 2u);
  u32 resumed = TickCount();
  EXPECT_EQ(player->Continue(), 1u);
  Sleep(1);
  EXPECT_EQ(UntilWaiting(), 49u);
  shown = Pictures();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_LE(shown[2].time - resumed, 50u);
  EXPECT_EQ(shown[2].level, 60u);
  // The last sequence done: continuing ends the play, which blanks the frame without showing it.
  EXPECT_EQ(player->Continue(), 0u);
  Sleep(100);
  EXPECT_FALSE(player->Running());
  EXPECT_EQ(player->FrameSurface().Row(0)[0], 0);
  EXPECT_EQ(player->PaintPart(window, 0, 0, Rect{0, 0, 4, 4}), 1u);
}

TEST_F(AnimationPlayerTest, AStartAtOrBeyondTheLastSequenceEndsAtOnce) {
  AnimationData data;
  AnimationSequence only = Sequence({"P0.OLG"});
  only.entries = {FrameEntry(0, 100)};
  data.sequences = {only};
  Install(data);
  for (s32 sequence : {1, -1}) {
    player->Start(sequence);
    Sleep(10);
    EXPECT_FALSE(player->Running());
  }
  EXPECT_TRUE(window.Copies().empty());
  EXPECT_EQ(player->Halt(), 0u);
}

TEST_F(AnimationPlayerTest, ABadFileLeavesTheLoadedAnimationAlone) {
  AnimationData data;
  AnimationSequence one = Sequence({"P0.OLG"});
  one.entries = {FrameEntry(0, 10)};
  data.sequences = {one, one};
  Install(data);
  game.Write("ANIM/BAD.OANM", {'O', 'A', 'N', 'X', 0, 0, 0, 0});
  EXPECT_EQ(player->Load("ANIM/BAD.OANM", nullptr), AnimationLoadResult::BadFile);
  std::vector<u8> lying = WriteAnimation(data);
  lying[4] = 0xFF;  // 255 sequences in a file that holds two
  game.Write("ANIM/LIE.OANM", lying);
  EXPECT_EQ(player->Load("ANIM/LIE.OANM", nullptr), AnimationLoadResult::BadFile);
  EXPECT_EQ(player->Load("ANIM/NONE.OANM", nullptr), AnimationLoadResult::NotLoaded);
  EXPECT_EQ(player->Load(nullptr, nullptr), AnimationLoadResult::NoName);
  EXPECT_EQ(player->SequenceCount(), 2);
}

TEST_F(AnimationPlayerTest, AFadeFromBlackReachesFullLevelOverItsDuration) {
  AnimationData data;
  AnimationSequence s = Sequence({"P9.OLG"});  // level 200
  AddCommand(s, 2, {1000});
  s.entries.push_back(FrameEntry(0, 250));
  s.entries.push_back(FrameEntry(0, 250));
  s.entries.push_back(FrameEntry(0, 200));  // the fade outlasts the frames: its wait completes it
  data.sequences = {s};
  Install(data);
  player->Start(0);
  UntilWaiting();
  std::vector<WindowCopy> copies = window.Copies();
  ASSERT_GT(copies.size(), 100u);  // stepped every 5 ms
  const u32 start = copies.front().time;
  EXPECT_EQ(copies.front().level, 0u);
  for (const WindowCopy& c : copies) {
    u32 elapsed = c.time - start;
    u32 q = std::min<u32>(255, elapsed * 255 / 1000);
    SCOPED_TRACE(elapsed);
    EXPECT_NEAR(static_cast<double>(c.level), 200.0 * q / 255, 1.5);
  }
  EXPECT_EQ(copies.back().level, 200u);
  EXPECT_EQ(copies.back().time - start, 1000u);
}

TEST_F(AnimationPlayerTest, ALoopRepeatsUntilTheScriptEndsIt) {
  AnimationData data;
  AnimationSequence s = Sequence({"P0.OLG", "P1.OLG", "P2.OLG", "P3.OLG"});
  s.entries = {FrameEntry(0, 100), FrameEntry(1, 100), FrameEntry(2, 100)};
  AddCommand(s, 6, {3});
  s.entries.push_back(FrameEntry(3, 100));
  AddCommand(s, 13, {});  // passed over
  data.sequences = {s};
  Install(data);
  EXPECT_EQ(player->EndLoop(), 0u);  // no loop yet
  player->Start(0);
  Sleep(1050);
  EXPECT_TRUE(player->IsLooping());
  EXPECT_EQ(player->EndLoop(), 1u);
  UntilWaiting();
  std::vector<u32> levels;
  for (const WindowCopy& c : window.Copies()) levels.push_back(c.level);
  // Eleven frames of the loop by 1050 ms, the rest of its pass, then the frame after it.
  std::vector<u32> expected;
  for (int pass = 0; pass < 4; ++pass) expected.insert(expected.end(), {20, 40, 60});
  expected.push_back(80);
  EXPECT_EQ(levels, expected);
  EXPECT_FALSE(player->IsLooping());
}

TEST_F(AnimationPlayerTest, ALoopEndFadeRunsWhileTheLoopGoesOnThenPlayContinues) {
  AnimationData data;
  AnimationSequence s = Sequence({"P0.OLG", "P1.OLG", "P2.OLG"});
  s.entries = {FrameEntry(0, 100), FrameEntry(1, 100)};
  AddCommand(s, 6, {2});
  AddCommand(s, 3, {300});  // the loop's fade to black
  s.entries.push_back(FrameEntry(2, 100));
  data.sequences = {s};
  Install(data);
  player->Start(0);
  Sleep(450);
  ASSERT_EQ(player->EndLoop(), 1u);
  u32 ended = TickCount();
  UntilWaiting();
  std::vector<WindowCopy> copies = window.Copies();
  // The fade to black starts with the frame after the request and completes; then the frame
  // after the fade's declaration shows at full level.
  ASSERT_FALSE(copies.empty());
  EXPECT_EQ(copies.back().level, 60u);
  bool black = false;
  for (const WindowCopy& c : copies) {
    if (c.time > ended && c.level == 0) black = true;
  }
  EXPECT_TRUE(black);
}

TEST_F(AnimationPlayerTest, APauseShiftsTheFramesAfterIt) {
  AnimationData data;
  AnimationSequence s = Sequence({"P0.OLG", "P1.OLG", "P2.OLG"});
  s.entries = {FrameEntry(0, 100), FrameEntry(1, 100), FrameEntry(2, 100)};
  data.sequences = {s};
  Install(data);
  EXPECT_EQ(player->Pause(), 1u);  // not running
  player->Start(0);
  Sleep(60);
  EXPECT_EQ(player->Pause(), 0u);
  EXPECT_EQ(player->Pause(), 1u);
  Sleep(2000);
  EXPECT_EQ(player->Resume(), 0u);
  EXPECT_EQ(player->Resume(), 1u);
  UntilWaiting();
  std::vector<WindowCopy> shown = Pictures();
  ASSERT_EQ(shown.size(), 3u);
  const u32 start = shown[0].time;
  // The pause is noticed after the first frame's wait and polled every 50 ms: the later frames
  // move by the time the player was held, about the 2 s, and keep their spacing.
  EXPECT_NEAR(static_cast<double>(shown[1].time - start), 2100.0, 50.0);
  EXPECT_EQ(shown[2].time - shown[1].time, 100u);
}

TEST_F(AnimationPlayerTest, LateFramesArePassedOverUntilThePictureCatchesUp) {
  AnimationData data;
  AnimationSequence s = Sequence({"P0.OLG", "P1.OLG", "P2.OLG", "P3.OLG"});
  s.entries = {FrameEntry(0, 100), FrameEntry(1, 30), FrameEntry(2, 30), FrameEntry(3, 100)};
  data.sequences = {s};
  Install(data);
  // The first frame's copy takes 150 ms: frame 1 (ending at 130) is passed over, frame 2 (ending
  // at 160) shows 5 ms later and frame 3 at its own time.
  window.slowCopies = 150;
  player->Start(0);
  UntilWaiting();
  std::vector<WindowCopy> shown = Pictures();
  ASSERT_EQ(shown.size(), 3u);
  const u32 start = shown[0].time;
  EXPECT_EQ(shown[1].level, 60u);
  EXPECT_EQ(shown[1].time - start, 155u);
  EXPECT_EQ(shown[2].level, 80u);
  EXPECT_EQ(shown[2].time - start, 160u);
}

TEST_F(AnimationPlayerTest, HaltStopsAnyWaitAtOnce) {
  AnimationData data;
  AnimationSequence s = Sequence({"P0.OLG"});
  s.entries = {FrameEntry(0, 60000)};
  data.sequences = {s};
  Install(data);
  player->Start(0);
  Sleep(100);
  u32 before = TickCount();
  EXPECT_EQ(player->Halt(), 1u);
  EXPECT_LE(TickCount() - before, 1u);
  EXPECT_FALSE(player->Running());
  // The frame keeps what it showed.
  EXPECT_EQ(player->PaintPart(window, 0, 0, Rect{0, 0, 4, 4}), 0u);
}

TEST_F(AnimationPlayerTest, RandomRangeNeedsAMinimumBelowTheMaximum) {
  EXPECT_EQ(player->SetRandomRange(500, 500), 0u);
  EXPECT_EQ(player->SetRandomRange(100, 300), 1u);
}

// ---- Tracks ----

class AnimationTrackTest : public AnimationPlayerTest {
 protected:
  // A sequence showing P0 and then playing track 1 (four frames of 100 ms) by spec code 9.
  void InstallTrack(s16 mode, s16 parameter, bool withTrack2 = false) {
    AnimationData data;
    data.trackSurfaces1 = 4;
    data.trackSurfaces2 = 4;
    AnimationImageSet set;
    set.files = {"T0.OLG", "T1.OLG", "T2.OLG", "T3.OLG"};
    set.keyX = set.keyY = {0, 0, 0, 0};
    for (u32 k = 0; k < 4; ++k) set.frames.push_back(TrackFrame{k, 100, 8, 8});
    data.imageSets1 = {set};
    data.imageSets2 = {set};
    AnimationSequence s = Sequence({"P0.OLG", "P1.OLG"});
    AddCommand(s, 7, {0});
    AddCommand(s, 8, {0});
    s.entries.push_back(FrameEntry(0, 10));
    AddCommand(s, 9, {mode, parameter});
    if (withTrack2) AddCommand(s, 10, {0, 1});
    s.entries.push_back(FrameEntry(1, 10));
    data.sequences = {s};
    Install(data);
  }
  std::vector<WindowCopy> TrackCopies() {
    std::vector<WindowCopy> out;
    for (const WindowCopy& c : window.Copies()) {
      if (c.rect.Width() == 4) out.push_back(c);
    }
    return out;
  }
};

TEST_F(AnimationTrackTest, AFixedCountOfCyclesDrawsItsFramesAndEndsThePlay) {
  InstallTrack(0, 3);
  u32 start = TickCount();
  player->Start(0);
  UntilWaiting();
  std::vector<WindowCopy> frames = TrackCopies();
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_EQ(frames[0].level, 201u);
  EXPECT_EQ(frames[3].level, 204u);
  EXPECT_EQ(frames[0].x, kAreaLeft + 8);
  // Track frames are due on the 10 ms steps; the last about 1.1 s after the play began.
  EXPECT_NEAR(static_cast<double>(frames[11].time - frames[0].time), 1100.0, 20.0);
  // The play ends right after it: the next frame follows at once.
  std::vector<WindowCopy> shown = Pictures();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_LE(shown[1].time - frames[11].time, 10u);
  EXPECT_LE(frames[0].time - start, 60u);  // the loader's poll and the first frame
}

TEST_F(AnimationTrackTest, WithoutATriggerTheTrackWaitsForOne) {
  InstallTrack(0, 0);  // cycles from the trigger
  player->SetTrigger(0, 0);
  player->Start(0);
  Sleep(1000);
  EXPECT_TRUE(TrackCopies().empty());
  EXPECT_TRUE(player->IsLooping());
  player->SetTrigger(0, 2);  // two cycles
  Sleep(1000);
  EXPECT_EQ(TrackCopies().size(), 8u);
  UntilWaiting();
  // A second play waits again: the trigger was used up, and gets its value back at the end.
  EXPECT_EQ(TrackCopies().size(), 8u);
}

TEST_F(AnimationTrackTest, EndingTheLoopWithNoFramesPendingEndsThePlay) {
  InstallTrack(1, 500);
  player->Start(0);
  Sleep(1000);
  EXPECT_TRUE(player->IsLooping());
  ASSERT_EQ(player->EndLoop(), 1u);
  EXPECT_LT(UntilWaiting(), 500u);
  // Cycles of 400 ms with 500 ms pauses: ends only at the end of a cycle.
  EXPECT_EQ(TrackCopies().size() % 4, 0u);
}

TEST_F(AnimationTrackTest, RandomPausesStayInTheRange) {
  InstallTrack(2, 0);
  ASSERT_EQ(player->SetRandomRange(100, 300), 1u);
  player->Start(0);
  Sleep(20000);
  std::vector<WindowCopy> frames = TrackCopies();
  ASSERT_GT(frames.size(), 40u);
  for (size_t k = 4; k + 1 < frames.size(); k += 4) {
    // After a cycle's last frame the pause takes the place of its duration.
    s32 gap = TickDifference(frames[k].time, frames[k - 1].time);
    EXPECT_GE(gap, 100);
    EXPECT_LE(gap, 300 + 10);
  }
}

TEST_F(AnimationTrackTest, ATrackTiedToAChannelRunsWhileItPlays) {
  InstallTrack(1, 0);
  player->SetTrigger(0, 0);
  player->SetTrackSound(0, 5);
  player->Start(0);
  Sleep(500);
  EXPECT_TRUE(TrackCopies().empty());  // the channel is silent
  channels.playing = 5;
  Sleep(1000);
  size_t whilePlaying = TrackCopies().size();
  EXPECT_GE(whilePlaying, 9u);
  channels.playing = -100;
  Sleep(500);
  std::vector<WindowCopy> frames = TrackCopies();
  // It rests on the cycle's last frame (a frame due in the same step may come first).
  ASSERT_GE(frames.size(), whilePlaying + 1);
  ASSERT_LE(frames.size(), whilePlaying + 2);
  EXPECT_EQ(frames.back().level, 204u);
  // The tie is spent: a voice on the channel no longer starts the track.
  channels.playing = 5;
  Sleep(500);
  EXPECT_EQ(TrackCopies().size(), frames.size());
  player->Halt();
}

// ---- Pan view ----

class AnimationPanTest : public AnimationPlayerTest {
 protected:
  void InstallPan(bool hold) {
    AnimationData data;
    AnimationSequence s = Sequence({"WIDE.OLG"});
    // 4 px per step from 0 to 640, the view 32 x 16 at (8, 4) of the area.
    AddCommand(s, 1, {1, 4, 0, 0, 0, 640, 0, 8, 4, 32, 16});
    if (hold) AddCommand(s, 6, {});
    s.entries.push_back(FrameEntry(0, 0));
    data.sequences = {s};
    Install(data);
  }
  std::vector<WindowCopy> ViewCopies() {
    std::vector<WindowCopy> out;
    for (const WindowCopy& c : window.Copies()) {
      if (c.rect.Width() == 32) out.push_back(c);
    }
    return out;
  }
};

TEST_F(AnimationPanTest, TheViewMovesFromStartToEndInSteps) {
  InstallPan(false);
  player->Start(0);
  Sleep(80);
  EXPECT_EQ(player->ViewState(), 1u);
  UntilWaiting();
  std::vector<WindowCopy> copies = ViewCopies();
  // 160 steps to reach 640, and the step that finds it there.
  ASSERT_EQ(copies.size(), 161u);
  for (size_t k = 0; k < copies.size(); ++k)
    EXPECT_EQ(copies[k].rect.left, static_cast<s32>(4 * k));
  EXPECT_EQ(copies[0].x, kAreaLeft + 8);
  EXPECT_EQ(copies[0].y, kAreaTop + 4);
  EXPECT_EQ(copies[1].time - copies[0].time, 15u);
  EXPECT_EQ(copies.back().level, 160u);  // column 640 of the picture
  EXPECT_EQ(player->ViewState(), 0u);
  // The end of the view went into the frame surface.
  EXPECT_EQ(player->FrameSurface().Row(4)[8], 160);
}

TEST_F(AnimationPanTest, AStopDuringTheAutomaticPanEndsAHeldViewWhenItArrives) {
  InstallPan(true);
  player->Start(0);
  Sleep(1000);
  EXPECT_EQ(player->EndLoop(), 1u);
  Sleep(1000);
  EXPECT_EQ(player->ViewState(), 1u);  // still panning
  UntilWaiting();
  std::vector<WindowCopy> copies = ViewCopies();
  ASSERT_FALSE(copies.empty());
  EXPECT_EQ(copies.back().rect.left, 640);
  EXPECT_EQ(player->ViewState(), 0u);
}

TEST_F(AnimationPanTest, AHeldViewIsSteeredUntilTheScriptEndsIt) {
  InstallPan(true);
  player->Start(0);
  Sleep(3000);
  ASSERT_EQ(player->ViewState(), 2u);
  window.Clear();
  SteeringSample left;
  left.foreground = true;
  left.left = true;
  controls.Set(left);
  Sleep(150);
  controls.Set(SteeringSample{});
  Sleep(30);
  std::vector<WindowCopy> copies = ViewCopies();
  ASSERT_FALSE(copies.empty());
  // 4 px per 15 ms pass.
  EXPECT_NEAR(copies.back().rect.left, 640 - 4 * 10, 8);
  EXPECT_EQ(copies.back().rect.left % 4, 0);
  // Right beyond the end position is held at it; keys count only in the foreground.
  SteeringSample right;
  right.foreground = true;
  right.right = true;
  controls.Set(right);
  Sleep(1000);
  EXPECT_EQ(ViewCopies().back().rect.left, 640);
  SteeringSample away = left;
  away.foreground = false;
  controls.Set(away);
  Sleep(200);
  EXPECT_EQ(ViewCopies().back().rect.left, 640);
  EXPECT_EQ(player->ViewState(), 2u);
  ASSERT_EQ(player->EndLoop(), 1u);
  EXPECT_LT(UntilWaiting(), 100u);
  EXPECT_EQ(player->ViewState(), 0u);
}

TEST_F(AnimationPanTest, BaseFramesChangeTheStageUnderAFadeIn) {
  AnimationData data;
  data.trackSurfaces1 = 1;
  AnimationImageSet set;
  set.files = {"T0.OLG"};
  set.keyX = set.keyY = {0};
  set.frames = {TrackFrame{0, 50, 30, 0}};
  data.imageSets1 = {set};
  AnimationSequence s = Sequence({"P0.OLG", "P1.OLG"});
  AddCommand(s, 7, {0});
  // Two base frames of 100 ms, the view standing still at (0, 0), held, with a track 1 drawn on
  // the stage at (30, 0) and a fade in from black over 200 ms.
  AddCommand(s, 1, {2, 0, 0, 0, 0, 0, 0, 0, 0, 34, 16});
  AddCommand(s, 6, {});
  AddCommand(s, 9, {1, 0});
  AddCommand(s, 2, {200});
  s.entries.push_back(FrameEntry(0, 100));
  s.entries.push_back(FrameEntry(1, 100));
  data.sequences = {s};
  Install(data);
  player->Start(0);
  Sleep(700);
  EXPECT_EQ(player->ViewState(), 2u);
  std::vector<WindowCopy> copies;
  for (const WindowCopy& c : window.Copies()) {
    if (c.rect.Width() == 34) copies.push_back(c);
  }
  ASSERT_GT(copies.size(), 30u);
  EXPECT_EQ(copies.front().level, 0u);  // black at the start of the fade
  std::set<u32> later;
  for (const WindowCopy& c : copies) {
    if (c.time - copies.front().time >= 250) later.insert(c.level);
  }
  EXPECT_EQ(later, (std::set<u32>{20, 40}));
  // The track drew on the stage: the frame surface got the view with it at the end of the pan.
  EXPECT_EQ(player->FrameSurface().Row(0)[30], 201);
  ASSERT_EQ(player->EndLoop(), 1u);
  EXPECT_LT(UntilWaiting(), 100u);
  EXPECT_EQ(player->ViewState(), 0u);
}

}  // namespace
}  // namespace orb
