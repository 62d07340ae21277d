#include "platform/sdl/SdlInput.h"

#include "input/InputState.h"

#include <SDL.h>

#include <algorithm>

namespace orb {
namespace {

struct SdlKey {
  SDL_Scancode sdl;
  u8 scanCode;
};

// SDL's USB-usage scancodes and the keyboard data format's scan codes of the same keys.
// clang-format off
constexpr SdlKey kSdlKeys[] = {
  {SDL_SCANCODE_UP, 0xC8}, {SDL_SCANCODE_DOWN, 0xD0}, {SDL_SCANCODE_LEFT, 0xCB},
  {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_1, 0x4F},
  {SDL_SCANCODE_KP_2, 0x50}, {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_4, 0x4B},
  {SDL_SCANCODE_KP_5, 0x4C}, {SDL_SCANCODE_KP_6, 0x4D}, {SDL_SCANCODE_KP_7, 0x47},
  {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_ENTER, 0x9C},
  {SDL_SCANCODE_KP_PLUS, 0x4E}, {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_MULTIPLY, 0x37},
  {SDL_SCANCODE_KP_DIVIDE, 0xB5}, {SDL_SCANCODE_KP_PERIOD, 0x53},
  {SDL_SCANCODE_NUMLOCKCLEAR, 0x45}, {SDL_SCANCODE_PRINTSCREEN, 0xB7},
  {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_PAUSE, 0xC5}, {SDL_SCANCODE_INSERT, 0xD2},
  {SDL_SCANCODE_DELETE, 0xD3}, {SDL_SCANCODE_HOME, 0xC7}, {SDL_SCANCODE_END, 0xCF},
  {SDL_SCANCODE_PAGEUP, 0xC9}, {SDL_SCANCODE_PAGEDOWN, 0xD1}, {SDL_SCANCODE_ESCAPE, 0x01},
  {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F2, 0x3C}, {SDL_SCANCODE_F3, 0x3D},
  {SDL_SCANCODE_F4, 0x3E}, {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40},
  {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42}, {SDL_SCANCODE_F9, 0x43},
  {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
  {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03}, {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05},
  {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09},
  {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B}, {SDL_SCANCODE_MINUS, 0x0C},
  {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_W, 0x11},
  {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_Y, 0x15},
  {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_O, 0x18}, {SDL_SCANCODE_P, 0x19},
  {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B}, {SDL_SCANCODE_A, 0x1E},
  {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_D, 0x20}, {SDL_SCANCODE_F, 0x21}, {SDL_SCANCODE_G, 0x22},
  {SDL_SCANCODE_H, 0x23}, {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26},
  {SDL_SCANCODE_SEMICOLON, 0x27}, {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29},
  {SDL_SCANCODE_Z, 0x2C}, {SDL_SCANCODE_X, 0x2D}, {SDL_SCANCODE_C, 0x2E}, {SDL_SCANCODE_V, 0x2F},
  {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_M, 0x32},
  {SDL_SCANCODE_COMMA, 0x33}, {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35},
  {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_RETURN, 0x1C},
  {SDL_SCANCODE_LSHIFT, 0x2A}, {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_LCTRL, 0x1D},
  {SDL_SCANCODE_RCTRL, 0x9D}, {SDL_SCANCODE_LALT, 0x38}, {SDL_SCANCODE_RALT, 0xB8},
  {SDL_SCANCODE_TAB, 0x0F}, {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_CAPSLOCK, 0x3A},
  {SDL_SCANCODE_LANG5, 0x94}, {SDL_SCANCODE_INTERNATIONAL5, 0x7B},
  {SDL_SCANCODE_INTERNATIONAL4, 0x79}, {SDL_SCANCODE_INTERNATIONAL2, 0x70},
  {SDL_SCANCODE_INTERNATIONAL1, 0x73}, {SDL_SCANCODE_INTERNATIONAL3, 0x7D},
  {SDL_SCANCODE_LGUI, 0xDB}, {SDL_SCANCODE_RGUI, 0xDC}, {SDL_SCANCODE_APPLICATION, 0xDD},
};
// clang-format on

// SDL's button numbers as the mouse device's button indexes (0 left, 1 right, 2 middle).
int ButtonIndex(u8 sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    case SDL_BUTTON_X1:
      return 3;
    default:
      return -1;
  }
}

// A game controller's buttons in the order the game counts them (bit 0 = button 1), the order the
// system's own joystick driver gives a controller of this layout. The D-pad is not among them: it
// moves the position, as a joystick's hat does.
constexpr SDL_GameControllerButton kControllerButtons[] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_GUIDE,
    SDL_CONTROLLER_BUTTON_MISC1,
    SDL_CONTROLLER_BUTTON_PADDLE1,
    SDL_CONTROLLER_BUTTON_PADDLE2,
    SDL_CONTROLLER_BUTTON_PADDLE3,
    SDL_CONTROLLER_BUTTON_PADDLE4,
    SDL_CONTROLLER_BUTTON_TOUCHPAD,
};
constexpr u32 kControllerButtonCount = std::size(kControllerButtons);

// The bit of a controller button, or -1 for the D-pad and unknown buttons.
int ControllerButtonBit(int button) {
  for (u32 i = 0; i < kControllerButtonCount; ++i) {
    if (kControllerButtons[i] == button) return static_cast<int>(i);
  }
  return -1;
}

// The D-pad buttons as the hat bits a plain joystick reports.
u8 ControllerPadBit(int button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return SDL_HAT_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return SDL_HAT_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return SDL_HAT_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return SDL_HAT_RIGHT;
    default:
      return 0;
  }
}

// The joystick driver's axis range; its thirds are what the game reads as directions.
constexpr u32 kAxisMax = 65535;
// An extended read can report this many buttons.
constexpr u32 kMaxButtons = 32;
// Devices with at most this many buttons are read with the basic read, which reports no more.
constexpr u32 kBasicButtons = 4;

// SDL's signed axis value on the driver's 0..65535, the rest position (0) at 32768.
u32 AxisPosition(s32 value) {
  return static_cast<u32>(std::clamp<s32>(value + 32768, 0, static_cast<s32>(kAxisMax)));
}

// One axis of the position: a D-pad or hat held one way pushes it to that end; held both ways (or
// neither) the stick decides.
u32 PadAxis(s32 stick, bool toLow, bool toHigh) {
  if (toLow && !toHigh) return 0;
  if (toHigh && !toLow) return kAxisMax;
  return AxisPosition(stick);
}

void SetBit(u32& bits, u32 bit, bool on) {
  if (bit >= kMaxButtons) return;
  if (on) {
    bits |= 1u << bit;
  } else {
    bits &= ~(1u << bit);
  }
}

}  // namespace

u8 ScanCodeFromSdl(int sdlScancode) {
  for (const SdlKey& key : kSdlKeys) {
    if (key.sdl == sdlScancode) return key.scanCode;
  }
  return 0;
}

bool GameToWindow(const Viewport& viewport, s32 gameWidth, s32 gameHeight, s32 x, s32 y,
                  s32& windowX, s32& windowY) {
  if (viewport.width <= 0 || viewport.height <= 0 || gameWidth <= 0 || gameHeight <= 0)
    return false;
  // The pointer is kept on the game area: a warp beyond the window lands wherever the desktop
  // puts it.
  s64 gx = std::clamp(x, 0, gameWidth - 1);
  s64 gy = std::clamp(y, 0, gameHeight - 1);
  // Rounded up, so the window pixel lies inside the game pixel rather than on the one before.
  windowX = viewport.x + static_cast<s32>((gx * viewport.width + gameWidth - 1) / gameWidth);
  windowY = viewport.y + static_cast<s32>((gy * viewport.height + gameHeight - 1) / gameHeight);
  return true;
}

SdlInput::~SdlInput() {
  Stop();
}

bool SdlInput::Start() {
  if (m_started) return true;
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK) != 0) return false;
  m_started = true;
  OpenPresentDevices();
  return true;
}

void SdlInput::Stop() {
  // Quitting the systems for good closes every device itself, so handles are closed only while
  // they still exist.
  bool devicesUp = SDL_WasInit(SDL_INIT_JOYSTICK) != 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_joysticks = {};
  }
  for (JoystickHandle& handle : m_handles) {
    if (devicesUp) {
      if (handle.controller) {
        SDL_GameControllerClose(handle.controller);
      } else if (handle.joystick) {
        SDL_JoystickClose(handle.joystick);
      }
    }
    handle = {};
  }
  m_cursors.FreeAll();
  if (m_started && devicesUp) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
  m_started = false;
}

int SdlInput::SlotOf(s32 instance) const {
  for (u32 slot = 0; slot < kJoystickSlots; ++slot) {
    if (m_joysticks[slot].attached && m_joysticks[slot].instance == instance)
      return static_cast<int>(slot);
  }
  return -1;
}

void SdlInput::AddDevice(s32 deviceIndex, bool asController) {
  // A controller is announced twice, as a joystick and as a controller; the second opens it.
  if (!asController && SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0 &&
      SDL_IsGameController(deviceIndex))
    return;
  s32 instance = SDL_JoystickGetDeviceInstanceID(deviceIndex);
  if (instance < 0) return;
  int slot = -1;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Start opens what is plugged in and SDL announces the same devices again.
    if (SlotOf(instance) >= 0) return;
    for (u32 i = 0; i < kJoystickSlots && slot < 0; ++i) {
      if (!m_joysticks[i].attached) slot = static_cast<int>(i);
    }
  }
  if (slot < 0) return;

  // Opening talks to the device, so it happens outside the lock the script thread reads under.
  JoystickHandle handle;
  if (asController) {
    handle.controller = SDL_GameControllerOpen(deviceIndex);
    if (!handle.controller) return;
    handle.joystick = SDL_GameControllerGetJoystick(handle.controller);
  } else {
    handle.joystick = SDL_JoystickOpen(deviceIndex);
  }
  if (!handle.joystick) {
    if (handle.controller) SDL_GameControllerClose(handle.controller);
    return;
  }
  JoystickState state;
  state.attached = true;
  state.controller = asController;
  state.instance = SDL_JoystickInstanceID(handle.joystick);
  state.buttonCount = asController
                          ? kControllerButtonCount
                          : static_cast<u32>(std::clamp(SDL_JoystickNumButtons(handle.joystick), 0,
                                                        static_cast<int>(kMaxButtons)));
  state = PollDevice(handle, state);
  m_handles[static_cast<size_t>(slot)] = handle;
  std::lock_guard<std::mutex> hold(m_lock);
  m_joysticks[static_cast<size_t>(slot)] = state;
}

void SdlInput::RemoveDevice(s32 instance) {
  int slot = -1;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    slot = SlotOf(instance);
    if (slot < 0) return;
    // The other slot keeps its device and its id.
    m_joysticks[static_cast<size_t>(slot)] = {};
  }
  JoystickHandle& handle = m_handles[static_cast<size_t>(slot)];
  if (handle.controller) {
    SDL_GameControllerClose(handle.controller);
  } else if (handle.joystick) {
    SDL_JoystickClose(handle.joystick);
  }
  handle = {};
  // A device that found no free slot before takes the one just freed.
  OpenPresentDevices();
}

void SdlInput::OpenPresentDevices() {
  if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return;
  int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    AddDevice(index, SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0 && SDL_IsGameController(index));
  }
}

SdlInput::JoystickState SdlInput::PollDevice(const JoystickHandle& handle,
                                             const JoystickState& base) {
  JoystickState state = base;
  state.pad = 0;
  state.buttons = 0;
  if (handle.controller) {
    SDL_GameController* controller = handle.controller;
    state.stickX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
    state.stickY = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY);
    for (u32 i = 0; i < kControllerButtonCount; ++i) {
      SetBit(state.buttons, i, SDL_GameControllerGetButton(controller, kControllerButtons[i]) != 0);
    }
    for (int button : {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                       SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT}) {
      if (SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button)))
        state.pad |= ControllerPadBit(button);
    }
    return state;
  }
  SDL_Joystick* joystick = handle.joystick;
  if (!joystick) return state;
  int axes = SDL_JoystickNumAxes(joystick);
  state.stickX = axes > 0 ? SDL_JoystickGetAxis(joystick, 0) : 0;
  state.stickY = axes > 1 ? SDL_JoystickGetAxis(joystick, 1) : 0;
  if (SDL_JoystickNumHats(joystick) > 0) state.pad = SDL_JoystickGetHat(joystick, 0);
  for (u32 i = 0; i < state.buttonCount; ++i) {
    SetBit(state.buttons, i, SDL_JoystickGetButton(joystick, static_cast<int>(i)) != 0);
  }
  return state;
}

void SdlInput::RefreshDevices() {
  for (u32 slot = 0; slot < kJoystickSlots; ++slot) {
    if (!m_handles[slot].joystick) continue;
    JoystickState base;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      base = m_joysticks[slot];
    }
    if (!base.attached) continue;
    JoystickState state = PollDevice(m_handles[slot], base);
    std::lock_guard<std::mutex> hold(m_lock);
    m_joysticks[slot] = state;
  }
}

void SdlInput::HandleJoystickEvent(const SDL_Event& event) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto slotOf = [this](s32 instance, bool controllerEvent) -> JoystickState* {
    int slot = SlotOf(instance);
    // A controller's joystick reports its raw axes and buttons too; only the mapped ones count.
    if (slot < 0 || m_joysticks[static_cast<size_t>(slot)].controller != controllerEvent)
      return nullptr;
    return &m_joysticks[static_cast<size_t>(slot)];
  };
  switch (event.type) {
    case SDL_CONTROLLERAXISMOTION:
      if (JoystickState* state = slotOf(event.caxis.which, true)) {
        if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) state->stickX = event.caxis.value;
        if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) state->stickY = event.caxis.value;
      }
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (JoystickState* state = slotOf(event.cbutton.which, true)) {
        bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
        if (u8 pad = ControllerPadBit(event.cbutton.button)) {
          state->pad = down ? (state->pad | pad) : (state->pad & ~pad);
        } else if (int bit = ControllerButtonBit(event.cbutton.button); bit >= 0) {
          SetBit(state->buttons, static_cast<u32>(bit), down);
          if (down) SetBit(state->pressed, static_cast<u32>(bit), true);
        }
      }
      break;
    case SDL_JOYAXISMOTION:
      if (JoystickState* state = slotOf(event.jaxis.which, false)) {
        if (event.jaxis.axis == 0) state->stickX = event.jaxis.value;
        if (event.jaxis.axis == 1) state->stickY = event.jaxis.value;
      }
      break;
    case SDL_JOYHATMOTION:
      if (JoystickState* state = slotOf(event.jhat.which, false)) {
        if (event.jhat.hat == 0) state->pad = event.jhat.value;
      }
      break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      if (JoystickState* state = slotOf(event.jbutton.which, false)) {
        if (event.jbutton.button < state->buttonCount) {
          SetBit(state->buttons, event.jbutton.button, event.type == SDL_JOYBUTTONDOWN);
          if (event.type == SDL_JOYBUTTONDOWN) SetBit(state->pressed, event.jbutton.button, true);
        }
      }
      break;
    default:
      break;
  }
}

void SdlInput::HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
      AddDevice(event.cdevice.which, true);
      return;
    case SDL_JOYDEVICEADDED:
      AddDevice(event.jdevice.which, false);
      return;
    case SDL_CONTROLLERDEVICEREMOVED:
      RemoveDevice(event.cdevice.which);
      return;
    case SDL_JOYDEVICEREMOVED:
      RemoveDevice(event.jdevice.which);
      return;
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_JOYAXISMOTION:
    case SDL_JOYHATMOTION:
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      HandleJoystickEvent(event);
      return;
    default:
      break;
  }

  bool refreshDevices = false;
  s32 wheelNotches = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    switch (event.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (u8 code = ScanCodeFromSdl(event.key.keysym.scancode)) {
          m_keys[code] = event.type == SDL_KEYDOWN ? 0x80 : 0;
          if (event.type == SDL_KEYDOWN) m_keyLatch[code] = 0x80;
        }
        break;
      case SDL_MOUSEMOTION:
        m_mouseInWindow = true;
        m_windowId = event.motion.windowID;
        m_windowX = event.motion.x;
        m_windowY = event.motion.y;
        m_dx += event.motion.xrel;
        m_dy += event.motion.yrel;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (int index = ButtonIndex(event.button.button); index >= 0) {
          m_buttons[index] = event.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
          if (event.type == SDL_MOUSEBUTTONDOWN) m_buttonLatch[index] = 0x80;
        }
        break;
      case SDL_MOUSEWHEEL: {
        s32 notches = event.wheel.y;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        m_wheel += notches;
        wheelNotches = notches;
        break;
      }
      case SDL_WINDOWEVENT:
        if (event.window.windowID != 0) m_windowId = event.window.windowID;
        switch (event.window.event) {
          case SDL_WINDOWEVENT_FOCUS_LOST:
            // Keys released elsewhere send no key-up here, so nothing may stay held. Joysticks
            // send nothing to a window without focus either.
            m_focused = false;
            m_keys = {};
            m_buttons = {};
            m_keyLatch = {};
            m_buttonLatch = {};
            for (JoystickState& joystick : m_joysticks) {
              joystick.stickX = joystick.stickY = 0;
              joystick.pad = 0;
              joystick.buttons = 0;
              joystick.pressed = 0;
            }
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            m_focused = true;
            refreshDevices = true;
            break;
          case SDL_WINDOWEVENT_LEAVE:
            m_mouseInWindow = false;
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
  }
  if (refreshDevices) RefreshDevices();
  if (wheelNotches != 0 && m_wheelListener) m_wheelListener(wheelNotches);
}

void SdlInput::SetGameArea(const Viewport& viewport, s32 gameWidth, s32 gameHeight) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_viewport = viewport;
  m_gameWidth = gameWidth;
  m_gameHeight = gameHeight;
}

void SdlInput::SetCursorTaken(bool taken) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_cursorTaken = taken;
}

u8 SdlInput::VirtualKeyState(u8 virtualKey) {
  std::lock_guard<std::mutex> hold(m_lock);
  return VirtualKeyFromScanCodes(KeysRead(), virtualKey);
}

u8 SdlInput::ButtonState(u8 button) {
  std::lock_guard<std::mutex> hold(m_lock);
  return button < m_buttons.size() ? static_cast<u8>(m_buttons[button] | m_buttonLatch[button]) : 0;
}

void SdlInput::SetWheelListener(std::function<void(s32 notches)> listener) {
  m_wheelListener = std::move(listener);
}

DeviceRead SdlInput::ReadKeys(std::array<u8, 256>& keys) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (Readable() != DeviceRead::Ok) return DeviceRead::Lost;
  keys = KeysRead();
  return DeviceRead::Ok;
}

DeviceRead SdlInput::ReadMouse(MouseReading& mouse) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (Readable() != DeviceRead::Ok) return DeviceRead::Lost;
  mouse.dx = m_dx;
  mouse.dy = m_dy;
  mouse.wheel = m_wheel;
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    mouse.buttons[i] = static_cast<u8>(m_buttons[i] | m_buttonLatch[i]);
  }
  // Movement and notches belong to the sample after them only.
  m_dx = m_dy = m_wheel = 0;
  return DeviceRead::Ok;
}

void SdlInput::SampleTaken() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_keyLatch = {};
  m_buttonLatch = {};
  for (JoystickState& joystick : m_joysticks) joystick.pressed = 0;
}

std::array<u8, 256> SdlInput::KeysRead() const {
  std::array<u8, 256> keys = m_keys;
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<u8>(keys[i] | m_keyLatch[i]);
  return keys;
}

void SdlInput::Acquire(bool acquired) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_acquired = acquired;
}

bool SdlInput::CursorPosition(s32& x, s32& y) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_focused || !m_mouseInWindow || m_cursorTaken) return false;
  return WindowToGame(m_viewport, m_gameWidth, m_gameHeight, m_windowX, m_windowY, x, y);
}

u32 SdlInput::JoystickCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return static_cast<u32>(std::count_if(m_joysticks.begin(), m_joysticks.end(),
                                        [](const JoystickState& j) { return j.attached; }));
}

bool SdlInput::ReadJoystickCaps(u32 device, JoystickCaps& caps) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (device >= kJoystickSlots || !m_joysticks[device].attached) return false;
  const JoystickState& joystick = m_joysticks[device];
  caps.xMin = caps.yMin = 0;
  caps.xMax = caps.yMax = kAxisMax;
  // A small device stays on the basic read; anything larger is read in full.
  caps.buttonCount = !joystick.controller && joystick.buttonCount <= kBasicButtons
                         ? joystick.buttonCount
                         : kMaxButtons;
  return true;
}

bool SdlInput::ReadJoystickPosition(u32 device, bool extended, JoystickPosition& position) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (device >= kJoystickSlots || !m_joysticks[device].attached) return false;
  const JoystickState& joystick = m_joysticks[device];
  position.x = PadAxis(joystick.stickX, joystick.pad & SDL_HAT_LEFT, joystick.pad & SDL_HAT_RIGHT);
  position.y = PadAxis(joystick.stickY, joystick.pad & SDL_HAT_UP, joystick.pad & SDL_HAT_DOWN);
  u32 buttons = joystick.buttons | joystick.pressed;
  position.buttons = extended ? buttons : buttons & 0xFu;
  return true;
}

void SdlInput::Wake() {
  if (m_wake) m_wake();
}

void SdlInput::MoveCursor(s32 x, s32 y) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    s32 windowX = 0, windowY = 0;
    if (!GameToWindow(m_viewport, m_gameWidth, m_gameHeight, x, y, windowX, windowY)) return;
    m_cursor.movePending = true;
    m_cursor.moveX = windowX;
    m_cursor.moveY = windowY;
    // The position reads where the game put it from now on, not from the next motion event; a
    // focused window gets the pointer, wherever it was.
    m_windowX = windowX;
    m_windowY = windowY;
    if (m_focused) m_mouseInWindow = true;
  }
  Wake();
}

void SdlInput::SetCursorShape(u32 kind) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Scripts set the shape every frame; only a change is worth a pass of the loop.
    if (m_cursor.kind == kind) return;
    m_cursor.kind = kind;
  }
  Wake();
}

void SdlInput::ShowCursor(bool wanted) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_cursor.wanted == wanted) return;
    m_cursor.wanted = wanted;
  }
  Wake();
}

SdlInput::CursorRequest SdlInput::PendingCursor() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_cursor;
}

void SdlInput::ApplyOnMainThread() {
  // Cursors need the video system; the requests wait for it.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  CursorRequest request;
  bool overGame = false;
  u32 windowId = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    request = m_cursor;
    m_cursor.movePending = false;
    windowId = m_windowId;
    s32 gameX = 0, gameY = 0;
    overGame =
        m_mouseInWindow && !m_cursorTaken &&
        WindowToGame(m_viewport, m_gameWidth, m_gameHeight, m_windowX, m_windowY, gameX, gameY);
  }

  if (request.movePending) {
    SDL_Window* window = windowId != 0 ? SDL_GetWindowFromID(windowId) : nullptr;
    if (!window) window = SDL_GetMouseFocus();
    if (!window) window = SDL_GetKeyboardFocus();
    if (window) SDL_WarpMouseInWindow(window, request.moveX, request.moveY);
  }

  // Outside the game area the cursor is the system's: the menu and the borders are not the game's.
  SDL_Cursor* cursor = overGame ? m_cursors.ForKind(request.kind) : SDL_GetDefaultCursor();
  bool visible = !overGame || (request.wanted && CursorSet::HasCursor(request.kind));
  // Compared with SDL's own state, so a change made elsewhere (the menu's drawing) is undone too.
  if (cursor && SDL_GetCursor() != cursor) SDL_SetCursor(cursor);
  int shown = visible ? SDL_ENABLE : SDL_DISABLE;
  if (SDL_ShowCursor(SDL_QUERY) != shown) SDL_ShowCursor(shown);
}

}  // namespace orb
