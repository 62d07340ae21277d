#include <SDL.h>
#include <gtest/gtest.h>

#include "input/InputState.h"
#include "platform/sdl/SdlInput.h"

namespace orb {
namespace {

SDL_Event Key(Uint32 type, SDL_Scancode code) {
  SDL_Event event{};
  event.type = type;
  event.key.keysym.scancode = code;
  return event;
}

SDL_Event Motion(s32 x, s32 y) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.x = x;
  event.motion.y = y;
  return event;
}

SDL_Event Window(Uint8 what) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = what;
  return event;
}

class SdlInputTest : public ::testing::Test {
 protected:
  SdlInputTest() {
    // A 1280 x 960 window below a 20-pixel menu bar: every game pixel is 2 x 2.
    sdl.SetGameArea({0, 20, 1280, 960}, 640, 480);
    input.SetSource(&sdl, InputMode::Devices);
    input.Activate();
  }
  void Frame() {
    input.Sample();
    input.UpdateCursor();
  }

  SdlInput sdl;
  InputState input;
};

TEST_F(SdlInputTest, ModifiersStayApartAndKeysMapToScanCodes) {
  sdl.HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_RSHIFT));
  sdl.HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER));
  Frame();
  EXPECT_TRUE(input.KeyDown(scan::kRightShift));
  EXPECT_FALSE(input.KeyDown(scan::kLeftShift));
  EXPECT_TRUE(input.KeyPressed(scan::kNumEnter));
  EXPECT_FALSE(input.KeyDown(scan::kEnter));
  sdl.HandleEvent(Key(SDL_KEYUP, SDL_SCANCODE_RSHIFT));
  Frame();
  EXPECT_FALSE(input.KeyDown(scan::kRightShift));

  // Every key of the scan-code table has an SDL key, and each maps back to its own code.
  for (const ScanCodeEntry& entry : kScanCodeMap) {
    bool found = false;
    for (int code = 0; code < SDL_NUM_SCANCODES && !found; ++code) {
      found = ScanCodeFromSdl(code) == entry.scanCode;
    }
    EXPECT_TRUE(found) << entry.name;
  }
}

// A key or button that goes down and up between two samples (a quick tap, a tap-to-click) reads as
// pressed in the one sample after it and released in the next.
TEST_F(SdlInputTest, TapsBetweenSamplesAreSeenOnce) {
  for (InputMode mode : {InputMode::Devices, InputMode::KeyState}) {
    SCOPED_TRACE(mode == InputMode::Devices ? "devices" : "key state");
    input.SetSource(&sdl, mode);
    sdl.HandleEvent(Motion(641, 261));
    Frame();
    SDL_Event button{};
    button.button.button = SDL_BUTTON_LEFT;
    sdl.HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN));
    sdl.HandleEvent(Key(SDL_KEYUP, SDL_SCANCODE_RETURN));
    button.type = SDL_MOUSEBUTTONDOWN;
    sdl.HandleEvent(button);
    button.type = SDL_MOUSEBUTTONUP;
    sdl.HandleEvent(button);
    Frame();
    EXPECT_TRUE(input.KeyPressed(scan::kEnter));
    EXPECT_TRUE(input.KeyDown(scan::kEnter));
    EXPECT_TRUE(input.ButtonPressed(0));
    EXPECT_TRUE(input.ButtonDown(0));
    Frame();
    EXPECT_FALSE(input.KeyDown(scan::kEnter));
    EXPECT_FALSE(input.ButtonDown(0));
  }
}

TEST_F(SdlInputTest, MouseInGameCoordinatesWheelAndLeaving) {
  sdl.HandleEvent(Motion(641, 261));
  SDL_Event button{};
  button.type = SDL_MOUSEBUTTONDOWN;
  button.button.button = SDL_BUTTON_RIGHT;
  sdl.HandleEvent(button);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 1;
  sdl.HandleEvent(wheel);
  Frame();
  EXPECT_EQ(input.CursorX(), 320);
  EXPECT_EQ(input.CursorY(), 120);
  EXPECT_TRUE(input.ButtonPressed(1));
  EXPECT_TRUE(input.WheelUp());
  Frame();
  EXPECT_FALSE(input.WheelUp());

  sdl.HandleEvent(Motion(10, 5));  // over the menu bar
  Frame();
  EXPECT_EQ(input.CursorX(), -1);
  EXPECT_FALSE(input.ButtonDown(1));
  sdl.HandleEvent(Motion(10, 30));
  sdl.SetCursorTaken(true);  // a menu is open over the game
  Frame();
  EXPECT_EQ(input.CursorY(), -1);
  sdl.SetCursorTaken(false);
  Frame();
  EXPECT_EQ(input.CursorY(), 5);
  sdl.HandleEvent(Window(SDL_WINDOWEVENT_LEAVE));
  Frame();
  EXPECT_EQ(input.CursorY(), -1);
}

TEST_F(SdlInputTest, LosingFocusReleasesEverything) {
  sdl.HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_Z));
  Frame();
  ASSERT_TRUE(input.KeyDown(scan::kZ));
  sdl.HandleEvent(Window(SDL_WINDOWEVENT_FOCUS_LOST));
  EXPECT_FALSE(input.Sample());
  EXPECT_FALSE(input.KeyDown(scan::kZ));
  sdl.HandleEvent(Window(SDL_WINDOWEVENT_FOCUS_GAINED));
  EXPECT_TRUE(input.Sample());
  EXPECT_FALSE(input.KeyDown(scan::kZ));  // its key-up went to another window
}

}  // namespace
}  // namespace orb
