#include "input/InputState.h"

#include <cctype>


namespace orb {
namespace {

constexpr u8 kDown = 0x80;

bool IsDown(u8 state) {
  return (state & kDown) != 0;
}

}  // namespace

// clang-format off
const std::array<ScanCodeEntry, 105> kScanCodeMap = {{
  {"Up", 0xC8, 0x26}, {"Down", 0xD0, 0x28}, {"Left", 0xCB, 0x25}, {"Right", 0xCD, 0x27},
  {"Num0", 0x52, 0x60}, {"Num1", 0x4F, 0x61}, {"Num2", 0x50, 0x62}, {"Num3", 0x51, 0x63},
  {"Num4", 0x4B, 0x64}, {"Num5", 0x4C, 0x65}, {"Num6", 0x4D, 0x66}, {"Num7", 0x47, 0x67},
  {"Num8", 0x48, 0x68}, {"Num9", 0x49, 0x69}, {"NumEnter", 0x9C, 0x0D}, {"NumAdd", 0x4E, 0x6B},
  {"NumSubtract", 0x4A, 0x6D}, {"NumMultiply", 0x37, 0x6A}, {"NumDivide", 0xB5, 0x6F},
  {"NumDecimal", 0x53, 0x6E}, {"NumLock", 0x45, 0x90}, {"SysRq", 0xB7, 0x2C},
  {"ScrollLock", 0x46, 0x91}, {"Pause", 0xC5, 0x13}, {"Insert", 0xD2, 0x2D},
  {"Delete", 0xD3, 0x2E}, {"Home", 0xC7, 0x24}, {"End", 0xCF, 0x23}, {"PageUp", 0xC9, 0x21},
  {"PageDown", 0xD1, 0x22}, {"Escape", 0x01, 0x1B}, {"F1", 0x3B, 0x70}, {"F2", 0x3C, 0x71},
  {"F3", 0x3D, 0x72}, {"F4", 0x3E, 0x73}, {"F5", 0x3F, 0x74}, {"F6", 0x40, 0x75},
  {"F7", 0x41, 0x76}, {"F8", 0x42, 0x77}, {"F9", 0x43, 0x78}, {"F10", 0x44, 0x79},
  {"F11", 0x57, 0x7A}, {"F12", 0x58, 0x7B}, {"1", 0x02, 0x31}, {"2", 0x03, 0x32},
  {"3", 0x04, 0x33}, {"4", 0x05, 0x34}, {"5", 0x06, 0x35}, {"6", 0x07, 0x36}, {"7", 0x08, 0x37},
  {"8", 0x09, 0x38}, {"9", 0x0A, 0x39}, {"0", 0x0B, 0x30}, {"Minus", 0x0C, 0xBD},
  {"Q", 0x10, 0x51}, {"W", 0x11, 0x57}, {"E", 0x12, 0x45}, {"R", 0x13, 0x52}, {"T", 0x14, 0x54},
  {"Y", 0x15, 0x59}, {"U", 0x16, 0x55}, {"I", 0x17, 0x49}, {"O", 0x18, 0x4F}, {"P", 0x19, 0x50},
  {"LeftBracket", 0x1A, 0xDB}, {"A", 0x1E, 0x41}, {"S", 0x1F, 0x53}, {"D", 0x20, 0x44},
  {"F", 0x21, 0x46}, {"G", 0x22, 0x47}, {"H", 0x23, 0x48}, {"J", 0x24, 0x4A}, {"K", 0x25, 0x4B},
  {"L", 0x26, 0x4C}, {"Semicolon", 0x27, 0xBB}, {"RightBracket", 0x1B, 0xDD}, {"Z", 0x2C, 0x5A},
  {"X", 0x2D, 0x58}, {"C", 0x2E, 0x43}, {"V", 0x2F, 0x56}, {"B", 0x30, 0x42}, {"N", 0x31, 0x4E},
  {"M", 0x32, 0x4D}, {"Comma", 0x33, 0xBC}, {"Period", 0x34, 0xBE}, {"Slash", 0x35, 0xBF},
  {"Backslash", 0x2B, 0xE2}, {"Backspace", 0x0E, 0x08}, {"Enter", 0x1C, 0x0D},
  {"LeftShift", 0x2A, 0x10}, {"RightShift", 0x36, 0x10}, {"LeftCtrl", 0x1D, 0x11},
  {"RightCtrl", 0x9D, 0x11}, {"LeftAlt", 0x38, 0x12}, {"RightAlt", 0xB8, 0x12},
  {"Tab", 0x0F, 0x09}, {"Space", 0x39, 0x20}, {"Kanji", 0x94, 0x19}, {"CapsLock", 0x3A, 0x14},
  {"NoConvert", 0x7B, 0x1D}, {"Convert", 0x79, 0x1C}, {"Kana", 0x70, 0xF2},
  {"LeftWin", 0xDB, 0x5B}, {"RightWin", 0xDC, 0x5C}, {"Apps", 0xDD, 0x5D},
}};
// clang-format on

u8 VirtualKeyFromScanCodes(const std::array<u8, 256>& keys, u8 virtualKey) {
  // Two keys can share a virtual key, so a match that is up does not end the search. With only
  // RightShift held, 0x10 first meets LeftShift at 0x2A, which is up, and then finds 0x36 down.
  for (const ScanCodeEntry& entry : kScanCodeMap) {
    if (entry.virtualKey == virtualKey && (keys[entry.scanCode] & 0x80)) return 0x80;
  }
  return 0;
}

std::optional<u8> FindScanCode(std::string_view name) {
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    }
    return true;
  };
  for (const ScanCodeEntry& entry : kScanCodeMap) {
    if (same(entry.name, name)) return entry.scanCode;
  }
  return std::nullopt;
}

JoystickOpenResult Joystick::Open(InputSource& source, u32 which) {
  // Cleared first, so that after any failure below Read reports nothing.
  m_present = false;
  if (source.JoystickCount() == 0) return JoystickOpenResult::NoDevices;
  JoystickCaps caps;
  // 1 asks for device 0 alone and 2 for device 1 alone; any other number tries 0 and then 1.
  u32 device = which == 2 ? 1 : 0;
  bool haveCaps = source.ReadJoystickCaps(device, caps);
  if (!haveCaps && which != 1 && which != 2) {
    device = 1;
    haveCaps = source.ReadJoystickCaps(device, caps);
  }
  if (!haveCaps) return JoystickOpenResult::NoCapabilities;
  m_deviceId = device;
  // Unsigned division, as the driver's ranges are unsigned.
  m_leftThreshold = (caps.xMax + 2 * caps.xMin) / 3;
  // The thresholds stand a third of the range in from each end: for 0 to 65535 they are 21845 and
  // 43690, and the third between them is neutral.
  m_rightThreshold = (caps.xMin + 2 * caps.xMax) / 3;
  m_upThreshold = (caps.yMax + 2 * caps.yMin) / 3;
  m_downThreshold = (caps.yMin + 2 * caps.yMax) / 3;
  JoystickPosition position;
  // Capabilities may be there while no position can be read, so a trial read decides whether the
  // joystick counts as present.
  if (!source.ReadJoystickPosition(device, caps.buttonCount > 4, position))
    return JoystickOpenResult::PositionUnreadable;
  m_present = true;
  m_buttonCount = caps.buttonCount;
  return JoystickOpenResult::Found;
}

bool Joystick::Read(InputSource& source, std::array<u8, kJoystickEntries>& entries) const {
  if (!m_present) return false;
  JoystickPosition position;
  // The basic read knows four buttons only, so higher bits of a small joystick are never trusted.
  bool extended = m_buttonCount > 4;
  if (!source.ReadJoystickPosition(m_deviceId, extended, position)) return false;
  if (!extended) position.buttons &= 0xF;
  entries[kJoyUp] = position.y < m_upThreshold;
  entries[kJoyDown] = position.y > m_downThreshold;
  entries[kJoyLeft] = position.x < m_leftThreshold;
  entries[kJoyRight] = position.x > m_rightThreshold;
  for (u32 i = 0; i < kJoystickEntries - 4; ++i) {
    // Buttons start at entry 4, so bit 2 lands in entry 6; those beyond the reported count read as
    // up.
    entries[4 + i] = i < m_buttonCount && ((position.buttons >> i) & 1u) != 0;
  }
  return true;
}

void InputState::SetSource(InputSource* source, InputMode mode) {
  m_source = source;
  m_mode = mode;
}

JoystickOpenResult InputState::OpenJoystick(u32 which) {
  if (!m_source) return JoystickOpenResult::NoDevices;
  return m_joystick.Open(*m_source, which);
}

void InputState::Activate() {
  m_active.store(true, std::memory_order_release);
  if (m_source) m_source->Acquire(true);
}

void InputState::Deactivate() {
  // The samples are not wiped here but at the next Sample. The request is stored before m_active,
  // so a thread that sees the false with acquire order also sees the request.
  m_clearPending.store(true, std::memory_order_release);
  m_active.store(false, std::memory_order_release);
  if (m_source) m_source->Acquire(false);
}

void InputState::Wheel(s32 distance) {
  // The mouse device reports the wheel in its own samples.
  if (m_mode == InputMode::Devices) return;
  if (distance > 0) {
    m_wheelUp.store(true, std::memory_order_relaxed);
  } else if (distance < 0) {
    m_wheelDown.store(true, std::memory_order_relaxed);
  } else {
    return;
  }
  // Stored last with release order, so the exchange in SampleKeyState that sees the event also
  // sees its direction. Up and down messages between two samples leave both directions set.
  m_wheelEvent.store(true, std::memory_order_release);
}

// Both samples go, so a key still held at the next read counts as newly pressed.
void InputState::ClearAll() {
  m_keys = {};
  m_mouse = {};
  m_joy = {};
}

void InputState::SampleJoystick() {
  // Must run before the caller flips m_current, since it fills the same slot as the keys. On any
  // failure both samples are cleared, so no direction or button sticks.
  bool read = Active() && m_useJoystick.load(std::memory_order_relaxed) && m_source &&
              m_joystick.Read(*m_source, m_joy[m_current]);
  if (!read) m_joy = {};
}

bool InputState::SampleDevices() {
  DeviceRead keys = m_source ? m_source->ReadKeys(m_keys[m_current]) : DeviceRead::Failed;
  MouseReading mouse;
  DeviceRead buttons = m_source ? m_source->ReadMouse(mouse) : DeviceRead::Failed;
  if (keys != DeviceRead::Ok || buttons != DeviceRead::Ok) {
    // A device that lost its input is taken back for the next frame; this one reads as nothing.
    if (m_source && Active() && (keys == DeviceRead::Lost || buttons == DeviceRead::Lost))
      m_source->Acquire(true);
    m_keys = {};
    m_mouse = {};
    return false;
  }
  m_mouse[m_current] = {mouse.dx, mouse.dy, mouse.wheel, mouse.buttons};
  SampleJoystick();
  m_current ^= 1u;
  return true;
}

bool InputState::SampleKeyState() {
  if (!Active() || !m_source) return false;
  SampleJoystick();
  MouseSample& mouse = m_mouse[m_current];
  for (u8 button = 0; button < 3; ++button) {
    mouse.buttons[button] = m_source->ButtonState(button) & kDown;
  }
  std::array<u8, 256>& keys = m_keys[m_current];
  // Left and right keys share a virtual key, so 0x10 down marks both 0x2A and 0x36 as held.
  for (const ScanCodeEntry& entry : kScanCodeMap) {
    keys[entry.scanCode] = m_source->VirtualKeyState(entry.virtualKey) & kDown;
  }
  m_current ^= 1u;
  // A notch stays visible for exactly the one sample after its message.
  if (!m_wheelEvent.exchange(false, std::memory_order_acq_rel)) {
    m_wheelUp.store(false, std::memory_order_relaxed);
    m_wheelDown.store(false, std::memory_order_relaxed);
  }
  return true;
}

bool InputState::Sample() {
  // The wipe asked for by Deactivate happens before new state is read, so it cannot erase the new
  // sample.
  if (m_clearPending.exchange(false, std::memory_order_acq_rel)) ClearAll();
  bool read = m_mode == InputMode::Devices ? SampleDevices() : SampleKeyState();
  // Comes after the reads, because a source may drop its latched taps on this call; any earlier
  // and they would be lost.
  if (m_source) m_source->SampleTaken();
  return read;
}

bool InputState::UpdateCursor() {
  s32 x = -1, y = -1;
  if (!m_source || !m_source->CursorPosition(x, y)) {
    // -1 marks the cursor as outside the game area; mouse buttons and wheel then read as idle.
    m_cursorX = -1;
    m_cursorY = -1;
    return false;
  }
  m_cursorX = x;
  m_cursorY = y;
  return true;
}

bool InputState::VirtualKeyHeldNow(u8 virtualKey) const {
  return Active() && m_source && (m_source->VirtualKeyState(virtualKey) & kDown) != 0;
}

bool InputState::KeyDown(u8 scanCode) const {
  return Readable() && IsDown(m_keys[Newest()][scanCode]);
}

bool InputState::KeyPressed(u8 scanCode) const {
  // The key must be down in the newest sample and up in the older one, so holding it reports a
  // single press.
  return Readable() && IsDown(m_keys[Newest()][scanCode]) && !IsDown(m_keys[m_current][scanCode]);
}

bool InputState::ButtonDown(u8 button) const {
  if (button >= 4 || m_cursorX < 0 || m_cursorY < 0 || !Readable()) return false;
  return IsDown(m_mouse[Newest()].buttons[button]);
}

bool InputState::ButtonPressed(u8 button) const {
  // The older sample is checked without regard to the cursor, so a button already held while the
  // cursor comes in from outside is not a press.
  return ButtonDown(button) && !IsDown(m_mouse[m_current].buttons[button]);
}

bool InputState::WheelUp() const {
  if (m_cursorX < 0 || m_cursorY < 0 || !Readable()) return false;
  bool moved = m_mode == InputMode::Devices && m_mouse[Newest()].wheel > 0;
  return moved || m_wheelUp.load(std::memory_order_relaxed);
}

bool InputState::WheelDown() const {
  if (m_cursorX < 0 || m_cursorY < 0 || !Readable()) return false;
  bool moved = m_mode == InputMode::Devices && m_mouse[Newest()].wheel < 0;
  return moved || m_wheelDown.load(std::memory_order_relaxed);
}

bool InputState::JoyDown(u32 entry) const {
  return entry < kJoystickEntries && Readable() && m_joy[Newest()][entry] != 0;
}

bool InputState::JoyPressed(u32 entry) const {
  return JoyDown(entry) && m_joy[m_current][entry] == 0;
}

void InputState::SetCursorShape(u32 kind) {
  m_cursorKind = kind;
  if (m_source) m_source->SetCursorShape(kind);
}

void InputState::SetCursorVisible(bool visible) {
  m_cursorWanted = visible;
  if (m_source) m_source->ShowCursor(visible);
}

void InputState::SetCursorPosition(s32 x, s32 y) {
  // A -1 in either coordinate only changes the stored position and leaves the source's cursor
  // alone; button and wheel queries then answer false until UpdateCursor finds the cursor again.
  if (x != -1 && y != -1 && m_source) m_source->MoveCursor(x, y);
  m_cursorX = x;
  m_cursorY = y;
}

}  // namespace orb
