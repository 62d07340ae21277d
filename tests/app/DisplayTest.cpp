#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "app/MainWindow.h"
#include "graphics/SurfaceTable.h"
#include "platform/Display.h"

namespace orb {
namespace {

TEST(FitGameAreaTest, KeepsTheAspectAndCentres) {
  struct Case {
    s32 windowWidth, windowHeight;
    ScaleFilter filter;
    Viewport expected;
  };
  // Expected viewports are x, y, width, height. Sharp at 1920x1080 has factors 1920 / 640 = 3 and
  // 1080 / 480 = 2.25, so the whole factor is 2: 1280x960, with (1920 - 1280) / 2 = 320 and (1080
  // - 960) / 2 = 60 as bars. At 1279x959 both factors fall just short of 2, so it stays at 1 and
  // the odd bar rounds down to 319. At 1x1000 the height of 0.75 comes out as 1, not 0. A window
  // side of zero or less gives an empty viewport.
  const Case cases[] = {
      {640, 480, ScaleFilter::Sharp, {0, 0, 640, 480}},
      {640, 480, ScaleFilter::Smooth, {0, 0, 640, 480}},
      // Sharp takes the largest whole factor and leaves bars on every side it must.
      {800, 600, ScaleFilter::Sharp, {80, 60, 640, 480}},
      {1920, 1080, ScaleFilter::Sharp, {320, 60, 1280, 960}},
      {1279, 959, ScaleFilter::Sharp, {319, 239, 640, 480}},
      // Smooth fills the limiting side.
      {800, 600, ScaleFilter::Smooth, {0, 0, 800, 600}},
      {1920, 1080, ScaleFilter::Smooth, {240, 0, 1440, 1080}},
      {1000, 480, ScaleFilter::Smooth, {180, 0, 640, 480}},
      {640, 1000, ScaleFilter::Smooth, {0, 260, 640, 480}},
      // Smaller than the game: sharp cannot use a whole factor and scales down like smooth.
      {320, 240, ScaleFilter::Sharp, {0, 0, 320, 240}},
      {320, 400, ScaleFilter::Sharp, {0, 80, 320, 240}},
      {1, 1000, ScaleFilter::Smooth, {0, 499, 1, 1}},
      {0, 480, ScaleFilter::Sharp, {}},
      {640, -1, ScaleFilter::Smooth, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.windowWidth << "x" << c.windowHeight << " filter "
                                      << static_cast<int>(c.filter));
    EXPECT_EQ(FitGameArea(c.windowWidth, c.windowHeight, 640, 480, c.filter), c.expected);
  }
}

TEST(FitGameAreaTest, WindowPointsMapBackIntoTheGameArea) {
  Viewport view = FitGameArea(1920, 1080, 640, 480, ScaleFilter::Sharp);  // 2x at (320, 60)
  s32 x = -1, y = -1;
  ASSERT_TRUE(WindowToGame(view, 640, 480, 320, 60, x, y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // The view covers x 320 to 1599 and y 60 to 1019. Its last pixel gives (1599 - 320) / 2 = 639
  // and (1019 - 60) / 2 = 479, both rounded down.
  ASSERT_TRUE(WindowToGame(view, 640, 480, 1599, 1019, x, y));
  EXPECT_EQ(x, 639);
  EXPECT_EQ(y, 479);
  // One pixel beyond the left, right and bottom edges lies in the bars and is refused. An empty
  // viewport refuses even its own origin.
  EXPECT_FALSE(WindowToGame(view, 640, 480, 319, 500, x, y));
  EXPECT_FALSE(WindowToGame(view, 640, 480, 1600, 500, x, y));
  EXPECT_FALSE(WindowToGame(view, 640, 480, 500, 1020, x, y));
  EXPECT_FALSE(WindowToGame(Viewport{}, 640, 480, 0, 0, x, y));
}

class PresentTest : public ::testing::Test {
 protected:
  PresentTest() {
    EXPECT_EQ(m_graphics.CreateScreen(640, 480), SurfaceCreateResult::Ok);
    Screen().Fill(0, 0, 0, std::nullopt);
    // Installed ahead of the first presentation, so m_notices is already 1 when a test body
    // starts.
    m_frame.SetChangedNotice([this] { ++m_notices; });
    // The first presentation sizes the frame and copies it all.
    EXPECT_GT(PresentScreen(m_graphics, m_frame), 0u);
    // Without this, a test's first Take would return the fixture's full copy joined with its own
    // changes.
    Take();
  }
  Surface& Screen() { return *m_graphics.Screen(); }
  // The changed rectangle the main thread would upload; empty when nothing was pending.
  Rect Take() {
    Rect changed;
    m_frame.TakeChanges([&](const u32* pixels, s32 pitch, const Rect& rect) {
      changed = rect;
      // Copies the whole frame and not just rect, so that Pixel can use screen coordinates. The
      // pitch counts pixels here, and Pixel relies on it being 640 and on the screen having 480
      // rows.
      m_pixels.assign(pixels, pixels + static_cast<size_t>(pitch) * 480);
    });
    return changed;
  }
  u32 Pixel(s32 x, s32 y) const { return m_pixels[static_cast<size_t>(y) * 640 + x]; }

  GraphicsSystem m_graphics;
  PresentedFrame m_frame;
  std::vector<u32> m_pixels;
  int m_notices = 0;
};

TEST_F(PresentTest, CopiesOnlyTheChangedCell) {
  ASSERT_TRUE(Screen().SetPixel(30, 30, 0x12, 0x34, 0x56));
  // Alpha belongs to the scripts and never reaches the window.
  reinterpret_cast<u32*>(Screen().Row(30))[30] |= 0xAB000000u;
  std::memset(Screen().Row(100), 0x7F, 4);  // not marked: must not travel
  EXPECT_EQ(PresentScreen(m_graphics, m_frame), 1u);
  // Cells are 24 pixels square and the rectangle is left, top, right, bottom: 30 / 24 gives cell 1
  // in both directions, which spans 24 to 48.
  EXPECT_EQ(Take(), (Rect{24, 24, 48, 48}));
  EXPECT_EQ(Pixel(30, 30), 0x00123456u);
  EXPECT_EQ(Pixel(0, 100), 0u);
  // Presenting clears the surface's flag and its grid cells; a mark left behind would have the
  // same cell copied again on the next frame.
  EXPECT_EQ(Screen().dirty, 0);
  for (u8 cell : Screen().grid->cells) ASSERT_EQ(cell, 0);
}

TEST_F(PresentTest, AFrameThatDrewNothingCopiesNothing) {
  int before = m_notices;
  EXPECT_EQ(PresentScreen(m_graphics, m_frame), 0u);
  EXPECT_EQ(Take(), Rect{});
  EXPECT_EQ(m_notices, before);
}

TEST_F(PresentTest, CellsAtTheEdgesAreCutToTheScreenAndChangesCollect) {
  // 640 / 24 leaves a partial last column (624-640); 480 / 24 is exact.
  ASSERT_TRUE(Screen().Fill(255, 0, 0, Rect{630, 470, 640, 480}));
  // 630 / 24 gives column 26 and 470 / 24 gives row 19, so the fill touches a single cell, cut to
  // 624-640 by 456-480.
  EXPECT_EQ(PresentScreen(m_graphics, m_frame), 1u);
  ASSERT_TRUE(Screen().SetPixel(0, 0, 0, 255, 0));
  EXPECT_EQ(PresentScreen(m_graphics, m_frame), 1u);
  // Two presentations before the main thread looked: one notice, one rectangle holding both.
  EXPECT_EQ(m_notices, 2);  // the fixture's full copy, then this batch
  // The union of the top left and bottom right cells is the full screen, although just two cells
  // were copied.
  EXPECT_EQ(Take(), (Rect{0, 0, 640, 480}));
  EXPECT_EQ(Pixel(639, 479), 0x00FF0000u);
  EXPECT_EQ(Pixel(0, 0), 0x0000FF00u);
}

TEST_F(PresentTest, TheAnimationAreaIsLeftToItsPlayer) {
  ASSERT_EQ(m_graphics.SetAnimationArea(100, 100, 300, 200, false), 0u);
  // The cell (96, 96)-(120, 120) travels as its two pieces outside the area.
  ASSERT_TRUE(Screen().Fill(255, 0, 0, Rect{96, 96, 120, 120}));
  EXPECT_EQ(PresentScreen(m_graphics, m_frame), 1u);
  EXPECT_EQ(Take(), (Rect{96, 96, 120, 120}));
  EXPECT_EQ(Pixel(96, 96), 0x00FF0000u);
  EXPECT_EQ(Pixel(119, 99), 0x00FF0000u);
  EXPECT_EQ(Pixel(99, 119), 0x00FF0000u);
  EXPECT_EQ(Pixel(100, 100), 0u);
  EXPECT_EQ(Pixel(119, 119), 0u);
  // Hidden, the area is presented as any other part of the screen.
  ASSERT_EQ(m_graphics.ShowAnimationArea(0, false), 1u);
  ASSERT_TRUE(Screen().Fill(0, 0, 255, Rect{96, 96, 120, 120}));
  EXPECT_EQ(PresentScreen(m_graphics, m_frame), 1u);
  Take();
  EXPECT_EQ(Pixel(110, 110), 0x000000FFu);
}

TEST_F(PresentTest, AnInvalidatedWindowIsPaintedWholeWithTheAreaFromItsPlayer) {
  ASSERT_EQ(m_graphics.SetAnimationArea(100, 100, 300, 200, false), 0u);
  ASSERT_TRUE(Screen().Fill(0, 255, 0, std::nullopt));
  Screen().grid->Clear();  // drawn, but not marked: only a repaint shows it
  Screen().dirty = 0;
  // A player with nothing to show leaves the area to the screen.
  ASSERT_EQ(m_graphics.ShowAnimationArea(1, true), 1u);
  PresentScreen(m_graphics, m_frame);
  Take();
  EXPECT_EQ(Pixel(0, 0), 0x0000FF00u);
  EXPECT_EQ(Pixel(150, 150), 0x0000FF00u);
  // The player's picture: copied straight to the frame at the area's place.
  AnimationPlayer* player = m_graphics.Animation();
  ASSERT_NE(player, nullptr);
  Surface picture;
  ASSERT_EQ(picture.Create(8, 8, 8, SurfaceStorage::Section), SurfaceCreateResult::Ok);
  for (s32 y = 0; y < 8; ++y) std::memset(picture.Row(y), 200, 8);
  m_frame.CopyToWindow(picture, Rect{0, 0, 8, 1}, 100, 100);
  Take();
  EXPECT_EQ(Pixel(100, 100), 0x00C8C8C8u);
  // Copies are clipped to the source and the frame, wherever they are asked for.
  m_frame.CopyToWindow(picture, Rect{-5, 0, 100, 100}, 631, -2);
  m_frame.CopyToWindow(picture, Rect{0, 0, 8, 8}, -4, 478);
  Take();
  EXPECT_EQ(Pixel(639, 0), 0x00C8C8C8u);
  EXPECT_EQ(Pixel(0, 479), 0x00C8C8C8u);
}

// A repaint of part of the window reads the frame with Peek; a change presented just before must
// still reach the next TakeChanges, or the window would keep showing the old pixels there.
TEST_F(PresentTest, PeekLeavesTheChangesForTheNextTake) {
  ASSERT_TRUE(Screen().SetPixel(600, 400, 9, 8, 7));
  EXPECT_EQ(PresentScreen(m_graphics, m_frame), 1u);
  u32 seen = 0;
  m_frame.Peek([&](const u32* pixels, s32 pitch, s32, s32) { seen = pixels[400 * pitch + 600]; });
  EXPECT_EQ(seen, 0x00090807u);
  EXPECT_EQ(Take(), (Rect{600, 384, 624, 408}));
  // ReadAll, by contrast, counts as having taken everything.
  ASSERT_TRUE(Screen().SetPixel(0, 0, 1, 1, 1));
  PresentScreen(m_graphics, m_frame);
  m_frame.ReadAll([](const u32*, s32, s32, s32) {});
  EXPECT_EQ(Take(), Rect{});
}

TEST_F(PresentTest, SlotsLoseTheirDirtyFlagAtTheFrameEnd) {
  m_graphics.CreateSlots(2);
  ASSERT_EQ(m_graphics.Slot(1)->Create(8, 8, 32, SurfaceStorage::Section), SurfaceCreateResult::Ok);
  // Slot 1 is not the screen, yet PresentScreen ends the frame for it too and resets its flag.
  m_graphics.Slot(1)->MarkChanged(std::nullopt);
  PresentScreen(m_graphics, m_frame);
  EXPECT_EQ(m_graphics.Slot(1)->dirty, 0);
}

TEST_F(PresentTest, AnEightBitScreenShowsThroughItsColourTable) {
  ASSERT_EQ(m_graphics.CreateScreen(640, 480, 8), SurfaceCreateResult::Ok);
  Palette colours{};
  colours[5] = 0xFF102030u;
  Screen().SetPalette(colours);
  // Writing through the pixel pointer leaves no mark, hence the MarkChanged call that follows. The
  // value 5 is looked up in the table as 0xFF102030 and reaches the frame without its top byte, as
  // 0x00102030.
  std::memset(Screen().pixels, 5, static_cast<size_t>(Screen().pitch) * 480);
  Screen().MarkChanged(std::nullopt);
  EXPECT_GT(PresentScreen(m_graphics, m_frame), 0u);
  EXPECT_EQ(Take(), (Rect{0, 0, 640, 480}));
  EXPECT_EQ(Pixel(321, 123), 0x00102030u);
}

TEST_F(PresentTest, AStripGoesFromTheScreensTopRowsToItsRowClippedToTheFrame) {
  // The full-screen effects build each strip in the screen's top 8 rows.
  ASSERT_TRUE(Screen().Fill(9, 8, 7, Rect{0, 0, 640, 8}));
  Screen().grid->Clear();
  Screen().dirty = 0;
  m_frame.PresentStrip(Screen(), 200, 8);
  EXPECT_EQ(Take(), (Rect{0, 200, 640, 208}));
  EXPECT_EQ(Pixel(5, 200), 0x00090807u);
  EXPECT_EQ(Pixel(5, 207), 0x00090807u);
  EXPECT_EQ(Pixel(5, 208), 0u);
  EXPECT_EQ(Pixel(5, 0), 0u);  // the scratch rows themselves are not shown
  // Rows past the frame's edges are dropped.
  m_frame.PresentStrip(Screen(), 476, 8);
  EXPECT_EQ(Take(), (Rect{0, 476, 640, 480}));
  m_frame.PresentStrip(Screen(), -6, 8);
  EXPECT_EQ(Take(), (Rect{0, 0, 640, 2}));
  m_frame.PresentStrip(Screen(), 480, 8);
  EXPECT_EQ(Take(), Rect{});
  // Before anything was presented the frame takes the whole screen first.
  PresentedFrame fresh;
  fresh.PresentStrip(Screen(), 100, 8);
  EXPECT_EQ(fresh.Width(), 640);
  fresh.ReadAll([&](const u32* pixels, s32, s32, s32) {
    EXPECT_EQ(pixels[100 * 640], 0x00090807u);
    EXPECT_EQ(pixels[0], 0x00090807u);
  });
}

TEST_F(PresentTest, AScreenOfAnotherSizeResizesTheFrame) {
  // Take and Pixel count on 640 x 480, and Take would copy 480 rows where this screen has 50, so
  // the frame is read through ReadAll instead.
  ASSERT_EQ(m_graphics.CreateScreen(100, 50), SurfaceCreateResult::Ok);
  Screen().Fill(1, 2, 3, std::nullopt);
  EXPECT_GT(PresentScreen(m_graphics, m_frame), 0u);
  EXPECT_EQ(m_frame.Width(), 100);
  EXPECT_EQ(m_frame.Height(), 50);
  s32 width = 0;
  m_frame.ReadAll([&](const u32* pixels, s32, s32 w, s32) {
    width = w;
    EXPECT_EQ(pixels[99], 0x00010203u);
  });
  EXPECT_EQ(width, 100);
}

// The window surface is painted only where the game changed (PlacedRect); that must leave the
// window as a paint of the whole window would, at every scale and with both filters, or changed
// pixels would stay stale at the rim of a change and seams would show.
TEST(GameAreaScalerTest, RepaintingThePlacedRectEqualsRepaintingEverything) {
  constexpr s32 kGameWidth = 64, kGameHeight = 48;
  std::vector<u32> game(kGameWidth * kGameHeight);
  std::mt19937 random(7);
  for (u32& pixel : game) pixel = random() | 0xFF000000u;  // alpha must not reach the window
  struct Case {
    s32 windowWidth, windowHeight;
    ScaleFilter filter;
  };
  const Case cases[] = {
      {64, 48, ScaleFilter::Sharp},   {64, 48, ScaleFilter::Smooth},
      {200, 120, ScaleFilter::Sharp}, {200, 120, ScaleFilter::Smooth},  // 2x and 2.5x
      {50, 70, ScaleFilter::Sharp},   {50, 70, ScaleFilter::Smooth},    // smaller than the game
      {97, 61, ScaleFilter::Smooth},  {133, 100, ScaleFilter::Sharp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.windowWidth << "x" << c.windowHeight << " "
                                      << (c.filter == ScaleFilter::Sharp ? "sharp" : "smooth"));
    Viewport view = FitGameArea(c.windowWidth, c.windowHeight, kGameWidth, kGameHeight, c.filter);
    Rect all{0, 0, c.windowWidth, c.windowHeight};
    std::vector<u32> window(static_cast<size_t>(c.windowWidth) * c.windowHeight, 0x12345678u);
    std::vector<u32> whole = window;
    GameAreaScaler partial, full;
    std::vector<u32> pixels = game;
    GameFrame frame{pixels.data(), kGameWidth, kGameWidth, kGameHeight};
    partial.Paint(frame, view, c.filter, all, window.data(), c.windowWidth);
    for (int change = 0; change < 20; ++change) {
      s32 left = static_cast<s32>(random() % kGameWidth);
      s32 top = static_cast<s32>(random() % kGameHeight);
      Rect changed{left, top, left + 1 + static_cast<s32>(random() % (kGameWidth - left)),
                   top + 1 + static_cast<s32>(random() % (kGameHeight - top))};
      for (s32 y = changed.top; y < changed.bottom; ++y) {
        for (s32 x = changed.left; x < changed.right; ++x) pixels[y * kGameWidth + x] = random();
      }
      partial.Paint(frame, view, c.filter, PlacedRect(changed, view, kGameWidth, kGameHeight),
                    window.data(), c.windowWidth);
    }
    full.Paint(frame, view, c.filter, all, whole.data(), c.windowWidth);
    ASSERT_EQ(window, whole);
    // Bars are black, and the picture is there: not a pass of two black windows.
    if (view.x > 0 || view.y > 0) {
      EXPECT_EQ(whole[0], 0u);
    }
    EXPECT_NE(whole[static_cast<size_t>(view.y + view.height / 2) * c.windowWidth + view.x +
                    view.width / 2],
              0u);
    for (u32 pixel : whole) ASSERT_EQ(pixel >> 24, 0u);
  }
}

TEST(GameAreaScalerTest, SamplesAtPixelCentres) {
  // A 4 x 1 game: 10, 20, 30, 40 in blue.
  const u32 game[4] = {10, 20, 30, 40};
  GameFrame frame{game, 4, 4, 1};
  u32 out[8] = {};
  GameAreaScaler scaler;
  // Twice as wide, sharp: each pixel twice.
  scaler.Paint(frame, Viewport{0, 0, 8, 1}, ScaleFilter::Sharp, Rect{0, 0, 8, 1}, out, 8);
  EXPECT_EQ(std::vector<u32>(out, out + 8), (std::vector<u32>{10, 10, 20, 20, 30, 30, 40, 40}));
  // Smooth: centres at game x 0.25, 0.75, ... mix the neighbours; the edges hold their pixel.
  scaler.Paint(frame, Viewport{0, 0, 8, 1}, ScaleFilter::Smooth, Rect{0, 0, 8, 1}, out, 8);
  EXPECT_EQ(std::vector<u32>(out, out + 8), (std::vector<u32>{10, 12, 17, 22, 27, 32, 37, 40}));
  // No game yet: black, bars and all.
  scaler.Paint(GameFrame{}, Viewport{2, 0, 4, 1}, ScaleFilter::Sharp, Rect{0, 0, 8, 1}, out, 8);
  EXPECT_EQ(std::vector<u32>(out, out + 8), std::vector<u32>(8, 0u));
}

// A single & marks the access key and is dropped, while && stands for one literal &; the & at the
// end has nothing to mark and goes as well. Text after the tab lands in shortcut, which is emptied
// when there is no tab and may be null.
TEST(MenuLabelTest, DropsAccessMarksAndSplitsTheShortcut) {
  std::string shortcut;
  EXPECT_EQ(MenuLabel("環境設定(&C)\tShift+C", &shortcut), "環境設定(C)");
  EXPECT_EQ(shortcut, "Shift+C");
  EXPECT_EQ(MenuLabel("Webを表示(&W)", &shortcut), "Webを表示(W)");
  EXPECT_EQ(shortcut, "");
  EXPECT_EQ(MenuLabel("A&&B&", nullptr), "A&B");
}

// Collects the items without children, depth first and so in menu order. The pointers refer into
// items, so the model must outlive the result. Separators have no children and are included.
std::vector<const MenuItem*> Leaves(const MenuModel& items) {
  std::vector<const MenuItem*> out;
  for (const MenuItem& item : items) {
    if (item.children.empty()) {
      out.push_back(&item);
    } else {
      for (const MenuItem* child : Leaves(item.children)) out.push_back(child);
    }
  }
  return out;
}

TEST(MainMenuTest, HasTheMenuTextsInOrder) {
  MenuModel menu = MainMenu(MenuConditions{});
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].text, "ｼｽﾃﾑ(&S)");
  EXPECT_EQ(menu[1].text, "ﾍﾙﾌﾟ(&H)");
  struct Expected {
    u32 command;
    const char* text;
  };
  // Command 0 marks the separator's row in this table. 40005 stands twice because two items with
  // different texts send the same command.
  const Expected expected[] = {
      {40001, "環境設定(&C)\tShift+C"},
      {40002, "ﾌｫﾝﾄ設定(&F)\tShift+F"},
      {40003, "ﾎﾞﾘｭｰﾑ設定(&V)\tShift+V"},
      {40004, "画面ﾓｰﾄﾞ変更(&D)\tShift+D"},
      {0, ""},  // separator
      {40005, "終了(&Q)\tAlt+F4"},
      {40014, "システム情報(&S)"},
      {40006, "ﾊﾞｰｼﾞｮﾝ情報(&A)"},
      {40007, "Webを表示(&W)"},
      {40005, "終了(&E)"},
      {40008, "ﾒｯｾｰｼﾞ早送り[Off]"},
  };
  std::vector<const MenuItem*> leaves = Leaves(menu);
  ASSERT_EQ(leaves.size(), std::size(expected));
  for (size_t i = 0; i < leaves.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(leaves[i]->separator, expected[i].command == 0);
    EXPECT_EQ(leaves[i]->command, expected[i].command);
    EXPECT_EQ(leaves[i]->text, expected[i].text);
  }
}

TEST(MainMenuTest, GraysWhatTheGameDoesNotOffer) {
  auto enabled = [](const MenuConditions& conditions) {
    std::vector<u32> on;
    const auto menu = MainMenu(conditions);  // the leaves point into it
    for (const MenuItem* item : Leaves(menu)) {
      if (item->enabled && !item->separator) on.push_back(item->command);
    }
    return on;
  };
  EXPECT_EQ(enabled(MenuConditions{}), (std::vector<u32>{40005, 40014, 40006, 40005}));
  MenuConditions all{0xFFFFFFFFu, true, true};
  // 40008 stays off even with each bit and both flags set.
  EXPECT_EQ(enabled(all),
            (std::vector<u32>{40001, 40002, 40003, 40004, 40005, 40014, 40006, 40007, 40005}));
  // The volume item needs a mixer; the screen-mode item needs bit 7 and one of bits 1-2.
  MenuConditions noMixer{(1u << 6) | (1u << 7), false, false};
  // Bit 6 does not turn on 40003 while both flags are false, and bit 7 without bit 1 or 2 leaves
  // 40004 off.
  EXPECT_EQ(enabled(noMixer), (std::vector<u32>{40005, 40014, 40006, 40005}));
  MenuConditions modes{(1u << 2) | (1u << 7), false, false};
  EXPECT_EQ(enabled(modes), (std::vector<u32>{40004, 40005, 40014, 40006, 40005}));
}

TEST(MainMenuTest, SettingsCommandsNeedTheMenuBar) {
  // The two sets differ in bit 3 alone, so that bit decides the outcome for the four settings
  // commands.
  MenuConditions noBar{0xFFFFFFFFu & ~(1u << 3), true, true};
  MenuConditions bar{0xFFFFFFFFu, true, true};
  for (u32 command : {40001u, 40002u, 40003u, 40004u}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(MenuCommandAllowed(command, noBar));
    EXPECT_TRUE(MenuCommandAllowed(command, bar));
  }
  EXPECT_TRUE(MenuCommandAllowed(40005, noBar));
  // 40009 is not a command of the menu and is refused even under full conditions, whereas 40005
  // above works without a menu bar.
  EXPECT_FALSE(MenuCommandAllowed(40009, bar));
  EXPECT_FALSE(MenuBarShown(noBar));
  EXPECT_TRUE(MenuBarShown(DefaultMenuConditions()));
}

TEST(MainMenuTest, CloseQuestionNamesTheGame) {
  EXPECT_EQ(CloseQuestion("Orb デモ"), "『Orb デモ』\n を終了します。");
}

}  // namespace
}  // namespace orb
