#include "app/GameApp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/InstanceRaise.h"
#include "app/VolumeSettings.h"
#include "common/AtomicFile.h"
#include "common/Encoding.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {

constexpr const char* kDiscMessage = "ＣＤ上からは起動出来ません";
constexpr const char* kWindowFailedMessage = "ウィンドウの作成に失敗";
constexpr const char* kDisplayFailedMessage = "画面の初期化に失敗";
// Without a Japanese face no game text can be shown; the player is told what to install.
constexpr const char* kNoJapaneseFontMessage =
    "日本語のフォントがインストールされていません。\n"
    "No Japanese font is installed. Install the packages fonts-ipafont-gothic and "
    "fonts-ipafont-mincho (apt install fonts-ipafont-gothic fonts-ipafont-mincho).";
constexpr const char* kDepthMessage = "画面モードをHighColor(16bit)以上にして起動して下さい";
constexpr const char* kResolutionMessage = "画面解像度を640x480より大きくして起動して下さい";
constexpr const char* kNotChosenMessage = "画面設定が行われなかったため起動出来ません";

// File system magic numbers from statfs: ISO 9660 and UDF, the file systems of game discs.
constexpr long kIso9660Magic = 0x9660;
constexpr long kUdfMagic = 0x15013346;

std::string ToSjis(const std::string& utf8) {
  return Utf8ToCp932(utf8).value_or(utf8);
}

// A host folder as a game path: "/home/me/game" becomes "Z:\home\me\game\".
std::optional<std::string> HostFolderAsGamePath(const std::string& folder) {
  std::string path = folder;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  if (!path.empty() && path.back() != '\\') path += '\\';
  return Utf8ToCp932(path);
}

// Why the configuration could not be read, naming the host file or folder where it was looked for:
// the loose file, else the archive standing in for its folder, else the game folder that has
// neither.
std::string ConfigFailureLine(const FileAccess& files, ConfigResult result,
                              const std::string& failure, const std::string& gameFolder) {
  const std::string_view name = kConfigFileName;
  const size_t separator = name.rfind('\\');
  const std::string folderName(name.substr(0, separator));
  const std::string memberName(name.substr(separator + 1));
  auto host = [&files](const std::string& gamePath) {
    std::string full;
    if (files.MakeFullPath(full, gamePath, FolderChoice::Base) == FullPathResult::Refused) {
      return std::string();
    }
    return files.FindHostPath(full).value_or(std::string());
  };
  const std::string file = host(std::string(name));
  const std::string archive = host(folderName + ".OPK");
  const std::string folder = host(folderName);
  auto unopenable = [](const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return std::string();
    }
    return path + ": cannot be opened (" + std::strerror(errno) + ")";
  };
  if (result != ConfigResult::NotLoaded) {
    const char* why = ConfigResultName(result);
    if (!file.empty()) return file + ": " + why;
    if (!archive.empty()) return archive + ": member " + memberName + ": " + why;
    return std::string(name) + ": " + why;
  }
  if (!file.empty()) {
    std::string line = unopenable(file);
    return !line.empty() ? line : !failure.empty() ? failure : file + ": cannot be read";
  }
  if (!archive.empty()) {
    std::string line = unopenable(archive);
    return !line.empty() ? line : !failure.empty() ? failure : archive + ": cannot be read";
  }
  std::error_code ec;
  if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
    return "no " + memberName + " in " + folder + " and no " + folderName + ".OPK beside it";
  }
  return "no " + folderName + " folder or " + folderName + ".OPK in " + gameFolder;
}

}  // namespace

std::string InstanceLockPath(const std::string& mutexName) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && runtime[0] == '/' ? runtime : "/tmp";
  std::string name;
  for (char c : mutexName) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
    name += safe ? c : '_';
  }
  return folder + "/" + name + ".lock";
}

InstanceLock::~InstanceLock() {
  Release();
}

InstanceLock::Result InstanceLock::Acquire(const std::string& name) {
  Release();
  m_path = InstanceLockPath(name);
  int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Result::Unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;  // says why for Unavailable
    return error == EWOULDBLOCK ? Result::HeldByAnother : Result::Unavailable;
  }
  m_fd = fd;
  return Result::Acquired;
}

void InstanceLock::Release() {
  if (m_fd < 0) return;
  // The file stays: removing it could race with another instance that just opened it.
  ::flock(m_fd, LOCK_UN);
  ::close(m_fd);
  m_fd = -1;
}

bool IsOnDisc(const std::string& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return false;
  long type = static_cast<long>(info.f_type);
  return type == kIso9660Magic || type == kUdfMagic;
}

ScreenCheck CheckScreenRequirements(const EngineConfig& config, GameSettings& settings,
                                    const ScreenFacts& screen, const ScreenModeDialog& dialog) {
  u32 choice = (config.FeatureFlags >> 1) & 3;
  if (choice == 0) settings.SetScreenMode(2);
  bool deep = screen.depth > 8;
  bool large = screen.desktopWidth > 640 && screen.desktopHeight > 480;
  if (choice != 0 && (settings.SetupFlags & 0x02) != 0) {
    if (!large) deep = false;
    if ((settings.ScreenMode() == 2 && !deep) || screen.ctrlHeld) settings.SetScreenMode(0);
    if (settings.ScreenMode() != 0) return ScreenCheck::Go;
    u8 depthBefore = settings.FullScreenDepth;
    u8 modeBefore = settings.ScreenMode();
    if (dialog && dialog(settings)) return ScreenCheck::Go;
    settings.FullScreenDepth = depthBefore;
    settings.SetScreenMode(modeBefore);
    return ScreenCheck::NotChosen;
  }
  if (!deep) return ScreenCheck::DepthTooLow;
  if (large) return ScreenCheck::Go;
  if (choice == 0) return ScreenCheck::DesktopTooSmall;
  settings.SetScreenMode(1);
  return ScreenCheck::Go;
}

DialogRequest ScreenModeRequest(const EngineConfig& config, const GameSettings& settings,
                                const ScreenFacts& screen) {
  DialogRequest request;
  request.kind = DialogKind::ScreenMode;
  request.captionSjis = ToSjis("-画面設定- ") + config.InfoLine1.value_or(std::string());
  switch (settings.FullScreenDepth) {
    case 16:
      request.initialChoice = ScreenChoice::HighColor16;
      break;
    case 24:
      request.initialChoice = ScreenChoice::TrueColor24;
      break;
    case 3:
      request.initialChoice = ScreenChoice::Window;
      break;
    default:
      request.initialChoice = ScreenChoice::TrueColor32;
      break;
  }
  bool large = screen.desktopWidth > 640 && screen.desktopHeight > 480;
  bool fullScreenOnly = ((config.FeatureFlags >> 1) & 3) == 1;
  if (screen.depth <= 8 || !large || fullScreenOnly) {
    request.disabledChoices = static_cast<u8>(1u << static_cast<u8>(ScreenChoice::Window));
    if (request.initialChoice == ScreenChoice::Window) request.initialChoice = ScreenChoice::HighColor16;
  }
  request.moveCursor = (settings.OptionFlags & 0x20) != 0;
  return request;
}

void ApplyScreenChoice(GameSettings& settings, ScreenChoice choice) {
  if (choice == ScreenChoice::Window) {
    settings.SetScreenMode(2);
    settings.FullScreenDepth = 3;
    return;
  }
  settings.SetScreenMode(1);
  settings.FullScreenDepth = static_cast<u8>((static_cast<u8>(choice) + 2) * 8);
}

GameApp::GameApp(const CommandLine& commandLine, DialogHost& dialogs)
    : m_commandLine(commandLine), m_dialogs(dialogs), m_captionSjis(kBuiltInTitle) {
  m_shell.applicationLock = &m_applicationLock;
  m_systemInfo.machine = CreateLinuxMachineQueries();
  GatherSystemInfo(m_systemInfo.info, *m_systemInfo.machine);
  // Scripts read the family flags through GetSystemOption items 14 and 15.
  m_shell.windows95Family = m_systemInfo.info.windows95Family;
  m_shell.ntFamily = m_systemInfo.info.ntFamily;
}

GameApp::~GameApp() {
  Exit();
}

std::string GameApp::TitleUtf8() const {
  return Cp932ToUtf8Lossy(m_captionSjis);
}

bool GameApp::ShowMessage(const std::string& textUtf8, MessageKind kind, MessageButtons buttons,
                          std::optional<std::string> captionSjis) {
  return m_dialogs.ShowMessage(captionSjis ? *captionSjis : m_captionSjis, ToSjis(textUtf8), kind,
                               buttons);
}

void GameApp::ReportFailure(ShellFailure failure, const std::string& detail) {
  switch (failure) {
    case ShellFailure::WindowNotCreated:
      std::fprintf(stderr, "orb: the window could not be created (%s)\n", detail.c_str());
      ShowMessage(kWindowFailedMessage, MessageKind::Warning);
      return;
    case ShellFailure::DisplayNotInitialised:
      std::fprintf(stderr, "orb: the display could not be initialised (%s)\n", detail.c_str());
      ShowMessage(kDisplayFailedMessage, MessageKind::Error);
      return;
    case ShellFailure::NoJapaneseFont:
      std::fprintf(stderr,
                   "orb: no Japanese font is installed (%s); install the packages "
                   "fonts-ipafont-gothic fonts-ipafont-mincho\n",
                   detail.c_str());
      ShowMessage(kNoJapaneseFontMessage, MessageKind::Error);
      return;
  }
}

StartupResult GameApp::Init(const ScreenFacts& screen) {
  m_screen = screen;
  // The desktop as the display the run has reports it (a headless one's fixed figures).
  m_systemInfo.info.desktopWidth = static_cast<u16>(std::min<u32>(screen.desktopWidth, 0xFFFF));
  m_systemInfo.info.desktopHeight = static_cast<u16>(std::min<u32>(screen.desktopHeight, 0xFFFF));
  m_systemInfo.info.desktopDepth = static_cast<u8>(std::min<u32>(screen.depth, 0xFF));
  // Without its folder the game cannot read its configuration, and says so as it would then.
  const char* folderProblem = nullptr;
  struct stat folderInfo {};
  if (::stat(m_commandLine.gameFolder.c_str(), &folderInfo) != 0) {
    folderProblem = errno == ENOENT ? "no such game folder" : std::strerror(errno);
  } else if (!S_ISDIR(folderInfo.st_mode)) {
    folderProblem = "not a folder; orb takes the game's folder";
  } else if (::access(m_commandLine.gameFolder.c_str(), R_OK | X_OK) != 0) {
    folderProblem = std::strerror(errno);
  }
  if (folderProblem) {
    std::fprintf(stderr, "orb: %s: %s\n", m_commandLine.gameFolder.c_str(), folderProblem);
    ShowMessage(kConfigFailedMessage, MessageKind::Error);
    return StartupResult::Failed;
  }
  std::error_code ec;
  std::string gameFolder = std::filesystem::absolute(m_commandLine.gameFolder, ec).string();
  // The game folder becomes BaseFolder and its Data subfolder AltFolder, whatever /L says.
  m_files = std::make_unique<FileAccess>(gameFolder, m_commandLine.saveFolder);
  // Starting a program needs the player's consent; until dialogs exist, only the option gives it.
  m_files->SetRunProgramConfirm([allow = m_commandLine.allowRunProgram](
                                    const std::vector<std::string>& arguments) {
    if (!allow) {
      std::string line;
      for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
      std::fprintf(stderr, "orb: RunProgram: '%s' refused: starting programs needs --allow-run-program\n",
                   line.c_str());
    }
    return allow;
  });
  if (m_commandLine.baseFolder) {
    std::optional<std::string> base = HostFolderAsGamePath(*m_commandLine.baseFolder);
    if (!base || !m_files->SetBaseFolder(*base)) {
      std::fprintf(stderr, "orb: /L%s: not a usable folder\n", m_commandLine.baseFolder->c_str());
      return StartupResult::Failed;
    }
  }

  if (IsOnDisc(gameFolder)) {
    std::fprintf(stderr,
                 "orb: %s: the game folder is on a CD or DVD; copy it to a disk to play it\n",
                 gameFolder.c_str());
    ShowMessage(kDiscMessage, MessageKind::Warning);
    return StartupResult::Failed;
  }

  // Headless runs are batch runs (tests and CI run many side by side, some while a game window is
  // open): they neither take the instance lock nor give way to its holder.
  if (!m_commandLine.headless) {
    StartupResult locked = TakeInstanceLock();
    if (locked != StartupResult::Started) return locked;
  }

  // The free space that matters is the one the game's saves go to.
  m_systemInfo.info.writeFolder = m_files->WriteFolder();
  (void)RefreshSystemInfo(m_systemInfo.info, *m_systemInfo.machine);

  // A write cut short by a kill leaves its temporary file behind, and nothing else would ever
  // remove it; those of live writers are left alone.
  if (u32 removed = RemoveStaleTemporaryFiles(m_files->WriteFolder())) {
    std::fprintf(stderr, "orb: %s: removed %u temporary files of unfinished writes\n",
                 m_files->WriteFolder().c_str(), static_cast<unsigned>(removed));
  }

  EngineConfig& engineConfig = m_shell.config;
  GameSettings& settings = m_shell.settings;
  std::string configFailure;
  ConfigResult config = ReadConfig(engineConfig, *m_files, &configFailure);
  if (config != ConfigResult::Read) {
    // A damaged archive is blamed as such, not as a configuration that is missing.
    std::fprintf(stderr, "orb: %s\n",
                 ConfigFailureLine(*m_files, config, configFailure, gameFolder).c_str());
    ShowMessage(kConfigFailedMessage, MessageKind::Error);
    return StartupResult::Failed;
  }
  m_captionSjis = engineConfig.Title.value_or(std::string());

  m_settingsFolder =
      m_commandLine.settingsFolder.empty() ? DefaultSettingsFolder() : m_commandLine.settingsFolder;
  // A first run has no stored settings: the defaults stand.
  if (!m_settingsFolder.empty()) {
    (void)RemoveStaleTemporaryFiles(m_settingsFolder, 0);
    std::optional<VolumeMixerSettings> mixerSettings;
    if (VolumeMixer* mixer = Mixer()) mixerSettings.emplace(*mixer);
    (void)LoadSettings(settings, m_settingsFolder, mixerSettings ? &*mixerSettings : nullptr);
  }
  ApplyLoadedSettings(settings, *m_files);
  // SetupFlags bit 6 also says whether the levels found at start are put back at the end.
  if (m_mixer) m_mixer->SetRestoreAtExit((settings.SetupFlags & 0x40) != 0);

  // On Linux the desktop's own full screen stands in for every mode the switcher could set.
  m_shell.modeSwitcherExists = (settings.SetupFlags & 0x02) != 0;
  ScreenModeDialog askScreenMode = [&](GameSettings& chosen) {
    // --window and --fullscreen are the player's answer given beforehand.
    if (m_commandLine.window || m_commandLine.fullscreen) {
      ApplyScreenChoice(chosen,
                        m_commandLine.window ? ScreenChoice::Window : ScreenChoice::TrueColor32);
      return true;
    }
    DialogAnswer answer = m_dialogs.Run(ScreenModeRequest(engineConfig, chosen, screen));
    if (!answer.accepted) return false;
    ApplyScreenChoice(chosen, answer.choice);
    return true;
  };
  switch (CheckScreenRequirements(engineConfig, settings, screen, askScreenMode)) {
    case ScreenCheck::Go:
      break;
    case ScreenCheck::DepthTooLow:
      std::fprintf(stderr, "orb: the desktop has %u-bit colour; the game needs more than 8 bits\n",
                   static_cast<unsigned>(screen.depth));
      ShowMessage(kDepthMessage, MessageKind::Information);
      return StartupResult::Failed;
    case ScreenCheck::DesktopTooSmall:
      std::fprintf(stderr, "orb: the desktop is %u x %u; the game needs one larger than 640 x 480\n",
                   static_cast<unsigned>(screen.desktopWidth),
                   static_cast<unsigned>(screen.desktopHeight));
      ShowMessage(kResolutionMessage, MessageKind::Information);
      return StartupResult::Failed;
    case ScreenCheck::NotChosen:
      std::fprintf(stderr, "orb: no screen mode was chosen, so the game cannot start\n");
      ShowMessage(kNotChosenMessage, MessageKind::Information);
      return StartupResult::Failed;
  }

  // Without a switcher full screen keeps the desktop's mode; 16 is what the game records then.
  if (settings.ScreenMode() == 1 && !m_shell.modeSwitcherExists) settings.FullScreenDepth = 16;

  if (settings.FontName.empty()) settings.FontName = ToSjis(kDefaultFontName);
  return StartupResult::Started;
}

StartupResult GameApp::TakeInstanceLock() {
  switch (m_lock.Acquire(kInstanceMutexName)) {
    case InstanceLock::Result::Acquired:
      // A later start asks through this socket for the window to come to the front.
      if (!m_raiseServer.Listen(InstanceSocketPath(kInstanceMutexName), [this] {
            std::lock_guard<std::mutex> hold(m_raiseLock);
            if (m_raiseTarget) m_raiseTarget();
          })) {
        std::fprintf(stderr, "orb: a second start will not be able to raise this window\n");
      }
      break;
    case InstanceLock::Result::HeldByAnother: {
      // The running instance keeps the screen and comes to the front; this one leaves without a
      // word to the player.
      bool raised = AskFirstInstanceToRaise(InstanceSocketPath(kInstanceMutexName), 2000);
      std::fprintf(stderr, "orb: another game is already running (%s)%s\n", m_lock.Path().c_str(),
                   raised ? "; its window was brought to the front" : "");
      return StartupResult::AlreadyRunning;
    }
    case InstanceLock::Result::Unavailable:
      std::fprintf(stderr, "orb: %s: cannot take the instance lock (%s); running anyway\n",
                   m_lock.Path().c_str(), std::strerror(errno));
      break;
  }
  return StartupResult::Started;
}

void GameApp::Exit() {
  if (m_exited) return;
  m_exited = true;
  // A start-up that failed half-way leaves the stored settings as they were.
  if (m_initialised && !m_settingsFolder.empty()) {
    std::optional<VolumeMixerSettings> mixerSettings;
    if (VolumeMixer* mixer = Mixer()) mixerSettings.emplace(*mixer);
    SettingsSaveResult saved = SaveSettings(m_shell.settings, m_settingsFolder,
                                            mixerSettings ? &*mixerSettings : nullptr);
    if (saved != SettingsSaveResult::Saved) {
      std::fprintf(stderr, "orb: %s: the settings could not be saved (%u)\n",
                   m_settingsFolder.c_str(), static_cast<unsigned>(saved));
    }
  }
  m_raiseServer.Stop();
  m_lock.Release();
}

VolumeMixer* GameApp::Mixer() const {
  return m_mixer && m_mixer->HaveMixer() ? m_mixer : nullptr;
}

void GameApp::SetRaiseTarget(std::function<void()> raise) {
  std::lock_guard<std::mutex> hold(m_raiseLock);
  m_raiseTarget = std::move(raise);
}

}  // namespace orb
