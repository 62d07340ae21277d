// Every row routine of every tier this processor has (the scalar tier's too) against the reference
// formulas on the same random inputs, byte for byte; then whole operations with random sizes,
// placements and clips.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "BlitTestSupport.h"
#include "graphics/Blit.h"
#include "graphics/BlitRows.h"

namespace orb::test {
namespace {

// Pixels whose bytes hit the edges the formulas treat specially (0, 255) as often as not.
u32 EdgyPixel(std::mt19937& rng) {
  auto byte = [&]() -> u32 {
    // A quarter of the bytes are 0, a quarter are 255, and the rest are spread over the full
    // range.
    switch (rng() % 4) {
      case 0:
        return 0;
      case 1:
        return 255;
      default:
        return rng() & 0xFF;
    }
  };
  return byte() | byte() << 8 | byte() << 16 | byte() << 24;
}

// Fills table and stores a pointer to it in the result, so the caller's array has to outlive the
// parameters.
RowParams RandomParams(RowOp op, std::mt19937& rng, u16 (&table)[256]) {
  RowParams p;
  for (int c = 0; c < 3; ++c) {
    if (op == RowOp::WeightedMmx && rng() % 2) {
      // Raised weights whose pairs sum past 256 make the sums saturate.
      p.srcWeight[c] = static_cast<u16>(rng() % 257);
      // The range includes 256, which no longer fits in a byte; hence the 16-bit weights.
      p.dstWeight[c] = static_cast<u16>(rng() % 257);
    } else if (op == RowOp::WeightedMmx) {
      // The raised weights: pairs summing to 256.
      p.srcWeight[c] = static_cast<u16>(rng() % 257);
      // Stays within 0 to 256: a source weight of 0 gives 256, and one of 256 gives 0.
      p.dstWeight[c] = static_cast<u16>(256 - p.srcWeight[c]);
    } else {
      p.srcWeight[c] = static_cast<u16>(rng() % 256);
      p.dstWeight[c] = static_cast<u16>(rng() % 256);
    }
  }
  switch (op) {
    case RowOp::AddLevel:
    case RowOp::SubtractLevel:
      p.level = W(rng() % 256);
      break;
    case RowOp::Brightness:
      // 0 to 510, the same range the Brightness entry of the operations test uses.
      p.level = rng() % 511;
      break;
    default:
      p.level = rng() % 256;
      break;
  }
  // Filled for every operation, because the caller's array arrives uninitialised.
  for (u16& v : table) v = static_cast<u16>(op == RowOp::Rule ? W(rng() % 256) : rng() % 256);
  p.ruleTable = table;
  return p;
}

TEST(BlitDifferentialTest, RowRoutinesMatchTheReference) {
  std::mt19937 rng(20261218);
  const RowSet& reference = ReferenceRows();
  for (CpuTier tier : AvailableTiers()) {
    const RowSet& rows = RowsFor(tier);
    for (int op = 0; op < kRowOpCount; ++op) {
      for (int keyed = 0; keyed < 2; ++keyed) {
        for (int trial = 0; trial < 60; ++trial) {
          SCOPED_TRACE(testing::Message() << CpuTierName(tier) << " op " << op << " keyed " << keyed
                                          << " trial " << trial);
          s32 n = static_cast<s32>(rng() % 150);
          s32 srcWidth = n + static_cast<s32>(rng() % 8) + 1;
          std::vector<u32> src(static_cast<size_t>(srcWidth)), dst(static_cast<size_t>(n));
          for (u32& v : src) v = EdgyPixel(rng);
          if (trial % 4 == 3) {
            // Whole runs of transparent or opaque pixels take the routines' shortcuts.
            u32 alpha = trial % 8 == 3 ? 0 : 0xFF000000;
            for (u32& v : src) v = (v & 0x00FFFFFF) | alpha;
          }
          for (u32& v : dst) v = EdgyPixel(rng);
          // A destination already blended onto has alpha 0 everywhere.
          if (trial % 5 == 4)
            for (u32& v : dst) v &= 0x00FFFFFF;
          std::vector<u8> rule(static_cast<size_t>(srcWidth));
          for (u8& v : rule) v = static_cast<u8>(rng());
          std::vector<s32> cols(static_cast<size_t>(n));
          for (s32& c : cols) c = static_cast<s32>(rng() % srcWidth);
          u16 table[256];
          RowParams p = RandomParams(static_cast<RowOp>(op), rng, table);
          p.key = src[rng() % src.size()];
          if (trial % 6 == 5) {
            // Runs of the key longer than four registers, as around a sprite, with a few other
            // pixels between them.
            for (size_t i = 0; i < src.size(); ++i)
              if ((i / 70) % 2 == 0 || rng() % 8 == 0) src[i] = p.key;
          }
          // The in-place form reads the destination row itself, straight.
          const bool inPlace = static_cast<RowOp>(op) == RowOp::Brightness;
          bool indexed = trial % 3 == 1 && !inPlace;
          const u8* ruleRow = trial % 2 ? rule.data() : nullptr;
          std::vector<u32> expected = dst, actual = dst;
          reference.fn[op][keyed](p, expected.data(), inPlace ? expected.data() : src.data(),
                                  indexed ? cols.data() : nullptr, ruleRow, n);
          rows.fn[op][keyed](p, actual.data(), inPlace ? actual.data() : src.data(),
                             indexed ? cols.data() : nullptr, ruleRow, n);
          ASSERT_EQ(actual, expected);
        }
      }
    }
  }
}

// One operation applied to (dst, src) with random placement, from a seed.
using RandomBlit = std::function<BlitResult(Surface&, const Surface&, std::mt19937&)>;

// The position runs from 10 before the destination to 9 past its far edge: for a width of 50, x is
// -10 to 59. Blits are thus cut off at any side or miss the surface altogether. Half of the
// placements carry no source rectangle.
Placement RandomPlacement(const Surface& dst, const Surface& src, std::mt19937& rng) {
  Placement at;
  at.x = static_cast<s32>(rng() % (dst.width + 20)) - 10;
  at.y = static_cast<s32>(rng() % (dst.height + 20)) - 10;
  if (rng() % 2) {
    s32 l = static_cast<s32>(rng() % src.width), t = static_cast<s32>(rng() % src.height);
    // Never empty and never beyond the source: with a width of 10 and l = 7, the right edge is 8,
    // 9 or 10.
    at.source = Rect{l, t, l + 1 + static_cast<s32>(rng() % (src.width - l)),
                     t + 1 + static_cast<s32>(rng() % (src.height - t))};
  }
  return at;
}
ScaledPlacement RandomScaled(const Surface& dst, const Surface& src, std::mt19937& rng) {
  Placement base = RandomPlacement(dst, src, rng);
  ScaledPlacement at;
  // One time in eight both size and position are left at their defaults, while the source
  // rectangle is still passed on.
  if (rng() % 8) {
    at.size =
        ScaledPlacement::Size{1 + static_cast<s32>(rng() % 90), 1 + static_cast<s32>(rng() % 60)};
    at.x = base.x;
    at.y = base.y;
  }
  at.source = base.source;
  return at;
}

TEST(BlitDifferentialTest, OperationsMatchTheReferenceOnRandomSurfaces) {
  // Each entry draws its own arguments from the generator it is given. The loop below seeds that
  // generator alike for each tier, so all tiers get the same call.
  const std::vector<std::pair<const char*, RandomBlit>> blits = {
      {"Copy", [](Surface& d, const Surface& s,
                  std::mt19937& r) { return Copy(d, s, RandomPlacement(d, s, r)); }},
      {"StretchCopy", [](Surface& d, const Surface& s,
                         std::mt19937& r) { return StretchCopy(d, s, RandomScaled(d, s, r)); }},
      {"MirrorStretchCopy",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         return MirrorStretchCopy(d, s, r() % 3, RandomScaled(d, s, r));
       }},
      {"AlphaCopy", [](Surface& d, const Surface& s,
                       std::mt19937& r) { return AlphaCopy(d, s, RandomPlacement(d, s, r)); }},
      {"AlphaStretchCopy",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         return AlphaStretchCopy(d, s, RandomScaled(d, s, r));
       }},
      {"AlphaMirrorCopy",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         return AlphaMirrorCopy(d, s, r() % 3, RandomPlacement(d, s, r));
       }},
      {"CopyColour", [](Surface& d, const Surface& s,
                        std::mt19937& r) { return CopyColour(d, s, RandomPlacement(d, s, r)); }},
      {"TranslucentCopy",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         return TranslucentCopy(d, s, r() % 256, RandomPlacement(d, s, r));
       }},
      {"WeightedBlend",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         // Six independent weights, so the pairs need not add up to 255; the stretched form below
         // uses complements, such as 100 and 155.
         ChannelWeights dw{static_cast<u8>(r()), static_cast<u8>(r()), static_cast<u8>(r())};
         ChannelWeights sw{static_cast<u8>(r()), static_cast<u8>(r()), static_cast<u8>(r())};
         return WeightedBlend(d, s, dw, sw, RandomPlacement(d, s, r));
       }},
      {"WeightedStretchBlend",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         u8 l = static_cast<u8>(r());
         return WeightedStretchBlend(
             d, s, {static_cast<u8>(255 - l), static_cast<u8>(255 - l), static_cast<u8>(255 - l)},
             {l, l, l}, RandomScaled(d, s, r));
       }},
      {"ModeBlend",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         return ModeBlend(d, s, r() % 3, RandomPlacement(d, s, r));
       }},
      {"ModeStretchBlend",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         return ModeStretchBlend(d, s, r() % 3, RandomScaled(d, s, r));
       }},
      {"AddBlend",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         return AddBlend(d, s, r() % 256, RandomPlacement(d, s, r));
       }},
      {"SubtractBlend",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         return SubtractBlend(d, s, r() % 256, RandomPlacement(d, s, r));
       }},
      {"LevelAlphaBlend",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         return LevelAlphaBlend(d, s, r() % 3, r() % 256, RandomPlacement(d, s, r));
       }},
      {"LevelAlphaStretchBlend",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         return LevelAlphaStretchBlend(d, s, r() % 3, r() % 256, RandomScaled(d, s, r));
       }},
      {"RuleBlend",
       [](Surface& d, const Surface& s, std::mt19937& r) {
         // Runs without a rule surface; RuleBlendsThroughARuleSurface covers the case with one.
         return RuleBlend(d, s, nullptr, r() % 256, r() % 513, 1 + r() % 300,
                          RandomPlacement(d, s, r));
       }},
      {"Brightness",
       [](Surface& d, const Surface&, std::mt19937& r) {
         // Works in place and ignores the source. Its result is turned into a BlitResult to fit
         // the common signature.
         return Brightness(d, r() % 511, std::nullopt) ? BlitResult::Ok : BlitResult::BadParameter;
       }},
  };
  std::mt19937 sizes(7);
  for (const auto& [name, blit] : blits) {
    for (int trial = 0; trial < 40; ++trial) {
      // Each trial has its own seed, shown in the trace, so one failing trial can be rebuilt
      // without running those before it.
      u32 seed = sizes();
      std::mt19937 rng(seed);
      Surface dst, src;
      // Both sides are at least 1, which RandomPlacement needs: it takes remainders by the
      // source's width and height.
      MakeSurface(dst, 1 + static_cast<s32>(rng() % 70), 1 + static_cast<s32>(rng() % 40), 32, rng);
      MakeSurface(src, 1 + static_cast<s32>(rng() % 70), 1 + static_cast<s32>(rng() % 40), 32, rng);
      // Half of the trials clip. On a narrow surface the right edge can fall left of the left one,
      // as with a width of 3, a left of 5 and a right of 3 - 6 = -3.
      if (rng() % 2)
        dst.SetClip(Rect{static_cast<s32>(rng() % 8), static_cast<s32>(rng() % 8),
                         dst.width - static_cast<s32>(rng() % 8), dst.height});
      // Keyed on the colour of the corner pixel, so at least one pixel of the source matches.
      if (rng() % 2) src.colourKey = Pixel32(src, 0, 0);
      for (bool mmx : {false, true}) {
        // Declared inside the mmx loop because the two modes may give different pixels; each gets
        // its own reference.
        std::vector<u8> expected;
        Rect expectedRect;
        BlitResult expectedResult;
        // Depends on the scalar tier coming first, since it fills in the expected values the other
        // tiers are compared with.
        for (CpuTier tier : AvailableTiers()) {
          SCOPED_TRACE(testing::Message()
                       << name << " seed " << seed << " mmx " << mmx << " " << CpuTierName(tier));
          ScopedBlitMode mode(tier, mmx);
          Surface d;
          // A fresh copy for each tier, so none draws on top of another's result.
          CopySurface(d, dst);
          // Seeded again for each tier: a generator carried over would give the next tier
          // different arguments.
          std::mt19937 args(seed);
          BlitResult result = blit(d, src, args);
          if (tier == CpuTier::Scalar) {
            expected = Pixels(d);
            // Read right after the blit, before the next tier's blit can replace it.
            expectedRect = LastDrawnRect;
            expectedResult = result;
          } else {
            // The results only have to agree; a refusal counts as a match if the scalar tier
            // refuses too.
            ASSERT_EQ(result, expectedResult);
            ASSERT_EQ(LastDrawnRect, expectedRect);
            ASSERT_EQ(Pixels(d), expected);
          }
        }
      }
    }
  }
}

// The rule blends need an 8-bit rule beside the source.
TEST(BlitDifferentialTest, RuleBlendsThroughARuleSurface) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 40; ++trial) {
    Surface dst, src, rule;
    MakeSurface(dst, 1 + static_cast<s32>(rng() % 50), 1 + static_cast<s32>(rng() % 20), 32, rng);
    MakeSurface(src, 1 + static_cast<s32>(rng() % 50), 1 + static_cast<s32>(rng() % 20), 32, rng);
    // Same size as the source, so each source pixel has a rule value.
    MakeSurface(rule, src.width, src.height, 8, rng);
    u32 level = rng() % 256, progress = rng() % 513, width = 1 + rng() % 511;
    Placement at = RandomPlacement(dst, src, rng);
    // Odd trials take the alpha form, even ones the plain form, with otherwise equal kinds of
    // arguments.
    bool alpha = trial % 2;
    std::vector<u8> expected;
    for (CpuTier tier : AvailableTiers()) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " " << CpuTierName(tier));
      ScopedBlitMode mode(tier, true);
      Surface d;
      CopySurface(d, dst);
      BlitResult r = alpha ? RuleAlphaBlend(d, src, rule, level, progress, width, at)
                           : RuleBlend(d, src, &rule, level, progress, width, at);
      // Ok is required here, not mere agreement, so a placement wholly outside the destination
      // must count as success as well.
      ASSERT_EQ(r, BlitResult::Ok);
      if (tier == CpuTier::Scalar)
        expected = Pixels(d);
      else
        ASSERT_EQ(Pixels(d), expected);
    }
  }
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

TEST(BlitDifferentialTest, KeyedCopyOf8BitRowsMatchesTheReference) {
  std::mt19937 rng(12);
  // The scalar tier is not skipped: the check at the end of the loop tests the reference itself.
  for (CpuTier tier : AvailableTiers()) {
    for (int trial = 0; trial < 200; ++trial) {
      SCOPED_TRACE(testing::Message() << CpuTierName(tier) << " trial " << trial);
      s32 n = static_cast<s32>(rng() % 100);
      std::vector<u8> src(static_cast<size_t>(n)), dst(static_cast<size_t>(n));
      for (u8& v : src) v = static_cast<u8>(rng() % 4);  // many pixels equal the key
      for (u8& v : dst) v = static_cast<u8>(rng());
      // Drawn from the same four values as the source, so about a quarter of the pixels are left
      // out of the copy.
      u8 key = static_cast<u8>(rng() % 4);
      std::vector<u8> expected = dst, actual = dst;
      ScalarRows8().keyedCopy(expected.data(), src.data(), n, key);
      Rows8For(tier).keyedCopy(actual.data(), src.data(), n, key);
      ASSERT_EQ(actual, expected);
      // Checks the reference against the rule in its plainest form: where the source equals the
      // key the old destination byte stays, elsewhere the source byte is copied.
      for (s32 i = 0; i < n; ++i) ASSERT_EQ(expected[i], src[i] == key ? dst[i] : src[i]);
    }
  }
}

}  // namespace
}  // namespace orb::test
