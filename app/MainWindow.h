#pragma once

#include <string>

#include "app/CommandLine.h"
#include "common/Threads.h"
#include "platform/Dialogs.h"
#include "platform/Display.h"

namespace orb {

// Menu commands of the main window's menu (resource 101).
enum MenuCommandId : u32 {
  kCommandEnvironment = 40001,
  kCommandFont = 40002,
  kCommandVolume = 40003,
  kCommandScreenMode = 40004,
  kCommandQuit = 40005,
  kCommandVersion = 40006,
  kCommandWeb = 40007,
  kCommandFastForward = 40008,
  kCommandSystemInfo = 40014,
};

// What decides which menu items are offered.
struct MenuConditions {
  u32 featureFlags = 0;
  bool haveMixer = false;
  bool haveWebAddress = false;
};

// Until the configuration file is read, the shell behaves as a game that shows the menu bar and
// lets the player switch between window and full screen, and offers no settings dialogs.
MenuConditions DefaultMenuConditions();

// FeatureFlags bit 3.
bool MenuBarShown(const MenuConditions& conditions);
// The menu bar with its texts and the items grayed as the conditions say.
MenuModel MainMenu(const MenuConditions& conditions);
// Whether a menu or accelerator command applies: the settings commands need the menu bar and their
// feature bits.
bool MenuCommandAllowed(u32 command, const MenuConditions& conditions);
// The question asked before the window closes, for a game titled title (UTF-8).
std::string CloseQuestion(const std::string& titleUtf8);

// Runs the game as RunGame does, with display showing it: the display must be open. The event loop
// runs on the calling (main) thread until the script thread has ended.
class GameApp;
ExitStatus RunGameInWindow(GameApp& app, DialogHost& dialogs, Display& display,
                           const MenuConditions& conditions);

}  // namespace orb
