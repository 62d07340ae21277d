#include "app/CommandLine.h"

#include "common/Encoding.h"

#include <charconv>
#include <cstring>
#include <filesystem>

namespace orb {
namespace {

// Accepts only a whole, plain decimal number. from_chars takes no leading space, plus or minus
// sign for a u64 and reports overflow through ec. With "12x" it stops at the x, so the end check
// fails, yet out already holds 12: use out only after true.
bool ParseNumber(const std::string& text, u64& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string UsageText() {
  return R"(Usage: orb [options] [GAME_DIR]

Plays the game in GAME_DIR (a folder with SCRIPT\ or SCRIPT.OPK); without GAME_DIR, the bundled
demo game.

Options:
  --headless             run without a window: virtual clock, message boxes printed as
                         "[message] CAPTION: TEXT" lines, other dialogs as
                         "[dialog] CAPTION: TEXT -> ANSWER"; answered as the options below say
  --max-frames N         stop after N frames
  --save-dir DIR         write saved games and other files into DIR (default: the game folder
                         when it is writable, else a per-user folder)
  --settings-dir DIR     keep the player's settings in DIR instead of the per-user folder
                         (tests and batch runs, so they leave ~/.config alone)
  --screenshot N:FILE    write the screen after frame N to FILE (PNG); may be repeated
  --input FILE           play the timed key and mouse events of FILE
  --record FILE          write the keys, mouse and wheel of the run to FILE as it plays, in
                         the form --input reads, and the game's identity to FILE.game; see
                         docs/input.md
  --text-log FILE        write every message, speaker name and choice to FILE as it begins,
                         one UTF-8 line each (- for standard output); see docs/text.md
  --window               play in a window (kept as the player's choice)
  --fullscreen           play full screen (kept as the player's choice)
  --scale sharp|smooth   how the window scales the 640 x 480 game: whole, square pixels
                         (default) or filtered to fill the window
  --renderer software|gpu
                         how the window is drawn: its surface, only the changed rectangles
                         (the default when the only OpenGL is a software rasteriser), or an
                         accelerated renderer that redraws the whole window per shown frame
  --engine interpreter|native
                         how scripts run: interpreted, or translated to native code (x86-64
                         only; elsewhere the interpreter runs); the default is the game's
                         configuration
  --answer yes|no        how questions and the exit question are answered (default yes)
  --screen-mode MODE     the screen-mode dialog's answer: window (default), 16, 24, 32 (full
                         screen at that depth) or cancel
  --suppress-warnings    tick "do not show again" in the warnings about sound and CD
  --text-input TEXT      what the game's text input dialog is answered with (UTF-8; without
                         it the dialog keeps the text it opened with)
  --audio-out FILE.wav   write the game's sound, exactly as mixed, to FILE.wav (16-bit stereo
                         PCM at 44100 Hz); headless, the file follows the virtual clock from
                         the start of the run, with silence while no sound plays
  --no-audio             play without a sound device, as on a machine that has none
  --cd DIR               the folder of the game's CD (its files and its audio tracks as rips
                         or a cue sheet); searched before the stored folder and the folders
                         beside the game (docs/cd.md)
  --allow-run-program    let the game start programs without asking (headless runs refuse
                         otherwise)
  /L<folder>             use <folder> as the base folder of the game's files
  --help                 show this text
  --version              show the version

Keys in the window:
  Alt+Enter              switch between window and full screen (or ask for the screen mode,
                         when the game offers several), as the menu's screen-mode command
  Alt+F4                 close the game (it asks first)
  Shift+C, Shift+F,      the menu's shortcuts: settings, font, volume and screen mode, where
  Shift+V, Shift+D       the game offers them
  Enter, Escape          in a dialog: its default button, cancel; Y and N answer yes and no,
                         the arrow keys move between the screen-mode choices and the fonts
  Tab, Space             in a dialog: the next control, tick or clear the focused box

Exit status: 0 the script ended (or another game was already running), 1 usage error, 2 start-up
failure (including a missing configuration and a main script that cannot be loaded), 3 the script
failed while running.
)";
}

std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv,
                                            CommandLineError& error) {
  CommandLine cl;
  auto needValue = [&](int& i, const char* option, std::string& out) {
    if (i + 1 >= argc) {
      error.message = std::string("option ") + option + " needs a value";
      return false;
    }
    out = argv[++i];
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    if (i > 1) cl.programArguments += ' ';
    cl.programArguments += argv[i];
  }
  bool haveGame = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    if (arg == "--headless") {
      cl.headless = true;
    } else if (arg == "--window") {
      cl.window = true;
    } else if (arg == "--fullscreen") {
      cl.fullscreen = true;
    } else if (arg == "--no-audio") {
      cl.noAudio = true;
    } else if (arg == "--audio-out") {
      if (!needValue(i, "--audio-out", cl.audioOut)) return std::nullopt;
      if (cl.audioOut.empty()) {
        error.message = "--audio-out needs a file name";
        return std::nullopt;
      }
    } else if (arg == "--cd") {
      if (!needValue(i, "--cd", cl.cdFolder)) return std::nullopt;
      if (cl.cdFolder.empty()) {
        error.message = "--cd needs a folder";
        return std::nullopt;
      }
    } else if (arg == "--allow-run-program") {
      cl.allowRunProgram = true;
    } else if (arg == "--suppress-warnings") {
      cl.answers.suppressWarnings = true;
    } else if (arg == "--text-input") {
      if (!needValue(i, "--text-input", value)) return std::nullopt;
      std::optional<std::string> sjis = Utf8ToCp932(value);
      if (!sjis) {
        error.message = "--text-input: '" + value + "' has characters Shift-JIS cannot hold";
        return std::nullopt;
      }
      cl.answers.textInputSjis = *sjis;
    } else if (arg == "--answer") {
      if (!needValue(i, "--answer", value)) return std::nullopt;
      if (value != "yes" && value != "no") {
        error.message = "--answer needs yes or no, not '" + value + "'";
        return std::nullopt;
      }
      cl.answers.yes = value == "yes";
    } else if (arg == "--scale") {
      if (!needValue(i, "--scale", value)) return std::nullopt;
      if (value != "sharp" && value != "smooth") {
        error.message = "--scale needs sharp or smooth, not '" + value + "'";
        return std::nullopt;
      }
      cl.smoothScaling = value == "smooth";
    } else if (arg == "--renderer") {
      if (!needValue(i, "--renderer", value)) return std::nullopt;
      if (value != "software" && value != "gpu") {
        error.message = "--renderer needs software or gpu, not '" + value + "'";
        return std::nullopt;
      }
      cl.renderer = value == "software" ? RendererChoice::Software : RendererChoice::Gpu;
    } else if (arg == "--engine") {
      if (!needValue(i, "--engine", value)) return std::nullopt;
      if (value != "interpreter" && value != "native") {
        error.message = "--engine needs interpreter or native, not '" + value + "'";
        return std::nullopt;
      }
      cl.engine = value == "native" ? EngineChoice::Native : EngineChoice::Interpreter;
    } else if (arg == "--screen-mode") {
      if (!needValue(i, "--screen-mode", value)) return std::nullopt;
      cl.answers.cancelScreenMode = false;
      if (value == "window") {
        cl.answers.screenChoice = ScreenChoice::Window;
      } else if (value == "16") {
        cl.answers.screenChoice = ScreenChoice::HighColor16;
      } else if (value == "24") {
        cl.answers.screenChoice = ScreenChoice::TrueColor24;
      } else if (value == "32") {
        cl.answers.screenChoice = ScreenChoice::TrueColor32;
      } else if (value == "cancel") {
        cl.answers.cancelScreenMode = true;
      } else {
        error.message = "--screen-mode needs window, 16, 24, 32 or cancel, not '" + value + "'";
        return std::nullopt;
      }
    } else if (arg == "--help" || arg == "-h") {
      cl.help = true;
    } else if (arg == "--version") {
      cl.version = true;
    } else if (arg == "--max-frames") {
      if (!needValue(i, "--max-frames", value)) return std::nullopt;
      u64 n = 0;
      if (!ParseNumber(value, n)) {
        error.message = "--max-frames needs a number, not '" + value + "'";
        return std::nullopt;
      }
      cl.maxFrames = n;
    } else if (arg == "--save-dir") {
      if (!needValue(i, "--save-dir", cl.saveFolder)) return std::nullopt;
    } else if (arg == "--settings-dir") {
      if (!needValue(i, "--settings-dir", cl.settingsFolder)) return std::nullopt;
    } else if (arg == "--input") {
      if (!needValue(i, "--input", cl.inputScript)) return std::nullopt;
    } else if (arg == "--record") {
      if (!needValue(i, "--record", cl.recordFile)) return std::nullopt;
      if (cl.recordFile.empty()) {
        error.message = "--record needs a file name";
        return std::nullopt;
      }
    } else if (arg == "--text-log") {
      if (!needValue(i, "--text-log", cl.textLog)) return std::nullopt;
      if (cl.textLog.empty()) {
        error.message = "--text-log needs a file name, or - for standard output";
        return std::nullopt;
      }
    } else if (arg == "--screenshot") {
      if (!needValue(i, "--screenshot", value)) return std::nullopt;
      size_t colon = value.find(':');
      u64 frame = 0;
      if (colon == std::string::npos || colon + 1 == value.size() ||
          !ParseNumber(value.substr(0, colon), frame) || frame > 0xFFFFFFFFu) {
        error.message = "--screenshot needs FRAME:FILE.png, not '" + value + "'";
        return std::nullopt;
      }
      cl.screenshots.push_back({static_cast<u32>(frame), value.substr(colon + 1)});
    } else if (arg.size() >= 2 && arg[0] == '/' && (arg[1] == 'L' || arg[1] == 'l') &&
               !std::filesystem::is_directory(arg)) {
      // "/L" and the folder right after it: "/Lfolder" or "/L folder". A host folder that happens
      // to begin with /L (/Library/...) is a game folder, not the option.
      std::string folder = arg.substr(2);
      if (folder.empty() && !needValue(i, "/L", folder)) return std::nullopt;
      cl.baseFolder = folder;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error.message = "unknown option '" + arg + "'";
      return std::nullopt;
    } else if (!haveGame) {
      cl.gameFolder = arg;
      haveGame = true;
    } else {
      error.message = "more than one game folder given ('" + cl.gameFolder + "' and '" + arg + "')";
      return std::nullopt;
    }
  }
  if (!cl.recordFile.empty() && cl.recordFile == cl.inputScript) {
    error.message = "--record would overwrite the --input file it plays";
    return std::nullopt;
  }
  if (cl.noAudio && !cl.audioOut.empty()) {
    error.message = "--audio-out records the sound device, which --no-audio turns off";
    return std::nullopt;
  }
  return cl;
}

}  // namespace orb
