#include <gtest/gtest.h>

#include <vector>

#include "FakeAudio.h"
#include "audio/SoundStream.h"
#include "audio/SoundSystem.h"
#include "audio/SoundTimers.h"
#include "common/Timing.h"
#include "common/VirtualClockFixture.h"

namespace orb::test {
namespace {

// The script thread's timer list as the fades see it, ticked by the test.
class TestTimers final : public SoundTimers {
 public:
  void AddTimer(std::uintptr_t owner, u32 interval,
                std::unique_ptr<TimerCallback> callback) override {
    intervals.push_back(interval);
    list.Add(owner, interval, 0, std::move(callback));
  }
  void RemoveTimers(std::uintptr_t owner) override { list.Remove(owner); }

  TimerList list;
  std::vector<u32> intervals;
};

// A device with one stream whose ring the test plays by hand.
class StreamTest : public VirtualClockTest {
 protected:
  void SetUp() override {
    VirtualClockTest::SetUp();
    sound.device = std::make_unique<FakeDevice>();
    device = static_cast<FakeDevice*>(sound.device.get());
    sound.timers = &timers;
    stream = std::make_unique<SoundStream>(sound);
    stream->ManualThread(true);
  }
  void TearDown() override {
    stream.reset();
    VirtualClockTest::TearDown();
  }
  FakeBuffer& Ring() { return *static_cast<FakeBuffer*>(stream->Buffer()); }

  // Plays bytes of the ring step bytes at a time, running the loop's passes after every step as
  // the thread would when it wakes; stops early when the loop ends.
  std::vector<u8> PlayFor(u32 bytes, u32 step, bool* finished = nullptr) {
    std::vector<u8> heard;
    while (heard.size() < bytes) {
      std::vector<u8> part = Ring().Consume(std::min<u32>(step, bytes - heard.size()));
      heard.insert(heard.end(), part.begin(), part.end());
      for (;;) {
        StreamPass pass = stream->Pass();
        if (pass.finished) {
          stream->StopBuffer();
          if (finished) *finished = true;
          return heard;
        }
        if (pass.sleepMs != 0) break;
      }
    }
    return heard;
  }
  // Sleeps on the virtual clock, ticking the timer list every step ms as frames would.
  void TickFor(u32 ms, u32 step = 10) {
    for (u32 t = 0; t < ms; t += step) {
      Sleep(step);
      timers.list.Tick();
    }
  }

  SoundSystem sound;
  FakeDevice* device = nullptr;
  TestTimers timers;
  std::unique_ptr<SoundStream> stream;
};

const PcmFormat kCd22 = MakeFormat(2, 22050, 16);   // 88200 bytes a second
const PcmFormat kMono8 = MakeFormat(1, 8000, 8);    // 8000 bytes a second

TEST(VolumeScaleTest, GivesTheAttenuationOfEachVolume) {
  struct Case {
    s32 volume;
    s32 attenuation;
  };
  for (Case c : {Case{256, 0}, Case{128, -636}, Case{64, -2146}, Case{1, -5029}, Case{0, -10000},
                 Case{300, 0}, Case{-5, -10000}, Case{255, 0}, Case{192, -79}}) {
    SCOPED_TRACE(c.volume);
    EXPECT_EQ(VolumeToAttenuation(c.volume), c.attenuation);
  }
  // Louder is never quieter.
  for (s32 v = 1; v <= 256; ++v) EXPECT_GE(VolumeToAttenuation(v), VolumeToAttenuation(v - 1));
}

TEST_F(StreamTest, SizesTheRingPrimesItAndRefillsInHalfSeconds) {
  std::vector<u8> music = Pattern(88200 * 10, 1);
  ASSERT_EQ(stream->OpenSources(std::make_unique<FakeSource>(kCd22, music), nullptr), 0u);
  EXPECT_EQ(stream->BufferSize(), 264600u);
  EXPECT_EQ(device->created.back().flags & audio_buffer::kControlVolume,
            audio_buffer::kControlVolume);
  ASSERT_EQ(stream->Play(), 0u);
  EXPECT_TRUE(Ring().Looping());
  // Primed with 7/8 of the ring.
  EXPECT_TRUE(std::equal(music.begin(), music.begin() + 231525, Ring().Data().begin()));
  stream->BeginRun();

  // Less than half a second played: nothing is written.
  PlayFor(44099, 44099);
  EXPECT_EQ(stream->FillPosition(), 231525u);
  // Half a second: 44100 bytes go in after the primed part, wrapping past the ring's end.
  PlayFor(1, 1);
  EXPECT_EQ(stream->FillPosition(), (231525u + 44100u) % 264600u);
  EXPECT_EQ(stream->Pending(), 0u);
  EXPECT_TRUE(std::equal(music.begin() + 231525, music.begin() + 264600, Ring().Data().begin() + 231525));
  EXPECT_TRUE(std::equal(music.begin() + 264600, music.begin() + 275625, Ring().Data().begin()));
  EXPECT_EQ(stream->Position(), 44100u);
}

// What the ring plays is the intro once and then the loop part over and over, byte for byte,
// however the thread's wake-ups fall and whenever the sources notice their ends.
TEST_F(StreamTest, TheIntroFlowsIntoTheLoopWithoutAGap) {
  std::vector<u8> intro = Pattern(10000, 2);
  // A loop part longer than the time between two wake-ups, and one much shorter.
  for (u32 loopBytes : {6000u, 1000u}) {
    std::vector<u8> loop = Pattern(loopBytes, 3);
    std::vector<u8> expected = intro;
    while (expected.size() < 80000) expected.insert(expected.end(), loop.begin(), loop.end());
    for (EndSeen end : {EndSeen::WithLastByte, EndSeen::OnEmptyRead}) {
      ASSERT_EQ(stream->OpenSources(std::make_unique<FakeSource>(kMono8, intro, 0, end),
                                    std::make_unique<FakeSource>(kMono8, loop, 0, end)),
                0u);
      for (u32 step : {1000u, 4001u, 733u}) {
        SCOPED_TRACE(testing::Message() << "loop " << loopBytes << ", step " << step << ", end "
                                        << static_cast<int>(end));
        ASSERT_EQ(stream->Play(), 0u);
        stream->BeginRun();
        bool finished = false;
        std::vector<u8> heard = PlayFor(70000, step, &finished);
        EXPECT_FALSE(finished);
        ASSERT_EQ(heard.size(), 70000u);
        auto differ = std::mismatch(heard.begin(), heard.end(), expected.begin());
        EXPECT_EQ(differ.first, heard.end()) << "from byte " << (differ.first - heard.begin());
        stream->StopAll();
      }
    }
  }
}

// A loop part that gives nothing is rewound once per wake-up, not without end.
TEST_F(StreamTest, AnEmptyLoopPartDoesNotHoldTheThread) {
  ASSERT_EQ(stream->OpenSources(std::make_unique<FakeSource>(kMono8, Pattern(10000, 2)),
                                std::make_unique<FakeSource>(kMono8, std::vector<u8>{})),
            0u);
  ASSERT_EQ(stream->Play(), 0u);
  stream->BeginRun();
  std::vector<u8> heard = PlayFor(30000, 1000);
  EXPECT_EQ(heard.size(), 30000u);
}

// A decoder that hands out a little at a time leaves bytes owed; they are read at the next fill,
// still in order.
TEST_F(StreamTest, ShortReadsStillPlayInOrder) {
  std::vector<u8> music = Pattern(40000, 4);
  ASSERT_EQ(stream->OpenSources(std::make_unique<FakeSource>(kMono8, music, 700), nullptr), 0u);
  stream->SetLoop(true);
  ASSERT_EQ(stream->Play(), 0u);
  stream->BeginRun();
  std::vector<u8> heard = PlayFor(20000, 3000);
  ASSERT_EQ(heard.size(), 20000u);
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), music.begin()));
}

TEST_F(StreamTest, AShortSoundPlaysThenSilenceThenStopsByItself) {
  std::vector<u8> sound = Pattern(6000, 5);
  ASSERT_EQ(stream->OpenSources(std::make_unique<FakeSource>(kMono8, sound), nullptr), 0u);
  ASSERT_EQ(stream->Play(), 0u);
  stream->BeginRun();
  bool finished = false;
  std::vector<u8> heard = PlayFor(60000, 1000, &finished);
  EXPECT_TRUE(finished);
  ASSERT_GE(heard.size(), 6000u);
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), heard.begin()));
  for (size_t i = 6000; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0x80) << i;
  EXPECT_FALSE(stream->IsPlaying());
  EXPECT_EQ(stream->Position(), 0u);
  // Played again, it starts from the beginning.
  ASSERT_EQ(stream->Play(), 0u);
  EXPECT_EQ(Ring().Data()[0], sound[0]);
}

TEST_F(StreamTest, OpenReportsEachFailure) {
  EXPECT_EQ(stream->OpenStream("", std::nullopt), 1u);
  sound.openSource = [](std::string_view name) -> std::unique_ptr<SoundSource> {
    if (name == "A.WAV") return std::make_unique<FakeSource>(kMono8, Pattern(8000, 1));
    if (name == "B.WAV") return std::make_unique<FakeSource>(kCd22, Pattern(8000, 1));
    if (name == "SLOW.WAV") return std::make_unique<FakeSource>(MakeFormat(1, 500, 8), Pattern(800, 1));
    return nullptr;
  };
  EXPECT_EQ(stream->OpenStream("NONE.WAV", std::nullopt), 2u);
  EXPECT_EQ(stream->OpenStream("SLOW.WAV", std::nullopt), 2u);
  EXPECT_EQ(stream->OpenStream("A.WAV", std::string_view("NONE.WAV")), 3u);
  EXPECT_EQ(stream->OpenStream("A.WAV", std::string_view("B.WAV")), 4u);
  device->refuse = [](const AudioBufferDesc& desc) {
    return (desc.flags & audio_buffer::kGlobalFocus) != 0;
  };
  EXPECT_EQ(stream->OpenStream("A.WAV", std::nullopt), 0u) << "volume control alone will do";
  device->refuse = [](const AudioBufferDesc&) { return true; };
  EXPECT_EQ(stream->OpenStream("A.WAV", std::nullopt), 6u);
  EXPECT_EQ(stream->Play(), 1u);
  sound.device.reset();
  device = nullptr;
  EXPECT_EQ(stream->OpenStream("A.WAV", std::nullopt), 5u);
}

TEST_F(StreamTest, PausesNestAndVolumesClamp) {
  ASSERT_EQ(stream->OpenSources(std::make_unique<FakeSource>(kMono8, Pattern(80000, 6)), nullptr),
            0u);
  EXPECT_EQ(stream->SetVolume(300), 0);
  EXPECT_EQ(stream->GetVolume(), 256);
  EXPECT_EQ(stream->SetVolume(-5), 0);
  EXPECT_EQ(stream->GetVolume(), 0);
  EXPECT_EQ(Ring().Volume(), kSilentAttenuation);
  stream->SetVolume(256);

  ASSERT_EQ(stream->Play(), 0u);
  Ring().Consume(1234);
  EXPECT_TRUE(stream->Pause());
  EXPECT_TRUE(stream->Pause());
  EXPECT_FALSE(stream->IsPlaying());
  EXPECT_EQ(stream->Resume(), 0u);
  EXPECT_FALSE(stream->IsPlaying());
  EXPECT_EQ(stream->Resume(), 0u);
  EXPECT_TRUE(stream->IsPlaying());
  u32 play = 0;
  u32 write = 0;
  Ring().GetCurrentPosition(play, write);
  EXPECT_EQ(play, 1234u) << "resumed where it paused";
}

TEST_F(StreamTest, FadeOutEndsPausedAtFullVolumeAndFadeInResumes) {
  ASSERT_EQ(stream->OpenSources(std::make_unique<FakeSource>(kMono8, Pattern(80000, 7)), nullptr),
            0u);
  EXPECT_EQ(stream->FadeOut(2000), 2) << "not playing";
  ASSERT_EQ(stream->Play(), 0u);
  Ring().Consume(500);
  ASSERT_EQ(stream->FadeOut(2000), 0);
  EXPECT_EQ(stream->FadeOut(2000), 3);
  // 2000 / 256 is 7 ms, raised to 20.
  EXPECT_EQ(timers.intervals, std::vector<u32>{20});
  TickFor(1000);
  EXPECT_EQ(stream->GetVolume(), 128);
  EXPECT_TRUE(stream->IsPlaying());
  TickFor(1020);
  EXPECT_FALSE(stream->IsPlaying());
  EXPECT_EQ(stream->PauseCount(), 1u);
  EXPECT_EQ(stream->GetVolume(), 256);
  EXPECT_EQ(Ring().Volume(), 0);
  EXPECT_EQ(timers.list.Count(), 0u);

  ASSERT_EQ(stream->FadeIn(1000, true), 0);
  EXPECT_TRUE(stream->IsPlaying());
  u32 play = 0;
  u32 write = 0;
  Ring().GetCurrentPosition(play, write);
  EXPECT_EQ(play, 500u) << "resumed from the paused position";
  EXPECT_EQ(Ring().Volume(), kSilentAttenuation);
  EXPECT_EQ(stream->FadeIn(1000, true), 2);
  TickFor(500);
  EXPECT_EQ(stream->GetVolume(), 128);
  TickFor(520);
  EXPECT_EQ(stream->GetVolume(), 256);
  EXPECT_EQ(Ring().Volume(), 0);
  EXPECT_EQ(timers.list.Count(), 0u);
}

TEST_F(StreamTest, FadeInWhileFadingOutStartsFromSilence) {
  ASSERT_EQ(stream->OpenSources(std::make_unique<FakeSource>(kMono8, Pattern(80000, 8)), nullptr),
            0u);
  ASSERT_EQ(stream->Play(), 0u);
  ASSERT_EQ(stream->FadeOut(1000), 0);
  TickFor(500);
  EXPECT_EQ(stream->GetVolume(), 128);
  ASSERT_EQ(stream->FadeIn(1000, false), 0);
  // The fade-out's target is back as the volume the fade-in goes to, from silence.
  EXPECT_EQ(stream->GetVolume(), 256);
  EXPECT_EQ(Ring().Volume(), kSilentAttenuation);
  // Ticks every 20 ms: at 240 ms the volume is 240 * 256 / 1000.
  TickFor(250);
  EXPECT_EQ(stream->GetVolume(), 61);
  EXPECT_TRUE(stream->IsPlaying());
}

TEST_F(StreamTest, AFadeOfVolumeZeroActsAtOnce) {
  ASSERT_EQ(stream->OpenSources(std::make_unique<FakeSource>(kMono8, Pattern(80000, 9)), nullptr),
            0u);
  stream->SetVolume(0);
  EXPECT_EQ(stream->FadeIn(1000, false), -1);
  EXPECT_TRUE(stream->IsPlaying());
  EXPECT_EQ(stream->FadeOut(1000), -1);
  EXPECT_FALSE(stream->IsPlaying());
  EXPECT_TRUE(timers.intervals.empty());
}

// With the real thread: it starts, keeps the ring going and is joined by StopAll.
TEST_F(StreamTest, TheThreadRunsUntilStopped) {
  stream->ManualThread(false);
  ASSERT_EQ(stream->OpenSources(std::make_unique<FakeSource>(kMono8, Pattern(80000, 10)), nullptr),
            0u);
  ASSERT_EQ(stream->Play(), 0u);
  EXPECT_TRUE(stream->IsRunning());
  Sleep(2000);
  EXPECT_TRUE(stream->IsRunning());
  EXPECT_EQ(stream->StopAll(), 0u);
  EXPECT_FALSE(stream->IsRunning());
  EXPECT_FALSE(stream->IsPlaying());
}

// The thread on its own, over a ring whose cursor moves with virtual time: a short sound that does
// not loop plays out and the thread stops it by itself; a looped one goes on.
TEST_F(StreamTest, TheThreadEndsAShortSoundByItselfAndKeepsALoopGoing) {
  stream->ManualThread(false);
  ASSERT_EQ(stream->OpenSources(std::make_unique<FakeSource>(kMono8, Pattern(6000, 11)), nullptr),
            0u);
  Ring().FollowClock();
  ASSERT_EQ(stream->Play(), 0u);
  // The thread's first wake-up is at the half second.
  Sleep(600);
  EXPECT_TRUE(stream->IsRunning());
  EXPECT_EQ(stream->Position(), 4000u);
  // 0.75 s of sound; the thread wakes at each half second and sees it all played at 1.0 s.
  Sleep(1000);
  EXPECT_FALSE(stream->IsRunning());
  EXPECT_FALSE(stream->IsPlaying());
  EXPECT_EQ(stream->Position(), 0u);

  stream->SetLoop(true);
  ASSERT_EQ(stream->Play(), 0u);
  Sleep(10000);
  EXPECT_TRUE(stream->IsRunning());
  EXPECT_TRUE(stream->IsPlaying());
  EXPECT_LT(stream->Position(), 6000u) << "counted within the sound";
  EXPECT_EQ(stream->StopAll(), 0u);
  EXPECT_FALSE(stream->IsRunning());
}

}  // namespace
}  // namespace orb::test
