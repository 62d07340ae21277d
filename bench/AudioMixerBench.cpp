// The software mixer's cost per second of output at 44.1 kHz stereo, with 16 effect buffers
// (22050 Hz and 11025 Hz sounds, resampled, each with its own volume and pan) and one streaming
// music ring buffer (three seconds of 44.1 kHz stereo, refilled through Lock/Unlock every half
// second as the music stream does), pulled in the SDL output's 256-frame periods. Next to it: the
// same seventeen sources already at the output rate mixed by a plain float loop with clipping, and
// by SDL_MixAudioFormat (what an SDL program without a mixer of its own would call). Each iteration
// is one second of output, so the time per iteration over one second is the share of one core.
//
// With SDL, also the delay from a buffer's Play to the first of its frames handed to the device:
// timed by hand from the call to the callback that carries the sound. The machine this runs on
// usually has no sound card, so the output is opened on SDL's dummy driver unless
// ORB_BENCH_AUDIO_DRIVER names another; a real device adds its own buffer of about two periods.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/AudioDevice.h"
#include "platform/audio/SoftwareMixer.h"

#ifdef ORB_BENCH_SDL
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/audio/sdl/SdlAudioOutput.h"
#endif

namespace orb {
namespace {

constexpr u32 kRate = 44100;
constexpr u32 kPeriod = 256;  // frames per device callback, as the SDL output asks
constexpr u32 kEffects = 16;
constexpr u32 kControls = audio_buffer::kControlVolume | audio_buffer::kControlPan |
                          audio_buffer::kControlFrequency | audio_buffer::kGlobalFocus;

PcmFormat Pcm(u16 channels, u32 rate, u16 bits) {
  u16 block = static_cast<u16>(channels * bits / 8);
  return {1, channels, rate, block * rate, block, bits};
}

// A tone with some noise in it, so no value repeats in a way a loop could exploit.
std::vector<u8> Tone(u32 frames, u16 channels, u32 seed) {
  std::vector<u8> bytes(frames * channels * 2);
  u32 state = seed * 2654435761u + 1;
  for (u32 i = 0; i < frames * channels; ++i) {
    state = state * 1664525u + 1013904223u;
    s16 sample = static_cast<s16>(8000.0 * std::sin(i * 0.031 * (seed + 1)) +
                                  static_cast<s32>(state >> 22) - 512);
    std::memcpy(bytes.data() + 2 * i, &sample, 2);
  }
  return bytes;
}

void Fill(AudioBuffer& buffer, u32 offset, const u8* bytes, u32 count) {
  AudioLock lock;
  if (buffer.Lock(offset, count, false, lock) != AudioResult::Ok) return;
  std::memcpy(lock.first, bytes, lock.firstBytes);
  if (lock.second) std::memcpy(lock.second, bytes + lock.firstBytes, lock.secondBytes);
  (void)buffer.Unlock(lock);
}

void BM_MixerSecond(benchmark::State& state) {
  const bool resampled = state.range(0) != 0;
  SoftwareMixer mixer(kRate, MixPacing::Pulled);
  std::unique_ptr<AudioDevice> device = mixer.OpenDevice();
  std::vector<std::unique_ptr<AudioBuffer>> buffers;
  for (u32 i = 0; i < kEffects; ++i) {
    u32 rate = resampled ? (i % 2 == 0 ? 22050 : 11025) : kRate;
    u16 channels = static_cast<u16>(i % 3 == 0 ? 2 : 1);
    u32 frames = rate * (1 + i % 3);
    std::vector<u8> tone = Tone(frames, channels, i);
    auto buffer =
        device->CreateBuffer({kControls, static_cast<u32>(tone.size()), Pcm(channels, rate, 16)});
    Fill(*buffer, 0, tone.data(), static_cast<u32>(tone.size()));
    (void)buffer->SetVolume(-static_cast<s32>(i * 150));
    (void)buffer->SetPan(static_cast<s32>(i * 1000) - 8000);
    (void)buffer->Play(true);
    buffers.push_back(std::move(buffer));
  }
  // The music: three seconds, refilled half a second at a time behind the play cursor.
  const u32 ringBytes = 3 * kRate * 4;
  const u32 chunk = ringBytes / 6;
  std::vector<u8> music = Tone(3 * kRate, 2, 99);
  auto ring = device->CreateBuffer({kControls, ringBytes, Pcm(2, kRate, 16)});
  Fill(*ring, 0, music.data(), ringBytes);
  (void)ring->Play(true);
  u32 fill = 0;
  std::vector<s16> out(2 * kPeriod);
  for (auto _ : state) {
    for (u32 done = 0; done < kRate; done += kPeriod) {
      mixer.Render(out.data(), kPeriod);
      u32 play = 0, write = 0;
      (void)ring->GetCurrentPosition(play, write);
      u32 ahead = (write + ringBytes - fill) % ringBytes;
      if (ahead >= chunk) {
        Fill(*ring, fill, music.data() + fill, chunk);
        fill = (fill + chunk) % ringBytes;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(BM_MixerSecond)->ArgName("resampled")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Seventeen float sources at the output rate, each scaled by its two gains and summed, then
// clipped to 16 bits: the least a mixer does.
void BM_PlainFloatMixSecond(benchmark::State& state) {
  std::vector<std::vector<float>> sources;
  std::vector<float> gains;
  for (u32 i = 0; i <= kEffects; ++i) {
    std::vector<u8> tone = Tone(kPeriod * 8, 2, i);
    std::vector<float> samples(tone.size() / 2);
    for (size_t j = 0; j < samples.size(); ++j) {
      s16 s;
      std::memcpy(&s, tone.data() + 2 * j, 2);
      samples[j] = s / 32768.0f;
    }
    sources.push_back(std::move(samples));
    gains.push_back(1.0f - i * 0.03f);
    gains.push_back(0.5f + i * 0.02f);
  }
  std::vector<float> accumulator(2 * kPeriod);
  std::vector<s16> out(2 * kPeriod);
  for (auto _ : state) {
    for (u32 done = 0, block = 0; done < kRate; done += kPeriod, block = (block + 1) % 8) {
      std::fill(accumulator.begin(), accumulator.end(), 0.0f);
      for (u32 s = 0; s < sources.size(); ++s) {
        const float* in = sources[s].data() + block * 2 * kPeriod;
        float left = gains[2 * s], right = gains[2 * s + 1];
        for (u32 i = 0; i < kPeriod; ++i) {
          accumulator[2 * i] += in[2 * i] * left;
          accumulator[2 * i + 1] += in[2 * i + 1] * right;
        }
      }
      for (u32 i = 0; i < 2 * kPeriod; ++i) {
        float v = std::clamp(accumulator[i] * 32768.0f, -32768.0f, 32767.0f);
        out[i] = static_cast<s16>(v);
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(BM_PlainFloatMixSecond)->Unit(benchmark::kMillisecond);

#ifdef ORB_BENCH_SDL
// SDL's own mixing of seventeen 16-bit stereo streams at one volume each (SDL has no pan).
void BM_SdlMixAudioFormatSecond(benchmark::State& state) {
  std::vector<std::vector<u8>> sources;
  for (u32 i = 0; i <= kEffects; ++i) sources.push_back(Tone(kPeriod * 8, 2, i));
  std::vector<u8> out(4 * kPeriod);
  for (auto _ : state) {
    for (u32 done = 0, block = 0; done < kRate; done += kPeriod, block = (block + 1) % 8) {
      std::fill(out.begin(), out.end(), 0);
      for (u32 s = 0; s < sources.size(); ++s) {
        SDL_MixAudioFormat(out.data(), sources[s].data() + block * 4 * kPeriod, AUDIO_S16SYS,
                           4 * kPeriod, static_cast<int>(SDL_MIX_MAXVOLUME - 3 * s));
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(BM_SdlMixAudioFormatSecond)->Unit(benchmark::kMillisecond);

// Notes when the first frame that is not silence reaches the device.
class FirstSoundProbe final : public MixSink {
 public:
  void Write(const s16* frames, u32 count) override {
    if (heardAt.load() != 0) return;
    for (u32 i = 0; i < 2 * count; ++i) {
      if (frames[i] != 0) {
        heardAt = std::chrono::steady_clock::now().time_since_epoch().count();
        return;
      }
    }
  }
  std::atomic<s64> heardAt{0};
};

void BM_SdlPlayToFirstSample(benchmark::State& state) {
  const char* driver = std::getenv("ORB_BENCH_AUDIO_DRIVER");
  setenv("SDL_AUDIODRIVER", driver && *driver ? driver : "dummy", 1);
  FirstSoundProbe probe;
  std::unique_ptr<AudioOutput> output = CreateSdlAudioOutput(&probe);
  std::unique_ptr<AudioDevice> device = output->OpenDevice();
  if (!device) {
    state.SkipWithError("no SDL audio device");
    return;
  }
  std::vector<u8> tone = Tone(kRate / 10, 2, 3);
  auto buffer = device->CreateBuffer({kControls, static_cast<u32>(tone.size()), Pcm(2, kRate, 16)});
  Fill(*buffer, 0, tone.data(), static_cast<u32>(tone.size()));
  for (auto _ : state) {
    (void)buffer->Stop();
    (void)buffer->SetCurrentPosition(0);
    // Start at a random point of the device's period, as a game's Play would.
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + state.iterations() * 397 % 6000));
    probe.heardAt = 0;
    auto start = std::chrono::steady_clock::now();
    (void)buffer->Play(false);
    while (probe.heardAt.load() == 0) std::this_thread::yield();
    s64 ticks = probe.heardAt.load() - start.time_since_epoch().count();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::duration(ticks)).count());
  }
  state.SetLabel(std::string("driver ") + SDL_GetCurrentAudioDriver() + ", " +
                 std::to_string(kPeriod) + "-frame periods");
}
BENCHMARK(BM_SdlPlayToFirstSample)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace orb
