#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "../MixerTestSupport.h"
#include "platform/audio/sdl/SdlAudioOutput.h"

namespace orb::test {
namespace {

// Counts the frames SDL pulled and whether any of them was not silent.
class ProbeSink final : public MixSink {
 public:
  void Write(const s16* frames, u32 count) override {
    for (u32 i = 0; i < 2 * count; ++i) {
      if (frames[i] != 0) heard = true;
    }
    pulled += count;
  }
  std::atomic<u64> pulled{0};
  std::atomic<bool> heard{false};
};

bool WaitFor(const std::atomic<bool>& flag) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!flag && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return flag;
}

// SDL's dummy driver takes frames as a sound card would, in real time, without one.
TEST(SdlAudioOutputTest, TheDevicesCallbackPullsTheMix) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ProbeSink sink;
  std::unique_ptr<AudioOutput> output = CreateSdlAudioOutput(&sink);
  std::unique_ptr<AudioDevice> device = output->OpenDevice();
  ASSERT_TRUE(device);
  std::vector<s16> samples(2 * 4410, 1000);
  auto buffer = MakeSound16(*device, 2, 44100, samples);
  ASSERT_TRUE(buffer);
  ASSERT_EQ(buffer->Play(true), AudioResult::Ok);
  EXPECT_TRUE(WaitFor(sink.heard));
  // A second device shares the stream; closing one leaves the other playing.
  std::unique_ptr<AudioDevice> second = output->OpenDevice();
  ASSERT_TRUE(second);
  second.reset();
  u64 before = sink.pulled;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sink.pulled == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(sink.pulled, before);
  // The output may go before the device and its buffers; they then stay silent and safe.
  output.reset();
  u64 last = sink.pulled;
  EXPECT_EQ(buffer->Play(true), AudioResult::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink.pulled, last);
  buffer.reset();
  device.reset();
}

TEST(SdlAudioOutputTest, NoDeviceGivesNull) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  std::unique_ptr<AudioOutput> output = CreateSdlAudioOutput(nullptr);
  EXPECT_EQ(output->OpenDevice(), nullptr);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

}  // namespace
}  // namespace orb::test
