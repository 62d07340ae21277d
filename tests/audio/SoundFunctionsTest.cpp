#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "FakeAudio.h"
#include "SystemCallFixture.h"
#include "audio/SoundChannel.h"
#include "audio/SoundStream.h"
#include "audio/SoundSystem.h"
#include "settings/ShellSettings.h"

namespace orb::test {
namespace {

const PcmFormat kMono8 = MakeFormat(1, 8000, 8);  // 8 bytes a millisecond

class CountingWindow final : public WindowServices {
 public:
  u32 SetWindowOption(u8, u8) override { return 0; }
  u32 SetScreenMode(u8) override { return 0; }
  u32 CloseMainWindow(u32) override { return 0; }
  u32 AcceptDroppedFiles(u32) override { return 0; }
  std::optional<std::string> TakeDroppedFileName() override { return std::nullopt; }
  u32 OpenDocument(std::string_view) override { return 0; }
  bool ShowMessage(u8, std::optional<std::string_view>, std::string_view, u8) override {
    return false;
  }
  void ShowSoundWarning() override { ++soundWarnings; }
  int soundWarnings = 0;
};

// The sound functions on a fake device, with sounds by name and virtual time for the fades.
class SoundFunctionsTest : public SystemCallTest {
 protected:
  SoundFunctionsTest() {
    sound.output = &output;
    sound.openSource = [this](std::string_view name) -> std::unique_ptr<SoundSource> {
      auto found = sounds.find(std::string(name));
      if (found == sounds.end()) return nullptr;
      return std::make_unique<FakeSource>(kMono8, found->second);
    };
    sounds["A.WAV"] = Pattern(4000, 1);  // 500 ms
    sounds["B.WAV"] = Pattern(800, 2);
    sounds["MUSIC.WAV"] = Pattern(80000, 3);
    sounds["EMPTY.WAV"] = {};
    run.sound = &sound;
    run.settings = &shell;
    run.window = &window;
  }
  ~SoundFunctionsTest() override { sound.CloseDevice(); }

  u32 Init(u32 withMusic = 1, u32 channels = 2, u32 rate = 44, u32 bits = 16) {
    return Call(Fn::InitSound, {withMusic, channels, rate, bits});
  }
  // A device, four channels, A.WAV on channel 0.
  void Ready() {
    ASSERT_EQ(Init(), 0u);
    ASSERT_EQ(Call(Fn::CreateChannels, {4}), 1u);
    ASSERT_EQ(Call(Fn::LoadChannel, {0, Put("A.WAV")}), 0u);
  }
  FakeBuffer& EffectBuffer(s32 channel) {
    return *static_cast<FakeBuffer*>(sound.Channel(channel)->Buffer());
  }
  FakeBuffer& MusicBuffer() { return *static_cast<FakeBuffer*>(sound.music->Buffer()); }
  void SetMusicOption(bool on) {
    shell.settings.OptionFlags = static_cast<u8>(on ? shell.settings.OptionFlags | 0x80
                                                    : shell.settings.OptionFlags & ~0x80);
  }

  std::unique_ptr<ProcessClock> clock = CreateVirtualClock(1000);
  ScopedProcessClock installed{*clock};
  std::map<std::string, std::vector<u8>> sounds;
  FakeOutput output;
  ShellSettings shell;
  CountingWindow window;
  SoundSystem sound;
};

constexpr u32 Minus(u32 n) {
  return static_cast<u32>(-static_cast<s32>(n));
}

TEST_F(SoundFunctionsTest, WithoutADeviceInitSoundFailsWarnsAndTheRestAnswersNothingThere) {
  output.available = false;
  shell.RuntimeFlags |= kRuntimeSoundUsable;
  u32 block = Block({1, 2, 44, 16});
  EXPECT_EQ(engine.CallSystemFunction(IndexOf(Fn::InitSound), block), 2u);
  EXPECT_EQ(Word(block), 2u) << "the result is left in a0 too";
  EXPECT_EQ(shell.RuntimeFlags & kRuntimeSoundUsable, 0);
  EXPECT_EQ(window.soundWarnings, 1);
  // The player ticked "do not show again".
  shell.settings.WarningFlags |= 0x02;
  EXPECT_EQ(Init(), 2u);
  EXPECT_EQ(window.soundWarnings, 1);

  EXPECT_EQ(Call(Fn::CreateChannels, {4}), 0u);
  EXPECT_EQ(Call(Fn::LoadChannel, {0, Put("A.WAV")}), 10u);
  EXPECT_EQ(Call(Fn::CopyChannel, {1, 0}), 1u);
  EXPECT_EQ(Call(Fn::LoadMusic, {Put("MUSIC.WAV")}), 3u);
  EXPECT_EQ(Call(Fn::PlayChannel, {0}), 1u);
  EXPECT_EQ(Call(Fn::PlayChannel, {Minus(1)}), 1u);
  EXPECT_EQ(Call(Fn::StopChannel, {Minus(1)}), 0u);
  EXPECT_EQ(Call(Fn::ResumeChannel, {Minus(1)}), 3u);
  EXPECT_EQ(Call(Fn::FadeChannelIn, {Minus(1), 100, 0}), 6u);
  EXPECT_EQ(Call(Fn::FadeChannelOut, {2, 100}), 4u);
  EXPECT_EQ(Call(Fn::SetChannelVolume, {Minus(2), 100}), 0u);
  EXPECT_EQ(Call(Fn::AdjustChannel, {0, 1, 1, 1}), 1u);
  EXPECT_EQ(Call(Fn::StopAllChannels), 0u);
  EXPECT_EQ(TakeFault(), FaultKind::None);
}

TEST_F(SoundFunctionsTest, InitSoundOpensTheDeviceInTheAskedFormat) {
  EXPECT_EQ(Init(1, 2, 44, 16), 0u);
  EXPECT_NE(shell.RuntimeFlags & kRuntimeSoundUsable, 0);
  EXPECT_EQ(output.device->primaryFormat, MakeFormat(2, 44100, 16));
  EXPECT_NE(sound.music, nullptr);
  EXPECT_NE(sound.silent, nullptr);
  EXPECT_EQ(window.soundWarnings, 0);
  // No format given: 2 channels, 22050 Hz, 8 bits; no music stream asked.
  EXPECT_EQ(Init(0, 0, 0, 0), 0u);
  EXPECT_EQ(output.device->primaryFormat, MakeFormat(2, 22050, 8));
  EXPECT_EQ(sound.music, nullptr);
  // A rate given as itself; without the primary buffer the result is -1, still a device.
  output.prepare = [](FakeDevice& device) { device.withPrimary = false; };
  EXPECT_EQ(Init(1, 1, 12000, 16), Minus(1));
  EXPECT_NE(shell.RuntimeFlags & kRuntimeSoundUsable, 0);
  EXPECT_EQ(Call(Fn::SetChannelVolume, {Minus(2), 100}), 0u) << "no primary buffer";
  EXPECT_EQ(Call(Fn::AdjustChannel, {Minus(2), 10, 0, 0}), 1u);
}

TEST_F(SoundFunctionsTest, LoadChannelReportsEachStep) {
  ASSERT_EQ(Init(), 0u);
  ASSERT_EQ(Call(Fn::CreateChannels, {4}), 1u);
  EXPECT_EQ(Call(Fn::LoadChannel, {4, Put("A.WAV")}), 10u) << "channel = count";
  EXPECT_EQ(Call(Fn::LoadChannel, {0, 0}), 1u);
  EXPECT_EQ(Call(Fn::LoadChannel, {0, Put("NONE.WAV")}), 2u);
  EXPECT_EQ(Call(Fn::LoadChannel, {0, Put("EMPTY.WAV")}), 3u);
  EXPECT_EQ(Call(Fn::LoadChannel, {0, Put("A.WAV")}), 0u);
  EXPECT_EQ(EffectBuffer(0).Data(), sounds["A.WAV"]);
  EXPECT_EQ(Call(Fn::GetChannelLength, {0}), 500u);
  // Pan and frequency refused: volume control alone, -1.
  output.device->refuse = [](const AudioBufferDesc& desc) {
    return (desc.flags & audio_buffer::kControlPan) != 0;
  };
  EXPECT_EQ(Call(Fn::LoadChannel, {1, Put("B.WAV")}), Minus(1));
  EXPECT_EQ(Call(Fn::SetChannelPan, {1, 100}), 0u);
  output.device->refuse = [](const AudioBufferDesc&) { return true; };
  EXPECT_EQ(Call(Fn::LoadChannel, {1, Put("B.WAV")}), 3u);
  EXPECT_FALSE(sound.Channel(1)->HasSound()) << "a failed load leaves the channel empty";
}

TEST_F(SoundFunctionsTest, PlayPauseResumeAndStopAnEffect) {
  Ready();
  EXPECT_EQ(Call(Fn::PlayChannel, {1}), 1u) << "empty";
  EXPECT_EQ(Call(Fn::PlayChannel, {0}), 0u);
  EXPECT_FALSE(EffectBuffer(0).Looping());
  EffectBuffer(0).Consume(1000);
  EXPECT_EQ(Call(Fn::GetChannelPosition, {0}), 125u);
  u32 cursors = Buffer(8);
  EXPECT_EQ(Call(Fn::GetChannelPlayStatus, {0, cursors, cursors + 4}), 1u);
  EXPECT_EQ(Word(cursors), 1000u);
  EXPECT_EQ(Call(Fn::GetChannelPlayStatus, {0, 0, 0}), 1u);
  // Pause twice, resume once: still paused; the second resume plays on from where it was.
  EXPECT_EQ(Call(Fn::PauseChannel, {0}), 1u);
  EXPECT_EQ(Call(Fn::PauseChannel, {0}), 1u);
  EXPECT_EQ(Call(Fn::ResumeChannel, {0}), 0u);
  EXPECT_FALSE(sound.Channel(0)->IsPlaying());
  EXPECT_EQ(Call(Fn::ResumeChannel, {0}), 0u);
  EXPECT_TRUE(sound.Channel(0)->IsPlaying());
  EXPECT_EQ(Call(Fn::GetChannelPosition, {0}), 125u);
  EXPECT_EQ(Call(Fn::ResumeChannel, {9}), 3u);
  EXPECT_EQ(Call(Fn::PauseChannel, {9}), 0u);
  // Stop rewinds, ending the output on the silent buffer.
  EXPECT_EQ(Call(Fn::StopChannel, {0}), 1u);
  EXPECT_FALSE(sound.Channel(0)->IsPlaying());
  EXPECT_EQ(Call(Fn::GetChannelPosition, {0}), 0u);
  EXPECT_EQ(static_cast<FakeBuffer*>(sound.silent.get())->PlayCount(), 1u);
  EXPECT_EQ(Call(Fn::StopChannel, {9}), 0u);
  EXPECT_EQ(Call(Fn::PlayChannelLoop, {0}), 0u);
  EXPECT_TRUE(EffectBuffer(0).Looping());
  EXPECT_EQ(Call(Fn::FreeChannel, {0}), 1u);
  EXPECT_FALSE(sound.Channel(0)->HasSound());
  EXPECT_EQ(Call(Fn::FreeChannel, {9}), 0u);
}

// What an animation track tied to a voice asks from its own thread: the same answer as
// GetChannelPlayStatus, for effects and the music, and no answer for a channel that is not there,
// also while the table is being replaced.
TEST_F(SoundFunctionsTest, IsVoicePlayingAnswersAsThePlayStatusDoes) {
  EXPECT_FALSE(sound.IsVoicePlaying(0)) << "no device";
  Ready();
  EXPECT_FALSE(sound.IsVoicePlaying(0));
  EXPECT_EQ(Call(Fn::PlayChannel, {0}), 0u);
  EXPECT_TRUE(sound.IsVoicePlaying(0));
  EXPECT_EQ(Call(Fn::GetChannelPlayStatus, {0, 0, 0}), 1u);
  EXPECT_FALSE(sound.IsVoicePlaying(1)) << "empty";
  EXPECT_FALSE(sound.IsVoicePlaying(4)) << "not in the table";
  EXPECT_FALSE(sound.IsVoicePlaying(-1)) << "no music loaded";
  ASSERT_EQ(Call(Fn::LoadMusic, {Put("MUSIC.WAV")}), 0u);
  ASSERT_EQ(Call(Fn::PlayChannel, {Minus(1)}), 0u);
  EXPECT_TRUE(sound.IsVoicePlaying(-1));
  std::atomic<bool> done{false};
  std::thread asker([&] {
    while (!done.load()) (void)sound.IsVoicePlaying(0);
  });
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Call(Fn::CreateChannels, {4}), 1u);
  done = true;
  asker.join();
  EXPECT_FALSE(sound.IsVoicePlaying(0)) << "a new table is silent";
}

TEST_F(SoundFunctionsTest, ALostBufferIsReloadedFromItsFile) {
  Ready();
  EffectBuffer(0).SetLost(true);
  EXPECT_EQ(Call(Fn::PlayChannel, {0}), 0u);
  EXPECT_TRUE(sound.Channel(0)->IsPlaying());
  EXPECT_EQ(EffectBuffer(0).Data(), sounds["A.WAV"]);
  sounds.erase("A.WAV");
  EffectBuffer(0).SetLost(true);
  EXPECT_EQ(Call(Fn::PlayChannel, {0}), 2u) << "the file is gone";
}

TEST_F(SoundFunctionsTest, CopyChannelSharesTheSound) {
  Ready();
  EXPECT_EQ(Call(Fn::CopyChannel, {3, 3}), 3u);
  EXPECT_EQ(Call(Fn::CopyChannel, {1, 2}), 3u) << "empty source";
  EXPECT_EQ(Call(Fn::CopyChannel, {1, 7}), 3u);
  EXPECT_EQ(Call(Fn::CopyChannel, {1, 0}), 0u);
  EXPECT_EQ(EffectBuffer(1).SharedData(), EffectBuffer(0).SharedData());
  EXPECT_EQ(Call(Fn::PlayChannel, {1}), 0u);
  EXPECT_FALSE(sound.Channel(0)->IsPlaying()) << "own state";
  EXPECT_EQ(Call(Fn::SetChannelVolume, {1, 128}), 1u);
  EXPECT_EQ(EffectBuffer(1).Volume(), -636);
  EXPECT_EQ(EffectBuffer(0).Volume(), 0);
  output.device->refuseDuplicates = true;
  EXPECT_EQ(Call(Fn::CopyChannel, {2, 0}), 2u);
}

TEST_F(SoundFunctionsTest, VolumePanAndFrequency) {
  Ready();
  EXPECT_EQ(Call(Fn::SetChannelVolume, {0, 300}), 1u);
  EXPECT_EQ(sound.Channel(0)->Volume(), 256);
  EXPECT_EQ(Call(Fn::SetChannelVolume, {1, 64}), 1u) << "no buffer still sets";
  EXPECT_EQ(sound.Channel(1)->Volume(), 64);
  EXPECT_EQ(Call(Fn::SetChannelVolume, {Minus(2), 128}), 1u);
  EXPECT_EQ(output.device->Primary().Volume(), -636);
  EXPECT_EQ(Call(Fn::SetChannelPan, {0, Minus(500)}), 1u);
  EXPECT_EQ(Call(Fn::SetChannelFrequency, {0, 11025}), 1u);
  EXPECT_EQ(Call(Fn::SetChannelFrequency, {0, 5}), 0u);

  // The changes add up and are clamped.
  EXPECT_EQ(Call(Fn::AdjustChannel, {0, 0, 20000, 0}), 0u);
  EXPECT_EQ(EffectBuffer(0).Pan(), 10000);
  EXPECT_EQ(Call(Fn::AdjustChannel, {0, 0, 0, Minus(200000)}), 0u);
  EXPECT_EQ(EffectBuffer(0).Frequency(), 100u);
  EXPECT_EQ(Call(Fn::AdjustChannel, {0, Minus(56), Minus(30000), 1000000}), 0u);
  EXPECT_EQ(sound.Channel(0)->Volume(), 200);
  EXPECT_EQ(EffectBuffer(0).Pan(), -10000);
  EXPECT_EQ(EffectBuffer(0).Frequency(), 100000u);
  EXPECT_EQ(Call(Fn::AdjustChannel, {1, 1, 0, 0}), 1u) << "empty";
  // The primary's frequency is left alone.
  EXPECT_EQ(Call(Fn::AdjustChannel, {Minus(2), 128, 0, 5000}), 0u);
  EXPECT_EQ(sound.primaryVolume, 256);

  u32 out = Buffer(12);
  EXPECT_EQ(Call(Fn::GetChannelSettings, {0, out, out + 4, out + 8}), 0u);
  EXPECT_EQ(Word(out), 200u);
  EXPECT_EQ(Word(out + 4), Minus(10000));
  EXPECT_EQ(Word(out + 8), 100000u);
  EXPECT_EQ(Call(Fn::GetChannelSettings, {1, out, out + 4, out + 8}), 1u);
  EXPECT_EQ(Call(Fn::GetChannelSettings, {Minus(2), out, 0, 0}), 0u);
  EXPECT_EQ(Word(out), 256u);
}

TEST_F(SoundFunctionsTest, TheMusicChannelFollowsTheBackgroundMusicOption) {
  ASSERT_EQ(Init(), 0u);
  EXPECT_EQ(Call(Fn::LoadMusic, {Put("NONE.WAV")}), 2u);
  ASSERT_EQ(Call(Fn::LoadMusic, {Put("MUSIC.WAV")}), 0u);
  sound.music->ManualThread(true);
  EXPECT_EQ(Call(Fn::GetChannelLength, {Minus(1)}), 10000u);

  SetMusicOption(false);
  EXPECT_EQ(Call(Fn::PlayChannel, {Minus(1)}), 0u);
  EXPECT_FALSE(sound.music->IsPlaying());
  EXPECT_EQ(sound.musicKind, 1);
  // Turned on again, the music plays once.
  SetMusicOption(true);
  sound.MusicOptionSwitched(true);
  EXPECT_TRUE(sound.music->IsPlaying());
  EXPECT_EQ(MusicBuffer().PlayCount(), 1u);
  // Turned off with a kind recorded: stopped, the kind kept.
  SetMusicOption(false);
  sound.MusicOptionSwitched(false);
  EXPECT_FALSE(sound.music->IsPlaying());
  EXPECT_EQ(sound.musicKind, 1);
  EXPECT_EQ(Call(Fn::FadeChannelIn, {Minus(1), 1000, 1}), 0u);
  EXPECT_EQ(sound.musicKind, 2);
  EXPECT_FALSE(sound.music->IsPlaying());
  EXPECT_EQ(Call(Fn::StopChannel, {Minus(1)}), 0u);
  EXPECT_EQ(sound.musicKind, 0);
  // Pause and resume act whatever the option says.
  SetMusicOption(true);
  EXPECT_EQ(Call(Fn::PlayChannelLoop, {Minus(1)}), 0u);
  EXPECT_EQ(sound.musicKind, 2);
  EXPECT_TRUE(MusicBuffer().Looping());
  MusicBuffer().Consume(8000);
  (void)sound.music->Pass();
  SetMusicOption(false);
  EXPECT_EQ(Call(Fn::PauseChannel, {Minus(1)}), 1u);
  EXPECT_FALSE(sound.music->IsPlaying());
  EXPECT_EQ(Call(Fn::ResumeChannel, {Minus(1)}), 1u);
  EXPECT_TRUE(sound.music->IsPlaying());
  EXPECT_EQ(Call(Fn::GetChannelPosition, {Minus(1)}), 1000u);
  u32 cursors = Buffer(8);
  EXPECT_EQ(Call(Fn::GetChannelPlayStatus, {Minus(1), cursors, cursors + 4}), 1u);
  EXPECT_EQ(Word(cursors), 8000u);
  EXPECT_EQ(Call(Fn::SetChannelVolume, {Minus(1), 128}), 1u);
  EXPECT_EQ(MusicBuffer().Volume(), -636);
  EXPECT_EQ(Call(Fn::AdjustChannel, {Minus(1), 64, 0, 0}), 0u);
  EXPECT_EQ(sound.music->GetVolume(), 192);
  EXPECT_EQ(Call(Fn::FreeChannel, {Minus(1)}), 1u);
  EXPECT_EQ(sound.music->Buffer(), nullptr);
  EXPECT_EQ(Call(Fn::GetChannelPlayStatus, {Minus(1), 0, 0}), 0u);
}

TEST_F(SoundFunctionsTest, AllChannelFunctionsReachEveryChannelAndTheMusic) {
  Ready();
  ASSERT_EQ(Call(Fn::LoadChannel, {2, Put("B.WAV")}), 0u);
  ASSERT_EQ(Call(Fn::LoadMusic, {Put("MUSIC.WAV")}), 0u);
  sound.music->ManualThread(true);
  ASSERT_EQ(Call(Fn::PlayChannelLoop, {0}), 0u);
  ASSERT_EQ(Call(Fn::PlayChannelLoop, {2}), 0u);
  ASSERT_EQ(Call(Fn::PlayChannelLoop, {Minus(1)}), 0u);
  EXPECT_EQ(Call(Fn::PauseAllChannels), 0u);
  EXPECT_FALSE(sound.Channel(0)->IsPlaying());
  EXPECT_FALSE(sound.Channel(2)->IsPlaying());
  EXPECT_FALSE(sound.music->IsPlaying());
  EXPECT_EQ(Call(Fn::ResumeAllChannels), 0u);
  EXPECT_TRUE(sound.Channel(0)->IsPlaying());
  EXPECT_TRUE(sound.Channel(2)->IsPlaying());
  EXPECT_TRUE(sound.music->IsPlaying());
  EXPECT_EQ(Call(Fn::StopAllChannels), 0u);
  EXPECT_FALSE(sound.Channel(0)->IsPlaying());
  EXPECT_FALSE(sound.Channel(2)->IsPlaying());
  EXPECT_FALSE(sound.music->IsPlaying());
  EXPECT_EQ(sound.musicKind, 0);
  // A new table replaces the old one; count 0 leaves none.
  EXPECT_EQ(Call(Fn::CreateChannels, {0}), 1u);
  EXPECT_EQ(Call(Fn::PlayChannel, {0}), 1u);
}

// The effect fades run on threads of their own; virtual time moves them.
TEST_F(SoundFunctionsTest, AnEffectFadeOutEndsPausedAtItsVolume) {
  Ready();
  EXPECT_EQ(Call(Fn::FadeChannelOut, {0, 200}), 2u) << "not playing";
  ASSERT_EQ(Call(Fn::PlayChannelLoop, {0}), 0u);
  ASSERT_EQ(Call(Fn::FadeChannelOut, {0, 200}), 0u);
  Sleep(100);
  s32 halfway = sound.Channel(0)->Volume();
  EXPECT_GT(halfway, 100);
  EXPECT_LT(halfway, 160);
  Sleep(200);
  EXPECT_FALSE(sound.Channel(0)->IsPlaying());
  EXPECT_EQ(sound.Channel(0)->PauseCount(), 1);
  EXPECT_EQ(sound.Channel(0)->Volume(), 256);
  EXPECT_EQ(EffectBuffer(0).Volume(), 0);
  EXPECT_EQ(Call(Fn::ResumeChannel, {0}), 0u);
  EXPECT_TRUE(sound.Channel(0)->IsPlaying());
}

TEST_F(SoundFunctionsTest, AnEffectFadeInStartsSilentAndReachesItsVolume) {
  Ready();
  EXPECT_EQ(Call(Fn::FadeChannelIn, {1, 200, 0}), 1u) << "empty";
  EXPECT_EQ(Call(Fn::FadeChannelIn, {9, 200, 0}), 6u);
  ASSERT_EQ(Call(Fn::SetChannelVolume, {0, 128}), 1u);
  ASSERT_EQ(Call(Fn::FadeChannelIn, {0, 200, 1}), 0u);
  EXPECT_TRUE(EffectBuffer(0).Looping());
  EXPECT_EQ(EffectBuffer(0).volumes.back(), kSilentAttenuation);
  Sleep(100);
  EXPECT_GT(sound.Channel(0)->Volume(), 40);
  EXPECT_LT(sound.Channel(0)->Volume(), 90);
  Sleep(200);
  EXPECT_EQ(sound.Channel(0)->Volume(), 128);
  EXPECT_EQ(EffectBuffer(0).Volume(), -636);
  // A fade-in over a fade-out still running ends it: the sound is not paused afterwards.
  ASSERT_EQ(Call(Fn::FadeChannelOut, {0, 400}), 0u);
  Sleep(200);
  ASSERT_EQ(Call(Fn::FadeChannelIn, {0, 200, 1}), 0u);
  EXPECT_EQ(EffectBuffer(0).Volume(), kSilentAttenuation);
  Sleep(600);
  EXPECT_TRUE(sound.Channel(0)->IsPlaying());
  EXPECT_EQ(sound.Channel(0)->Volume(), 128);
  // Emptying the channel joins its fades.
  ASSERT_EQ(Call(Fn::FadeChannelOut, {0, 10000}), 0u);
  EXPECT_EQ(Call(Fn::FreeChannel, {0}), 1u);
  EXPECT_FALSE(sound.Channel(0)->HasSound());
}

}  // namespace
}  // namespace orb::test
