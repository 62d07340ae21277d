#include <SDL.h>
#include <gtest/gtest.h>

#include "input/InputState.h"
#include "platform/sdl/SdlInput.h"

namespace orb {
namespace {

constexpr u32 kRest = 32768;

SDL_Event ControllerAxis(s32 which, Uint8 axis, Sint16 value) {
  SDL_Event event{};
  event.type = SDL_CONTROLLERAXISMOTION;
  event.caxis.which = which;
  event.caxis.axis = axis;
  event.caxis.value = value;
  return event;
}

SDL_Event ControllerButton(s32 which, Uint8 button, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  event.cbutton.which = which;
  event.cbutton.button = button;
  return event;
}

SDL_Event JoyAxis(s32 which, Uint8 axis, Sint16 value) {
  SDL_Event event{};
  event.type = SDL_JOYAXISMOTION;
  event.jaxis.which = which;
  event.jaxis.axis = axis;
  event.jaxis.value = value;
  return event;
}

SDL_Event JoyHat(s32 which, Uint8 value) {
  SDL_Event event{};
  event.type = SDL_JOYHATMOTION;
  event.jhat.which = which;
  event.jhat.value = value;
  return event;
}

SDL_Event JoyButtonEvent(s32 which, Uint8 button, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
  event.jbutton.which = which;
  event.jbutton.button = button;
  return event;
}

SDL_Event Window(Uint8 what) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = what;
  return event;
}

// Devices are SDL's virtual joysticks, so plugging and unplugging go through SDL's own
// announcements; their axes and buttons are then driven by hand-made events.
class SdlJoystickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sdl.Start()) GTEST_SKIP() << "no joystick system: " << SDL_GetError();
  }
  void TearDown() override { sdl.Stop(); }

  // Hands what SDL announced to the input, as the display's loop does.
  void Pump() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) sdl.HandleEvent(event);
  }
  s32 Plug(SDL_JoystickType type, int axes, int buttons, int hats) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(type);
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.nhats = static_cast<Uint16>(hats);
    int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    s32 instance = SDL_JoystickGetDeviceInstanceID(index);
    Pump();
    return instance;
  }
  s32 PlugController() {
    return Plug(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                SDL_CONTROLLER_BUTTON_MAX, 0);
  }
  void Unplug(s32 instance) {
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
      if (SDL_JoystickGetDeviceInstanceID(index) == instance) SDL_JoystickDetachVirtual(index);
    }
    Pump();
  }
  // One sample's read: a button pressed before it reads as down in it even if already let go.
  JoystickPosition Read(u32 device, bool extended = true) {
    JoystickPosition position;
    EXPECT_TRUE(sdl.ReadJoystickPosition(device, extended, position));
    sdl.SampleTaken();
    return position;
  }

  SdlInput sdl;
};

TEST_F(SdlJoystickTest, ControllerReadsAsTheDriversJoystick) {
  s32 pad = PlugController();
  ASSERT_EQ(sdl.JoystickCount(), 1u);
  JoystickCaps caps;
  ASSERT_TRUE(sdl.ReadJoystickCaps(0, caps));
  EXPECT_EQ(caps.xMin, 0u);
  EXPECT_EQ(caps.xMax, 65535u);
  EXPECT_EQ(caps.yMin, 0u);
  EXPECT_EQ(caps.yMax, 65535u);
  EXPECT_EQ(caps.buttonCount, 32u);
  EXPECT_FALSE(sdl.ReadJoystickCaps(1, caps));

  JoystickPosition rest = Read(0);
  EXPECT_EQ(rest.x, kRest);
  EXPECT_EQ(rest.y, kRest);
  EXPECT_EQ(rest.buttons, 0u);

  // The stick's ends are the range's ends; up is SDL's negative y, as it is the driver's 0.
  sdl.HandleEvent(ControllerAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -32768));
  sdl.HandleEvent(ControllerAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, 32767));
  EXPECT_EQ(Read(0).x, 0u);
  EXPECT_EQ(Read(0).y, 65535u);
  // The right stick and the triggers do not move the position.
  sdl.HandleEvent(ControllerAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 32767));
  sdl.HandleEvent(ControllerAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767));
  EXPECT_EQ(Read(0).x, 0u);
  // The D-pad pushes to the ends over the stick; both ways at once leave it to the stick.
  sdl.HandleEvent(ControllerButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true));
  sdl.HandleEvent(ControllerButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, true));
  EXPECT_EQ(Read(0).x, 65535u);
  EXPECT_EQ(Read(0).y, 0u);
  sdl.HandleEvent(ControllerButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true));
  EXPECT_EQ(Read(0).x, 0u);
  sdl.HandleEvent(ControllerAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0));
  EXPECT_EQ(Read(0).x, kRest);
  EXPECT_EQ(Read(0).buttons, 0u) << "the D-pad is no button";

  struct Case {
    SDL_GameControllerButton button;
    u32 bit;
  };
  const Case cases[] = {
      {SDL_CONTROLLER_BUTTON_A, 0},
      {SDL_CONTROLLER_BUTTON_B, 1},
      {SDL_CONTROLLER_BUTTON_X, 2},
      {SDL_CONTROLLER_BUTTON_Y, 3},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 4},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 5},
      {SDL_CONTROLLER_BUTTON_BACK, 6},
      {SDL_CONTROLLER_BUTTON_START, 7},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, 8},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 9},
      {SDL_CONTROLLER_BUTTON_GUIDE, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    sdl.HandleEvent(ControllerButton(pad, static_cast<Uint8>(c.button), true));
    EXPECT_EQ(Read(0, true).buttons, 1u << c.bit);
    EXPECT_EQ(Read(0, false).buttons, c.bit < 4 ? 1u << c.bit : 0u) << "basic read";
    sdl.HandleEvent(ControllerButton(pad, static_cast<Uint8>(c.button), false));
    EXPECT_EQ(Read(0).buttons, 0u);
  }
  // A tap between two reads is seen by the first and only by it.
  sdl.HandleEvent(ControllerButton(pad, SDL_CONTROLLER_BUTTON_A, true));
  sdl.HandleEvent(ControllerButton(pad, SDL_CONTROLLER_BUTTON_A, false));
  EXPECT_EQ(Read(0).buttons, 1u);
  EXPECT_EQ(Read(0).buttons, 0u);

  // The controller's raw joystick speaks too; only the mapped events count.
  sdl.HandleEvent(JoyButtonEvent(pad, 5, true));
  sdl.HandleEvent(JoyAxis(pad, 0, 32767));
  EXPECT_EQ(Read(0).buttons, 0u);
  EXPECT_EQ(Read(0).x, kRest);
  // Events of devices without a slot change nothing.
  sdl.HandleEvent(ControllerButton(pad + 100, SDL_CONTROLLER_BUTTON_A, true));
  EXPECT_EQ(Read(0).buttons, 0u);
}

TEST_F(SdlJoystickTest, EngineSeesDirectionsAndButtonsOfAController) {
  s32 pad = PlugController();
  InputState input;
  input.SetSource(&sdl, InputMode::Devices);
  input.SetUseJoystick(true);
  input.Activate();
  ASSERT_EQ(input.OpenJoystick(0), JoystickOpenResult::Found);
  EXPECT_EQ(input.JoyButtonCount(), 32u);

  input.Sample();
  for (u32 entry : {kJoyUp, kJoyDown, kJoyLeft, kJoyRight}) EXPECT_FALSE(input.JoyDown(entry));
  sdl.HandleEvent(ControllerAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, -20000));
  sdl.HandleEvent(ControllerButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true));
  sdl.HandleEvent(ControllerButton(pad, SDL_CONTROLLER_BUTTON_A, true));
  sdl.HandleEvent(ControllerButton(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true));
  input.Sample();
  EXPECT_TRUE(input.JoyPressed(kJoyUp));
  EXPECT_TRUE(input.JoyDown(kJoyRight));
  EXPECT_FALSE(input.JoyDown(kJoyDown));
  EXPECT_FALSE(input.JoyDown(kJoyLeft));
  EXPECT_TRUE(input.JoyDown(JoyButton(1))) << "A decides";
  EXPECT_TRUE(input.JoyDown(JoyButton(5))) << "the left shoulder pages down";
  EXPECT_FALSE(input.JoyDown(JoyButton(2)));
}

TEST_F(SdlJoystickTest, PlainJoysticksUseTheirOwnAxesHatAndButtons) {
  s32 small = Plug(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 4, 1);
  s32 large = Plug(SDL_JOYSTICK_TYPE_UNKNOWN, 3, 12, 0);
  ASSERT_EQ(sdl.JoystickCount(), 2u);
  JoystickCaps caps;
  ASSERT_TRUE(sdl.ReadJoystickCaps(0, caps));
  EXPECT_EQ(caps.buttonCount, 4u) << "a small device keeps its own count";
  ASSERT_TRUE(sdl.ReadJoystickCaps(1, caps));
  EXPECT_EQ(caps.buttonCount, 32u);

  sdl.HandleEvent(JoyAxis(small, 0, 32767));
  sdl.HandleEvent(JoyAxis(small, 1, -32768));
  EXPECT_EQ(Read(0).x, 65535u);
  EXPECT_EQ(Read(0).y, 0u);
  sdl.HandleEvent(JoyHat(small, SDL_HAT_LEFTDOWN));
  EXPECT_EQ(Read(0).x, 0u);
  EXPECT_EQ(Read(0).y, 65535u);
  sdl.HandleEvent(JoyHat(small, SDL_HAT_CENTERED));
  EXPECT_EQ(Read(0).x, 65535u);
  sdl.HandleEvent(JoyButtonEvent(small, 3, true));
  sdl.HandleEvent(JoyButtonEvent(small, 4, true));  // beyond its four buttons
  EXPECT_EQ(Read(0).buttons, 0x8u);

  sdl.HandleEvent(JoyButtonEvent(large, 11, true));
  sdl.HandleEvent(JoyAxis(large, 2, 32767));  // a third axis is not the position
  EXPECT_EQ(Read(1, true).buttons, 1u << 11);
  EXPECT_EQ(Read(1, false).buttons, 0u);
  EXPECT_EQ(Read(1).x, kRest);
  EXPECT_EQ(Read(0).buttons, 0x8u) << "each device keeps its own state";

  // The engine reads the small one with the basic read.
  InputState input;
  input.SetSource(&sdl, InputMode::Devices);
  input.SetUseJoystick(true);
  input.Activate();
  ASSERT_EQ(input.OpenJoystick(1), JoystickOpenResult::Found);
  EXPECT_EQ(input.JoyButtonCount(), 4u);
  input.Sample();
  EXPECT_TRUE(input.JoyDown(JoyButton(4)));
  EXPECT_TRUE(input.JoyDown(kJoyRight));
  EXPECT_TRUE(input.JoyDown(kJoyUp));
}

TEST_F(SdlJoystickTest, HotPlugKeepsDeviceIds) {
  s32 first = Plug(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 8, 0);
  s32 second = PlugController();
  s32 third = Plug(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 2, 0);  // no slot left
  ASSERT_EQ(sdl.JoystickCount(), 2u);
  sdl.HandleEvent(ControllerButton(second, SDL_CONTROLLER_BUTTON_B, true));
  EXPECT_EQ(Read(1).buttons, 0x2u);

  // Announcing a device again (start-up opened it already) opens nothing twice.
  for (int index = 0; index < SDL_NumJoysticks(); ++index) {
    SDL_Event added{};
    added.type = SDL_JOYDEVICEADDED;
    added.jdevice.which = index;
    sdl.HandleEvent(added);
  }
  EXPECT_EQ(sdl.JoystickCount(), 2u);

  Unplug(first);
  // The controller stays device 1, and the waiting device takes the free id 0.
  EXPECT_EQ(Read(1).buttons, 0x2u);
  ASSERT_EQ(sdl.JoystickCount(), 2u);
  JoystickCaps caps;
  ASSERT_TRUE(sdl.ReadJoystickCaps(0, caps));
  EXPECT_EQ(caps.buttonCount, 2u);
  sdl.HandleEvent(JoyButtonEvent(third, 1, true));
  EXPECT_EQ(Read(0).buttons, 0x2u);

  Unplug(third);
  EXPECT_EQ(sdl.JoystickCount(), 1u);
  EXPECT_FALSE(sdl.ReadJoystickCaps(0, caps));
  JoystickPosition position;
  EXPECT_FALSE(sdl.ReadJoystickPosition(0, true, position));
  EXPECT_TRUE(sdl.ReadJoystickCaps(1, caps));

  Unplug(second);
  EXPECT_EQ(sdl.JoystickCount(), 0u);
  InputState input;
  input.SetSource(&sdl, InputMode::Devices);
  EXPECT_EQ(input.OpenJoystick(0), JoystickOpenResult::NoDevices);
  s32 again = PlugController();
  EXPECT_GE(again, 0);
  EXPECT_EQ(input.OpenJoystick(0), JoystickOpenResult::Found);
}

TEST_F(SdlJoystickTest, FocusLossReleasesAndRegainReadsTheDevice) {
  s32 stick = Plug(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 6, 0);
  SDL_Joystick* joystick = SDL_JoystickFromInstanceID(stick);
  ASSERT_NE(joystick, nullptr);
  SDL_JoystickSetVirtualButton(joystick, 2, SDL_PRESSED);
  SDL_JoystickUpdate();
  Pump();
  ASSERT_EQ(Read(0).buttons, 0x4u);

  // Releases while the window has no focus never arrive, so nothing stays held.
  sdl.HandleEvent(Window(SDL_WINDOWEVENT_FOCUS_LOST));
  EXPECT_EQ(Read(0).buttons, 0u);
  // Back in focus the device's own state counts: the button is still held.
  sdl.HandleEvent(Window(SDL_WINDOWEVENT_FOCUS_GAINED));
  EXPECT_EQ(Read(0).buttons, 0x4u);
}

}  // namespace
}  // namespace orb
