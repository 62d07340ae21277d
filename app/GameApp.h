#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/CommandLine.h"
#include "app/InstanceRaise.h"
#include "common/Types.h"
#include "platform/Dialogs.h"
#include "platform/SystemInfo.h"
#include "common/Threads.h"
#include "settings/Config.h"
#include "settings/Settings.h"
#include "settings/ShellSettings.h"

namespace orb {

class FileAccess;
class ProgramMixer;
class VolumeMixer;

// The caption of the messages shown before the configuration has been read (UTF-8).
inline constexpr const char* kBuiltInTitle = "Orchard Lanterns";
// Every game shares this name, so only one of them runs at a time.
inline constexpr const char* kInstanceMutexName = "VELDARIN Quillet MainGameSystem";

// The instance lock: a file in $XDG_RUNTIME_DIR (else /tmp) named after the mutex, held with
// flock so that a crashed instance never leaves it taken.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  enum class Result : u8 { Acquired, HeldByAnother, Unavailable };
  // Unavailable (no folder to put the lock in) lets the game run rather than refusing to start.
  [[nodiscard]] Result Acquire(const std::string& name);
  void Release();
  bool Held() const { return m_fd >= 0; }
  const std::string& Path() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};

// The lock file for a mutex name: every byte outside [A-Za-z0-9._-] becomes '_'.
std::string InstanceLockPath(const std::string& mutexName);

// True when path lies on an ISO 9660 or UDF file system: a game played straight from its disc.
bool IsOnDisc(const std::string& path);

// What CheckScreenRequirements knows of the screen.
struct ScreenFacts {
  u32 desktopWidth = 1920;
  u32 desktopHeight = 1080;
  u32 depth = 32;  // bits per pixel of the window's display
  bool ctrlHeld = false;
};

enum class ScreenCheck : u32 { Go = 0, DepthTooLow = 1, DesktopTooSmall = 2, NotChosen = 3 };

// The screen-mode dialog: true when confirmed, with ScreenMode and FullScreenDepth set.
using ScreenModeDialog = std::function<bool(GameSettings&)>;

// Dialog 104 as it opens for these settings: the depth's radio button checked, the window choice
// disabled on a desktop that cannot hold the window or for a game that offers full screen only.
DialogRequest ScreenModeRequest(const EngineConfig& config, const GameSettings& settings,
                                const ScreenFacts& screen);
// OK of dialog 104: the window choice gives ScreenMode 2 (FullScreenDepth 3 records it), a depth
// gives ScreenMode 1 with that depth.
void ApplyScreenChoice(GameSettings& settings, ScreenChoice choice);

[[nodiscard]] ScreenCheck CheckScreenRequirements(const EngineConfig& config,
                                                  GameSettings& settings, const ScreenFacts& screen,
                                                  const ScreenModeDialog& dialog);

enum class StartupResult : u8 {
  Started,         // go on with the window and the script thread
  AlreadyRunning,  // another instance has the lock; end without a message
  Failed,          // the player has been told why
};

// Start-up failures after the configuration was read, each told to the player in its own words.
enum class ShellFailure : u8 {
  WindowNotCreated,       // "ウィンドウの作成に失敗" (warning)
  DisplayNotInitialised,  // "画面の初期化に失敗" (error): the screen could not be prepared
  NoJapaneseFont,         // no installed face can show game text (error); names the packages
};

// The application: configuration, settings and the instance lock, brought up in the order the
// game expects and taken down in reverse. The window and the script thread are the caller's.
class GameApp {
 public:
  // dialogs: the message boxes and dialog 104 of start-up, before the window exists.
  GameApp(const CommandLine& commandLine, DialogHost& dialogs);
  ~GameApp();
  GameApp(const GameApp&) = delete;
  GameApp& operator=(const GameApp&) = delete;

  [[nodiscard]] StartupResult Init(const ScreenFacts& screen);
  // Called once the script thread runs: from now on Exit saves the settings.
  void MarkInitialised() { m_initialised = true; }
  // Saves the settings when start-up completed and releases the lock; runs once.
  void Exit();

  // What a second start's request does (bring the window to the front); called on the listener's
  // thread. Unset, the request is answered and nothing happens.
  void SetRaiseTarget(std::function<void()> raise);

  // The process's volume mixer (made before the application, outliving it) and the output lines
  // it drives; set before Init. Null: no mixer. The settings load and save its values.
  void SetVolumeMixer(VolumeMixer* mixer, ProgramMixer* lines) {
    m_mixer = mixer;
    m_outputLines = lines;
  }
  // Null when there is no mixer (no line table).
  VolumeMixer* Mixer() const;
  ProgramMixer* OutputLines() const { return m_outputLines; }

  const CommandLine& Options() const { return m_commandLine; }
  FileAccess& Files() { return *m_files; }
  const EngineConfig& Config() const { return m_shell.config; }
  GameSettings& Settings() { return m_shell.settings; }
  // Configuration, settings and run-time flags as the script thread reaches them; its lock is the
  // application lock.
  ShellSettings& Shell() { return m_shell; }
  // The desktop start-up checked the screen against.
  const ScreenFacts& Screen() const { return m_screen; }
  // The machine's record, gathered with the application; the desktop and the disk figures are
  // filled in by Init.
  SystemInfoState& SystemRecord() { return m_systemInfo; }
  const std::string& SettingsFolder() const { return m_settingsFolder; }
  // Title in Shift-JIS, for captions; the built-in title until the configuration is read.
  const std::string& CaptionSjis() const { return m_captionSjis; }
  std::string TitleUtf8() const;
  // The failure's message box (captioned with the title) and a line on standard error naming
  // detail, the platform's reason.
  void ReportFailure(ShellFailure failure, const std::string& detail);
  // A message box with the title as its caption (captionSjis overrides it).
  bool ShowMessage(const std::string& textUtf8, MessageKind kind,
                   MessageButtons buttons = MessageButtons::Ok,
                   std::optional<std::string> captionSjis = std::nullopt);

 private:
  // A windowed start's single-instance rule: Started with the lock held (or no lock to be had),
  // AlreadyRunning after asking the holder to raise its window.
  StartupResult TakeInstanceLock();

  CommandLine m_commandLine;
  DialogHost& m_dialogs;
  std::unique_ptr<FileAccess> m_files;
  InstanceLock m_lock;
  InstanceRaiseServer m_raiseServer;
  std::mutex m_raiseLock;
  std::function<void()> m_raiseTarget;
  CriticalSection m_applicationLock;
  ShellSettings m_shell;
  SystemInfoState m_systemInfo;
  ScreenFacts m_screen;
  std::string m_settingsFolder;
  std::string m_captionSjis;
  bool m_initialised = false;
  VolumeMixer* m_mixer = nullptr;
  ProgramMixer* m_outputLines = nullptr;
  bool m_exited = false;
};

}  // namespace orb
