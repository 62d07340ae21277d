#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/Types.h"
#include "platform/Dialogs.h"
#include "platform/Display.h"

namespace orb {

// Exit status of orb; tests and scripts around the runtime rely on these values.
enum class ExitStatus : int {
  ScriptEnded = 0,
  UsageError = 1,
  StartupFailure = 2,
  ScriptFailure = 3,
};

struct Screenshot {
  u32 frame = 0;
  std::string file;
};

// --engine: which execution engine runs the scripts; Configured follows the game's configuration.
enum class EngineChoice : u8 { Configured, Interpreter, Native };

struct CommandLine {
  std::string gameFolder;  // host path; empty: the bundled demo game
  std::optional<std::string> baseFolder;  // from /L<folder>
  bool headless = false;
  std::optional<u64> maxFrames;
  std::string saveFolder;
  std::string settingsFolder;  // empty: the per-user settings folder
  std::vector<Screenshot> screenshots;
  std::string inputScript;
  // --record: everything the player does goes into this input file as it happens (empty: none).
  std::string recordFile;
  // Where the story's text goes as it begins (docs/text.md, "The text log"): a file, "-" for
  // standard output, empty for nowhere.
  std::string textLog;
  bool window = false;
  bool fullscreen = false;
  // The game area is scaled with filtering instead of whole, sharp pixels.
  bool smoothScaling = false;
  // --renderer: how the window is drawn (the default picks by the OpenGL there is).
  RendererChoice renderer = RendererChoice::Auto;
  EngineChoice engine = EngineChoice::Configured;
  bool allowRunProgram = false;
  // --audio-out: every frame the mixer makes goes into this WAVE file (empty: none).
  std::string audioOut;
  // --no-audio: the run has no sound device; opening one fails as on a machine without sound.
  bool noAudio = false;
  // --cd: the folder of the game's disc copy, searched first for the CD (docs/cd.md).
  std::string cdFolder;
  // How the dialogs nobody sees are answered (headless runs, and start-up without a message box).
  HeadlessAnswers answers;
  bool help = false;
  bool version = false;
  // The command line as the game sees it (GetProgramArguments): everything after the program name.
  std::string programArguments;
};

struct CommandLineError {
  std::string message;
};

// Parses argv. On failure returns nullopt and fills error with a message for the user.
std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv,
                                            CommandLineError& error);

std::string UsageText();

}  // namespace orb
