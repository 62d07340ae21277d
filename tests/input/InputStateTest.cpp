/*
 * Tests how InputState turns raw device readings into held and newly pressed keys, buttons, wheel
 * and joystick entries, and how the system functions report these to scripts. FakeSource stands in
 * for the devices: a test sets its fields, then takes a frame, which is Sample followed by
 * UpdateCursor, and asks the state. An edge comes from comparing two samples, so the number of
 * frames between a change and a check matters. Many tests run in both modes, since Devices reads
 * scan codes and KeyState reads virtual keys.
 */
#include <gtest/gtest.h>

#include <set>

#include "SystemCallFixture.h"
#include "input/InputScript.h"
#include "input/InputState.h"
#include "script/SystemFunctionList.h"

namespace orb {
namespace {

using test::Fn;

// Devices whose state a test sets directly, in either mode.
class FakeSource final : public InputSource {
 public:
  DeviceRead ReadKeys(std::array<u8, 256>& out) override {
    // The source starts out lost and reads nothing until Acquire(true), so tests can take the
    // devices away by clearing acquired.
    if (!acquired) return DeviceRead::Lost;
    out = keys;
    return DeviceRead::Ok;
  }
  DeviceRead ReadMouse(MouseReading& mouse) override {
    if (!acquired) return DeviceRead::Lost;
    mouse.buttons = buttons;
    mouse.wheel = wheel;
    // The wheel is a movement and not a position, so reading it uses it up and the next read gives
    // 0.
    wheel = 0;
    return DeviceRead::Ok;
  }
  void Acquire(bool on) override {
    acquired = on;
    ++acquireCalls;
  }
  // Answers even when the devices are not acquired, since the key state mode does not go through
  // them.
  u8 VirtualKeyState(u8 virtualKey) override { return virtualKeys[virtualKey]; }
  u8 ButtonState(u8 button) override { return buttons[button]; }
  u32 JoystickCount() override { return joysticks; }
  bool ReadJoystickCaps(u32 device, JoystickCaps& out) override {
    // Just one device number has capabilities, which lets a test make the first device missing and
    // the second present.
    if (device != capsDevice) return false;
    out = caps;
    return true;
  }
  bool ReadJoystickPosition(u32, bool extended, JoystickPosition& out) override {
    // Remembers which kind of read was asked for, so a test can check the choice made from the
    // button count.
    lastExtended = extended;
    out = position;
    return positionReadable;
  }
  bool CursorPosition(s32& x, s32& y) override {
    // Outside the game area x and y are left untouched, so the result must be checked before they
    // are used.
    if (!inside) return false;
    x = cursorX;
    y = cursorY;
    return true;
  }

  bool acquired = false;
  int acquireCalls = 0;
  std::array<u8, 256> keys{};
  std::array<u8, 256> virtualKeys{};
  std::array<u8, 4> buttons{};
  s32 wheel = 0;
  u32 joysticks = 1;
  u32 capsDevice = 0;
  JoystickCaps caps{0, 65535, 0, 65535, 4};
  // About half of 65535 on both axes, within the middle third, so a fresh source points in no
  // direction.
  JoystickPosition position{32767, 32767, 0};
  bool positionReadable = true;
  bool lastExtended = false;
  bool inside = true;
  s32 cursorX = 100;
  s32 cursorY = 200;
};

class InputStateTest : public ::testing::Test {
 protected:
  void Start(InputMode mode) {
    // The source must be set and the state activated before the first sample, because an
    // unacquired source would answer Lost.
    input.SetSource(&source, mode);
    input.Activate();
  }
  // One frame's sample and cursor update, as the script thread takes them.
  void Frame() {
    input.Sample();
    input.UpdateCursor();
  }

  FakeSource source;
  InputState input;
};

TEST_F(InputStateTest, KeyHeldAcrossTwoFramesIsPressedOnlyInTheFirst) {
  for (InputMode mode : {InputMode::Devices, InputMode::KeyState}) {
    SCOPED_TRACE(mode == InputMode::Devices ? "devices" : "key state");
    source = FakeSource{};
    // The same input object serves both rounds, so the source is detached before it is started
    // again in the next mode.
    input.SetSource(nullptr, mode);
    Start(mode);
    // The key is set under both of its numbers, the scan code for Devices and the virtual key 0x0D
    // for KeyState, so the checks need not know the mode. The value 0x80 is the high bit, which
    // marks a key as down.
    source.keys[scan::kEnter] = 0x80;
    source.virtualKeys[0x0D] = 0x80;
    Frame();
    EXPECT_TRUE(input.KeyDown(scan::kEnter));
    EXPECT_TRUE(input.KeyPressed(scan::kEnter));
    Frame();
    EXPECT_TRUE(input.KeyDown(scan::kEnter));
    EXPECT_FALSE(input.KeyPressed(scan::kEnter));
    source.keys[scan::kEnter] = 0;
    source.virtualKeys[0x0D] = 0;
    Frame();
    EXPECT_FALSE(input.KeyDown(scan::kEnter));
    EXPECT_FALSE(input.KeyPressed(scan::kEnter));
  }
}

// A press and release between two samples (a quick tap) reads as pressed and down in the one
// sample after it and released in the next; a press held into the next frame is not doubled.
TEST(InputStateTapTest, TapsBetweenSamplesAreSeenForExactlyOneSample) {
  for (InputMode mode : {InputMode::Devices, InputMode::KeyState}) {
    SCOPED_TRACE(mode == InputMode::Devices ? "devices" : "key state");
    using Kind = InputEvent::Kind;
    // The move in frame 0 brings the cursor into the game area, which the button checks need. In
    // frame 1 a press and its release fall before the same sample, so the final state alone would
    // show nothing.
    std::vector<InputEvent> events = {
        {0, Kind::MouseMove, 0, 10, 10},    {1, Kind::KeyDown, scan::kEnter},
        {1, Kind::KeyUp, scan::kEnter},     {1, Kind::ButtonDown, 0},
        {1, Kind::ButtonUp, 0},             {3, Kind::KeyDown, scan::kEnter},
        {4, Kind::KeyUp, scan::kEnter},
    };
    ScriptedInput scripted(events, 640, 480);
    InputState input;
    input.SetSource(&scripted, mode);
    input.Activate();
    struct Seen {
      bool keyDown, keyPressed, buttonDown, buttonPressed;
    };
    // The key pressed in frame 3 is released in frame 4, so it gives one sample like a tap, but
    // without the press being counted again in frame 4.
    const Seen expected[] = {
        {false, false, false, false},  // 0
        {true, true, true, true},      // 1: both taps
        {false, false, false, false},  // 2
        {true, true, false, false},    // 3: goes down
        {false, false, false, false},  // 4: up
    };
    for (u64 frame = 0; frame < std::size(expected); ++frame) {
      SCOPED_TRACE(frame);
      scripted.AdvanceTo(frame);
      input.Sample();
      input.UpdateCursor();
      EXPECT_EQ(input.KeyDown(scan::kEnter), expected[frame].keyDown);
      EXPECT_EQ(input.KeyPressed(scan::kEnter), expected[frame].keyPressed);
      EXPECT_EQ(input.ButtonDown(0), expected[frame].buttonDown);
      EXPECT_EQ(input.ButtonPressed(0), expected[frame].buttonPressed);
    }
  }
}

TEST_F(InputStateTest, LeftAndRightShiftAreAlikeOnlyWithoutDevices) {
  Start(InputMode::KeyState);
  source.virtualKeys[0x10] = 0x80;  // both shifts share one virtual key
  Frame();
  EXPECT_TRUE(input.KeyDown(scan::kLeftShift));
  EXPECT_TRUE(input.KeyDown(scan::kRightShift));

  // A second state with its own source, since the one of the fixture is already running without
  // devices.
  InputState devices;
  FakeSource deviceSource;
  devices.SetSource(&deviceSource, InputMode::Devices);
  devices.Activate();
  deviceSource.keys[scan::kRightShift] = 0x80;
  devices.Sample();
  // Scan codes tell the two Shift keys apart, so only the right one is down.
  EXPECT_FALSE(devices.KeyDown(scan::kLeftShift));
  EXPECT_TRUE(devices.KeyDown(scan::kRightShift));
}

TEST_F(InputStateTest, OneWheelNotchReadsForExactlyOneFrame) {
  Start(InputMode::KeyState);
  // Places the cursor inside the game area first, since the wheel is hidden while the cursor is
  // outside.
  Frame();
  // The notch arrives between two frames, as a message would, and waits for the next sample. A
  // positive amount is up.
  input.Wheel(120);
  Frame();
  EXPECT_TRUE(input.WheelUp());
  EXPECT_FALSE(input.WheelDown());
  Frame();
  EXPECT_FALSE(input.WheelUp());

  InputState devices;
  FakeSource deviceSource;
  devices.SetSource(&deviceSource, InputMode::Devices);
  devices.Activate();
  // The cursor position is needed here too, but no sample, so the wheel is still unread when it is
  // set.
  devices.UpdateCursor();
  deviceSource.wheel = -1;
  devices.Sample();
  EXPECT_TRUE(devices.WheelDown());
  devices.Sample();
  EXPECT_FALSE(devices.WheelDown());
}

TEST_F(InputStateTest, CursorOutsideTheGameAreaHidesButtonsAndWheel) {
  Start(InputMode::Devices);
  source.buttons[0] = 0x80;
  source.wheel = 1;
  source.inside = false;
  Frame();
  EXPECT_EQ(input.CursorX(), -1);
  EXPECT_EQ(input.CursorY(), -1);
  EXPECT_FALSE(input.ButtonDown(0));
  EXPECT_FALSE(input.ButtonPressed(0));
  EXPECT_FALSE(input.WheelUp());
  // Back inside with the button still held: held, but no new edge.
  source.inside = true;
  // The press happened while the cursor was outside and was hidden then. The button was already
  // down in the previous sample, so coming back with it held must not look like a click.
  Frame();
  EXPECT_EQ(input.CursorX(), 100);
  EXPECT_TRUE(input.ButtonDown(0));
  EXPECT_FALSE(input.ButtonPressed(0));
}

TEST_F(InputStateTest, LostDevicesReadAsNothingAndAreTakenBack) {
  Start(InputMode::Devices);
  source.keys[scan::kZ] = 0x80;
  Frame();
  ASSERT_TRUE(input.KeyDown(scan::kZ));
  source.acquired = false;
  // The failed sample clears the keys and takes the devices back, but reads nothing itself; only
  // the next one succeeds.
  EXPECT_FALSE(input.Sample());
  EXPECT_FALSE(input.KeyDown(scan::kZ));
  EXPECT_TRUE(source.acquired);
  EXPECT_TRUE(input.Sample());
  // The cleared keys count as released, so a key held throughout the loss shows up as a new press.
  EXPECT_TRUE(input.KeyPressed(scan::kZ));
}

TEST_F(InputStateTest, DeactivationReleasesEverythingAtOnce) {
  for (InputMode mode : {InputMode::Devices, InputMode::KeyState}) {
    SCOPED_TRACE(mode == InputMode::Devices ? "devices" : "key state");
    InputState state;
    FakeSource fake;
    state.SetSource(&fake, mode);
    state.Activate();
    fake.keys[scan::kSpace] = 0x80;
    fake.virtualKeys[0x20] = 0x80;
    state.Sample();
    ASSERT_TRUE(state.KeyDown(scan::kSpace));
    // The keys must be released by this call itself, without waiting for a sample, because samples
    // fail while the state is inactive.
    state.Deactivate();
    EXPECT_FALSE(state.KeyDown(scan::kSpace));
    EXPECT_FALSE(state.Sample());
    state.Activate();
    EXPECT_FALSE(state.KeyDown(scan::kSpace));  // the cleared buffers, not the old sample
    EXPECT_TRUE(state.Sample());
    // The key was held the whole time but is compared with the cleared buffers, so it reads as
    // newly pressed.
    EXPECT_TRUE(state.KeyPressed(scan::kSpace));
  }
}

TEST_F(InputStateTest, JoystickThirdsButtonsAndEntryLimit) {
  Start(InputMode::Devices);
  // The joystick reads nothing without this option, as the end of the test shows.
  input.SetUseJoystick(true);
  ASSERT_EQ(input.OpenJoystick(0), JoystickOpenResult::Found);
  EXPECT_FALSE(source.lastExtended);  // four buttons: the basic read
  EXPECT_EQ(input.JoyButtonCount(), 4u);
  // Thresholds at 21845 and 43690; all 32 button bits set, of which four are real.
  source.position = {21844, 43691, 0xFFFFFFFF};
  Frame();
  EXPECT_TRUE(input.JoyDown(kJoyLeft));
  EXPECT_FALSE(input.JoyDown(kJoyRight));
  EXPECT_TRUE(input.JoyDown(kJoyDown));
  EXPECT_FALSE(input.JoyDown(kJoyUp));
  EXPECT_TRUE(input.JoyDown(JoyButton(4)));
  // The button count from the capabilities decides, so a set bit for a fifth button is ignored.
  EXPECT_FALSE(input.JoyDown(JoyButton(5)));
  // Entries 0 to 3 are directions and 4 to 35 the 32 possible buttons, so 36 is the first number
  // past the end. Such numbers read as not down instead of indexing beyond the entries.
  EXPECT_FALSE(input.JoyDown(36));
  EXPECT_FALSE(input.JoyPressed(255));

  // Without the player's option the joystick reads nothing.
  input.SetUseJoystick(false);
  Frame();
  EXPECT_FALSE(input.JoyDown(JoyButton(1)));
}

TEST_F(InputStateTest, JoystickOpenResults) {
  struct Case {
    const char* name;
    u32 count;
    u32 capsDevice;
    bool readable;
    u32 which;
    JoystickOpenResult expected;
  };
  // In the fourth number 0 searches the devices in turn, while 1 and 2 ask for one device only.
  // The device numbers of the source start at 0, so with capabilities on device 1, asking for 1
  // fails and asking for 2 succeeds.
  const Case cases[] = {
      {"no devices", 0, 0, true, 0, JoystickOpenResult::NoDevices},
      {"second device found after the first", 2, 1, true, 0, JoystickOpenResult::Found},
      {"only the first asked for", 2, 1, true, 1, JoystickOpenResult::NoCapabilities},
      {"only the second asked for", 2, 1, true, 2, JoystickOpenResult::Found},
      {"position unreadable", 1, 0, false, 0, JoystickOpenResult::PositionUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource fake;
    fake.joysticks = c.count;
    fake.capsDevice = c.capsDevice;
    fake.positionReadable = c.readable;
    Joystick joystick;
    EXPECT_EQ(joystick.Open(fake, c.which), c.expected);
    EXPECT_EQ(joystick.Present(), c.expected == JoystickOpenResult::Found);
  }
}

TEST(ScanCodeMapTest, HoldsEveryKeyOnceAndFindsNames) {
  std::set<u8> codes;
  for (const ScanCodeEntry& entry : kScanCodeMap) codes.insert(entry.scanCode);
  // A set drops duplicates, so equal sizes prove that no scan code is listed twice.
  EXPECT_EQ(codes.size(), kScanCodeMap.size());
  EXPECT_EQ(FindScanCode("enter"), std::optional<u8>(0x1C));
  // The Enter key of the number pad has its own code, that of the main one with the high bit
  // added: 0x1C + 0x80 = 0x9C.
  EXPECT_EQ(FindScanCode("NumEnter"), std::optional<u8>(0x9C));
  EXPECT_EQ(FindScanCode("Apps"), std::optional<u8>(0xDD));
  EXPECT_EQ(FindScanCode("Nope"), std::nullopt);
}

// The system functions, called through the engine's table as scripts call them.
class InputFunctionsTest : public test::SystemCallTest {
 protected:
  InputFunctionsTest() {
    input.SetSource(&source, InputMode::Devices);
    input.Activate();
    input.SetUseJoystick(true);
    // Has to be set before OpenJoystick, which reads the capabilities.
    source.caps.buttonCount = 8;  // page down needs button 5
    (void)input.OpenJoystick(0);
    run.input = &input;
  }
  // Clears the pointer before the member input is destroyed.
  ~InputFunctionsTest() override { run.input = nullptr; }
  void Frame() {
    input.Sample();
    input.UpdateCursor();
  }
  // Looks a function up by name in the engine's table. A missing name gives a negative index, and
  // the expectation then reports which name it was.
  u32 Index(const char* name) {
    int index = FindSystemFunction(name);
    EXPECT_GE(index, 0) << name;
    return static_cast<u32>(index);
  }

  FakeSource source;
  InputState input;
};

TEST_F(InputFunctionsTest, CombinationsAnswerForEachOfTheirInputs) {
  struct Case {
    const char* pressed;
    const char* held;
    int key;     // scan code, or -1
    int button;  // mouse button, or -1
    int joy;     // joystick entry, or -1
  };
  // Each row is tried once for every input it names, so one row can test three ways to the same
  // answer. A second row for the same function covers another of its keys.
  const Case cases[] = {
      {"IsDecidePressed", "IsDecideDown", scan::kNumEnter, 0, 4},
      {"IsDecidePressed", "IsDecideDown", scan::kZ, -1, -1},
      {"IsCancelPressed", "IsCancelDown", scan::kX, 1, 5},
      {"IsMenuPressed", "IsMenuDown", scan::kC, 2, 6},
      {"IsUpPressed", "IsUpDown", scan::kNum8, -1, -1},
      {"IsDownPressed", "IsDownDown", scan::kDown, -1, -1},
      {"IsLeftPressed", "IsLeftDown", scan::kLeft, -1, -1},
      {"IsRightPressed", "IsRightDown", scan::kNum6, -1, -1},
      {"IsShiftPressed", "IsShiftDown", scan::kRightShift, -1, -1},
      {"IsCtrlPressed", "IsCtrlDown", scan::kRightCtrl, -1, -1},
      {"IsSpacePressed", "IsSpaceDown", scan::kSpace, -1, -1},
      {"IsPageUpPressed", nullptr, scan::kPageUp, -1, 7},
      {"IsPageDownPressed", nullptr, scan::kPageDown, -1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pressed);
    // 0 tries the key, 1 the mouse button and 2 the joystick entry; an input given as -1 is
    // skipped.
    for (int which = 0; which < 3; ++which) {
      source = FakeSource{};
      // A fresh FakeSource is unacquired, and without this line the next sample would read
      // nothing. Its capabilities are back at 4 buttons too, but the joystick keeps the 8 it read
      // when it was opened, so entry 8 still works.
      source.acquired = true;
      if (which == 0 && c.key >= 0)
        source.keys[c.key] = 0x80;
      else if (which == 1 && c.button >= 0)
        source.buttons[c.button] = 0x80;
      else if (which == 2 && c.joy >= 0)
        source.position.buttons = 1u << (c.joy - 4);
      else
        continue;
      Frame();
      Frame();  // release edges from the previous case
      source = FakeSource{};
      source.acquired = true;
      // A frame with everything released, so the press below is a new edge. It also shows that
      // letting go does not count as a press.
      Frame();
      EXPECT_EQ(Call(Index(c.pressed)), 0u) << which;
      if (which == 0) source.keys[c.key] = 0x80;
      if (which == 1) source.buttons[c.button] = 0x80;
      if (which == 2) source.position.buttons = 1u << (c.joy - 4);
      Frame();
      EXPECT_EQ(Call(Index(c.pressed)), 1u) << which;
      // The page keys have no function for being held, so their second name is null.
      if (c.held) {
        EXPECT_EQ(Call(Index(c.held)), 1u) << which;
      }
      // Nothing has changed since the last frame, so the press is over while the input is still
      // held.
      Frame();
      EXPECT_EQ(Call(Index(c.pressed)), 0u) << which;
      if (c.held) {
        EXPECT_EQ(Call(Index(c.held)), 1u) << which;
      }
    }
  }
}

TEST_F(InputFunctionsTest, KeysByScanCodeMouseAndJoystickEntries) {
  source.keys[0x1E] = 0x80;  // A
  source.position.buttons = 0b10;
  Frame();
  EXPECT_EQ(Call(Fn::IsKeyPressed, {0x1E}), 1u);
  // 0x11E is cut to 0x1E, the key that is down.
  EXPECT_EQ(Call(Fn::IsKeyDown, {0x11E}), 1u);  // only the low byte counts
  EXPECT_EQ(Call(Fn::IsKeyDown, {0x1F}), 0u);
  // Buttons are counted from 1, so bit 1 of 0b10 is button 2.
  EXPECT_EQ(Call(Index("IsJoyButtonPressed"), {JoyButton(2)}), 1u);
  EXPECT_EQ(Call(Index("IsJoyButtonDown"), {36}), 0u);
  EXPECT_EQ(Call(Index("GetJoyButtonCount")), 8u);

  u32 cells = Buffer(8);
  Call(Index("GetMousePos"), {cells, cells + 4});
  EXPECT_EQ(Word(cells), 100u);
  EXPECT_EQ(Word(cells + 4), 200u);
  source.inside = false;
  Frame();
  Call(Index("GetMousePos"), {cells, cells + 4});
  // The position outside is -1, which reads as all ones in an unsigned cell.
  EXPECT_EQ(Word(cells), 0xFFFFFFFFu);
  EXPECT_EQ(Word(cells + 4), 0xFFFFFFFFu);
  Call(Index("SetMousePos"), {0xFFFFFFFF, 7});
  // Checked without a new frame, because UpdateCursor would replace the values with the source's
  // position.
  EXPECT_EQ(input.CursorX(), -1);
  EXPECT_EQ(input.CursorY(), 7);

  Call(Index("ShowMouseCursor"), {2});
  // The argument is not a plain truth value: 2 is non-zero and still leaves the cursor unwanted.
  EXPECT_FALSE(input.CursorWanted());
  Call(Index("SetMouseCursor"), {0x107});
  // Again only the low byte counts, and 0x107 gives 7.
  EXPECT_EQ(input.CursorKind(), 7u);

  // A block outside script memory stops the script instead of reading stray memory.
  EXPECT_EQ(engine.CallSystemFunction(Fn::IsKeyPressed, 0xFFFFFFF0u), 0u);
  EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
}

TEST_F(InputFunctionsTest, NoInputStateReadsNothing) {
  // Scripts may run without an input state, and the functions then answer 0 without touching the
  // null pointer.
  run.input = nullptr;
  EXPECT_EQ(Call(Index("IsDecideDown")), 0u);
  EXPECT_EQ(Call(Index("IsKeyDown"), {0x1C}), 0u);
  EXPECT_EQ(Call(Index("GetScrollLock")), 0u);
}

}  // namespace
}  // namespace orb
