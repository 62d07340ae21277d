#pragma once

// Rips made for tests: sound files of a known pattern, so what the drive plays can be compared
// sample by sample.

#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Types.h"

namespace orb::test {

// Left sample of frame n of a rip tagged tag; the right one is its negation.
inline s16 RipSample(u32 tag, u64 n) {
  return static_cast<s16>(static_cast<s64>((n * 7 + tag * 1000) % 20000) - 10000);
}

// Writes frames stereo frames of tag's pattern as format (SF_FORMAT_WAV | SF_FORMAT_PCM_16, ...).
inline bool WriteRip(const std::filesystem::path& path, int format, u64 frames, u32 tag,
                     int rate = 44100) {
  std::filesystem::create_directories(path.parent_path());
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  std::vector<s16> chunk;
  for (u64 at = 0; at < frames;) {
    u64 n = std::min<u64>(frames - at, 44100);
    chunk.resize(2 * n);
    for (u64 i = 0; i < n; ++i) {
      chunk[2 * i] = RipSample(tag, at + i);
      chunk[2 * i + 1] = static_cast<s16>(-chunk[2 * i]);
    }
    sf_writef_short(file, chunk.data(), static_cast<sf_count_t>(n));
    at += n;
  }
  return sf_close(file) == 0;
}

constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int kOgg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
constexpr int kMp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

}  // namespace orb::test
