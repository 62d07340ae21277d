#include "platform/sdl/SdlInput.h"

#include <SDL.h>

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

}  // namespace

u8 ScanCodeFromSdl(int sdlScancode) {
  for (const SdlKey& key : kSdlKeys) {
    if (key.sdl == sdlScancode) return key.scanCode;
  }
  return 0;
}

void SdlInput::HandleEvent(const SDL_Event& event) {
  std::lock_guard<std::mutex> hold(m_lock);
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (u8 code = ScanCodeFromSdl(event.key.keysym.scancode))
        m_keys[code] = event.type == SDL_KEYDOWN ? 0x80 : 0;
      break;
    case SDL_MOUSEMOTION:
      m_mouseInWindow = true;
      m_windowX = event.motion.x;
      m_windowY = event.motion.y;
      m_dx += event.motion.xrel;
      m_dy += event.motion.yrel;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (int index = ButtonIndex(event.button.button); index >= 0)
        m_buttons[index] = event.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
      break;
    case SDL_MOUSEWHEEL: {
      s32 notches = event.wheel.y;
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      m_wheel += notches;
      break;
    }
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // Keys released elsewhere send no key-up here, so nothing may stay held.
          m_focused = false;
          m_keys = {};
          m_buttons = {};
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          m_focused = true;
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

DeviceRead SdlInput::ReadKeys(std::array<u8, 256>& keys) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (Readable() != DeviceRead::Ok) return DeviceRead::Lost;
  keys = m_keys;
  return DeviceRead::Ok;
}

DeviceRead SdlInput::ReadMouse(MouseReading& mouse) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (Readable() != DeviceRead::Ok) return DeviceRead::Lost;
  mouse.dx = m_dx;
  mouse.dy = m_dy;
  mouse.wheel = m_wheel;
  mouse.buttons = m_buttons;
  // Movement and notches belong to the sample after them only.
  m_dx = m_dy = m_wheel = 0;
  return DeviceRead::Ok;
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

}  // namespace orb
