#include <cstdio>

#include "app/CommandLine.h"
#include "app/GameRun.h"
#include "platform/Dialogs.h"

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
  // The window backend arrives with the application shell; until then every run is headless.
  HeadlessDialogHost dialogs;
  return static_cast<int>(RunGame(*commandLine, dialogs));
}
