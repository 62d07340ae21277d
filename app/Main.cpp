#include <cstdio>
#include <memory>

#include "app/CommandLine.h"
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
  if (commandLine->headless) return static_cast<int>(RunGame(*commandLine, dialogs));

  // The title comes from the game's configuration once that is read; the program's name until then.
  MenuConditions conditions = DefaultMenuConditions();
  DisplayOptions options;
  options.titleUtf8 = "Orb";
  options.fullScreen = commandLine->fullscreen && !commandLine->window;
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
  return static_cast<int>(RunGameInWindow(*commandLine, dialogs, *display, conditions));
}
