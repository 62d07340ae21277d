#pragma once

#include <string>

#include "app/CommandLine.h"
#include "platform/Dialogs.h"

namespace orb {

// Where the bundled demo game is looked for when no game folder is given: next to the program in
// the build tree, then in the installed share folder. Empty when there is none.
std::string FindDemoGame(const std::string& programPath);

// Loads MAIN from the game and runs it frame by frame until it ends, fails or the frame limit is
// reached. Every message goes through dialogs.
ExitStatus RunGame(const CommandLine& commandLine, DialogHost& dialogs);

}  // namespace orb
