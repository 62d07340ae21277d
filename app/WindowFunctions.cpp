#include "app/WindowFunctions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/MainWindow.h"
#include "common/Encoding.h"
#include "common/Spawn.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {


constexpr u8 kRuntimeSystemKeysBit = kRuntimeSystemKeysAllowed;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The longest prefix of at most limit bytes that does not end inside a double-byte character.
std::string CutSjis(const std::string& text, size_t limit) {
  // With a limit of 5 and three double-byte characters, end goes 0, 2, 4 and stops, since 6 would
  // pass the limit. A lead byte at the very end without its second byte is dropped as well.
  size_t end = 0;
  while (end < text.size()) {
    size_t step = IsSjisLeadByte(static_cast<u8>(text[end])) ? 2 : 1;
    if (end + step > limit || end + step > text.size()) break;
    end += step;
  }
  return text.substr(0, end);
}

// Compares whole path components, so /games/ab does not count as inside /games/a. Both paths must
// already be canonical, as ".." and links are not resolved here.
bool InsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

// "/home/a.txt" becomes "Z:\home\a.txt". A relative path, or one that CP932 cannot express, gives
// nothing; one that is too long is cut and still returned.
std::optional<std::string> DroppedFileGamePath(const std::string& hostPathUtf8) {
  if (hostPathUtf8.empty() || hostPathUtf8[0] != '/') return std::nullopt;
  std::string path = "Z:" + hostPathUtf8;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  std::optional<std::string> sjis = Utf8ToCp932(path);
  if (!sjis) return std::nullopt;
  return CutSjis(*sjis, kMaxDroppedNameBytes);
}

// Only the first file of a drop counts. Each drop replaces the name before it, even with nothing
// when the list is empty or the path cannot be converted.
void DroppedFiles::Store(const std::vector<std::string>& hostPathsUtf8) {
  std::optional<std::string> name;
  if (!hostPathsUtf8.empty()) name = DroppedFileGamePath(hostPathsUtf8.front());
  std::lock_guard<std::mutex> hold(m_lock);
  m_name = std::move(name);
}

std::optional<std::string> DroppedFiles::Take() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::optional<std::string> name = std::move(m_name);
  // A moved-from optional still holds a value, so without the reset a second Take would return a
  // leftover name instead of nothing.
  m_name.reset();
  return name;
}

// Every refusal returns result as it was created; accepted is set only at the end of the address
// branch and of the file branch.
DocumentTarget CheckDocumentTarget(std::string_view textSjis, const FileAccess& files) {
  DocumentTarget result;
  if (textSjis.empty()) return result;
  if (StartsWithNoCase(textSjis, "http://") || StartsWithNoCase(textSjis, "https://")) {
    // An address goes out as it stands; control characters and spaces have no place in one.
    for (char c : textSjis) {
      // The cast matters where char is signed: the bytes of double-byte characters would be
      // negative there and count as below 0x20.
      if (static_cast<u8>(c) <= 0x20 || static_cast<u8>(c) == 0x7F) return result;
    }
    std::optional<std::string> utf8 = Cp932ToUtf8(textSjis);
    size_t scheme = textSjis[4] == ':' ? 7 : 8;
    if (!utf8 || textSjis.size() <= scheme) return result;
    result.accepted = true;
    result.target = *utf8;
    return result;
  }
  // Anything with a scheme of its own (file:, mailto:, ...) would reach other programs.
  if (textSjis.find("://") != std::string_view::npos) return result;
  std::string full;
  if (files.MakeFullPath(full, textSjis, FolderChoice::Base) == FullPathResult::Refused) {
    return result;
  }
  std::optional<std::string> host = files.FindHostPath(full);
  if (!host) return result;
  namespace fs = std::filesystem;
  std::error_code ec;
  // Links and ".." are resolved before the comparison, so a link in the game folder that leads
  // elsewhere is judged by where it leads. A missing file sets ec.
  fs::path file = fs::canonical(*host, ec);
  if (ec || !fs::is_regular_file(file, ec)) return result;
  fs::path folder = fs::canonical(files.GameFolder(), ec);
  if (ec || !InsideFolder(file, folder)) return result;
  result.accepted = true;
  // The resolved path is handed on, the same one that was checked, and not the script's own text.
  result.target = file.string();
  return result;
}

DocumentSpawner XdgOpenSpawner() {
  return [](const std::string& target) {
    // The opener hands the target to the desktop and ends soon; it is reaped off the caller's
    // thread so the script never waits on a browser start.
    return SpawnProgram({"xdg-open", target}, ProgramLookup::SearchPath, ChildStreams::Discarded,
                        ChildWait::Detached);
  };
}

DocumentSpawner HeadlessOpenPrinter() {
  return [](const std::string& target) {
    std::fprintf(stdout, "[open] %s\n", target.c_str());
    std::fflush(stdout);
    return true;
  };
}

// The result is 0 in every case; a refusal or a failed start shows only on standard error.
u32 DocumentOpener::Open(std::string_view textSjis) {
  DocumentTarget checked = CheckDocumentTarget(textSjis, m_files);
  std::string shown = Cp932ToUtf8Lossy(textSjis);
  if (!checked.accepted) {
    std::fprintf(stderr, "orb: OpenDocument: '%s' refused: only http:// and https:// addresses "
                         "and files inside the game folder are opened\n",
                 shown.c_str());
    return 0;
  }
  if (!m_spawner || !m_spawner(checked.target)) {
    std::fprintf(stderr, "orb: OpenDocument: xdg-open could not be started for '%s'\n",
                 checked.target.c_str());
  }
  return 0;
}

// Item 0 enables the screen-mode change, item 1 allows the system keys, and other items are
// ignored. The result is 0 throughout.
u32 ScriptWindow::SetWindowOption(u8 item, u8 value) {
  if (item == 0) {
    // Only a game that offers the screen-mode change may gray or enable it.
    u32 flags = m_shell.config.FeatureFlags;
    if ((flags & 0x06) == 0 || (flags & 0x80) == 0) return 0;
    u8 enable = value != 0 ? 1 : 0;
    (void)m_channel.Send(kCommandWindowOption, &enable);
  } else if (item == 1) {
    ScopedLock hold(m_shell.Lock());
    m_shell.RuntimeFlags = static_cast<u8>(value != 0 ? (m_shell.RuntimeFlags | kRuntimeSystemKeysBit)
                                                      : (m_shell.RuntimeFlags & ~kRuntimeSystemKeysBit));
  }
  return 0;
}

// Returns 3 when the desktop does not suit, 2 for a mode out of range, and otherwise 0, even if
// the display later refuses the switch and the setting is put back.
u32 ScriptWindow::SetScreenMode(u8 mode) {
  ScreenModeBlock block;
  {
    ScopedLock hold(m_shell.Lock());
    GameSettings& settings = m_shell.settings;
    block.modeBefore = settings.ScreenMode();
    block.depthBefore = settings.FullScreenDepth;
    if (m_shell.modeSwitcherExists) {
      // Both sides must be larger: a desktop of exactly 640 by 480 returns 3.
      bool large = m_screen.desktopWidth > 640 && m_screen.desktopHeight > 480;
      if (m_screen.depth <= 8 || !large) return 3;
      if (mode > 3) return 2;
      if (mode == 3) {
        settings.SetScreenMode(2);
        settings.FullScreenDepth = 3;
      } else {
        settings.SetScreenMode(1);
        // Modes 0, 1 and 2 give depths of 16, 24 and 32.
        settings.FullScreenDepth = static_cast<u8>((mode + 2) * 8);
      }
    } else {
      // Without the switcher, mode 0 is stored as 1 (full screen) and mode 1 as 2 (window). Asking
      // for the current mode sends nothing.
      if (mode > 1) return 2;
      if (settings.ScreenMode() == mode + 1) return 0;
      settings.SetScreenMode(static_cast<u8>(mode + 1));
    }
  }
  (void)m_channel.Send(kCommandChangeScreenMode, &block);
  return 0;
}

u32 ScriptWindow::CloseMainWindow(u32 synchronous) {
  // Posting returns before the question is answered. Without a poster even an asynchronous request
  // goes through Send.
  if (synchronous == 0 && m_postClose) {
    m_postClose();
    return 0;
  }
  (void)m_channel.Send(kCommandCloseWindow, nullptr);
  return 0;
}

// The flag is stored as well as sent, because ApplyScreenMode reads it again on each return to a
// window.
u32 ScriptWindow::AcceptDroppedFiles(u32 accept) {
  {
    ScopedLock hold(m_shell.Lock());
    m_shell.RuntimeFlags =
        static_cast<u8>(accept != 0 ? (m_shell.RuntimeFlags | kRuntimeAcceptsDroppedFiles)
                                    : (m_shell.RuntimeFlags & ~kRuntimeAcceptsDroppedFiles));
  }
  u8 value = accept != 0 ? 1 : 0;
  (void)m_channel.Send(kCommandAcceptDrops, &value);
  return 0;
}

// False means either a declining answer or a command that did not finish as Done. Without a
// caption the window's own title is used.
bool ScriptWindow::ShowMessage(u8 kind, std::optional<std::string_view> captionSjis,
                               std::string_view textSjis, u8 icon) {
  MessageBoxBlock box;
  box.kind = kind;
  box.textSjis = std::string(textSjis);
  if (captionSjis) box.captionSjis = std::string(*captionSjis);
  box.icon = icon;
  if (m_channel.Send(kCommandMessageBox, &box) != CommandResult::Done) return false;
  return box.answer;
}

void ScriptWindow::ShowSoundWarning() {
  (void)m_channel.Send(kCommandSoundWarning, nullptr);
}

void ScriptWindow::OpenVolumeDialog() {
  // The menu command's own id: the main window opens the dialog as if the player chose the item.
  (void)m_channel.Send(kCommandVolume, nullptr);
}

void ScriptWindow::ShowCdWarning() {
  (void)m_channel.Send(kCommandCdWarning, nullptr);
}

void ScriptWindow::SetupInputText(std::optional<std::string_view> titleSjis,
                                  std::optional<std::string_view> promptSjis, u8 doubleByteOnly,
                                  u8 maxLength, s32 width, s32 x, s32 y) {
  auto copy = [](std::optional<std::string_view> text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return std::string(*text);
  };
  SetupTextInput(m_textInput, copy(titleSjis), copy(promptSjis), doubleByteOnly, maxLength, width,
                 x, y);
}

std::optional<std::string> ScriptWindow::InputText(std::string_view initialSjis) {
  TextInputBlock block;
  block.request = TextInputRequest(m_textInput, std::string(initialSjis));
  // A window that is gone leaves no text; the last result stays as it was.
  if (m_channel.Send(kCommandInputText, &block) != CommandResult::Done) return std::nullopt;
  m_textInput.result = FinishTextInput(block.enteredSjis.value_or(std::string()), m_textInput);
  return m_textInput.result;
}

}  // namespace orb
