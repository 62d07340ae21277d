// The timed screen effects on the virtual clock: fade levels against the formula at the times the
// frames fall on, the at-once, skip, cut-short, hold and stop rules, late frames, and the short
// effects' geometry (each pixel drawn once, the odd middle lines, the blinds' cells).
#include <memory>
#include <set>

#include "../common/VirtualClockFixture.h"
#include "BlitTestSupport.h"
#include "SystemCallFixture.h"
#include "common/Timing.h"
#include "graphics/ScreenEffects.h"
#include "graphics/SurfaceTable.h"
#include "input/InputState.h"

namespace orb::test {
namespace {

constexpr s32 kW = 640, kH = 480;
constexpr u32 kFrame = 20;  // ms per frame

// Frames of 20 ms on the virtual clock; input, stop and late frames as the test scripts them. The
// window is a picture of its own that strips and presents write into.
class FakeHost final : public EffectHost {
 public:
  explicit FakeHost(Surface& screen) : m_screen(screen), window(static_cast<size_t>(kW * kH)) {}

  EffectFrameResult EffectFrame() override {
    orb::Sleep(frameLength);
    ++frames;
    if (frames == stopAt) return EffectFrameResult::Stopped;
    if (lateFrames.count(frames)) return EffectFrameResult::Late;
    return EffectFrameResult::Draw;
  }
  void PresentScreen() override {
    ++presents;
    for (s32 y = 0; y < m_screen.height; ++y)
      for (s32 x = 0; x < m_screen.width; ++x) window[Index(x, y)] = Pixel32(m_screen, x, y);
  }
  void PresentStrip(s32 top, s32 rows) override {
    for (s32 y = 0; y < rows; ++y)
      for (s32 x = 0; x < m_screen.width; ++x) window[Index(x, top + y)] = Pixel32(m_screen, x, y);
  }
  void StripsDone() override {
    ++stripPasses;
    sampled.push_back(window[Index(5, 200)]);
  }
  bool SkipPressed() override { return frames == skipAt; }
  bool FastHeld() override { return false; }
  bool FastEffects() override { return fastEffects; }
  void Sleep(u32 ms) override { orb::Sleep(ms); }

  u32 Window(s32 x, s32 y) const { return window[Index(x, y)]; }

  u32 frameLength = kFrame;
  u32 frames = 0;
  u32 presents = 0;
  u32 stripPasses = 0;
  u32 stopAt = 0;
  u32 skipAt = 0;
  bool fastEffects = false;
  std::set<u32> lateFrames;
  std::vector<u32> sampled;  // the window at (5, 200) after each strip pass

 private:
  static size_t Index(s32 x, s32 y) { return static_cast<size_t>(y * kW + x); }
  Surface& m_screen;
  std::vector<u32> window;
};

class ScreenEffectsTest : public VirtualClockTest {
 protected:
  void SetUp() override {
    VirtualClockTest::SetUp();
    Fill32(screen, kW, kH, 0xFF102030);
    Fill32(picture, kW, kH, 0xFF806040);
    Fill32(second, kW, kH, 0xFF20C0E0);
    host = std::make_unique<FakeHost>(screen);
  }
  // The picture's colour at a brightness level, as the blitter makes it.
  u32 AtLevel(u32 colour, u32 level) {
    Surface one;
    Fill32(one, 1, 1, colour);
    EXPECT_TRUE(Brightness(one, level, std::nullopt));
    return Pixel32(one, 0, 0);
  }
  ScreenEffectResult Fade(FadeKind kind, u8 flags, u32 duration, u32 hold = 0) {
    FadeRequest request;
    request.kind = static_cast<u32>(kind);
    request.flags = flags;
    request.duration = duration;
    request.hold = hold;
    request.picture = &picture;
    request.second = &second;
    return ScreenEffect1(screen, *host, request);
  }
  Surface screen, picture, second;
  std::unique_ptr<FakeHost> host;
};

TEST_F(ScreenEffectsTest, FadeToBlackFollowsTheLevelFormulaAndEndsBlack) {
  u32 start = TickCount();
  EXPECT_EQ(Fade(FadeKind::ToBlack, 0, 1000), ScreenEffectResult::Finished);
  // Pass n draws at 20n ms the level computed after pass n - 1: 255 - 20(n - 1) x 255 / 1000.
  ASSERT_EQ(host->sampled.size(), 50u);
  for (u32 n = 1; n <= 50; ++n) {
    u32 q = 20 * (n - 1) * 255 / 1000;
    EXPECT_EQ(host->sampled[n - 1], AtLevel(0xFF806040, 255 - q)) << "pass " << n;
  }
  EXPECT_EQ(Pixel32(screen, 300, 300) & 0x00FFFFFF, 0u);
  EXPECT_EQ(host->Window(300, 300) & 0x00FFFFFF, 0u);
  EXPECT_EQ(TickCount() - start, 52 * kFrame);  // 50 passes, the ending pass and the final frame
}

TEST_F(ScreenEffectsTest, CrossFadeWeighsTheSecondPictureByTheLevel) {
  EXPECT_EQ(Fade(FadeKind::CrossFade, 0, 500), ScreenEffectResult::Finished);
  ASSERT_EQ(host->sampled.size(), 25u);
  for (u32 n = 1; n <= 25; ++n) {
    u8 level = static_cast<u8>(20 * (n - 1) * 255 / 500);
    Surface one;
    Fill32(one, 1, 1, 0xFF806040);
    Surface other;
    Fill32(other, 1, 1, 0xFF20C0E0);
    u8 keep = static_cast<u8>(255 - level);
    ASSERT_EQ(WeightedBlend(one, other, {keep, keep, keep}, {level, level, level}, Placement{}),
              BlitResult::Ok);
    EXPECT_EQ(host->sampled[n - 1], Pixel32(one, 0, 0)) << "pass " << n;
  }
  EXPECT_EQ(Pixel32(screen, 9, 9), 0xFF20C0E0u);
}

TEST_F(ScreenEffectsTest, AtOnceRules) {
  // Duration 0: the final picture at once, without the hold.
  u32 start = TickCount();
  EXPECT_EQ(Fade(FadeKind::FromBlack, 0, 0, 5000), ScreenEffectResult::Finished);
  EXPECT_EQ(Pixel32(screen, 1, 1), 0xFF806040u);
  EXPECT_EQ(TickCount() - start, kFrame);
  EXPECT_EQ(host->stripPasses, 0u);
  // ...and nothing at all when the screen is to be kept.
  Fill32(screen, kW, kH, 0xFF102030);
  EXPECT_EQ(Fade(FadeKind::FromBlack, kEffectKeepScreenWhenCut, 0), ScreenEffectResult::Finished);
  EXPECT_EQ(Pixel32(screen, 1, 1), 0xFF102030u);
  // Fast effects end a call that allows it at once, and leave one that does not alone.
  host->fastEffects = true;
  host->frames = 0;
  EXPECT_EQ(Fade(FadeKind::ToWhite, kEffectMayBeAtOnce, 1000), ScreenEffectResult::Finished);
  EXPECT_EQ(host->frames, 1u);
  EXPECT_EQ(Pixel32(screen, 1, 1) & 0x00FFFFFF, 0x00FFFFFFu);
  host->frames = 0;
  EXPECT_EQ(Fade(FadeKind::ToWhite, 0, 1000), ScreenEffectResult::Finished);
  EXPECT_EQ(host->frames, 52u);
}

TEST_F(ScreenEffectsTest, SkipEndsAtTheFinalPictureOrKeepsTheScreen) {
  host->skipAt = 10;
  EXPECT_EQ(Fade(FadeKind::ToBlack, kEffectSkippable, 1000, 3000), ScreenEffectResult::Finished);
  EXPECT_EQ(host->frames, 11u);  // no hold after a skip
  EXPECT_EQ(Pixel32(screen, 300, 300) & 0x00FFFFFF, 0u);
  // Flags 5: the screen surface keeps what it had below the scratch rows; the window keeps the
  // last pass.
  Fill32(screen, kW, kH, 0xFF102030);
  host = std::make_unique<FakeHost>(screen);
  host->skipAt = 10;
  EXPECT_EQ(Fade(FadeKind::ToBlack, kEffectSkippable | kEffectKeepScreenWhenCut, 1000),
            ScreenEffectResult::Finished);
  EXPECT_EQ(host->frames, 10u);
  EXPECT_EQ(Pixel32(screen, 300, 300), 0xFF102030u);
  EXPECT_EQ(host->Window(300, 300), AtLevel(0xFF806040, 255 - 9 * 20 * 255 / 1000));
  // Without the skippable flag the same input does nothing.
  host = std::make_unique<FakeHost>(screen);
  host->skipAt = 10;
  EXPECT_EQ(Fade(FadeKind::ToBlack, 0, 200), ScreenEffectResult::Finished);
  EXPECT_EQ(host->frames, 12u);
}

TEST_F(ScreenEffectsTest, HoldWaitsAndASkipEndsIt) {
  u32 start = TickCount();
  EXPECT_EQ(Fade(FadeKind::FromWhite, 0, 100, 500), ScreenEffectResult::Finished);
  // 5 passes, the ending pass, the final frame, then 50 ms pauses plus a frame each until 500 ms.
  u32 held = TickCount() - start - 7 * kFrame;
  EXPECT_GE(held, 500u);
  EXPECT_LT(held, 500u + 50 + kFrame);
  host = std::make_unique<FakeHost>(screen);
  host->skipAt = 9;  // during the hold
  start = TickCount();
  EXPECT_EQ(Fade(FadeKind::FromWhite, kEffectSkippable, 100, 5000), ScreenEffectResult::Finished);
  EXPECT_EQ(host->frames, 9u);
}

TEST_F(ScreenEffectsTest, StopEndsAtOnceWithoutTheFinalPicture) {
  host->stopAt = 4;
  EXPECT_EQ(Fade(FadeKind::ToBlack, 0, 1000), ScreenEffectResult::Stopped);
  EXPECT_EQ(Pixel32(screen, 300, 300), 0xFF102030u);
  host = std::make_unique<FakeHost>(screen);
  host->stopAt = 8;  // in the hold
  EXPECT_EQ(Fade(FadeKind::ToBlack, 0, 100, 1000), ScreenEffectResult::Stopped);
}

TEST_F(ScreenEffectsTest, LateFramesDrawNothingAndTheTimeKeepsRunning) {
  for (u32 f = 5; f < 30; ++f) host->lateFrames.insert(f);
  u32 start = TickCount();
  EXPECT_EQ(Fade(FadeKind::ToBlack, 0, 1000), ScreenEffectResult::Finished);
  EXPECT_EQ(host->sampled.size(), 25u);
  EXPECT_EQ(TickCount() - start, 52 * kFrame);
}

TEST_F(ScreenEffectsTest, EightBitPictures) {
  Surface grey;
  ASSERT_EQ(grey.Create(kW, kH, 8, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  grey.SetPalette(GreyPalette());
  (void)grey.Fill(200, 200, 200, std::nullopt);
  FadeRequest request;
  request.kind = static_cast<u32>(FadeKind::CrossFade);
  request.duration = 1000;
  request.picture = &grey;
  request.second = &second;
  // A cross-fade from an 8-bit picture takes one frame and changes nothing.
  EXPECT_EQ(ScreenEffect1(screen, *host, request), ScreenEffectResult::Finished);
  EXPECT_EQ(host->frames, 1u);
  EXPECT_EQ(Pixel32(screen, 7, 7), 0xFF102030u);
  // To black through the palette: whole pictures each pass, the final level drawn once.
  request.kind = static_cast<u32>(FadeKind::ToBlack);
  request.duration = 100;
  host->frames = 0;
  EXPECT_EQ(ScreenEffect1(screen, *host, request), ScreenEffectResult::Finished);
  EXPECT_EQ(host->presents, 7u);  // 6 passes, the last at level 0, and the final picture
  EXPECT_EQ(Pixel32(screen, 7, 7) & 0x00FFFFFF, 0u);
  EXPECT_EQ((*grey.palette)[200] & 0x00FFFFFF, 0u);
  // The rectangle form refuses 8-bit pictures.
  request.rect = Rect{0, 0, 10, 10};
  host->frames = 0;
  EXPECT_EQ(ScreenEffect1(screen, *host, request), ScreenEffectResult::Finished);
  EXPECT_EQ(host->frames, 0u);
}

TEST_F(ScreenEffectsTest, RectangleFadeStaysInsideItsRectangle) {
  FadeRequest request;
  request.kind = static_cast<u32>(FadeKind::FromBlack);
  request.duration = 200;
  request.picture = &picture;
  request.rect = Rect{100, 50, 301, 151};
  EXPECT_EQ(ScreenEffect1(screen, *host, request), ScreenEffectResult::Finished);
  EXPECT_EQ(Pixel32(screen, 100, 50), 0xFF806040u);
  EXPECT_EQ(Pixel32(screen, 300, 150), 0xFF806040u);
  for (auto [x, y] :
       {std::pair{99, 50}, std::pair{301, 100}, std::pair{200, 49}, std::pair{200, 151}})
    EXPECT_EQ(Pixel32(screen, x, y), 0xFF102030u) << x << "," << y;
  EXPECT_EQ(host->stripPasses, 0u);
}

TEST_F(ScreenEffectsTest, RuleTransitionEndsOnTheSecondPicture) {
  Surface rule;
  ASSERT_EQ(rule.Create(kW, kH, 8, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  for (s32 y = 0; y < kH; ++y)
    for (s32 x = 0; x < kW; ++x) rule.Row(y)[x] = static_cast<u8>(x * 255 / (kW - 1));
  RuleRequest request;
  request.duration = 400;
  request.first = &picture;
  request.second = &second;
  request.rule = &rule;
  request.edgeWidth = 16;
  EXPECT_EQ(ScreenEffect2(screen, *host, request), ScreenEffectResult::Finished);
  EXPECT_EQ(host->stripPasses, 20u);
  EXPECT_EQ(Pixel32(screen, 600, 300), 0xFF20C0E0u);
  // Halfway the left edge shows the second picture and the right edge still the first.
  host = std::make_unique<FakeHost>(screen);
  host->skipAt = 11;
  request.flags = kEffectSkippable | kEffectKeepScreenWhenCut;
  EXPECT_EQ(ScreenEffect2(screen, *host, request), ScreenEffectResult::Finished);
  EXPECT_EQ(host->Window(0, 300) & 0x00FFFFFF, 0x20C0E0u);
  EXPECT_EQ(host->Window(639, 300) & 0x00FFFFFF, 0x806040u);
}

TEST_F(ScreenEffectsTest, RuleTransitionsLongerThanTwoToTheTwentyFourMillisecondsEnd) {
  // 20 000 000 ms in frames of 4 000 000: five passes, the ending pass and the final frame.
  host->frameLength = 4'000'000;
  RuleRequest request;
  request.duration = 20'000'000;
  request.first = &picture;
  request.second = &second;
  request.edgeWidth = 16;
  EXPECT_EQ(ScreenEffect2(screen, *host, request), ScreenEffectResult::Finished);
  EXPECT_EQ(host->frames, 7u);
  EXPECT_EQ(Pixel32(screen, 9, 9), 0xFF20C0E0u);
}

// The short effects over a small rectangle of the screen.
class ShortEffectsTest : public ScreenEffectsTest {
 protected:
  ScreenEffectResult Short(u32 effect, u32 duration, const Rect& area, u32 operation = 1) {
    ShortEffectRequest request;
    request.effect = effect;
    request.duration = duration;
    request.area = area;
    request.operation = operation;
    request.red = request.green = request.blue = 16;
    return ScreenEffect3(screen, *host, request);
  }
  ScreenEffectResult Picture(u32 effect, u32 duration, const Surface& source, s32 x, s32 y) {
    ShortEffectRequest request;
    request.effect = effect;
    request.duration = duration;
    request.source = &source;
    request.sourceRect = source.Whole();
    request.x = x;
    request.y = y;
    return ScreenEffect3(screen, *host, request);
  }
};

TEST_F(ShortEffectsTest, DarkenWithDurationOneIsBlackInTheFirstPass) {
  EXPECT_EQ(Short(0, 1, Rect{10, 10, 20, 20}), ScreenEffectResult::Finished);
  EXPECT_EQ(host->frames, 1u);
  EXPECT_EQ(Pixel32(screen, 10, 10) & 0x00FFFFFF, 0u);
  EXPECT_EQ(Pixel32(screen, 20, 20), 0xFF102030u);
  // Brightening over time reaches white and applies only the change each pass.
  EXPECT_EQ(Short(1, 300, Rect{0, 0, 4, 4}), ScreenEffectResult::Finished);
  EXPECT_EQ(Pixel32(screen, 0, 0) & 0x00FFFFFF, 0x00FFFFFFu);
}

TEST_F(ShortEffectsTest, ColourBandsTouchEveryPixelOnce) {
  // Odd sizes: the middle line and the last line and column of the box effects.
  for (u32 effect = 8; effect <= 13; ++effect) {
    SCOPED_TRACE(effect);
    Fill32(screen, kW, kH, 0xFF102030);
    host = std::make_unique<FakeHost>(screen);
    EXPECT_EQ(Short(effect, 333, Rect{5, 7, 5 + 37, 7 + 21}), ScreenEffectResult::Finished);
    for (s32 y = 0; y < 40; ++y)
      for (s32 x = 0; x < 50; ++x) {
        bool inside = x >= 5 && x < 42 && y >= 7 && y < 28;
        ASSERT_EQ(Pixel32(screen, x, y), inside ? 0xFF203040u : 0xFF102030u) << x << "," << y;
      }
  }
}

TEST_F(ShortEffectsTest, OpenFromTheMiddleRevealsEvenBandsAndTheOddLastRow) {
  Surface source;
  Fill32(source, 8, 101, 0xFFABCDEF);
  // Stop at frame 6 to look at the state partway: 5 passes at 20 .. 100 ms of 200.
  host->stopAt = 6;
  EXPECT_EQ(Picture(2, 200, source, 30, 40), ScreenEffectResult::Stopped);
  s32 r = 100 * 50 / 200;  // rows revealed on each side of row 50
  for (s32 row = 0; row < 101; ++row) {
    bool shown = row >= 50 - r && row < 50 + r;
    EXPECT_EQ(Pixel32(screen, 33, 40 + row) == 0xFFABCDEF, shown) << row;
  }
  host = std::make_unique<FakeHost>(screen);
  EXPECT_EQ(Picture(2, 200, source, 30, 40), ScreenEffectResult::Finished);
  for (s32 row = 0; row < 101; ++row) EXPECT_EQ(Pixel32(screen, 33, 40 + row), 0xFFABCDEFu) << row;
  EXPECT_EQ(Pixel32(screen, 33, 141), 0xFF102030u);
}

TEST_F(ShortEffectsTest, BlindsOpenEveryCellTogether) {
  Surface source;
  Fill32(source, 40, 3, 0xFFABCDEF);
  host->stopAt = 4;  // 3 passes: at 60 ms of 160, r = 60 x 16 / 160 = 6
  EXPECT_EQ(Picture(15, 160, source, 0, 0), ScreenEffectResult::Stopped);
  // Cells from the right edge (40, 24, 8), each opening from its right side; the last one is cut.
  for (s32 x = 0; x < 40; ++x) {
    s32 fromRight = 39 - x;
    bool shown = fromRight % 16 < 6;
    EXPECT_EQ(Pixel32(screen, x, 1) == 0xFFABCDEF, shown) << x;
  }
  // Staggered from the left: nc = 3, t = e x 18 / d; at 60 of 160 ms t = 6: cell 0 has 6 open,
  // cell 1 five, cell 2 four.
  Fill32(screen, kW, kH, 0xFF102030);
  host = std::make_unique<FakeHost>(screen);
  host->stopAt = 4;
  EXPECT_EQ(Picture(18, 160, source, 0, 0), ScreenEffectResult::Stopped);
  for (s32 x = 0; x < 40; ++x) {
    s32 cell = x / 16;
    bool shown = x % 16 < 6 - cell;
    EXPECT_EQ(Pixel32(screen, x, 1) == 0xFFABCDEF, shown) << x;
  }
}

TEST_F(ShortEffectsTest, EveryEffectEndsWithItsWholePicture) {
  Surface source;
  Fill32(source, 23, 17, 0xFFABCDEF);
  for (u32 effect = 2; effect < kShortEffectCount; ++effect) {
    if (!ShortEffectUsesSource(effect)) continue;
    SCOPED_TRACE(effect);
    Fill32(screen, kW, kH, 0xFF102030);
    host = std::make_unique<FakeHost>(screen);
    EXPECT_EQ(Picture(effect, 150, source, 600, 470), ScreenEffectResult::Finished);
    for (s32 y = 465; y < kH; ++y)
      for (s32 x = 595; x < kW; ++x) {
        bool inside = x >= 600 && x < 623 && y >= 470;
        ASSERT_EQ(Pixel32(screen, x, y), inside ? 0xFFABCDEFu : 0xFF102030u) << x << "," << y;
      }
  }
  host = std::make_unique<FakeHost>(screen);
  EXPECT_EQ(Short(kShortEffectCount, 100, Rect{0, 0, 4, 4}), ScreenEffectResult::Finished);
  EXPECT_EQ(host->frames, 0u);
}

}  // namespace
}  // namespace orb::test
