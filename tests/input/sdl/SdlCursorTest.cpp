#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "input/InputState.h"
#include "platform/sdl/SdlCursors.h"
#include "platform/sdl/SdlInput.h"

namespace orb {
namespace {

// A 1280 x 960 game area below a 20-pixel menu bar: every game pixel is 2 x 2.
const Viewport kDoubled{0, 20, 1280, 960};

SDL_Event Motion(s32 x, s32 y, u32 windowId = 0) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.windowID = windowId;
  event.motion.x = x;
  event.motion.y = y;
  return event;
}

TEST(SdlCursorBitmapTest, DrawnCursorsHaveTheirHotSpotsOnTheirTips) {
  struct Case {
    DrawnCursor which;
    s32 hotX;
    s32 hotY;
  };
  const Case cases[] = {
      {DrawnCursor::Hand, 0, 0},
      {DrawnCursor::Quill, 0, 23},
      {DrawnCursor::Help, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.which));
    const CursorBitmap& bitmap = DrawnCursorBitmap(c.which);
    EXPECT_EQ(CursorBitmap::kSize, 32);
    EXPECT_EQ(bitmap.data.size(), 32u * 32u / 8u);
    EXPECT_EQ(bitmap.hotX, c.hotX);
    EXPECT_EQ(bitmap.hotY, c.hotY);
    // The point that clicks is drawn, in black, so the player sees where it is.
    EXPECT_TRUE(bitmap.Black(c.hotX, c.hotY));
    // No data bit outside the mask: those would invert the screen, which not every system shows.
    for (size_t i = 0; i < bitmap.data.size(); ++i) {
      EXPECT_EQ(bitmap.data[i] & ~bitmap.mask[i], 0) << "byte " << i;
    }
    // Each has a white body as well as its outline.
    int white = 0;
    for (s32 y = 0; y < 32; ++y) {
      for (s32 x = 0; x < 32; ++x) white += bitmap.Opaque(x, y) && !bitmap.Black(x, y);
    }
    EXPECT_GT(white, 20);
  }
  EXPECT_NE(DrawnCursorBitmap(DrawnCursor::Hand).mask, DrawnCursorBitmap(DrawnCursor::Quill).mask);
}

TEST(SdlCursorBitmapTest, GameToWindowLandsOnTheSameGamePixel) {
  const Viewport viewports[] = {
      {0, 0, 640, 480}, kDoubled, {80, 0, 1920, 1440}, {100, 30, 960, 720}, {7, 3, 1000, 750}};
  for (const Viewport& viewport : viewports) {
    SCOPED_TRACE(std::to_string(viewport.width) + "x" + std::to_string(viewport.height));
    for (s32 y = 0; y < 480; y += 7) {
      for (s32 x = 0; x < 640; x += 13) {
        s32 windowX = 0, windowY = 0, gameX = -1, gameY = -1;
        ASSERT_TRUE(GameToWindow(viewport, 640, 480, x, y, windowX, windowY));
        ASSERT_TRUE(WindowToGame(viewport, 640, 480, windowX, windowY, gameX, gameY));
        ASSERT_EQ(gameX, x);
        ASSERT_EQ(gameY, y);
      }
    }
  }
  // Points off the area are brought to its edge; an empty area places nothing.
  s32 windowX = 0, windowY = 0;
  ASSERT_TRUE(GameToWindow(kDoubled, 640, 480, -5, 100000, windowX, windowY));
  EXPECT_EQ(windowX, 0);
  EXPECT_EQ(windowY, 20 + 479 * 2);
  EXPECT_FALSE(GameToWindow({0, 0, 0, 0}, 640, 480, 1, 1, windowX, windowY));
}

class SdlCursorRequestTest : public ::testing::Test {
 protected:
  SdlCursorRequestTest() {
    sdl.SetGameArea(kDoubled, 640, 480);
    sdl.SetWake([this] { ++wakes; });
    input.SetSource(&sdl, InputMode::Devices);
    input.Activate();
  }

  SdlInput sdl;
  InputState input;
  int wakes = 0;
};

TEST_F(SdlCursorRequestTest, ScriptCallsOnlyRecordAndWake) {
  SdlInput::CursorRequest start = sdl.PendingCursor();
  EXPECT_EQ(start.kind, 0u);
  EXPECT_TRUE(start.wanted);
  EXPECT_FALSE(start.movePending);

  input.SetCursorShape(7);
  input.SetCursorVisible(false);
  input.SetCursorPosition(320, 120);
  EXPECT_EQ(wakes, 3);
  SdlInput::CursorRequest request = sdl.PendingCursor();
  EXPECT_EQ(request.kind, 7u);
  EXPECT_FALSE(request.wanted);
  ASSERT_TRUE(request.movePending);
  EXPECT_EQ(request.moveX, 640);
  EXPECT_EQ(request.moveY, 260);
  // The same shape and visibility again, as scripts do every frame, need no pass of the loop.
  input.SetCursorShape(7);
  input.SetCursorVisible(false);
  EXPECT_EQ(wakes, 3);
  // x = -1 only stores the position; it moves nothing.
  input.SetCursorPosition(-1, 5);
  EXPECT_EQ(wakes, 3);

  // The game reads the position it set before the pointer has been moved.
  input.Sample();
  ASSERT_TRUE(input.UpdateCursor());
  EXPECT_EQ(input.CursorX(), 320);
  EXPECT_EQ(input.CursorY(), 120);

  // Without the video system nothing is carried out, and the requests wait.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    sdl.ApplyOnMainThread();
    EXPECT_TRUE(sdl.PendingCursor().movePending);
  }
}

// The dummy video driver has windows, a pointer and cursor visibility, but no cursor images.
class SdlCursorApplyTest : public SdlCursorRequestTest {
 protected:
  void SetUp() override {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
    bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (!started) GTEST_SKIP() << "no dummy video driver: " << SDL_GetError();
    m_window = SDL_CreateWindow("cursor", 0, 0, 1280, 980, SDL_WINDOW_HIDDEN);
    if (!m_window) GTEST_SKIP() << "no window: " << SDL_GetError();
    windowId = SDL_GetWindowID(m_window);
  }
  void TearDown() override {
    sdl.Stop();
    if (m_window) SDL_DestroyWindow(m_window);
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  bool Shown() {
    sdl.ApplyOnMainThread();
    return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
  }

  u32 windowId = 0;

 private:
  SDL_Window* m_window = nullptr;
};

TEST_F(SdlCursorApplyTest, VisibilityFollowsTheGameAreaAndTheMenu) {
  sdl.HandleEvent(Motion(641, 261, windowId));
  EXPECT_TRUE(Shown()) << "the game wants it visible from the start";
  input.SetCursorVisible(false);
  EXPECT_FALSE(Shown());
  sdl.SetCursorTaken(true);  // a menu is open over the game
  EXPECT_TRUE(Shown());
  sdl.SetCursorTaken(false);
  EXPECT_FALSE(Shown());
  sdl.HandleEvent(Motion(641, 5, windowId));  // over the menu bar
  EXPECT_TRUE(Shown());
  sdl.HandleEvent(Motion(641, 261, windowId));
  EXPECT_FALSE(Shown());

  input.SetCursorVisible(true);
  EXPECT_TRUE(Shown());
  // A kind without a cursor shows none over the game, wanted or not, but the arrow elsewhere.
  input.SetCursorShape(9);
  EXPECT_FALSE(Shown());
  sdl.HandleEvent(Motion(641, 5, windowId));
  EXPECT_TRUE(Shown());
}

TEST_F(SdlCursorApplyTest, MoveWarpsThePointerInWindowCoordinates) {
  sdl.HandleEvent(Motion(10, 30, windowId));
  input.SetCursorPosition(320, 120);
  sdl.ApplyOnMainThread();
  EXPECT_FALSE(sdl.PendingCursor().movePending);
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  EXPECT_EQ(x, 640);
  EXPECT_EQ(y, 260);
  // Carried out once: moving the pointer afterwards is not undone by a later pass.
  SDL_WarpMouseInWindow(SDL_GetWindowFromID(windowId), 5, 5);
  sdl.ApplyOnMainThread();
  SDL_GetMouseState(&x, &y);
  EXPECT_EQ(x, 5);
}

// Cursor images need a real video driver (a desktop, or a virtual X server).
TEST(SdlCursorSetTest, EveryKindHasItsCursorOnARealDisplay) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no video: " << SDL_GetError();
  std::string driver = SDL_GetCurrentVideoDriver();
  SDL_Window* window = SDL_CreateWindow("cursor", 0, 0, 640, 500, SDL_WINDOW_HIDDEN);
  if (driver == "dummy" || driver == "offscreen" || !window) {
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    GTEST_SKIP() << "the " << driver << " driver has no cursors";
  }
  {
    CursorSet cursors;
    for (u32 kind = 0; kind < kCursorKinds; ++kind) {
      SCOPED_TRACE(kind);
      EXPECT_NE(cursors.ForKind(kind), nullptr);
      EXPECT_EQ(cursors.ForKind(kind), cursors.ForKind(kind)) << "made once";
    }
    for (u32 kind : {2u, 7u, 8u}) EXPECT_NE(cursors.ForKind(kind), SDL_GetDefaultCursor());
    EXPECT_EQ(cursors.ForKind(9), nullptr);
    EXPECT_EQ(cursors.ForKind(0xFFFFFFFFu), nullptr);

    SdlInput sdl;
    sdl.SetGameArea({0, 20, 640, 480}, 640, 480);
    sdl.HandleEvent(Motion(100, 100, SDL_GetWindowID(window)));
    sdl.SetCursorShape(8);
    sdl.ApplyOnMainThread();
    SDL_Cursor* quill = SDL_GetCursor();
    EXPECT_NE(quill, SDL_GetDefaultCursor());
    sdl.HandleEvent(Motion(100, 5, SDL_GetWindowID(window)));  // the menu bar has the arrow
    sdl.ApplyOnMainThread();
    EXPECT_EQ(SDL_GetCursor(), SDL_GetDefaultCursor());
    sdl.Stop();
  }
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace orb
