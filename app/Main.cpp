#include <cstdio>
#include <memory>

#include "app/CommandLine.h"
#include "app/GameApp.h"
#include "app/GameRun.h"
#include "app/MainWindow.h"
#include "platform/Dialogs.h"
#include "platform/Display.h"

int main(int argc, char** argv) {
  using namespace orb;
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
  // Message boxes print and answer until the window's dialogs arrive.
  HeadlessDialogHost dialogs;
  GameApp app(*commandLine, dialogs);
  // The headless screen is a fixed 1920 x 1080 desktop at 32 bits, so runs repeat on any machine;
  // the window takes the same until the display reports the real desktop.
  switch (app.Init(ScreenFacts{})) {
    case StartupResult::Started:
      break;
    case StartupResult::AlreadyRunning:
      return static_cast<int>(ExitStatus::ScriptEnded);
    case StartupResult::Failed:
      return static_cast<int>(ExitStatus::StartupFailure);
  }
  if (commandLine->headless) return static_cast<int>(RunGame(app, dialogs));

  MenuConditions conditions = DefaultMenuConditions();
  conditions.featureFlags = app.Config().FeatureFlags;
  conditions.haveWebAddress = app.Config().WebAddress.has_value();
  DisplayOptions options;
  options.titleUtf8 = app.TitleUtf8();
  // The player's last choice stands unless the command line overrides it.
  options.fullScreen =
      (commandLine->fullscreen || app.Settings().ScreenMode() == 1) && !commandLine->window;
  options.menuBar = MenuBarShown(conditions);
  options.menu = MainMenu(conditions);
  options.closeQuestion = CloseQuestion(options.titleUtf8);
  std::unique_ptr<Display> display;
#ifdef ORB_HAVE_SDL
  display = CreateSdlDisplay();
#endif
  if (!display) {
    std::fprintf(stderr, "orb: cannot open the window: this build has no window support; "
                         "try --headless\n");
    return static_cast<int>(ExitStatus::StartupFailure);
  }
  switch (display->Open(options)) {
    case DisplayOpenResult::Ok:
      break;
    case DisplayOpenResult::NoDisplay:
      std::fprintf(stderr, "orb: cannot open the window: %s; try --headless\n",
                   display->LastError().c_str());
      return static_cast<int>(ExitStatus::StartupFailure);
    case DisplayOpenResult::WindowFailed:
      std::fprintf(stderr, "orb: the window could not be created (%s)\n", display->LastError().c_str());
      return static_cast<int>(ExitStatus::StartupFailure);
  }
  return static_cast<int>(RunGameInWindow(app, dialogs, *display, conditions));
}
