#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/CommandLine.h"
#include "app/GameApp.h"
#include "app/GameRun.h"
#include "app/InstanceRaise.h"
#include "app/MainWindow.h"
#include "app/TerminationSignals.h"
#include "app/VolumeSettings.h"
#include "platform/Dialogs.h"
#include "platform/Display.h"
#include "platform/audio/codecs/AudioCodecs.h"
#ifdef ORB_HAVE_SDL
#include "platform/audio/sdl/SdlAudioOutput.h"
#endif

namespace {

// A start that ends before the game runs: another instance keeps playing (0), or it failed.
int StartupExitStatus(orb::StartupResult result) {
  using orb::ExitStatus;
  return static_cast<int>(result == orb::StartupResult::AlreadyRunning ? ExitStatus::ScriptEnded
                                                                       : ExitStatus::StartupFailure);
}

// The display libraries complain on standard error when XDG_RUNTIME_DIR is missing or points
// nowhere usable. They get the private /tmp/orb-<uid> that the instance socket uses then; the
// instance lock follows the variable, so every run of the game takes the same rule.
void EnsureRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/' && orb::FolderIsPrivate(runtime, false)) return;
  std::string folder = "/tmp/orb-" + std::to_string(::geteuid());
  if (orb::FolderIsPrivate(folder, true)) ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orb;
  // Before any thread exists, so that every thread inherits the blocked signals.
  TerminationSignals signals;
  if (!signals.Start()) {
    std::fprintf(stderr, "orb: a termination signal will end the game without saving\n");
  }
  CommandLineError error;
  std::optional<CommandLine> commandLine = ParseCommandLine(argc, argv, error);
  if (!commandLine) {
    std::fprintf(stderr, "orb: %s\nTry 'orb --help'.\n", error.message.c_str());
    return static_cast<int>(ExitStatus::UsageError);
  }
  if (commandLine->help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (commandLine->version) {
    std::printf("orb %s\n", ORB_VERSION);
    return 0;
  }
  if (commandLine->gameFolder.empty()) {
    commandLine->gameFolder = FindDemoGame(argv[0]);
    if (commandLine->gameFolder.empty()) {
      std::fprintf(stderr, "orb: no game folder given and the demo game was not found\n");
      return static_cast<int>(ExitStatus::StartupFailure);
    }
  }
  EnsureRuntimeFolder();
  // The decoders of compressed sounds, for every source the run opens; they outlive the run.
  const std::unique_ptr<AudioCodecs> audioCodecs = CreatePlatformAudioCodecs();
  SetAudioCodecs(audioCodecs.get());
  // The backend is chosen here, once; the rest of the run holds a Display of either kind. Start-up
  // reads the desktop before it checks the screen, so the display comes first.
  std::unique_ptr<Display> display;
  std::unique_ptr<DialogHost> startupDialogs;
  if (commandLine->headless) {
    display = CreateHeadlessDisplay(commandLine->answers);
    startupDialogs = std::make_unique<HeadlessDialogHost>(commandLine->answers);
  } else {
#ifdef ORB_HAVE_SDL
    display = CreateSdlDisplay();
#endif
    if (!display) {
      std::fprintf(stderr, "orb: cannot open the window: this build has no window support; "
                           "try --headless\n");
      return static_cast<int>(ExitStatus::StartupFailure);
    }
  }
  DesktopInfo desktop;
  if (!display->QueryDesktop(desktop)) {
    std::fprintf(stderr, "orb: cannot open the window: %s; try --headless\n",
                 display->LastError().c_str());
    return static_cast<int>(ExitStatus::StartupFailure);
  }
#ifdef ORB_HAVE_SDL
  if (!startupDialogs) startupDialogs = CreateSdlStartupDialogs(commandLine->answers);
#endif
  if (!startupDialogs) startupDialogs = std::make_unique<HeadlessDialogHost>(commandLine->answers);
  // The volume mixer is the process's: made before the application and gone after it, when it
  // puts back the levels it found (if the settings ask for that) and keeps the lines' state.
  ProcessMixer volume = MakeProcessMixer(commandLine->settingsFolder.empty()
                                             ? DefaultSettingsFolder()
                                             : commandLine->settingsFolder);
  GameApp app(*commandLine, *startupDialogs);
  app.SetVolumeMixer(volume.mixer.get(), volume.lines);
  ScreenFacts screen;
  screen.desktopWidth = static_cast<u32>(desktop.width > 0 ? desktop.width : 0);
  screen.desktopHeight = static_cast<u32>(desktop.height > 0 ? desktop.height : 0);
  screen.depth = desktop.depth;
  screen.ctrlHeld = desktop.ctrlHeld;
  StartupResult started = app.Init(screen);
  if (started != StartupResult::Started) return StartupExitStatus(started);

  MenuConditions conditions = DefaultMenuConditions();
  conditions.featureFlags = app.Config().FeatureFlags;
  conditions.haveWebAddress = app.Config().WebAddress.has_value();
  conditions.haveMixer = app.Mixer() != nullptr;
  GameSettings& settings = app.Settings();
  // The command line's choice stands for the player's: toggles and the saved mode follow it. A
  // headless run keeps what start-up settled: it has no screen to put the mode on.
  if (!commandLine->headless) {
    if (commandLine->window) {
      settings.SetScreenMode(2);
    } else if (commandLine->fullscreen) {
      settings.SetScreenMode(1);
    }
  }
  DisplayOptions options;
  options.titleUtf8 = app.TitleUtf8();
  options.windowX = settings.WindowX;
  options.windowY = settings.WindowY;
  options.maximizable = (conditions.featureFlags & 0x06) != 0;
  options.fullScreen = settings.ScreenMode() == 1;
  options.filter = commandLine->smoothScaling ? ScaleFilter::Smooth : ScaleFilter::Sharp;
  options.renderer = commandLine->renderer;
  options.menuBar = MenuBarShown(conditions);
  options.menu = MainMenu(conditions);
  switch (display->Open(options)) {
    case DisplayOpenResult::Ok:
      break;
    case DisplayOpenResult::NoDisplay:
      std::fprintf(stderr, "orb: cannot open the window: %s; try --headless\n",
                   display->LastError().c_str());
      return static_cast<int>(ExitStatus::StartupFailure);
    case DisplayOpenResult::WindowFailed:
      // The game's own message box says it; the line on standard error says why.
      app.ReportFailure(ShellFailure::WindowNotCreated, display->LastError());
      return static_cast<int>(ExitStatus::StartupFailure);
  }
  app.SetRaiseTarget([&display] { display->Raise(); });
  // From here a termination signal closes the game as the session's end does, without asking;
  // once the run is over, the close under way is left to finish.
  signals.ForwardTo([&display] { display->RequestQuit(); });
  AudioOutputMaker windowedAudio = nullptr;
#ifdef ORB_HAVE_SDL
  windowedAudio = [](MixSink* sink) { return CreateSdlAudioOutput(sink); };
#endif
  ExitStatus status = RunGame(app, *display, conditions, windowedAudio);
  signals.Ignore();
  app.SetRaiseTarget(nullptr);
  return static_cast<int>(status);
}
