#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

#include "MixerTestSupport.h"

namespace orb::test {
namespace {

constexpr u32 kRate = 44100;

class MixerTest : public ::testing::Test {
 protected:
  SoftwareMixer mixer{kRate, MixPacing::Pulled};
  std::unique_ptr<AudioDevice> device = mixer.OpenDevice();

  // A looping stereo buffer at the output rate holding one constant frame.
  std::unique_ptr<AudioBuffer> Constant(s16 left, s16 right, u32 frames = 64) {
    std::vector<s16> samples;
    for (u32 i = 0; i < frames; ++i) {
      samples.push_back(left);
      samples.push_back(right);
    }
    return MakeSound16(*device, 2, kRate, samples);
  }
};

s32 Expected(s32 sample, s32 attenuation) {
  if (attenuation <= -10000) return 0;
  return static_cast<s32>(std::lround(sample * std::pow(10.0, attenuation / 2000.0)));
}

TEST(AttenuationToGainTest, FollowsTheDecibelScale) {
  EXPECT_EQ(AttenuationToGain(0), 65536u);
  EXPECT_EQ(AttenuationToGain(100), 65536u);
  EXPECT_EQ(AttenuationToGain(-10000), 0u);
  EXPECT_EQ(AttenuationToGain(-20000), 0u);
  EXPECT_EQ(AttenuationToGain(-2000), 6554u);  // a tenth
  EXPECT_EQ(AttenuationToGain(-600), 32846u);  // about half
}

TEST_F(MixerTest, VolumeAndPanScaleEachSideByTheirAttenuations) {
  struct Case {
    s32 volume, pan, masterVolume, masterPan;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {-100, 0, 0, 0},
      {-600, 0, 0, 0},
      {-2146, 0, 0, 0},
      {-5029, 0, 0, 0},
      {-9999, 0, 0, 0},
      {-10000, 0, 0, 0},
      {0, -3000, 0, 0},
      {0, 3000, 0, 0},
      {0, -10000, 0, 0},
      {0, 10000, 0, 0},
      {-600, 2000, 0, 0},
      {-600, 0, -600, 0},
      {0, 0, 0, -1500},
      {-300, 1000, -200, -400},
      // Attenuations add in decibels, so two halves of the scale are silence.
      {-5000, 0, -5000, 0},
  };
  auto buffer = Constant(20000, -12000);
  ASSERT_TRUE(buffer);
  ASSERT_EQ(buffer->Play(true), AudioResult::Ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.volume << " " << c.pan << " " << c.masterVolume << " " << c.masterPan);
    ASSERT_EQ(buffer->SetVolume(c.volume), AudioResult::Ok);
    ASSERT_EQ(buffer->SetPan(c.pan), AudioResult::Ok);
    ASSERT_EQ(device->PrimaryBuffer()->SetVolume(c.masterVolume), AudioResult::Ok);
    ASSERT_EQ(device->PrimaryBuffer()->SetPan(c.masterPan), AudioResult::Ok);
    auto side = [](s32 pan, bool right) { return right ? std::min(pan, 0) : std::min(-pan, 0); };
    s32 left =
        Expected(20000, c.volume + side(c.pan, false) + c.masterVolume + side(c.masterPan, false));
    s32 right =
        Expected(-12000, c.volume + side(c.pan, true) + c.masterVolume + side(c.masterPan, true));
    std::vector<s16> out = Render(mixer, 16);
    for (u32 i = 0; i < 16; ++i) {
      ASSERT_NEAR(out[2 * i], left, 1);
      ASSERT_NEAR(out[2 * i + 1], right, 1);
    }
  }
  EXPECT_EQ(buffer->Volume(), -5000);
}

TEST_F(MixerTest, OutputLinesScaleTheirDevicesAndMainScalesAll) {
  std::unique_ptr<AudioDevice> cd = mixer.OpenDevice(OutputLine::Cd);
  ASSERT_TRUE(cd);
  EXPECT_FALSE(mixer.OpenDevice(OutputLine::Main));
  auto wave = Constant(16000, 16000);
  std::vector<s16> samples(2 * 64, 8000);
  auto disc = MakeSound16(*cd, 2, kRate, samples);
  ASSERT_TRUE(wave && disc);
  ASSERT_EQ(wave->Play(true), AudioResult::Ok);
  ASSERT_EQ(disc->Play(true), AudioResult::Ok);
  struct Case {
    u32 main, waveLine, cdLine;
    s32 expected;
  };
  const Case cases[] = {
      {kFullLineGain, kFullLineGain, kFullLineGain, 24000},
      {kFullLineGain, 0, kFullLineGain, 8000},
      {kFullLineGain, kFullLineGain, kFullLineGain / 2, 20000},
      {kFullLineGain / 2, kFullLineGain, kFullLineGain, 12000},
      {kFullLineGain / 2, kFullLineGain / 2, 0, 4000},
      {0, kFullLineGain, kFullLineGain, 0},
      {kFullLineGain * 4, kFullLineGain, kFullLineGain, 24000},  // above full is full
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.main << " " << c.waveLine << " " << c.cdLine);
    mixer.SetLineGain(OutputLine::Main, c.main);
    mixer.SetLineGain(OutputLine::Wave, c.waveLine);
    mixer.SetLineGain(OutputLine::Cd, c.cdLine);
    std::vector<s16> out = Render(mixer, 8);
    for (s16 sample : out) ASSERT_NEAR(sample, c.expected, 1);
  }
}

TEST_F(MixerTest, SettingsOutOfRangeOrWithoutTheirControlAreRefused) {
  auto buffer = Constant(1000, 1000);
  EXPECT_EQ(buffer->SetVolume(1), AudioResult::Failed);
  EXPECT_EQ(buffer->SetVolume(-10001), AudioResult::Failed);
  EXPECT_EQ(buffer->SetPan(10001), AudioResult::Failed);
  EXPECT_EQ(buffer->SetPan(-10001), AudioResult::Failed);
  EXPECT_EQ(buffer->SetFrequency(99), AudioResult::Failed);
  EXPECT_EQ(buffer->SetFrequency(100001), AudioResult::Failed);
  EXPECT_EQ(buffer->Volume(), 0);
  EXPECT_EQ(buffer->Pan(), 0);
  EXPECT_EQ(buffer->SetFrequency(100), AudioResult::Ok);
  EXPECT_EQ(buffer->Frequency(), 100u);
  EXPECT_EQ(buffer->SetFrequency(0), AudioResult::Ok);  // back to its own
  EXPECT_EQ(buffer->Frequency(), kRate);

  auto plain = MakeBuffer(*device, Pcm(1, 22050, 8), 100, audio_buffer::kControlVolume);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->SetVolume(-100), AudioResult::Ok);
  EXPECT_EQ(plain->SetPan(100), AudioResult::Failed);
  EXPECT_EQ(plain->SetFrequency(11025), AudioResult::Failed);
  auto bare = MakeBuffer(*device, Pcm(1, 8000, 8), 800, 0);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->SetVolume(-100), AudioResult::Failed);
  EXPECT_EQ(bare->Volume(), 0);
}

TEST_F(MixerTest, BuffersAreMadeOnlyOfPlayableFormatsAndSizes) {
  struct Case {
    const char* what;
    AudioBufferDesc desc;
    bool made;
  };
  PcmFormat good = Pcm(2, 22050, 16);
  PcmFormat badTag = good;
  badTag.tag = 2;
  PcmFormat badBlock = good;
  badBlock.blockAlign = 2;
  const Case cases[] = {
      {"good", {kAllControls, 4000, good}, true},
      {"8-bit mono", {0, 4, Pcm(1, 8000, 8)}, true},
      {"not PCM", {0, 4000, badTag}, false},
      {"lying block size", {0, 4000, badBlock}, false},
      {"three channels", {0, 4000, Pcm(3, 22050, 16)}, false},
      {"24-bit", {0, 4000, Pcm(2, 22050, 24)}, false},
      {"rate 0", {0, 4000, Pcm(2, 0, 16)}, false},
      {"rate too low", {0, 4000, Pcm(2, 99, 16)}, false},
      {"rate absurd", {0, 4000, Pcm(2, 4000000, 16)}, false},
      {"too small", {0, 3, Pcm(1, 8000, 8)}, false},
      {"smaller than a frame", {0, 0, good}, false},
      {"too large", {0, 0x10000000, good}, false},
      {"primary", {audio_buffer::kPrimary, 4000, good}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(device->CreateBuffer(c.desc) != nullptr, c.made);
  }
}

// Resampled sound follows the cubic through the four frames around the exact position
// n × rate ÷ output rate, with silence before the start and after the end of a sound played once,
// and the other end of a looping one.
double CatmullRom(double ym1, double y0, double y1, double y2, double t) {
  return y0 +
         0.5 * t *
             (y1 - ym1 + t * (2 * ym1 - 5 * y0 + 4 * y1 - y2 + t * (3 * (y0 - y1) + y2 - ym1)));
}

TEST_F(MixerTest, ResamplesThroughTheCubicAroundEachPosition) {
  const u32 rates[] = {22050, 32000, 11025, 48000, 8000, 99999};
  struct Layout {
    u16 channels, bits;
  };
  std::mt19937 random(7);
  for (Layout layout : {Layout{1, 16}, Layout{2, 8}, Layout{2, 16}}) {
    // Each side's frames as the mixer reads them (8-bit samples scaled to 16 bits), and the bytes.
    const u32 count = 500;
    std::vector<s32> sides[2];
    std::vector<u8> bytes;
    for (u32 i = 0; i < count; ++i) {
      for (u16 c = 0; c < layout.channels; ++c) {
        if (layout.bits == 8) {
          u8 b = static_cast<u8>(random() % 256);
          bytes.push_back(b);
          sides[c].push_back((b - 128) * 256);
        } else {
          s16 v = static_cast<s16>(static_cast<s32>(random() % 40001) - 20000);
          bytes.push_back(static_cast<u8>(v));
          bytes.push_back(static_cast<u8>(static_cast<u16>(v) >> 8));
          sides[c].push_back(v);
        }
      }
    }
    if (layout.channels == 1) sides[1] = sides[0];
    for (bool looping : {false, true}) {
      for (u32 rate : rates) {
        SCOPED_TRACE(::testing::Message() << layout.channels << "x" << layout.bits << " " << rate
                                          << (looping ? " looping" : " once"));
        auto buffer = MakeBuffer(*device, Pcm(layout.channels, kRate, layout.bits),
                                 static_cast<u32>(bytes.size()));
        WriteBytes(*buffer, 0, bytes);
        ASSERT_EQ(buffer->SetFrequency(rate), AudioResult::Ok);
        ASSERT_EQ(buffer->Play(looping), AudioResult::Ok);
        auto at = [&](u32 side, s64 k) -> double {
          const s64 n = count;
          if (k < 0 || k >= n) {
            if (!looping) return 0;
            k = (k % n + n) % n;
          }
          return sides[side][static_cast<size_t>(k)];
        };
        u32 frames = 1200;
        std::vector<s16> out = Render(mixer, frames);
        for (u32 n = 0; n < frames; ++n) {
          double position = static_cast<double>(n) * rate / kRate;
          s64 index = static_cast<s64>(position);
          double t = position - static_cast<double>(index);
          for (u32 side = 0; side < 2; ++side) {
            double expected = 0;
            if (looping || index < static_cast<s64>(count)) {
              expected = CatmullRom(at(side, index - 1), at(side, index), at(side, index + 1),
                                    at(side, index + 2), t);
            }
            expected = std::clamp(expected, -32768.0, 32767.0);
            ASSERT_NEAR(out[2 * n + side], expected, 1.5) << n << " side " << side;
          }
        }
        ASSERT_EQ(buffer->Stop(), AudioResult::Ok);
      }
    }
  }
}

TEST_F(MixerTest, EightBitAndStereoSourcesAtTheOutputRateCopyExactly) {
  auto eight = MakeBuffer(*device, Pcm(2, kRate, 8), 8);
  WriteBytes(*eight, 0, {0x80, 0x00, 0xFF, 0x81, 0x7F, 0x80, 0x10, 0xF0});
  ASSERT_EQ(eight->Play(false), AudioResult::Ok);
  std::vector<s16> out = Render(mixer, 5);
  std::vector<s16> expected = {0, -32768, 32512, 256, -256, 0, -28672, 28672, 0, 0};
  EXPECT_EQ(out, expected);

  auto sixteen = MakeSound16(*device, 2, kRate, {32767, -32768, 5, -5});
  ASSERT_EQ(sixteen->Play(false), AudioResult::Ok);
  EXPECT_EQ(Render(mixer, 3), (std::vector<s16>{32767, -32768, 5, -5, 0, 0}));
}

TEST_F(MixerTest, LoudMixesClipInsteadOfWrapping) {
  auto a = Constant(30000, -30000);
  auto b = Constant(30000, -30000);
  a->Play(true);
  b->Play(true);
  std::vector<s16> out = Render(mixer, 4);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
}

TEST_F(MixerTest, TheSameWorkGivesTheSameBytes) {
  auto run = [] {
    SoftwareMixer m(kRate, MixPacing::Pulled);
    auto d = m.OpenDevice();
    std::vector<s16> samples(3000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<s16>((i * 7919) % 20000);
    auto x = MakeSound16(*d, 2, 22050, samples);
    auto y = MakeSound16(*d, 1, 31234, samples);
    x->SetPan(-1234);
    y->SetVolume(-777);
    x->Play(true);
    y->Play(false);
    return Render(m, 5000);
  };
  EXPECT_EQ(run(), run());
}

TEST_F(MixerTest, RingBufferWrapsAndItsCursorsFollow) {
  // 1000 frames of 16-bit stereo at 44.1 kHz: the write cursor runs 10 ms (441 frames) ahead.
  auto ring = Constant(100, 100, 1000);
  u32 play = 1, write = 1;
  ASSERT_EQ(ring->GetCurrentPosition(play, write), AudioResult::Ok);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);  // stopped: both at one place
  ASSERT_EQ(ring->Play(true), AudioResult::Ok);
  EXPECT_EQ(ring->Status(), audio_status::kPlaying | audio_status::kLooping);
  Render(mixer, 400);
  ring->GetCurrentPosition(play, write);
  EXPECT_EQ(play, 400u * 4);
  EXPECT_EQ(write, 841u * 4);
  Render(mixer, 700);  // past the end: frame 1100 is frame 100 again
  ring->GetCurrentPosition(play, write);
  EXPECT_EQ(play, 100u * 4);
  EXPECT_EQ(write, 541u * 4);
  Render(mixer, 800);  // the write cursor wraps before the play cursor does
  ring->GetCurrentPosition(play, write);
  EXPECT_EQ(play, 900u * 4);
  EXPECT_EQ(write, 341u * 4);
  // Stop keeps the position; Play goes on from it.
  ASSERT_EQ(ring->Stop(), AudioResult::Ok);
  EXPECT_EQ(ring->Status(), 0u);
  Render(mixer, 50);
  ring->GetCurrentPosition(play, write);
  EXPECT_EQ(play, 900u * 4);
  EXPECT_EQ(write, play);
  // A new position is taken in whole frames.
  EXPECT_EQ(ring->SetCurrentPosition(403), AudioResult::Ok);
  ring->GetCurrentPosition(play, write);
  EXPECT_EQ(play, 400u);
  EXPECT_EQ(ring->SetCurrentPosition(4000 * 4), AudioResult::Failed);
}

TEST_F(MixerTest, ASoundPlayedOnceStopsAtItsEndBackAtItsStart) {
  auto once = MakeSound16(*device, 1, kRate, {1000, 2000, 3000});
  ASSERT_EQ(once->SetCurrentPosition(2), AudioResult::Ok);  // from the second frame
  ASSERT_EQ(once->Play(false), AudioResult::Ok);
  EXPECT_EQ(once->Status(), audio_status::kPlaying);
  EXPECT_EQ(Render(mixer, 4), (std::vector<s16>{2000, 2000, 3000, 3000, 0, 0, 0, 0}));
  EXPECT_EQ(once->Status(), 0u);
  u32 play = 1, write = 1;
  once->GetCurrentPosition(play, write);
  EXPECT_EQ(play, 0u);
  // Ending exactly at the end of a render stops it too.
  once->Play(false);
  Render(mixer, 3);
  EXPECT_EQ(once->Status(), 0u);
}

TEST_F(MixerTest, LockedRegionsWrapAndAppearOnlyAtUnlock) {
  auto ring = Constant(100, -100, 16);  // 64 bytes
  ring->Play(true);
  AudioLock lock;
  ASSERT_EQ(ring->Lock(56, 16, false, lock), AudioResult::Ok);
  ASSERT_NE(lock.second, nullptr);
  EXPECT_EQ(lock.firstBytes, 8u);
  EXPECT_EQ(lock.secondBytes, 8u);
  // The regions start with what the buffer holds.
  s16 held[2];
  std::memcpy(held, lock.first, 4);
  EXPECT_EQ(held[0], 100);
  EXPECT_EQ(held[1], -100);
  const s16 loud[4] = {7000, 7000, 7000, 7000};
  std::memcpy(lock.first, loud, 8);
  std::memcpy(lock.second, loud, 8);
  // Nothing written shows until Unlock.
  std::vector<s16> before = Render(mixer, 16);
  for (s16 s : before) ASSERT_EQ(std::abs(s), 100);
  // Only what the caller says it wrote is taken: the first frame of the second region.
  lock.secondBytes = 4;
  ASSERT_EQ(ring->Unlock(lock), AudioResult::Ok);
  std::vector<s16> after = Render(mixer, 16);
  std::vector<s16> expected;
  for (u32 frame = 0; frame < 16; ++frame) {
    bool written = frame == 0 || frame >= 14;
    expected.push_back(written ? 7000 : 100);
    expected.push_back(written ? 7000 : -100);
  }
  EXPECT_EQ(after, expected);
  // A lock given back twice, or never given, is refused.
  EXPECT_EQ(ring->Unlock(lock), AudioResult::Failed);
  EXPECT_EQ(ring->Unlock(AudioLock{}), AudioResult::Failed);
}

TEST_F(MixerTest, LockRefusesSpansOutsideTheBuffer) {
  auto buffer = Constant(0, 0, 16);  // 64 bytes
  AudioLock lock;
  EXPECT_EQ(buffer->Lock(64, 4, false, lock), AudioResult::Failed);
  EXPECT_EQ(buffer->Lock(0, 65, false, lock), AudioResult::Failed);
  EXPECT_EQ(buffer->Lock(0, 0, false, lock), AudioResult::Failed);
  EXPECT_EQ(lock.first, nullptr);
  ASSERT_EQ(buffer->Lock(12345, 0, true, lock), AudioResult::Ok);
  EXPECT_EQ(lock.firstBytes, 64u);
  EXPECT_EQ(lock.second, nullptr);
  AudioLock other;
  ASSERT_EQ(buffer->Lock(0, 64, false, other), AudioResult::Ok);  // two at once are fine
  EXPECT_EQ(buffer->Unlock(other), AudioResult::Ok);
  EXPECT_EQ(buffer->Unlock(lock), AudioResult::Ok);
}

TEST_F(MixerTest, DuplicatesShareTheDataButNotTheirState) {
  auto original = MakeSound16(*device, 1, kRate, {1000, 2000, 3000, 4000});
  auto copy = device->DuplicateBuffer(*original);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Size(), original->Size());
  EXPECT_EQ(copy->Format(), original->Format());
  ASSERT_EQ(original->SetCurrentPosition(4), AudioResult::Ok);
  ASSERT_EQ(copy->SetVolume(-10000), AudioResult::Ok);
  EXPECT_EQ(original->Volume(), 0);
  // Data written through either is heard through both.
  WriteBytes(*original, 6, Samples16({-4000}));
  original->Play(false);
  copy->Play(false);
  EXPECT_EQ(Render(mixer, 4), (std::vector<s16>{3000, 3000, -4000, -4000, 0, 0, 0, 0}));
  copy->SetVolume(0);
  copy->Play(false);
  EXPECT_EQ(Render(mixer, 4), (std::vector<s16>{1000, 1000, 2000, 2000, 3000, 3000, -4000, -4000}));
  // The copy outlives its original.
  original.reset();
  copy->Play(false);
  EXPECT_EQ(Render(mixer, 1), (std::vector<s16>{1000, 1000}));
  EXPECT_EQ(device->DuplicateBuffer(*device->PrimaryBuffer()), nullptr);
}

TEST_F(MixerTest, PrimaryBufferHoldsTheFormatAndTheMasterLevel) {
  AudioBuffer* primary = device->PrimaryBuffer();
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(device->SetPrimaryFormat(Pcm(2, 44100, 16)), AudioResult::Ok);
  EXPECT_EQ(primary->Format(), Pcm(2, 44100, 16));
  PcmFormat lying = Pcm(1, 22050, 8);
  lying.avgBytesPerSecond = 1;
  EXPECT_EQ(device->SetPrimaryFormat(lying), AudioResult::Failed);
  EXPECT_EQ(device->SetPrimaryFormat(Pcm(2, 0, 16)), AudioResult::Failed);
  EXPECT_EQ(primary->Format(), Pcm(2, 44100, 16));
  AudioLock lock;
  EXPECT_EQ(primary->Lock(0, 0, true, lock), AudioResult::Failed);
  EXPECT_EQ(primary->SetFrequency(22050), AudioResult::Failed);
  EXPECT_EQ(primary->Status() & audio_status::kPlaying, audio_status::kPlaying);
  auto buffer = Constant(5000, 5000);
  buffer->Play(true);
  ASSERT_EQ(primary->SetVolume(-10000), AudioResult::Ok);
  EXPECT_EQ(Render(mixer, 2), (std::vector<s16>(4, 0)));
  EXPECT_EQ(primary->Volume(), -10000);
}

TEST_F(MixerTest, BuffersOfAClosedDeviceFallSilentAndRefuse) {
  auto buffer = Constant(5000, 5000);
  buffer->Play(true);
  EXPECT_EQ(buffer->Restore(), AudioResult::Ok);  // never lost, and restoring does no harm
  EXPECT_EQ(buffer->Status() & audio_status::kLost, 0u);
  device.reset();
  EXPECT_EQ(Render(mixer, 2), (std::vector<s16>(4, 0)));
  EXPECT_EQ(buffer->Status(), 0u);
  EXPECT_EQ(buffer->Play(false), AudioResult::Failed);
  AudioLock lock;
  EXPECT_EQ(buffer->Lock(0, 0, true, lock), AudioResult::Failed);
  u32 play, write;
  EXPECT_EQ(buffer->GetCurrentPosition(play, write), AudioResult::Failed);
  // A device opened afterwards plays its own buffers.
  device = mixer.OpenDevice();
  auto fresh = Constant(5000, 5000);
  fresh->Play(true);
  EXPECT_EQ(Render(mixer, 1), (std::vector<s16>{5000, 5000}));
}

// Fades and the music stream call buffers from their own threads while the device's callback
// mixes: every operation must be safe against the mix and against each other.
TEST_F(MixerTest, BuffersMayBeUsedFromManyThreadsWhileTheMixRuns) {
  std::atomic<bool> done{false};
  std::thread callback([&] {
    while (!done) Render(mixer, 256);
  });
  auto shared = Constant(1000, 1000, 4410);
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        auto own = MakeSound16(*device, 1, 22050, std::vector<s16>(500, static_cast<s16>(t)));
        auto copy = device->DuplicateBuffer(*shared);
        ASSERT_TRUE(own && copy);
        own->Play(i % 2 == 0);
        copy->SetFrequency(11025 + 100 * t);
        copy->Play(true);
        shared->SetVolume(-(i % 100) * 10);
        shared->Play(true);
        AudioLock lock;
        if (shared->Lock(static_cast<u32>(i * 64 % 17640), 4096, false, lock) == AudioResult::Ok) {
          std::memset(lock.first, 0, lock.firstBytes);
          if (lock.second) std::memset(lock.second, 0, lock.secondBytes);
          EXPECT_EQ(shared->Unlock(lock), AudioResult::Ok);
        }
        u32 play, write;
        EXPECT_EQ(copy->GetCurrentPosition(play, write), AudioResult::Ok);
        EXPECT_LT(play, copy->Size());
        EXPECT_LT(write, copy->Size());
      }
    });
  }
  for (std::thread& user : users) user.join();
  done = true;
  callback.join();
}

}  // namespace
}  // namespace orb::test
