#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/CommandChannel.h"
#include "app/GameApp.h"
#include "app/SettingsDialogs.h"
#include "bindings/RunContext.h"
#include "common/Types.h"
#include "settings/ShellSettings.h"

namespace orb {

class FileAccess;

// The most a dropped file name holds, as the game's path buffers do (without the NUL).
constexpr size_t kMaxDroppedNameBytes = 259;

// A host path as the game sees it: "/home/me/a.txt" becomes "Z:\home\me\a.txt" in Shift-JIS, cut
// to 259 bytes on a character boundary; nullopt when the name has no Shift-JIS spelling.
std::optional<std::string> DroppedFileGamePath(const std::string& hostPathUtf8);

// The name of the last drop: written by the main thread, taken by the script thread.
class DroppedFiles {
 public:
  // Keeps the first file of the drop only; a drop without a usable name forgets the last one.
  void Store(const std::vector<std::string>& hostPathsUtf8);
  // The name (Shift-JIS game path) once; nullopt until the next drop.
  std::optional<std::string> Take();

 private:
  std::mutex m_lock;
  std::optional<std::string> m_name;
};

// What OpenDocument may hand to the desktop: an http:// or https:// address, or an existing file
// inside the game folder. target is what xdg-open gets (UTF-8: the address, or the host path).
struct DocumentTarget {
  bool accepted = false;
  std::string target;
};
[[nodiscard]] DocumentTarget CheckDocumentTarget(std::string_view textSjis, const FileAccess& files);

// Starts the desktop's opener for one target; false when it could not be started.
using DocumentSpawner = std::function<bool(const std::string& targetUtf8)>;
// Runs xdg-open TARGET with posix_spawnp: no shell, one argument, standard streams on /dev/null.
DocumentSpawner XdgOpenSpawner();
// Headless runs open nothing; they print "[open] TARGET" on standard output.
DocumentSpawner HeadlessOpenPrinter();

// OpenDocument's rule and its spawner, shared by the script function and menu command 40007.
class DocumentOpener {
 public:
  DocumentOpener(const FileAccess& files, DocumentSpawner spawner)
      : m_files(files), m_spawner(std::move(spawner)) {}
  // Always 0, as the game expects; a refused target is named on standard error.
  u32 Open(std::string_view textSjis);

 private:
  const FileAccess& m_files;
  DocumentSpawner m_spawner;
};

// The script thread's side of the window functions. The settings fields change under the
// application lock; window work goes to the main thread through the channel.
class ScriptWindow final : public WindowServices {
 public:
  ScriptWindow(ShellSettings& shell, CommandChannel& channel, DroppedFiles& dropped,
               DocumentOpener& opener, const ScreenFacts& screen)
      : m_shell(shell), m_channel(channel), m_dropped(dropped), m_opener(opener),
        m_screen(screen) {}

  // CloseMainWindow with a0 = 0 posts the close request (as the close button); null sends it.
  void SetClosePoster(std::function<void()> post) { m_postClose = std::move(post); }

  u32 SetWindowOption(u8 item, u8 value) override;
  u32 SetScreenMode(u8 mode) override;
  u32 CloseMainWindow(u32 synchronous) override;
  u32 AcceptDroppedFiles(u32 accept) override;
  std::optional<std::string> TakeDroppedFileName() override { return m_dropped.Take(); }
  u32 OpenDocument(std::string_view textSjis) override { return m_opener.Open(textSjis); }
  // Through the channel's message box command; a window that is gone answers no.
  bool ShowMessage(u8 kind, std::optional<std::string_view> captionSjis, std::string_view textSjis,
                   u8 icon) override;
  // Through the channel's warning command, which honours the player's earlier answer.
  void ShowSoundWarning() override;
  void OpenVolumeDialog() override;
  void ShowCdWarning() override;
  void SetupInputText(std::optional<std::string_view> titleSjis,
                      std::optional<std::string_view> promptSjis, u8 doubleByteOnly, u8 maxLength,
                      s32 width, s32 x, s32 y) override;
  // Through command 32729; the result is also kept as the settings' last one.
  std::optional<std::string> InputText(std::string_view initialSjis) override;
  const TextInputSettings& TextInput() const { return m_textInput; }

 private:
  ShellSettings& m_shell;
  CommandChannel& m_channel;
  DroppedFiles& m_dropped;
  DocumentOpener& m_opener;
  ScreenFacts m_screen;
  std::function<void()> m_postClose;
  // Only the script thread reads and writes it; the dialog gets a copy.
  TextInputSettings m_textInput;
};

}  // namespace orb
