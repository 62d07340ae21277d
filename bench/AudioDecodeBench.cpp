// MP3 decoding: ten seconds of 128 kbit/s 44.1 kHz stereo (pink noise, the hard case for a
// decoder, made by sox at start) decoded whole, three ways:
//   Orb:        AcmSource through the registered decoder, in the 16 KiB pieces a stream refills
//   with Libmpg123:  libmpg123 straight from memory in one feed, the floor for our wrapper
//   Mpg123Tool: `mpg123 -t -q FILE` (decode, no output), process start included
// Each reports PCM bytes a second and seconds of sound decoded a second (sound_s_per_s).

#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/AcmSource.h"
#include "common/Spawn.h"
#include "platform/audio/codecs/AudioCodecs.h"


namespace orb {
namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 10;
constexpr double kPcmBytesPerSecond = 44100 * 4;

int Run(const std::vector<std::string>& arguments) {
  return RunProgramToEnd(arguments, ProgramLookup::SearchPath, ChildStreams::Discarded);
}

// The test file, made once; empty when sox cannot make it.
class Mp3File {
 public:
  Mp3File() {
    char pattern[] = "/tmp/orb-bench-audio-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    m_folder = pattern;
    const std::string wav = (m_folder / "noise.wav").string();
    m_path = (m_folder / "noise.mp3").string();
    if (Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "10", "pinknoise",
             "vol", "0.3"}) != 0 ||
        Run({"sox", wav, "-C", "128", m_path}) != 0) {
      return;
    }
    std::ifstream in(m_path, std::ios::binary);
    m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ~Mp3File() {
    std::error_code ignored;
    if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
  }
  const std::vector<u8>& Bytes() const { return m_bytes; }
  const std::string& Path() const { return m_path; }

 private:
  fs::path m_folder;
  std::string m_path;
  std::vector<u8> m_bytes;
};

const Mp3File& File() {
  static const Mp3File file;
  return file;
}

void Report(benchmark::State& state, u64 pcmBytes) {
  state.SetBytesProcessed(static_cast<s64>(pcmBytes));
  state.counters["sound_s_per_s"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeMp3_Orb(benchmark::State& state) {
  if (File().Bytes().empty()) return state.SkipWithError("sox could not make the MP3 file");
  const std::unique_ptr<AudioCodecs> codecs = CreatePlatformAudioCodecs();
  std::vector<u8> buffer(16384);
  u64 total = 0;
  for (auto _ : state) {
    AcmSource source(codecs.get());
    if (source.OpenMemory(File().Bytes()) != 0) return state.SkipWithError("the file did not open");
    while (!source.IsEnd()) {
      const s32 got = source.Read(buffer);
      if (got < 0) break;
      total += static_cast<u64>(got);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  Report(state, total);
}
BENCHMARK(BM_DecodeMp3_Orb)->Unit(benchmark::kMillisecond);

void BM_DecodeMp3_Libmpg123(benchmark::State& state) {
  if (File().Bytes().empty()) return state.SkipWithError("sox could not make the MP3 file");
  mpg123_init();
  std::vector<u8> buffer(16384);
  u64 total = 0;
  for (auto _ : state) {
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(handle);
    mpg123_format(handle, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(handle);
    mpg123_feed(handle, File().Bytes().data(), File().Bytes().size());
    for (;;) {
      size_t got = 0;
      const int status = mpg123_read(handle, buffer.data(), buffer.size(), &got);
      total += got;
      if (status != MPG123_OK && status != MPG123_NEW_FORMAT) break;
    }
    benchmark::DoNotOptimize(buffer.data());
    mpg123_delete(handle);
  }
  Report(state, total);
}
BENCHMARK(BM_DecodeMp3_Libmpg123)->Unit(benchmark::kMillisecond);

void BM_DecodeMp3_Mpg123Tool(benchmark::State& state) {
  if (File().Bytes().empty()) return state.SkipWithError("sox could not make the MP3 file");
  if (Run({"mpg123", "--version"}) != 0) return state.SkipWithError("mpg123 is not installed");
  for (auto _ : state) {
    if (Run({"mpg123", "-t", "-q", File().Path()}) != 0) {
      return state.SkipWithError("mpg123 -t failed");
    }
  }
  Report(state, static_cast<u64>(kSeconds * kPcmBytesPerSecond) * state.iterations());
}
BENCHMARK(BM_DecodeMp3_Mpg123Tool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orb
