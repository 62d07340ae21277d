// The reference formulas, the placement and clipping rules and the dispatcher contract of the
// blitter family, on small hand-made surfaces.
#include <gtest/gtest.h>

#include "BlitTestSupport.h"
#include "graphics/Blit.h"
#include "graphics/BlitRows.h"
#include "graphics/BlitTables.h"

namespace orb::test {
namespace {

// Checks the blitter from the inside out: lookup tables first, then single pixels through the
// reference formulas, then whole operations on surfaces of a few pixels. Expected values are
// worked out by hand, so a failure points at one rounding, clipping or ordering rule. Drawing
// operations report through three channels: the result code, LastDrawnRect, whose left of -1 means
// nothing was drawn, and the destination pixels. In-place operations are often chained on one
// surface, each starting from the previous result. A final randomised test feeds extreme
// coordinates to many of the same operations.
TEST(BlitTablesTest, TablesHoldTheirDefinitions) {
  EXPECT_EQ(M(255, 77), 77u);
  EXPECT_EQ(M(0, 200), 0u);
  EXPECT_EQ(M(128, 128), (128u * 128 + 127) / 255);
  EXPECT_EQ(Clamp(-768), 0u);
  EXPECT_EQ(Clamp(-1), 0u);
  EXPECT_EQ(Clamp(200), 200u);
  EXPECT_EQ(Clamp(1023), 255u);
  EXPECT_EQ(W(0), 0u);
  EXPECT_EQ(W(1), 2u);
  EXPECT_EQ(W(255), 256u);
  EXPECT_EQ(AlphaWeights.v[10][3], 0u);  // the alpha lane weighs nothing
  // The table is a cosine in 16.16 fixed point with 512 steps to a full turn: index 128 is a
  // quarter turn and 256 a half turn.
  const auto& rotation = RotationTable();
  EXPECT_EQ(rotation[0], 65536);
  EXPECT_EQ(rotation[128], 0);
  EXPECT_EQ(rotation[256], -65536);
  EXPECT_EQ(rotation[64], 46340);  // 65536 * cos(pi / 4), truncated
}

// One pixel through each reference formula.
struct FormulaCase {
  const char* name;
  RowOp op;
  // The full-strength value depends on the operation: AddLevel gets 256, LevelLerp 255, and
  // Brightness runs on to 510 for white.
  u32 level;
  u32 s, d, expected;
};

// The Mmx forms are not interchangeable with the plain ones. At alpha 128 the expected blue is
// 0x7E for AlphaCopy, matching 255 * 127 / 256, but 0x7F for AlphaCopyMmx, matching 255 * 128 /
// 256. Plain Add lets alpha wrap, 0xC8 + 0x64 = 0x12C giving 0x2C, while AddMmx saturates it to
// 0xFF. SubtractLevel at 128 takes half of 0x80 off each colour: 0xFF - 0x40 = 0xBF, and 0x10
// stops at 0.
TEST(BlitFormulaTest, ReferenceFormulas) {
  const FormulaCase cases[] = {
      {"alpha 0 keeps the colour", RowOp::AlphaCopy, 0, 0x00FFFFFF, 0x7F123456, 0x00123456},
      {"alpha 255 copies the colour", RowOp::AlphaCopy, 0, 0xFF010203, 0x7FFFFFFF, 0x00010203},
      {"alpha 128", RowOp::AlphaCopy, 0, 0x80FF0000, 0x000000FF, 0x007F007E},
      {"mmx alpha 128", RowOp::AlphaCopyMmx, 0, 0x80FF0000, 0x000000FF, 0x007F007F},
      {"mmx alpha 1", RowOp::AlphaCopyMmx, 0, 0x01FF0000, 0x000000FF, 0x000000FE},
      {"reference alpha 1", RowOp::AlphaCopy, 0, 0x01FF0000, 0x000000FF, 0x000000FD},
      {"average 3 and 4", RowOp::Average, 0, 0x03030303, 0x04040404, 0x00030303},
      {"average alpha is AND", RowOp::Average, 0, 0xF0000000, 0x3C000000, 0x30000000},
      {"add saturates", RowOp::Add, 0, 0xC8C8C8C8, 0x64646464, 0x2CFFFFFF},
      {"mmx add saturates alpha", RowOp::AddMmx, 0, 0xC8C8C8C8, 0x64646464, 0xFFFFFFFF},
      {"subtract floors at 0", RowOp::Subtract, 0, 0x64646464, 0x32323232, 0xCE000000},
      {"mmx subtract floors alpha", RowOp::SubtractMmx, 0, 0x64646464, 0x32323232, 0x00000000},
      {"add level 255 adds all", RowOp::AddLevel, 256, 0x00102030, 0xAA010101, 0xAA112131},
      {"add level clamps", RowOp::AddLevel, 256, 0x00F0F0F0, 0x00202020, 0x00FFFFFF},
      {"subtract level half", RowOp::SubtractLevel, 128, 0x00808080, 0x11FF0010, 0x11BF0000},
      {"level lerp full alpha", RowOp::LevelLerp, 255, 0xFF405060, 0x22000000, 0x22405060},
      {"level lerp zero alpha", RowOp::LevelLerp, 255, 0x00405060, 0x22102030, 0x22102030},
      {"level add", RowOp::LevelAdd, 255, 0xFF405060, 0x00F00000, 0x00FF5060},
      {"level subtract", RowOp::LevelSubtract, 255, 0xFF405060, 0x00F00000, 0x00B00000},
      {"brightness 0 is black", RowOp::Brightness, 0, 0, 0x7F123456, 0x7F000000},
      {"brightness 510 is white", RowOp::Brightness, 510, 0, 0x7F123456, 0x7FFFFFFF},
      {"brightness 128", RowOp::Brightness, 128, 0, 0x00FF0080, 0x00800040},
  };
  for (const FormulaCase& c : cases) {
    // All cases share one EXPECT line, so the trace is what tells a failing case apart.
    SCOPED_TRACE(c.name);
    // Fresh parameters per case keep one row's level from reaching the next.
    RowParams p;
    p.level = c.level;
    EXPECT_EQ(ref::Pixel(c.op, p, c.s, c.d, 0), c.expected);
  }
}

TEST(BlitFormulaTest, WeightedBlendTakesEachChannelsWeights) {
  RowParams p;
  // Weight 128 halves the colours, 0xFF to 0x80 and 0x80 to 0x40, while the destination's alpha
  // 0x40 passes through unweighted.
  p.dstWeight[0] = 128, p.dstWeight[1] = 128, p.dstWeight[2] = 128;
  // Source weights 0 leave the destination as M(128, d) would.
  EXPECT_EQ(ref::Pixel(RowOp::Weighted, p, 0xFFFFFFFF, 0x40FF8000, 0), 0x40804000u);
  // Index 2 is red. With source 255 and destination 0 it becomes the source's 0xAB exactly, and
  // green keeps its earlier 0x40.
  p.srcWeight[2] = 255;  // red only
  p.dstWeight[2] = 0;
  EXPECT_EQ(ref::Pixel(RowOp::Weighted, p, 0x00AB0000, 0x40FF8000, 0), 0x40AB4000u);
  // The Mmx form: (s * ws + d * wd) / 256, alpha 0.
  RowParams m;
  // Division by 256 gives 255 * 128 / 256 = 127, so blue and green end at 0x7F, where the plain
  // form reaches 0x80.
  m.srcWeight[0] = m.srcWeight[1] = m.srcWeight[2] = 128;
  m.dstWeight[0] = m.dstWeight[1] = m.dstWeight[2] = 128;
  EXPECT_EQ(ref::Pixel(RowOp::WeightedMmx, m, 0xFF0000FF, 0xFF00FF00, 0), 0x00007F7Fu);
}

// A 4 x 1 source of distinct pixels and an 8 x 3 destination.
class BlitPlacementTest : public testing::Test {
 protected:
  void SetUp() override {
    Fill32(dst, 8, 3, 0);
    Fill32(src, 6, 2, 0);
    // The source is 6 x 2 and numbered from 1: row 0 holds 1 to 6 and row 1 holds 0x101 to 0x106.
    // No source pixel is 0, so a 0 in the destination means that nothing was written there.
    for (s32 y = 0; y < 2; ++y)
      for (s32 x = 0; x < 6; ++x) SetPixel32(src, x, y, 0x100u * y + x + 1);
  }
  // Returns the full row, so that comparisons also catch pixels written beside the intended ones.
  std::vector<u32> DestRow(s32 y) {
    std::vector<u32> row;
    for (s32 x = 0; x < dst.width; ++x) row.push_back(Pixel32(dst, x, y));
    return row;
  }
  Surface dst, src;
};

TEST_F(BlitPlacementTest, ClippedLeftEdgeSkipsSourceColumns) {
  ASSERT_EQ(Copy(dst, src, Placement{-4, 0, std::nullopt}), BlitResult::Ok);
  // Four of the six columns fall off the left edge, so values 5 and 6 land at x = 0 and 1.
  EXPECT_EQ(DestRow(0), (std::vector<u32>{5, 6, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(LastDrawnRect, (Rect{0, 0, 2, 2}));
  // The destination surface remembers which part of the source was used after clipping, in source
  // coordinates.
  EXPECT_EQ(dst.blitSource, (Rect{4, 0, 6, 2}));
}

TEST_F(BlitPlacementTest, SourceOutsideItsClipDrawsNothing) {
  src.SetClip(Rect{0, 0, 4, 2});
  // Columns 2 to 4 reach past the clip's right edge of 4. The rectangle is not trimmed to fit: the
  // whole draw is dropped, and the result is still Ok.
  ASSERT_EQ(Copy(dst, src, Placement{0, 0, Rect{2, 0, 5, 1}}), BlitResult::Ok);
  EXPECT_EQ(LastDrawnRect.left, -1);
  EXPECT_EQ(DestRow(0), std::vector<u32>(8, 0));
  // The default source is the clip itself.
  ASSERT_EQ(Copy(dst, src, Placement{1, 0, std::nullopt}), BlitResult::Ok);
  EXPECT_EQ(DestRow(0), (std::vector<u32>{0, 1, 2, 3, 4, 0, 0, 0}));
}

TEST_F(BlitPlacementTest, StretchSamplesByTheErrorStepping) {
  // 2 source columns onto 4 pixels: 0, 0, 0, 1; 6 onto 4: 0, 1, 2, 4.
  ASSERT_EQ(StretchCopy(dst, src, ScaledPlacement{{{4, 1}}, 0, 0, Rect{0, 0, 2, 1}}),
            BlitResult::Ok);
  // Proportional scaling would give columns 0, 0, 1, 1. The expected ones agree with an error that
  // starts at minus the target width, gains the source width per pixel and moves a column while
  // above zero: -4, -2, 0, 2, so the step waits for the last pixel.
  EXPECT_EQ(DestRow(0), (std::vector<u32>{1, 1, 1, 2, 0, 0, 0, 0}));
  ASSERT_EQ(StretchCopy(dst, src, ScaledPlacement{{{4, 1}}, 4, 1, Rect{0, 0, 6, 1}}),
            BlitResult::Ok);
  EXPECT_EQ(DestRow(1), (std::vector<u32>{0, 0, 0, 0, 1, 2, 3, 5}));
  // Equal sizes copy one to one.
  ASSERT_EQ(StretchCopy(dst, src, ScaledPlacement{{{6, 1}}, 0, 2, Rect{0, 0, 6, 1}}),
            BlitResult::Ok);
  EXPECT_EQ(DestRow(2), (std::vector<u32>{1, 2, 3, 4, 5, 6, 0, 0}));
}

TEST_F(BlitPlacementTest, StretchClipAdvancesTheSource) {
  // Clipping 2 of 3 destination pixels of a 6 -> 3 stretch: errorX = -3 + 12 = 9, k = 3, so the
  // source starts 4 columns in.
  ASSERT_EQ(StretchCopy(dst, src, ScaledPlacement{{{3, 1}}, -2, 0, Rect{0, 0, 6, 1}}),
            BlitResult::Ok);
  // Column 4 holds the value 5, because the source is numbered from 1.
  EXPECT_EQ(DestRow(0)[0], 5u);
  EXPECT_EQ(LastDrawnRect, (Rect{0, 0, 1, 1}));
}

TEST_F(BlitPlacementTest, WithoutASizeTheWholeDestinationIsFilled) {
  ASSERT_EQ(StretchCopy(dst, src, ScaledPlacement{}), BlitResult::Ok);
  EXPECT_EQ(LastDrawnRect, (Rect{0, 0, 8, 3}));
  // The last destination pixel takes the last source pixel, row 1 and column 5, so the stretch
  // reaches the far corner.
  EXPECT_EQ(Pixel32(dst, 7, 2), 0x106u);
}

TEST_F(BlitPlacementTest, MirrorsReverseAndClipFromTheOtherEnd) {
  ASSERT_EQ(MirrorCopy(dst, src, 0, Placement{-1, 0, Rect{0, 0, 4, 1}}), BlitResult::Ok);
  // Columns reversed (4 3 2 1), the clipped left pixel removes source column 3 from the right.
  EXPECT_EQ(DestRow(0), (std::vector<u32>{3, 2, 1, 0, 0, 0, 0, 0}));
  // Kind 0 reverses columns, 1 reverses rows and 2 does both. Here source row 1 comes out on top,
  // so 0x101 sits above 1.
  ASSERT_EQ(MirrorCopy(dst, src, 1, Placement{0, 1, Rect{0, 0, 2, 2}}), BlitResult::Ok);
  EXPECT_EQ(DestRow(1)[0], 0x101u);
  EXPECT_EQ(DestRow(2)[0], 1u);
  ASSERT_EQ(MirrorCopy(dst, src, 2, Placement{6, 1, Rect{0, 0, 2, 2}}), BlitResult::Ok);
  EXPECT_EQ(DestRow(1)[6], 0x102u);
  EXPECT_EQ(DestRow(2)[7], 1u);
  // Kinds above 2 are refused even with a default placement.
  EXPECT_EQ(MirrorCopy(dst, src, 3, Placement{}), BlitResult::BadParameter);
  // A mirrored stretch is the mirror image of the stretch.
  ASSERT_EQ(MirrorStretchCopy(dst, src, 0, ScaledPlacement{{{4, 1}}, 0, 0, Rect{0, 0, 2, 1}}),
            BlitResult::Ok);
  // The stretch gave 1 1 1 2 and is reversed as a whole. Sampling an already reversed source would
  // give 2 2 2 1 instead.
  EXPECT_EQ(DestRow(0), (std::vector<u32>{2, 1, 1, 1, 0, 0, 0, 0}));
}

TEST_F(BlitPlacementTest, ColourKeySkipsMatchingPixels) {
  src.colourKey = 2;
  ASSERT_EQ(Copy(dst, src, Placement{0, 0, Rect{0, 0, 4, 1}}), BlitResult::Ok);
  EXPECT_EQ(DestRow(0), (std::vector<u32>{1, 0, 3, 4, 0, 0, 0, 0}));
  // AlphaCopy ignores the key.
  Fill32(dst, 8, 3, 0);
  // Alpha 255 makes AlphaCopy take the source colour in full. The key below carries the same alpha
  // bits, so it equals the second pixel and would drop it if it were consulted.
  for (s32 x = 0; x < 6; ++x) SetPixel32(src, x, 0, 0xFF000000 | static_cast<u32>(x + 1));
  src.colourKey = 0xFF000002;
  ASSERT_EQ(AlphaCopy(dst, src, Placement{0, 0, Rect{0, 0, 4, 1}}), BlitResult::Ok);
  EXPECT_EQ(DestRow(0), (std::vector<u32>{1, 2, 3, 4, 0, 0, 0, 0}));
}

TEST(BlitContractTest, EmptyAndFormatsAreRejectedInOrder) {
  std::mt19937 rng(1);
  Surface empty, eight, wide;
  MakeSurface(eight, 4, 4, 8, rng);
  MakeSurface(wide, 4, 4, 32, rng);
  EXPECT_EQ(Copy(empty, wide, Placement{}), BlitResult::Empty);
  EXPECT_EQ(Copy(wide, empty, Placement{}), BlitResult::Empty);
  // Direction matters: 32-bit onto 8-bit is refused, while 8-bit onto 32-bit is accepted at the
  // end of this test.
  EXPECT_EQ(Copy(eight, wide, Placement{}), BlitResult::BadFormat);
  EXPECT_EQ(AlphaCopy(wide, eight, Placement{}), BlitResult::BadFormat);
  // CopyToAlpha refuses a 32-bit source, just as AlphaCopy refuses an 8-bit one.
  EXPECT_EQ(CopyToAlpha(wide, wide, Placement{}), BlitResult::BadFormat);
  EXPECT_EQ(Copy(eight, eight, Placement{}), BlitResult::Ok);
  EXPECT_EQ(Copy(wide, eight, Placement{}), BlitResult::Ok);
}

TEST(BlitOperationTest, CopyThroughThePalette) {
  std::mt19937 rng(2);
  Surface eight, wide;
  MakeSurface(eight, 2, 1, 8, rng);
  Fill32(wide, 2, 1, 0xDEADBEEF);
  eight.Row(0)[0] = 5;
  eight.Row(0)[1] = 6;
  (*eight.palette)[5] = 0x00102030;
  (*eight.palette)[6] = 0x00405060;
  // On an 8-bit source the key is compared with the palette index, not with the colour it maps to.
  eight.colourKey = 6;
  ASSERT_EQ(Copy(wide, eight, Placement{}), BlitResult::Ok);
  EXPECT_EQ(Pixel32(wide, 0, 0), 0x00102030u);
  EXPECT_EQ(Pixel32(wide, 1, 0), 0xDEADBEEFu);
  // Writes the index itself into the alpha byte and keeps the colour: 0xDEADBEEF becomes
  // 0x06ADBEEF. Index 6 is the key, yet it is written, so the key plays no part here.
  ASSERT_EQ(CopyToAlpha(wide, eight, Placement{}), BlitResult::Ok);
  EXPECT_EQ(Pixel32(wide, 0, 0), 0x05102030u);
  EXPECT_EQ(Pixel32(wide, 1, 0), 0x06ADBEEFu);
}

TEST(BlitOperationTest, ZeroLevelsAndWeightsDrawNothing) {
  Surface dst, src;
  Fill32(dst, 4, 4, 0x11223344);
  Fill32(src, 4, 4, 0xFFFFFFFF);
  // A draw without effect still succeeds. The drawn rectangle must be set back to -1 by such a
  // call, or a caller would see the area of an earlier draw.
  auto untouched = [&](BlitResult r) {
    EXPECT_EQ(r, BlitResult::Ok);
    EXPECT_EQ(LastDrawnRect.left, -1);
    EXPECT_EQ(Pixel32(dst, 1, 1), 0x11223344u);
  };
  untouched(TranslucentCopy(dst, src, 0, Placement{}));
  // Source weights of 0 skip the draw altogether. The destination is not scaled by its own 128,
  // although the per-pixel formula would darken it.
  untouched(WeightedBlend(dst, src, {128, 128, 128}, {0, 0, 0}, Placement{}));
  untouched(AddBlend(dst, src, 0, Placement{}));
  untouched(LevelAlphaBlend(dst, src, 0, 0, Placement{}));
  untouched(ModeBlend(dst, src, 3, Placement{}));
  // 512 is accepted and draws nothing, whereas 600 below is a bad parameter.
  untouched(RuleBlend(dst, src, nullptr, 255, 512, 8, Placement{}));
  untouched(BlurCopy(dst, src, 4, 0, Placement{}));
  EXPECT_EQ(RuleBlend(dst, src, nullptr, 255, 600, 8, Placement{}), BlitResult::BadParameter);
  EXPECT_EQ(RuleBlend(dst, src, nullptr, 255, 100, 0, Placement{}), BlitResult::BadParameter);
}

TEST(BlitOperationTest, TranslucentFullLevelIsACopy) {
  Surface dst, src;
  Fill32(dst, 2, 2, 0x11223344);
  Fill32(src, 2, 2, 0x80FFEEDD);
  ASSERT_EQ(TranslucentCopy(dst, src, 255, Placement{}), BlitResult::Ok);
  // Full level replaces the entire word, so the source's alpha 0x80 arrives too instead of the
  // destination's 0x11.
  EXPECT_EQ(Pixel32(dst, 0, 0), 0x80FFEEDDu);
}

TEST(BlitOperationTest, RuleBlendShowsThePixelsBelowTheThreshold) {
  std::mt19937 rng(3);
  Surface dst, src, rule;
  Fill32(dst, 3, 1, 0x00000000);
  Fill32(src, 3, 1, 0x00FFFFFF);
  MakeSurface(rule, 3, 1, 8, rng);
  // The values sit below, at and far above the threshold of 1, which shows that the comparison is
  // strict.
  rule.Row(0)[0] = 0, rule.Row(0)[1] = 1, rule.Row(0)[2] = 200;
  // P = 1, W = 1, L = 255: only rule value 0 shows the source, exactly.
  ASSERT_EQ(RuleBlend(dst, src, &rule, 255, 1, 1, Placement{}), BlitResult::Ok);
  EXPECT_EQ(Pixel32(dst, 0, 0), 0x00FFFFFFu);
  EXPECT_EQ(Pixel32(dst, 1, 0), 0u);
  EXPECT_EQ(Pixel32(dst, 2, 0), 0u);
  // A rule surface smaller than the source rectangle.
  Surface small;
  MakeSurface(small, 2, 1, 8, rng);
  // Two rule columns cannot cover a source three wide. The call is refused rather than repeating
  // the rule.
  EXPECT_EQ(RuleBlend(dst, src, &small, 255, 100, 4, Placement{}), BlitResult::RuleTooSmall);
}

TEST(BlitOperationTest, BlurAveragesAlongTheRowWithRepeatedEdges) {
  Surface dst, src;
  Fill32(dst, 3, 1, 0);
  Fill32(src, 3, 1, 0);
  SetPixel32(src, 0, 0, 0x00000090);
  // Radius 1: column 0 averages (p0, p0, p1), column 1 (p0, p1, p2).
  ASSERT_EQ(BlurCopy(dst, src, 1, 255, Placement{}), BlitResult::Ok);
  // The missing left neighbour is replaced by the edge pixel itself: (0x90 + 0x90 + 0) / 3 = 0x60.
  // Column 1 has all its neighbours and gets 0x90 / 3 = 0x30.
  EXPECT_EQ(Pixel32(dst, 0, 0), 0x60u);
  EXPECT_EQ(Pixel32(dst, 1, 0), 0x30u);
  EXPECT_EQ(Pixel32(dst, 2, 0), 0u);
  // Radius 200 behaves as 127.
  Surface a, b;
  // Two separate destinations let the full images be compared, so the cap on the radius is checked
  // for every pixel.
  Fill32(a, 3, 1, 0);
  Fill32(b, 3, 1, 0);
  ASSERT_EQ(BlurCopy(a, src, 200, 255, Placement{}), BlitResult::Ok);
  ASSERT_EQ(BlurCopy(b, src, 127, 255, Placement{}), BlitResult::Ok);
  EXPECT_EQ(Pixels(a), Pixels(b));
}

TEST(BlitOperationTest, SmoothZoomInterpolatesAndFallsBack) {
  Surface dst, src;
  Fill32(dst, 3, 2, 0);
  Fill32(src, 2, 2, 0);
  SetPixel32(src, 1, 0, 0x000000FF);
  SetPixel32(src, 1, 1, 0x000000FF);
  // 2 -> 3 columns in steps of a third: fraction bytes 0x55 and 0xAA.
  ASSERT_EQ(SmoothZoom(dst, src, ScaledPlacement{{{3, 2}}, 0, 0, std::nullopt}), BlitResult::Ok);
  EXPECT_EQ(Pixel32(dst, 0, 0), 0u);
  EXPECT_EQ(Pixel32(dst, 1, 0), 255u * 0x55 / 256);
  // The sample positions are 0, 1/3 and 2/3, so even the last column stays short of the right
  // source pixel: 255 * 170 / 256 = 169, not 255.
  EXPECT_EQ(Pixel32(dst, 2, 1), 255u * 0xAA / 256);
  // Shrinking to half or less takes the nearest sample.
  Surface one;
  Fill32(one, 1, 1, 9);
  ASSERT_EQ(SmoothZoom(one, src, ScaledPlacement{}), BlitResult::Ok);
  // The nearest sample is the source's top-left 0. An average would include the 255 column and
  // come out above 0; the initial 9 shows that the pixel was written.
  EXPECT_EQ(Pixel32(one, 0, 0), 0u);
  // The same size is a copy.
  Surface same;
  Fill32(same, 2, 2, 7);
  ASSERT_EQ(SmoothZoom(same, src, ScaledPlacement{}), BlitResult::Ok);
  EXPECT_EQ(Pixels(same), Pixels(src));
}

TEST(BlitOperationTest, RotateZoomQuarterTurn) {
  Surface dst, src;
  Fill32(dst, 8, 8, 0);
  Fill32(src, 4, 2, 0);
  for (s32 y = 0; y < 2; ++y)
    for (s32 x = 0; x < 4; ++x) SetPixel32(src, x, y, static_cast<u32>(10 * y + x + 1));
  ASSERT_EQ(RotateZoom(dst, src, 0, 2, 2, 0, 65536, std::nullopt, std::nullopt), BlitResult::Ok);
  EXPECT_EQ(Pixel32(dst, 2, 2), 1u);
  EXPECT_EQ(Pixel32(dst, 1, 2), 0u);
  // Each source row starts 10 higher, so 11 is the first pixel of row 1 and 14 its last. At angle
  // 0 and scale 65536, which is 1.0, the image keeps its 4 x 2 size.
  EXPECT_EQ(Pixel32(dst, 2, 3), 11u);
  EXPECT_EQ(Pixel32(dst, 2, 4), 0u);
  EXPECT_EQ(Pixel32(dst, 5, 3), 14u);
  // A quarter turn about the top-left corner (2, 6): 4 x 2 becomes 2 x 4 standing on it.
  Fill32(dst, 8, 8, 0);
  // The angle uses the rotation table's unit, where 128 of 512 steps is a quarter turn.
  ASSERT_EQ(RotateZoom(dst, src, 0, 2, 6, 128, 65536, std::nullopt, std::nullopt), BlitResult::Ok);
  EXPECT_EQ(LastDrawnRect, (Rect{2, 2, 4, 6}));
  u32 written = 0;
  for (s32 y = 0; y < 8; ++y)
    for (s32 x = 0; x < 8; ++x) written += Pixel32(dst, x, y) != 0;
  // All source values are non-zero, so the count of 4 * 2 = 8 shows that rotation left no holes.
  // It says nothing about which source pixel landed where.
  EXPECT_EQ(written, 8u);
}

TEST(BlitInPlaceTest, BrightnessLevels) {
  Surface s;
  Fill32(s, 4, 4, 0x7F123456);
  s.dirty = 0;
  // 255 is the neutral level: the call succeeds without touching the pixels, so the surface must
  // not become dirty.
  EXPECT_TRUE(Brightness(s, 255, std::nullopt));
  EXPECT_EQ(s.dirty, 0);
  EXPECT_TRUE(Brightness(s, 0, Rect{0, 0, 2, 2}));
  EXPECT_EQ(Pixel32(s, 1, 1), 0x7F000000u);
  EXPECT_EQ(Pixel32(s, 2, 2), 0x7F123456u);
  EXPECT_TRUE(Brightness(s, 510, Rect{2, 2, 4, 4}));
  EXPECT_EQ(Pixel32(s, 3, 3), 0x7FFFFFFFu);
  // Valid levels end at 510, where the colour reaches white.
  EXPECT_FALSE(Brightness(s, 511, std::nullopt));
  // 8-bit surfaces change the palette from the base palette, and take no rectangle.
  std::mt19937 rng(4);
  Surface eight;
  MakeSurface(eight, 2, 2, 8, rng);
  EXPECT_FALSE(Brightness(eight, 100, Rect{0, 0, 1, 1}));
  EXPECT_TRUE(Brightness(eight, 0, std::nullopt));
  EXPECT_EQ((*eight.palette)[200], 0u);
  // Working from the base palette is what makes this reversible. After level 0 the current entry
  // is black, and scaling that could not bring 0xC8C8C8 back.
  EXPECT_TRUE(Brightness(eight, 255, std::nullopt));
  EXPECT_EQ((*eight.palette)[200], 0x00C8C8C8u);
}

TEST(BlitInPlaceTest, ColourOperations) {
  Surface s;
  Fill32(s, 2, 1, 0x40102030);
  // The key equals pixel 0 including its alpha. Pixel 1 is the one that changes, and it
  // accumulates the results of the calls below.
  s.colourKey = 0x40102030;
  SetPixel32(s, 1, 0, 0x40F0F0F0);
  ASSERT_EQ(AddColour(s, 0x20, 0x20, 0x20, std::nullopt), ColourOpResult::Ok);
  EXPECT_EQ(Pixel32(s, 0, 0), 0x40102030u);  // the key pixel is skipped
  EXPECT_EQ(Pixel32(s, 1, 0), 0x40FFFFFFu);
  // Red falls from 0xFF to 0, green is unchanged and blue becomes 0xFF - 0x10 = 0xEF; alpha 0x40
  // stays.
  ASSERT_EQ(SubtractColour(s, 0xFF, 0, 0x10, std::nullopt), ColourOpResult::Ok);
  EXPECT_EQ(Pixel32(s, 1, 0), 0x4000FFEFu);
  ASSERT_EQ(BlendToColour(s, 0, 0, 0, 255, std::nullopt), ColourOpResult::Ok);
  EXPECT_EQ(Pixel32(s, 1, 0), 0x40000000u);
  Surface eight;
  std::mt19937 rng(5);
  MakeSurface(eight, 2, 2, 8, rng);
  EXPECT_EQ(AddColour(eight, 1, 1, 1, std::nullopt), ColourOpResult::Unsuitable);
}

TEST(BlitInPlaceTest, GreyscaleBalanceNegative) {
  Surface s;
  Fill32(s, 2, 1, 0x11FF0000);
  ASSERT_EQ(Greyscale(s, std::nullopt), GreyscaleResult::Ok);
  EXPECT_EQ(Pixel32(s, 0, 0), 0x114C4C4Cu);  // 77 * 255 >> 8 = 76
  // Three factors are followed by three offsets, with 128 as factor one. From grey 76, red doubles
  // to 152 = 0x98, green gains 10 to reach 86 = 0x56, and blue is held at 0.
  ASSERT_EQ(ColourBalance(s, 256, 128, 0, 0, 10, -255, std::nullopt), ColourBalanceResult::Ok);
  EXPECT_EQ(Pixel32(s, 0, 0), 0x11985600u);
  EXPECT_EQ(ColourBalance(s, 257, 0, 0, 0, 0, 0, std::nullopt), ColourBalanceResult::BadParameter);
  // Mode 0 inverts the colours, 0xFF - 0x98 = 0x67 and 0xFF - 0x56 = 0xA9, and leaves alpha alone.
  // Mode 5 below does the opposite and turns 0x11 into 0xEE.
  ASSERT_EQ(Negative(s, 0, std::nullopt), NegativeResult::Ok);
  EXPECT_EQ(Pixel32(s, 0, 0), 0x1167A9FFu);
  ASSERT_EQ(Negative(s, 5, std::nullopt), NegativeResult::Ok);
  EXPECT_EQ(Pixel32(s, 0, 0), 0xEE67A9FFu);
  std::mt19937 rng(6);
  Surface eight;
  MakeSurface(eight, 2, 2, 8, rng);
  EXPECT_EQ(Greyscale(eight, Rect{0, 0, 1, 1}), GreyscaleResult::RectOn8Bit);
  EXPECT_EQ(Negative(eight, 0, Rect{0, 0, 1, 1}), NegativeResult::RectOn8Bit);
  eight.Row(0)[0] = 10;
  // Mode 1 accepts a rectangle on an 8-bit surface because it inverts the stored index, 255 - 10 =
  // 245, where mode 0 refuses one.
  ASSERT_EQ(Negative(eight, 1, Rect{0, 0, 1, 1}), NegativeResult::Ok);
  EXPECT_EQ(eight.Row(0)[0], 245);
}

TEST(BlitInPlaceTest, MosaicCentresItsBlocks) {
  Surface s;
  Fill32(s, 10, 10, 0);
  // Each value spells its own position as row and column digits, so a result shows which pixel a
  // block was taken from.
  for (s32 y = 0; y < 10; ++y)
    for (s32 x = 0; x < 10; ++x) SetPixel32(s, x, y, static_cast<u32>(y * 10 + x));
  ASSERT_EQ(Mosaic(s, 4, 0, std::nullopt), MosaicResult::Ok);
  // First blocks are 3 wide and 3 high: (10 - 4) / 2 = 3, 3 mod 4 = 3.
  EXPECT_EQ(Pixel32(s, 2, 2), 0u);
  EXPECT_EQ(Pixel32(s, 3, 0), 3u);
  // The second block spans 3 to 6 on both axes and is filled from its top-left pixel (3, 3). The
  // third starts at 7 and is cut to 3 by the edge.
  EXPECT_EQ(Pixel32(s, 6, 6), 33u);
  EXPECT_EQ(Pixel32(s, 7, 7), 77u);
}

TEST(BlitInPlaceTest, SmoothAveragesNeighbours) {
  Surface s;
  Fill32(s, 4, 4, 0);
  SetPixel32(s, 1, 1, 0x00000080);
  // A width of 3 is refused, while the 4 x 4 surface below is accepted.
  EXPECT_EQ(Smooth(s, 2, Rect{0, 0, 3, 4}), SmoothResult::TooSmall);
  ASSERT_EQ(Smooth(s, 2, std::nullopt), SmoothResult::Ok);
  EXPECT_EQ(Pixel32(s, 1, 1), 0x20u);  // 2 * 128 / 8
  // The filter works in place but must read the original neighbours. Taking the filtered 0x20 from
  // the left would give 2 * 32 / 8 = 8 instead of 0x20.
  EXPECT_EQ(Pixel32(s, 2, 1), 0x20u);  // the unfiltered left neighbour, twice
  EXPECT_EQ(Pixel32(s, 1, 2), 0x10u);  // the unfiltered upper neighbour
  EXPECT_EQ(Pixel32(s, 1, 0), 0x20u);  // top row: one of four samples
}

TEST(BlitInPlaceTest, AlphaLevelAndContrast) {
  Surface s;
  Fill32(s, 1, 1, 0x80123456);
  EXPECT_TRUE(AlphaLevel(s, 0, std::nullopt));
  EXPECT_EQ(Pixel32(s, 0, 0), 0x00123456u);
  // 511 gives full alpha even though the step before set it to 0, so it cannot be a plain scaling
  // of the old value.
  EXPECT_TRUE(AlphaLevel(s, 511, std::nullopt));
  EXPECT_EQ(Pixel32(s, 0, 0), 0xFF123456u);
  EXPECT_FALSE(AlphaLevel(s, 512, std::nullopt));
  // Starts from the alpha of 255 set above; the three colour bytes are not involved.
  EXPECT_TRUE(AlphaContrast(s, 64, -10, std::nullopt));
  EXPECT_EQ(Pixel32(s, 0, 0), 0x75123456u);  // 255 * 64 / 128 - 10 = 117
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

// Positions, sizes and rectangles at the ends of their 32-bit range never reach outside a surface.
TEST(BlitExtremesTest, ExtremeArgumentsStayInside) {
  // The fixed seed gives a repeatable generator sequence. Results are discarded because a refusal
  // is as acceptable as Ok for such arguments.
  std::mt19937 rng(9);
  Surface dst, src, eight;
  MakeSurface(dst, 9, 7, 32, rng);
  MakeSurface(src, 5, 4, 32, rng);
  MakeSurface(eight, 5, 4, 8, rng);
  // Besides the 32-bit limits, the list holds values around the 16-bit range and a few small ones,
  // so some draws actually reach the surfaces.
  const s32 values[] = {INT32_MIN, INT32_MIN + 1, -70000, -1, 0, 1, 3, 65535, 70000, INT32_MAX};
  auto pick = [&] { return values[rng() % std::size(values)]; };
  for (int trial = 0; trial < 3000; ++trial) {
    Rect r{pick(), pick(), pick(), pick()};
    // Every third trial passes no rectangle and so takes the default source path; the others may
    // pass inverted or enormous ones.
    std::optional<Rect> rect = trial % 3 ? std::optional<Rect>(r) : std::nullopt;
    Placement at{pick(), pick(), rect};
    ScaledPlacement scaled{ScaledPlacement::Size{pick(), pick()}, pick(), pick(), rect};
    (void)Copy(dst, src, at);
    (void)StretchCopy(dst, src, scaled);
    (void)MirrorStretchCopy(dst, eight, trial % 3, scaled);
    (void)AlphaMirrorCopy(dst, src, trial % 3, at);
    (void)BlurCopy(dst, src, static_cast<u32>(pick()), 200, at);
    (void)RuleBlend(dst, src, &eight, 255, 100, 30, at);
    (void)SmoothZoom(dst, src, scaled);
    (void)SmoothZoom(dst, eight, scaled);
    (void)MaskTint(dst, eight, 1, 255, 1, 2, 3, at);
    (void)RotateZoom(dst, src, trial % 5, pick(), pick(), pick(), pick(), rect, rect);
    Quad q;
    // The remainder keeps each coordinate between -19 and 19. The quads are therefore small but
    // may be twisted, collapsed to a point or partly outside, while the rectangles still supply
    // the extreme values.
    for (QuadPoint& p : q.corner) p = QuadPoint{pick() % 20, pick() % 20};
    (void)MapToQuad(dst, src, q, rect, std::nullopt);
    (void)MapFromQuad(dst, src, q, rect, rect);
    (void)Mosaic(dst, static_cast<u32>(pick()), trial % 5, rect);
    (void)Smooth(dst, trial % 3, rect);
  }
}

}  // namespace
}  // namespace orb::test
