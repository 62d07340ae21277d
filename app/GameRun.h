#pragma once

#include <memory>
#include <string>

#include "app/CommandLine.h"
#include "app/GameApp.h"
#include "app/MainWindow.h"
#include "platform/Display.h"

namespace orb {

class AudioOutput;
class MixSink;

// Makes the sound output of a windowed run (the SDL one, where the build has it), sending every
// mixed frame to sink as well (null when there is no --audio-out).
using AudioOutputMaker = std::unique_ptr<AudioOutput> (*)(MixSink* sink);

// Where the bundled demo game is looked for when no game folder is given: next to the program in
// the build tree, then in the installed share folder. Empty when there is none.
std::string FindDemoGame(const std::string& programPath);

// Loads MAIN from the game and runs it frame by frame until it ends, fails or the frame limit is
// reached, shown on display (open, of either backend) whose event loop runs on the calling (main)
// thread meanwhile. app has started (Init gave Started). The command line's headless flag picks
// what sets a headless run apart: the virtual clock and calendar, commands handled on the sender's
// thread, documents printed instead of opened, sound mixed on the virtual clock. A windowed run
// gets its sound from windowedAudio (none without one).
ExitStatus RunGame(GameApp& app, Display& display, const MenuConditions& conditions,
                   AudioOutputMaker windowedAudio = nullptr);

}  // namespace orb
