#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "resource/Lzss.h"

namespace orb {
namespace {

// The decoder exactly as the format states it: a zeroed ring, the write position at 4078, each copy
// byte by byte through the ring. nullopt when the input ends before the output is full.
std::optional<std::vector<u8>> ReferenceDecode(const std::vector<u8>& in, size_t size) {
  std::vector<u8> ring(4096, 0);
  u32 w = 4078;
  std::vector<u8> out;
  size_t ip = 0;
  u32 flags = 0;
  int bits = 0;
  while (out.size() < size) {
    if (bits == 0) {
      if (ip >= in.size()) return std::nullopt;
      flags = in[ip++];
      bits = 8;
    }
    const bool literal = flags & 1;
    flags >>= 1;
    --bits;
    if (literal) {
      if (ip >= in.size()) return std::nullopt;
      const u8 c = in[ip++];
      out.push_back(c);
      ring[w] = c;
      w = (w + 1) & 4095;
    } else {
      if (ip + 2 > in.size()) return std::nullopt;
      const u32 b0 = in[ip];
      const u32 b1 = in[ip + 1];
      ip += 2;
      const u32 position = b0 | ((b1 & 0xF0) << 4);
      const u32 length = (b1 & 0x0F) + 3;
      for (u32 k = 0; k < length && out.size() < size; ++k) {
        const u8 c = ring[(position + k) & 4095];
        out.push_back(c);
        ring[w] = c;
        w = (w + 1) & 4095;
      }
    }
  }
  return out;
}

std::vector<u8> Bytes(const std::string& s) {
  return std::vector<u8>(s.begin(), s.end());
}

std::vector<u8> RandomBytes(size_t n, u32 seed, u32 alphabet = 256) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (u8& b : v) b = static_cast<u8>(rng() % alphabet);
  return v;
}

// Story-like text: words from a small vocabulary, so matches of every length and distance occur.
std::vector<u8> Text(size_t n, u32 seed) {
  static const char* kWords[] = {"the ",     "rain ", "over ",   "Kaede ",   "said, ",
                                 "\"No.\" ", "and ",  "window ", "quietly ", "\x82\xA0\x82\xA2 ",
                                 "door ",    "\r\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % std::size(kWords)];
  s.resize(n);
  return Bytes(s);
}

// Picture-like bytes: runs and gradients with some noise.
std::vector<u8> Pixels(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t x = i % 640;
    v[i] = static_cast<u8>(x < 200 ? 0 : x < 400 ? (x / 8) : (rng() % 4 == 0 ? rng() : x));
  }
  return v;
}

TEST(LzssTest, RoundTripsVariedData) {
  struct Case {
    const char* name;
    std::vector<u8> data;
  };
  std::vector<u8> periodic(20000);
  for (size_t i = 0; i < periodic.size(); ++i) periodic[i] = static_cast<u8>(i % 4096 * 7);
  const std::vector<Case> cases = {
      {"twenty zeros", std::vector<u8>(20, 0)},
      {"short run", std::vector<u8>(40, 'x')},
      {"long run", std::vector<u8>(100000, 0xAB)},
      {"zeros beyond the ring", std::vector<u8>(70000, 0)},
      {"text", Text(3000, 1)},
      {"text beyond the ring", Text(200000, 2)},
      {"pixels", Pixels(640 * 60, 3)},
      {"small alphabet", RandomBytes(50000, 4, 3)},
      {"repeats at the ring's distance", periodic},
      {"ascending",
       [] {
         std::vector<u8> v(5000);
         for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<u8>(i / 20);
         return v;
       }()},
  };
  LzssCodec codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::vector<u8>> packed = codec.Encode(c.data);
    ASSERT_TRUE(packed);
    EXPECT_LE(packed->size() + 9, c.data.size());
    std::optional<std::vector<u8>> unpacked =
        LzssCodec::Decode(*packed, static_cast<u32>(c.data.size()));
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(*unpacked, c.data);
    EXPECT_EQ(ReferenceDecode(*packed, c.data.size()), c.data);
  }
}

TEST(LzssTest, EncoderRefusesWhatDoesNotPay) {
  LzssCodec codec;
  for (size_t n : {0, 1, 8}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(codec.Encode(std::vector<u8>(n, 0)));  // too short to try
  }
  EXPECT_FALSE(codec.Encode(RandomBytes(10000, 5)));  // incompressible
  // The 11 bytes of a two-variable saved game cannot lose 9 bytes.
  EXPECT_FALSE(codec.Encode(std::vector<u8>{0, 1, 2, 3, 4, 1, 3, 0, 'a', 'b', 0}));

  // The result must come out at least 9 bytes smaller: 27 equal bytes need a flag, a literal and
  // two references (6 bytes), which qualifies; a caller buffer one byte too small does not.
  const std::vector<u8> run(27, 'q');
  std::optional<std::vector<u8>> packed = codec.Encode(run);
  ASSERT_TRUE(packed);
  std::vector<u8> out(packed->size());
  EXPECT_EQ(codec.EncodeInto(run, out), packed->size());
  EXPECT_EQ(out, *packed);
  out.resize(packed->size() - 1);
  EXPECT_FALSE(codec.EncodeInto(run, out));
}

TEST(LzssTest, DecoderFollowsTheFormat) {
  // Flag 0b0000'0010: literal 'a', then a reference to ring position 4078 (where 'a' went) of 18:
  // the copy overlaps what it writes and gives a run of 'a'.
  const std::vector<u8> run = {0x01, 'a', 0xEE, 0xFF};
  EXPECT_EQ(LzssCodec::Decode(run, 19), std::vector<u8>(19, 'a'));
  // The output fills inside the copy: it stops exactly there.
  EXPECT_EQ(LzssCodec::Decode(run, 5), std::vector<u8>(5, 'a'));
  // A reference into the ring's untouched start reads zeros.
  const std::vector<u8> zeros = {0x00, 0x10, 0x01};  // position 0x010, length 4
  EXPECT_EQ(LzssCodec::Decode(zeros, 4), std::vector<u8>(4, 0));
  // Literals, then a reference to ring position 4079 of length 3: "bcd" again.
  const std::vector<u8> back = {0x0F, 'a', 'b', 'c', 'd', 0xEF, 0xF0};
  EXPECT_EQ(LzssCodec::Decode(back, 7), Bytes("abcdbcd"));
  // A reference that starts in the zeros and runs into the output: ring positions 4076.. are
  // 0, 0, then the two literals.
  const std::vector<u8> straddle = {0x03, 'x', 'y', 0xEC, 0xF1};
  EXPECT_EQ(LzssCodec::Decode(straddle, 6), (std::vector<u8>{'x', 'y', 0, 0, 'x', 'y'}));
  EXPECT_EQ(LzssCodec::Decode({}, 0), std::vector<u8>{});
}

TEST(LzssTest, DecoderRefusesDataThatEndEarly) {
  const std::vector<u8> data = Text(5000, 6);
  LzssCodec codec;
  std::optional<std::vector<u8>> packed = codec.Encode(data);
  ASSERT_TRUE(packed);
  for (size_t n = 0; n < packed->size(); ++n) {
    std::vector<u8> cut(packed->begin(), packed->begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<u8> out(data.size());
    ASSERT_FALSE(LzssCodec::DecodeInto(cut, out)) << n;
  }
  // A flag byte alone, and a reference missing its second byte.
  EXPECT_FALSE(LzssCodec::Decode(std::vector<u8>{0x00}, 3));
  EXPECT_FALSE(LzssCodec::Decode(std::vector<u8>{0x00, 0x12}, 3));
  // Bytes after the point where the output is full are ignored.
  std::vector<u8> longer = *packed;
  longer.insert(longer.end(), 100, 0x55);
  EXPECT_EQ(LzssCodec::Decode(longer, static_cast<u32>(data.size())), data);
}

TEST(LzssTest, UnpackedSizeBeyondWhatTheInputCanGiveIsRefused) {
  // 17 bytes: one flag byte of references and eight references of 18 give 144 bytes, the most.
  std::vector<u8> best(17, 0xFF);
  best[0] = 0x00;
  EXPECT_EQ(LzssCodec::MaxUnpackedSize(17), 144u);
  EXPECT_TRUE(LzssCodec::Decode(best, 144));
  EXPECT_FALSE(LzssCodec::Decode(best, 145));
  EXPECT_FALSE(LzssCodec::Decode(best, 0xFFFFFFFFu));
}

// The decoder's fast paths against the format's own decoder on arbitrary streams: random flag
// bytes and references of every distance, including ones into the ring's initial zeros.
TEST(LzssTest, FastDecoderMatchesTheReference) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const size_t inSize = 1 + rng() % 6000;
    std::vector<u8> in = RandomBytes(inSize, rng());
    // Short distances are the interesting ones for overlapping copies; bias some references there.
    if (round % 2 == 0) {
      for (size_t i = 2; i < in.size(); i += 3) in[i] = static_cast<u8>((in[i] & 0x0F) | 0xF0);
    }
    const size_t size = rng() % (inSize * 6 + 1);
    std::optional<std::vector<u8>> expected = ReferenceDecode(in, size);
    std::vector<u8> out(size);
    const bool ok = LzssCodec::DecodeInto(in, out);
    ASSERT_EQ(ok, expected.has_value());
    if (ok) {
      ASSERT_EQ(out, *expected);
    }
  }
}

TEST(LzssTest, ProgressRunsFromZeroToItsRangeAndEndsAtOne) {
  struct Recorder : LzssProgress {
    std::vector<std::pair<char, u32>> calls;
    void SetRange(u32 maximum) override { calls.push_back({'r', maximum}); }
    void SetPosition(u32 position) override { calls.push_back({'p', position}); }
  } recorder;
  const std::vector<u8> data = Text(200000, 8);  // 200000 >> 2 is the first shift below 65536
  LzssCodec codec;
  ASSERT_TRUE(codec.Encode(data, &recorder));
  ASSERT_GE(recorder.calls.size(), 4u);
  EXPECT_EQ(recorder.calls[0], std::make_pair('p', 0u));
  EXPECT_EQ(recorder.calls[1], std::make_pair('r', 50000u));
  const size_t n = recorder.calls.size();
  EXPECT_EQ(recorder.calls[n - 2], std::make_pair('r', 1u));
  EXPECT_EQ(recorder.calls[n - 1], std::make_pair('p', 1u));
  // Twentieths of the input in between, rising.
  u32 last = 0;
  for (size_t i = 2; i + 2 < n; ++i) {
    EXPECT_EQ(recorder.calls[i].first, 'p');
    EXPECT_GT(recorder.calls[i].second, last);
    last = recorder.calls[i].second;
  }
  EXPECT_GE(n - 4, 19u);
  EXPECT_LE(n - 4, 21u);
}

}  // namespace
}  // namespace orb
