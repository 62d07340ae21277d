#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/EngineFunctions.h"
#include "common/Types.h"
#include "script/ScriptTimers.h"

namespace orb {

class CdPlayer;
struct CdCommandBlock;
class FpsMeter;
class FrameTimer;
class GraphicsSystem;
class InputState;
class PreloadSet;
struct ShellSettings;
struct SoundSystem;
struct Surface;
struct TextSystem;

// What the window functions (3, 7, 12, 66, 67, 360) and the message boxes (355-357) ask of the
// application around the run. Every call comes from the script thread; the application carries
// out whatever needs the main thread and answers when it is done.
class WindowServices {
 public:
  virtual u32 SetWindowOption(u8 item, u8 value) = 0;
  // 0 switched (or already so), 2 mode out of range, 3 the desktop cannot show the game in a
  // window.
  virtual u32 SetScreenMode(u8 mode) = 0;
  virtual u32 CloseMainWindow(u32 synchronous) = 0;
  virtual u32 AcceptDroppedFiles(u32 accept) = 0;
  // The name of the last dropped file (Shift-JIS game path) once; nullopt until the next drop.
  virtual std::optional<std::string> TakeDroppedFileName() = 0;
  virtual u32 OpenDocument(std::string_view textSjis) = 0;
  // kind 0 a message (the answer is ignored), 1 yes/no, 2 OK/cancel; true for yes or OK. A null
  // caption stands for the window title.
  virtual bool ShowMessage(u8 kind, std::optional<std::string_view> captionSjis,
                           std::string_view textSjis, u8 icon) = 0;
  // Dialog 111 about a missing sound device, unless the player ticked "do not show again" in it
  // before; the answer is kept in WarningFlags bit 1. Returns once the dialog is closed.
  virtual void ShowSoundWarning() {}
  // Menu command 40003: the volume dialog (nothing without a mixer). Returns once the main window
  // has taken the command; the dialog stays open on its own while the game runs.
  virtual void OpenVolumeDialog() {}
  // The same about the CD (command 32731); the answer is kept in WarningFlags bit 2.
  virtual void ShowCdWarning() {}
  // SetupInputText (41): the text input dialog's title, prompt, rules and place for the next
  // InputText; a null title or prompt keeps the one before.
  virtual void SetupInputText(std::optional<std::string_view> titleSjis,
                              std::optional<std::string_view> promptSjis, u8 doubleByteOnly,
                              u8 maxLength, s32 width, s32 x, s32 y) {
    (void)titleSjis, (void)promptSjis, (void)doubleByteOnly, (void)maxLength, (void)width, (void)x,
        (void)y;
  }
  // InputText (40): the text input dialog opened with the initial text; returns once it is
  // closed with the text entered, or nullopt when none was.
  virtual std::optional<std::string> InputText(std::string_view initialSjis) {
    (void)initialSjis;
    return std::nullopt;
  }

 protected:
  ~WindowServices() = default;
};

// What PlayMovie (290) asks of the application: the movie is started on the main thread, then the
// script thread waits until it ends, is skipped or the run stops. 0 after the movie, 1 when it
// could not be started. Called from the script thread.
class MovieServices {
 public:
  virtual u32 PlayMovie(std::string_view nameSjis) = 0;

 protected:
  ~MovieServices() = default;
};

// What the screen effects' own frame loops (115-118, 150) ask of the run: the frame work of the
// script thread without the script. Every call comes from the script thread.
class FrameServices {
 public:
  // The script thread has been asked to stop.
  virtual bool StopRequested() = 0;
  // The main window is in the middle of a display-mode change.
  virtual bool DisplayModeChanging() = 0;
  // Ticks the script thread's timer list (music fades).
  virtual void TickTimers() = 0;
  // Counts a frame of the run and takes its input sample (scripted input advances with it).
  virtual void SampleFrame() = 0;
  // Presents the changed cells of the screen surface, as a frame's end does.
  virtual void PresentScreen() = 0;
  // Copies rows [0, rows) of the screen surface straight to the shown frame at row windowTop.
  virtual void PresentStrip(const Surface& screen, s32 windowTop, s32 rows) = 0;
  // The strips of one pass are all copied.
  virtual void StripsDone() = 0;

 protected:
  ~FrameServices() = default;
};

// The CD commands (32746-32760): the application carries each out on its main thread with
// RunCdCommand (audio/CdPlayer.h) and returns once the block holds the result. Script thread.
class CdCommands {
 public:
  virtual void SendCdCommand(u32 id, CdCommandBlock& block) = 0;

 protected:
  ~CdCommands() = default;
};

// How an adapter read a word of its argument block: whole, or its low 16 or 8 bits.
enum class ArgumentWidth : u8 { Word, Half, Byte };

// Every argument word the adapters read while it is attached to a run, for the check that each
// adapter reads only what its function's layout declares.
struct ArgumentTrace {
  struct Read {
    u32 word;
    ArgumentWidth width;
  };
  std::vector<Read> reads;
};

// Everything one run of a game hands to its system functions. The run owns it and the subsystems
// it points to, and outlives every engine that calls through it. A pointer left null is a
// subsystem the run goes without (tests, tools): its functions change nothing and answer as the
// function's own "nothing there" result.
struct RunContext {
  GraphicsSystem* graphics = nullptr;
  InputState* input = nullptr;
  PreloadSet* preloads = nullptr;
  ShellSettings* settings = nullptr;
  WindowServices* window = nullptr;
  FrameTimer* frameTimer = nullptr;
  FpsMeter* fpsMeter = nullptr;
  TextSystem* text = nullptr;
  SoundSystem* sound = nullptr;
  FrameServices* frames = nullptr;
  // The CD player, for what the CD functions keep on the script thread (the loop flag and the
  // current CD track); its operations go through cdCommands (null: run on the calling thread).
  CdPlayer* cd = nullptr;
  CdCommands* cdCommands = nullptr;
  MovieServices* movies = nullptr;

  // The run's own small state. The timers belong to the run rather than to an engine, so they
  // survive a script restart.
  ScriptTimers timers;
  // The program's command line as GetProgramArguments hands it to scripts (Shift-JIS bytes,
  // without a terminator).
  std::string programArguments;
  // Where GetLocalDateTime's date comes from; null reads the system's local time (headless runs
  // and tests fix it so runs repeat exactly).
  LocalDateTimeSource localDateTime = nullptr;
  // Records argument reads when set (the layout check); null in every real run.
  ArgumentTrace* argumentTrace = nullptr;
};

}  // namespace orb
