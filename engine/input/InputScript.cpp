#include "input/InputScript.h"

#include <optional>
#include <algorithm>
#include <charconv>

#include "input/InputState.h"

namespace orb {
namespace {

// Key names that read better in a script than the map's own.
struct KeyAlias {
  std::string_view name;
  u8 scanCode;
};
constexpr KeyAlias kKeyAliases[] = {
    {"RETURN", scan::kEnter},  {"ESC", scan::kEscape},     {"SHIFT", scan::kLeftShift},
    {"CTRL", scan::kLeftCtrl}, {"BACK", scan::kBackspace},
};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char ca = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char cb = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (ca != cb) return false;
  }
  return true;
}

// A word in double quotes (a dialog's text) is one word, quotes included, whatever it holds; a
// backslash keeps the next character in it.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    if (i < line.size() && line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
      }
      if (i < line.size()) ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    }
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Where a comment starts: the first # outside a quoted word.
size_t CommentStart(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (quoted && line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == '#' && !quoted) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The text of a quoted word: nullopt when it is not one (or its closing quote is missing).
std::optional<std::string> Unquoted(std::string_view word) {
  if (word.size() < 2 || word.front() != '"' || word.back() != '"') return std::nullopt;
  std::string text;
  for (size_t i = 1; i + 1 < word.size(); ++i) {
    if (word[i] == '\\') {
      if (i + 2 >= word.size()) return std::nullopt;  // the closing quote was escaped
      ++i;
      text += word[i] == 'n' ? '\n' : word[i];
    } else {
      text += word[i];
    }
  }
  return text;
}

std::string Quote(std::string_view text) {
  std::string word = "\"";
  for (char c : text) {
    if (c == '\n') {
      word += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') word += '\\';
    word += c;
  }
  return word + '"';
}

template <typename T>
bool ParseNumber(std::string_view word, T& value, int base = 10) {
  const char* end = word.data() + word.size();
  auto [ptr, ec] = std::from_chars(word.data(), end, value, base);
  // The whole word must be used up, so 12x fails, as do an empty word and a value out of T's
  // range; for the unsigned frame number a minus sign fails too.
  return ec == std::errc() && ptr == end;
}

bool ParseKey(std::string_view word, u8& scanCode) {
  // from_chars takes no 0x prefix, so it is cut off: 0x1C gives scan code 28. Without the prefix a
  // digit is a key name, so 1 means the key named 1, scan code 0x02.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    unsigned value = 0;
    if (!ParseNumber(word.substr(2), value, 16) || value == 0 || value > 0xFF) return false;
    scanCode = static_cast<u8>(value);
    return true;
  }
  for (const KeyAlias& alias : kKeyAliases) {
    if (SameName(alias.name, word)) {
      scanCode = alias.scanCode;
      return true;
    }
  }
  if (std::optional<u8> code = FindScanCode(word)) {
    scanCode = *code;
    return true;
  }
  return false;
}

bool ParseButton(std::string_view word, u8& button) {
  constexpr std::string_view kButtons[] = {"left", "right", "middle"};
  for (u8 i = 0; i < 3; ++i) {
    if (SameName(kButtons[i], word)) {
      button = i;
      return true;
    }
  }
  return false;
}

// The screen-mode dialog's choices, in the order of its buttons.
constexpr std::string_view kScreenChoices[] = {"16bit", "24bit", "32bit", "window"};
constexpr s32 kWindowChoice = 3;

// The event of one line's words after the frame number; an error text when they make none.
std::string ParseEvent(const std::vector<std::string_view>& words, InputEvent& event) {
  using Kind = InputEvent::Kind;
  std::string_view device = words[1];
  auto isWord = [](std::string_view word, std::string_view expected) {
    return SameName(word, expected);
  };
  if (isWord(device, "key")) {
    if (words.size() != 4) return "expected: FRAME key down|up KEY";
    if (isWord(words[2], "down")) {
      event.kind = Kind::KeyDown;
    } else if (isWord(words[2], "up")) {
      event.kind = Kind::KeyUp;
    } else {
      return "a key goes down or up";
    }
    if (!ParseKey(words[3], event.code)) return "unknown key \"" + std::string(words[3]) + "\"";
    return {};
  }
  if (isWord(device, "mouse")) {
    if (words.size() == 5 && isWord(words[2], "move")) {
      event.kind = Kind::MouseMove;
      if (!ParseNumber(words[3], event.x) || !ParseNumber(words[4], event.y))
        return "a mouse position is two whole numbers";
      return {};
    }
    if (words.size() == 3 && isWord(words[2], "leave")) {
      event.kind = Kind::MouseLeave;
      return {};
    }
    if (words.size() == 4 && (isWord(words[2], "down") || isWord(words[2], "up"))) {
      event.kind = isWord(words[2], "down") ? Kind::ButtonDown : Kind::ButtonUp;
      if (!ParseButton(words[3], event.code)) return "a mouse button is left, right or middle";
      return {};
    }
    return "expected: FRAME mouse move X Y | mouse leave | mouse down|up BUTTON";
  }
  if (isWord(device, "wheel")) {
    event.kind = Kind::Wheel;
    if (words.size() != 3 || !ParseNumber(words[2], event.x) || event.x == 0)
      return "expected: FRAME wheel NOTCHES (not 0; positive turns up)";
    return {};
  }
  if (isWord(device, "focus")) {
    if (words.size() == 3 && isWord(words[2], "lost")) {
      event.kind = Kind::FocusLost;
    } else if (words.size() == 3 && isWord(words[2], "gained")) {
      event.kind = Kind::FocusGained;
    } else {
      return "expected: FRAME focus lost|gained";
    }
    return {};
  }
  if (isWord(device, "answer")) {
    // yes|no, then optionally "checked" and a screen choice, in that order; or the volume
    // dialog's state after "volume".
    event.kind = Kind::Answer;
    constexpr std::string_view kUsage =
        "expected: FRAME answer yes|no [checked] [16bit|24bit|32bit|window] [boxes 0xHHH] "
        "[text \"TEXT\"], or FRAME answer yes volume MAIN WAVE MIDI CD MUTES MIDI-ITEM CD-ITEM";
    if (words.size() < 3) return std::string(kUsage);
    event.y = -1;
    if (isWord(words[2], "yes")) {
      event.code = 1;
    } else if (!isWord(words[2], "no")) {
      return std::string(kUsage);
    }
    event.x = kWindowChoice;
    if (words.size() > 3 && isWord(words[3], "volume")) {
      // Levels 0..65535 or "-" (no line), the mutes as four 0/1 digits in channel order, the
      // two lists' items.
      if (words.size() != 4 + kVolumeAnswerValues) return std::string(kUsage);
      for (size_t channel = 0; channel < 4; ++channel) {
        std::string_view word = words[4 + channel];
        u32 level = 0;
        if (word == "-") {
          level = kNoVolumeLevel;
        } else if (!ParseNumber(word, level) || level > 65535) {
          return std::string(kUsage);
        }
        event.volume.push_back(level);
      }
      std::string_view mutes = words[8];
      u32 bits = 0;
      if (mutes.size() != 4) return std::string(kUsage);
      for (size_t channel = 0; channel < 4; ++channel) {
        if (mutes[channel] != '0' && mutes[channel] != '1') return std::string(kUsage);
        if (mutes[channel] == '1') bits |= 1u << channel;
      }
      event.volume.push_back(bits);
      for (size_t list = 0; list < 2; ++list) {
        u32 item = 0;
        if (!ParseNumber(words[9 + list], item) || item > 254) return std::string(kUsage);
        event.volume.push_back(item);
      }
      return {};
    }
    size_t next = 3;
    if (next < words.size() && isWord(words[next], "checked")) {
      event.code |= 2;
      ++next;
    }
    if (next < words.size()) {
      bool found = false;
      for (s32 c = 0; c < 4 && !found; ++c) {
        if (isWord(words[next], kScreenChoices[c])) {
          event.x = c;
          found = true;
        }
      }
      if (found) ++next;
    }
    // The environment dialog's check boxes, one bit each.
    if (next + 1 < words.size() && isWord(words[next], "boxes")) {
      s32 boxes = 0;
      if (words[next + 1].size() < 3 || !isWord(words[next + 1].substr(0, 2), "0x") ||
          !ParseNumber(words[next + 1].substr(2), boxes, 16) || boxes < 0 || boxes > 0x3FF) {
        return std::string(kUsage);
      }
      event.y = boxes;
      next += 2;
    }
    // The font dialog's face or the text input's text.
    if (next + 1 < words.size() && isWord(words[next], "text")) {
      event.text = Unquoted(words[next + 1]);
      if (!event.text) return std::string(kUsage);
      next += 2;
    }
    if (next != words.size()) return std::string(kUsage);
    return {};
  }
  if (isWord(device, "screen")) {
    if (words.size() != 3 || !isWord(words[2], "switch")) return "expected: FRAME screen switch";
    event.kind = Kind::ScreenSwitch;
    return {};
  }
  if (isWord(device, "menu")) {
    if (words.size() != 3 || !ParseNumber(words[2], event.x) || event.x <= 0 || event.x > 0xFFFF) {
      return "expected: FRAME menu COMMAND (a menu command id such as 40001)";
    }
    event.kind = Kind::MenuCommand;
    return {};
  }
  return "unknown device \"" + std::string(device) + "\"";
}

}  // namespace

std::string FormatInputEvent(const InputEvent& event) {
  using Kind = InputEvent::Kind;
  std::string line = std::to_string(event.frame) + ' ';
  auto key = [&event] {
    // The table's name where the key has one, so the file reads well; a scan code otherwise.
    for (const ScanCodeEntry& entry : kScanCodeMap) {
      if (entry.scanCode == event.code) return std::string(entry.name);
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("0x") + kHex[event.code >> 4] + kHex[event.code & 15];
  };
  constexpr std::string_view kButtons[] = {"left", "right", "middle"};
  std::string_view button = event.code < 3 ? kButtons[event.code] : kButtons[0];
  switch (event.kind) {
    case Kind::KeyDown: return line + "key down " + key();
    case Kind::KeyUp: return line + "key up " + key();
    case Kind::MouseMove:
      return line + "mouse move " + std::to_string(event.x) + ' ' + std::to_string(event.y);
    case Kind::MouseLeave: return line + "mouse leave";
    case Kind::ButtonDown: return line + "mouse down " + std::string(button);
    case Kind::ButtonUp: return line + "mouse up " + std::string(button);
    case Kind::Wheel: return line + "wheel " + std::to_string(event.x);
    case Kind::FocusLost: return line + "focus lost";
    case Kind::FocusGained: return line + "focus gained";
    case Kind::Answer: {
      line += (event.code & 1) ? "answer yes" : "answer no";
      if (event.volume.size() == kVolumeAnswerValues) {
        line += " volume";
        for (size_t channel = 0; channel < 4; ++channel) {
          u32 level = event.volume[channel];
          line += level == kNoVolumeLevel ? std::string(" -") : ' ' + std::to_string(level);
        }
        line += ' ';
        for (size_t channel = 0; channel < 4; ++channel)
          line += (event.volume[4] >> channel) & 1 ? '1' : '0';
        line += ' ' + std::to_string(event.volume[5]) + ' ' + std::to_string(event.volume[6]);
        return line;
      }
      if (event.code & 2) line += " checked";
      // The window choice is what an answer means without one.
      if (event.x >= 0 && event.x < kWindowChoice) {
        line += ' ' + std::string(kScreenChoices[event.x]);
      }
      if (event.y >= 0) {
        constexpr char kHex[] = "0123456789ABCDEF";
        line += " boxes 0x";
        for (int shift = 8; shift >= 0; shift -= 4) line += kHex[(event.y >> shift) & 15];
      }
      if (event.text) line += " text " + Quote(*event.text);
      return line;
    }
    case Kind::ScreenSwitch: return line + "screen switch";
    case Kind::MenuCommand: return line + "menu " + std::to_string(event.x);
  }
  return line;
}

InputScriptResult ParseInputScript(std::string_view text) {
  InputScriptResult result;
  u32 lineNumber = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (size_t hash = CommentStart(line); hash != std::string_view::npos) line = line.substr(0, hash);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words = Words(line);
    if (words.empty()) continue;
    InputEvent event;
    std::string error;
    if (!ParseNumber(words[0], event.frame)) {
      error = "a line starts with its frame number";
    } else if (words.size() < 2) {
      error = "the frame number stands alone";
    } else {
      error = ParseEvent(words, event);
    }
    if (!error.empty()) {
      result.events.clear();
      result.errorLine = lineNumber;
      result.error = std::move(error);
      return result;
    }
    result.events.push_back(event);
  }
  std::stable_sort(result.events.begin(), result.events.end(),
                   [](const InputEvent& a, const InputEvent& b) { return a.frame < b.frame; });
  return result;
}

ScriptedInput::ScriptedInput(std::vector<InputEvent> events, s32 gameWidth, s32 gameHeight)
    : m_events(std::move(events)), m_gameWidth(gameWidth), m_gameHeight(gameHeight) {}

void ScriptedInput::AdvanceTo(u64 frame) {
  for (; m_next < m_events.size() && m_events[m_next].frame <= frame; ++m_next) {
    Apply(m_events[m_next]);
  }
}

void ScriptedInput::Apply(const InputEvent& event) {
  using Kind = InputEvent::Kind;
  {
    switch (event.kind) {
      case Kind::KeyDown:
        m_keys[event.code] = 0x80;
        m_keyLatch[event.code] = 0x80;
        break;
      case Kind::KeyUp:
        m_keys[event.code] = 0;
        break;
      case Kind::ButtonDown:
        m_buttons[event.code] = 0x80;
        m_buttonLatch[event.code] = 0x80;
        break;
      case Kind::ButtonUp:
        m_buttons[event.code] = 0;
        break;
      case Kind::Wheel:
        m_wheel += event.x;
        if (m_wheelListener) m_wheelListener(event.x);
        break;
      case Kind::MouseLeave:
        m_inside = false;
        break;
      case Kind::MouseMove:
        MoveCursor(event.x, event.y);
        break;
      case Kind::FocusLost:
      case Kind::FocusGained:
        m_focused = event.kind == Kind::FocusGained;
        if (m_focusListener) m_focusListener(m_focused);
        break;
      case Kind::Answer:
        // Taken by the dialogs in their order, not at a frame.
        break;
      case Kind::ScreenSwitch:
        if (m_switchListener) m_switchListener();
        break;
      case Kind::MenuCommand:
        if (m_menuListener) m_menuListener(static_cast<u32>(event.x));
        break;
    }
  }
}

std::vector<InputEvent> ScriptedInput::Answers() const {
  std::vector<InputEvent> answers;
  for (const InputEvent& event : m_events) {
    if (event.kind == InputEvent::Kind::Answer) answers.push_back(event);
  }
  return answers;
}

u8 ScriptedInput::VirtualKeyState(u8 virtualKey) {
  return VirtualKeyFromScanCodes(Keys(), virtualKey);
}

u8 ScriptedInput::ButtonState(u8 button) {
  return button < m_buttons.size() ? static_cast<u8>(m_buttons[button] | m_buttonLatch[button]) : 0;
}

void ScriptedInput::MoveCursor(s32 x, s32 y) {
  // Movement counts only from a position inside. In a game 640 wide, a move from x 600 to 700 adds
  // 100 and leaves the area; the move back to 600 adds nothing.
  if (m_inside) {
    m_dx += x - m_x;
    m_dy += y - m_y;
  }
  m_x = x;
  m_y = y;
  m_inside = x >= 0 && y >= 0 && x < m_gameWidth && y < m_gameHeight;
}

void ScriptedInput::SampleTaken() {
  m_keyLatch = {};
  m_buttonLatch = {};
}

std::array<u8, 256> ScriptedInput::Keys() const {
  std::array<u8, 256> keys = m_keys;
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<u8>(keys[i] | m_keyLatch[i]);
  return keys;
}

DeviceRead ScriptedInput::ReadKeys(std::array<u8, 256>& keys) {
  // The caller's array stays as it was. The devices start out not acquired, so Acquire(true) must
  // come before the first successful read.
  if (!m_acquired) return DeviceRead::Lost;
  keys = Keys();
  return DeviceRead::Ok;
}

DeviceRead ScriptedInput::ReadMouse(MouseReading& mouse) {
  if (!m_acquired) return DeviceRead::Lost;
  mouse.dx = m_dx;
  mouse.dy = m_dy;
  mouse.wheel = m_wheel;
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    mouse.buttons[i] = static_cast<u8>(m_buttons[i] | m_buttonLatch[i]);
  }
  // Movement and notches are reported once, by the read after they happened.
  m_dx = m_dy = m_wheel = 0;
  return DeviceRead::Ok;
}

bool ScriptedInput::CursorPosition(s32& x, s32& y) {
  if (!m_inside) return false;
  x = m_x;
  y = m_y;
  return true;
}

}  // namespace orb
