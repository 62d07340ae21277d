// The virtual CD drive on a 70-minute disc of FLAC rips (20 tracks of 3.5 minutes, written once
// at start into a temporary folder): starting a track, from the call to its first sample coming
// out of the mixer, and seeking (playing from a position in the middle of a track), each goal
// under 50 ms. The mixer is pulled as the SDL output pulls it, in 256-frame periods.

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "audio/CdPlayer.h"
#include "platform/audio/SoftwareMixer.h"
#include "platform/audio/cd/VirtualCdDrive.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

constexpr u32 kTracks = 20;
constexpr u64 kTrackFrames = 44100ull * 210;  // 3.5 minutes

// An output whose mixer the benchmark pulls itself.
class PulledOutput final : public AudioOutput {
 public:
  std::unique_ptr<AudioDevice> OpenDevice() override { return m_mixer.OpenDevice(); }
  std::unique_ptr<AudioDevice> OpenLineDevice(OutputLine line) override {
    return m_mixer.OpenDevice(line);
  }
  SoftwareMixer& Mixer() { return m_mixer; }

 private:
  SoftwareMixer m_mixer{kDefaultMixRate, MixPacing::Pulled};
};

// Music-like content (two drifting tones and a little noise), so FLAC works as hard as on a rip.
bool WriteTrack(const fs::path& path, u32 track) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  std::vector<s16> chunk(2 * 44100);
  u32 noise = track * 2654435761u;
  for (u64 at = 0; at < kTrackFrames; at += 44100) {
    for (u32 i = 0; i < 44100; ++i) {
      const double t = static_cast<double>(at + i) / 44100.0;
      noise = noise * 1664525u + 1013904223u;
      const double v = 6000 * std::sin(t * (220 + track * 11)) + 3000 * std::sin(t * 1.5 * 440) +
                       static_cast<double>((noise >> 16) % 600) - 300;
      chunk[2 * i] = static_cast<s16>(v);
      chunk[2 * i + 1] = static_cast<s16>(-v * 0.8);
    }
    sf_writef_short(file, chunk.data(), 44100);
  }
  return sf_close(file) == 0;
}

// The disc, made once for the whole program and removed at its end.
struct BenchDisc {
  BenchDisc() {
    std::string pattern = (fs::temp_directory_path() / "orb-bench-cd-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made) return;
    folder = made;
    char name[32];
    for (u32 t = 1; t <= kTracks; ++t) {
      std::snprintf(name, sizeof name, "Track%02u.flac", t);
      if (!WriteTrack(folder / name, t)) {
        folder.clear();
        return;
      }
    }
  }
  ~BenchDisc() {
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
  fs::path folder;
};

BenchDisc& Disc() {
  static BenchDisc disc;
  return disc;
}

struct Rig {
  PulledOutput output;
  VirtualCdDrive drive{&output, {Disc().folder.string()}};
  CdPlayer player{drive, nullptr, nullptr};
  std::vector<s16> period = std::vector<s16>(2 * 256);

  bool Open() { return player.CdOpen(std::nullopt, false, false) == CdOpenResult::Opened; }
  // Pulls periods until the sound starts; false when it never does.
  bool FirstSample() {
    for (int i = 0; i < 16; ++i) {
      output.Mixer().Render(period.data(), 256);
      for (s16 s : period) {
        if (s != 0) return true;
      }
    }
    return false;
  }
};

void BM_CdStartTrack(benchmark::State& state) {
  if (Disc().folder.empty()) {
    state.SkipWithError("the disc could not be written");
    return;
  }
  Rig rig;
  if (!rig.Open() || rig.player.TrackCount() != kTracks) {
    state.SkipWithError("the disc did not open");
    return;
  }
  u8 track = 1;
  for (auto _ : state) {
    if (rig.player.CdPlayTrack(track) != 0 || !rig.FirstSample()) {
      state.SkipWithError("no sound");
      return;
    }
    track = static_cast<u8>(track % kTracks + 1);
  }
}
BENCHMARK(BM_CdStartTrack)->Unit(benchmark::kMillisecond);

void BM_CdSeek(benchmark::State& state) {
  if (Disc().folder.empty()) {
    state.SkipWithError("the disc could not be written");
    return;
  }
  Rig rig;
  if (!rig.Open()) {
    state.SkipWithError("the disc did not open");
    return;
  }
  u32 step = 0;
  for (auto _ : state) {
    // Positions all over the disc: every track, minutes 0-3, seconds through the minute.
    const u32 track = step % kTracks + 1;
    const u32 minutes = (step / kTracks) % 3;
    const u32 seconds = (step * 17) % 60;
    ++step;
    if (rig.player.CdPlayFrom(PackTmsf(track, minutes, seconds, step % 75), 0) != -1 ||
        !rig.FirstSample()) {
      state.SkipWithError("no sound");
      return;
    }
  }
}
BENCHMARK(BM_CdSeek)->Unit(benchmark::kMillisecond);

void BM_SndfileSeekAndRead(benchmark::State& state) {
  if (Disc().folder.empty()) {
    state.SkipWithError("the disc could not be written");
    return;
  }
  std::vector<s16> samples(2 * 44100 / 5);
  u32 step = 0;
  char name[32];
  for (auto _ : state) {
    std::snprintf(name, sizeof name, "Track%02u.flac", step % kTracks + 1);
    SF_INFO info{};
    SNDFILE* file = sf_open((Disc().folder / name).c_str(), SFM_READ, &info);
    if (!file) {
      state.SkipWithError("the rip did not open");
      return;
    }
    sf_seek(file, static_cast<sf_count_t>((step * 7919) % (kTrackFrames - 44100)), SEEK_SET);
    benchmark::DoNotOptimize(sf_readf_short(file, samples.data(), 44100 / 5));
    sf_close(file);
    ++step;
  }
}
BENCHMARK(BM_SndfileSeekAndRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
