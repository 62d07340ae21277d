// The LZSS codec next to zlib (raw deflate, no checksum, as LZSS has none) on the same inputs:
//   decode vs inflate, measured per output byte;
//   encode vs deflate at its default level and at its fastest, measured per input byte.
// The ratio counter is compressed size / original size.
// Inputs (1 MiB each): story text in Shift-JIS and ASCII from a vocabulary of words, an 8-bit
// picture of gradients, flat areas and noise, and a saved-game-like block of small integers.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "resource/Lzss.h"

namespace orb {
namespace {

constexpr size_t kInputSize = 1 << 20;

// The seed is fixed and std::mt19937 gives the same sequence everywhere, so the vocabulary stays
// the same from run to run and ratios can be compared.
std::vector<u8> StoryText() {
  std::mt19937 rng(1);
  // Words of one to six hiragana (two bytes each) and some ASCII words.
  std::vector<std::string> words;
  for (int w = 0; w < 600; ++w) {
    std::string word;
    const int length = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < length; ++k) {
      word += static_cast<char>(0x82);
      // The second byte runs from 0x9F to 0x9F + 82 = 0xF1, which after the lead byte 0x82 is the
      // hiragana range of Shift-JIS.
      word += static_cast<char>(0x9F + rng() % 83);
    }
    words.push_back(word);
  }
  for (const char* ascii :
       {"Kaede", "Tomoya", "...", "!?", "\r\n", "\x81\x75", "\x81\x76", "\x81\x42"})
    words.push_back(ascii);
  std::string text;
  // Common words come up far more often, as in real prose.
  std::geometric_distribution<size_t> pick(0.02);
  while (text.size() < kInputSize) text += words[pick(rng) % words.size()];
  // The loop stops at the first word that reaches the size, so at most 11 bytes of a 12-byte word
  // are cut here. The cut may split a two-byte character, which is harmless to codecs that see
  // only bytes.
  text.resize(kInputSize);
  return std::vector<u8>(text.begin(), text.end());
}

// Rows are 640 pixels: 160 columns of zero, 240 of diagonal gradient, then 32 x 32 tiles
// alternating between flat and noisy. 1048576 / 640 is 1638.4, so the last row is partial.
std::vector<u8> Picture() {
  std::mt19937 rng(2);
  std::vector<u8> p(kInputSize);
  for (size_t i = 0; i < p.size(); ++i) {
    const size_t x = i % 640;
    const size_t y = i / 640;
    if (x < 160) {
      p[i] = 0;
    } else if (x < 400) {
      // The cast wraps at 256: x = 399, y = 1000 gives 1399 / 4 = 349, stored as 93.
      p[i] = static_cast<u8>((x + y) / 4);
    } else if ((x / 32 + y / 32) % 2 == 0) {
      p[i] = 200;
    } else {
      p[i] = static_cast<u8>(100 + rng() % 8);
    }
  }
  return p;
}

// Builds five-byte records: a zero byte, then a 32-bit value with its low byte first. About three
// in four values are zero and the others are below 1000; 999 becomes 00 E7 03 00 00.
std::vector<u8> SaveLike() {
  std::mt19937 rng(3);
  std::vector<u8> v;
  while (v.size() < kInputSize) {
    v.push_back(0);
    const u32 value = rng() % 4 == 0 ? rng() % 1000 : 0;
    for (int k = 0; k < 4; ++k) v.push_back(static_cast<u8>(value >> (8 * k)));
  }
  // Five does not divide 1048576: the loop ends after 209716 records, or 1048580 bytes, and the
  // last four bytes are dropped.
  v.resize(kInputSize);
  return v;
}

// The first call builds all three inputs and later calls share them. The benchmarks call this
// before their timed loops, which keeps the building out of the figures. The index runs from 0 to
// 2 in the same order as InputName.
const std::vector<u8>& Input(int which) {
  static const std::vector<u8> inputs[] = {StoryText(), Picture(), SaveLike()};
  return inputs[which];
}
const char* InputName(int which) {
  static const char* names[] = {"text", "picture", "save"};
  return names[which];
}

std::vector<u8> ZlibCompress(const std::vector<u8>& in, int level) {
  z_stream z{};
  // The negative window size selects raw deflate with a 32 KiB window; BM_ZlibInflate must pass
  // the same -15 to read the result.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the stream's settings, so it is taken after deflateInit2. It leaves room
  // for a single Z_FINISH call to write everything.
  std::vector<u8> out(deflateBound(&z, in.size()));
  z.next_in = const_cast<u8*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void Label(benchmark::State& state, double compressed) {
  const std::vector<u8>& in = Input(static_cast<int>(state.range(0)));
  state.SetLabel(InputName(static_cast<int>(state.range(0))));
  state.counters["ratio"] = compressed / static_cast<double>(in.size());
}

void BM_LzssDecode(benchmark::State& state) {
  const std::vector<u8>& in = Input(static_cast<int>(state.range(0)));
  LzssCodec codec;
  const std::vector<u8> packed = *codec.Encode(in);
  std::vector<u8> out(in.size());
  for (auto _ : state) {
    bool ok = LzssCodec::DecodeInto(packed, out);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != in) state.SkipWithError("LZSS round trip differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  Label(state, static_cast<double>(packed.size()));
}

void BM_ZlibInflate(benchmark::State& state) {
  const std::vector<u8>& in = Input(static_cast<int>(state.range(0)));
  const std::vector<u8> packed = ZlibCompress(in, Z_DEFAULT_COMPRESSION);
  std::vector<u8> out(in.size());
  z_stream z{};
  inflateInit2(&z, -15);
  for (auto _ : state) {
    // Resetting keeps the allocated state and the raw mode, so setup is not timed. The pointers
    // and counts are set again because inflate advances them.
    inflateReset(&z);
    z.next_in = const_cast<u8*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&z, Z_FINISH);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  if (out != in) state.SkipWithError("zlib round trip differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  Label(state, static_cast<double>(packed.size()));
}

void BM_LzssEncode(benchmark::State& state) {
  const std::vector<u8>& in = Input(static_cast<int>(state.range(0)));
  LzssCodec codec;
  size_t size = 0;
  for (auto _ : state) {
    std::optional<std::vector<u8>> packed = codec.Encode(in);
    // Without a result the input counts at its full size, which gives a ratio of 1.
    size = packed ? packed->size() : in.size();
    benchmark::DoNotOptimize(packed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  Label(state, static_cast<double>(size));
}

void BM_ZlibDeflate(benchmark::State& state) {
  const std::vector<u8>& in = Input(static_cast<int>(state.range(0)));
  const int level = static_cast<int>(state.range(1));
  size_t size = 0;
  for (auto _ : state) {
    // Each call sets up its own stream and output buffer, so that cost is part of the deflate
    // time.
    std::vector<u8> packed = ZlibCompress(in, level);
    size = packed.size();
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  Label(state, static_cast<double>(size));
}

BENCHMARK(BM_LzssDecode)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LzssEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
// Six runs: range(0) picks the input and range(1) the level.
BENCHMARK(BM_ZlibDeflate)
    ->ArgsProduct({{0, 1, 2}, {Z_DEFAULT_COMPRESSION, Z_BEST_SPEED}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
