#pragma once

#include <string>

#include "app/CommandLine.h"
#include "app/GameApp.h"
#include "platform/Dialogs.h"

namespace orb {

// Where the bundled demo game is looked for when no game folder is given: next to the program in
// the build tree, then in the installed share folder. Empty when there is none.
std::string FindDemoGame(const std::string& programPath);

// Loads MAIN from the game and runs it frame by frame until it ends, fails or the frame limit is
// reached. app has started (Init gave Started); every message goes through its dialogs.
ExitStatus RunGame(GameApp& app, DialogHost& dialogs);

}  // namespace orb
