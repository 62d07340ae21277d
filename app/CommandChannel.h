#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Threads.h"
#include "common/Types.h"
#include "platform/Dialogs.h"

namespace orb {

// Internal command ids. The first ones are the game's own; the rest are this shell's, for work the
// window system does on the main thread here that the game did from the sending thread.
enum ShellCommandId : u32 {
  kCommandInputText = 32729,     // TextInputBlock: dialog 122
  kCommandSoundWarning = 32730,  // dialog 111, check box to WarningFlags bit 1
  kCommandCdWarning = 32731,     // dialog 111, check box to WarningFlags bit 2
  kCommandMessageBox = 32763,    // MessageBoxBlock
  kCommandChangeScreenMode = 32764,  // ScreenModeBlock
  kCommandCaptureScreen = 33000,     // CaptureBlock: a windowed screenshot of the shown frame
  kCommandCloseWindow = 33001,       // the close request of CloseMainWindow, with the question
  kCommandWindowOption = 33002,      // u8 value: command 40004 and the maximise button
  kCommandAcceptDrops = 33003,       // u8 value: whether the window takes dropped files
  kCommandFastForwardMenu = 33004,   // u8 FastForwardMode: the text and state of item 40008
  kCommandScreenSwitch = 33005,      // no block: command 40004 as the player gave it, replayed
  kCommandMenu = 33006,              // u32: a settings dialog's menu command, recorded or replayed
  kCommandPlayMovie = 32728,         // PlayMovieBlock (app/MoviePlayer.h)
  kCommandMovieTimer = 33100,        // no block: the movie's skip timer came round (every 100 ms)
  kCommandMovieEnded = 33101,        // the MoviePlayback that has shown and played everything
  kCommandStopMovie = 33102,         // no block: the script thread stops waiting for its movie
};

enum class CommandResult : u8 {
  Done = 0,
  Failed = 1,  // the main loop is gone (or not yet there): nothing was done
};

// Command 32763. kind 0 ShowMessage, 1 AskYesNo, 2 AskOkCancel.
struct MessageBoxBlock {
  u8 kind = 0;
  std::string textSjis;
  std::optional<std::string> captionSjis;  // nullopt: the title
  u8 icon = 0;                             // MessageKind
  bool answer = false;                     // out, kinds 1 and 2: yes or OK
};

// Command 32764: the mode and depth from before the request, for restoring after a failed switch.
struct ScreenModeBlock {
  u8 modeBefore = 0;
  u8 depthBefore = 0;
};

// Command 32729: the text input dialog as SetupInputText left it, and its result.
struct TextInputBlock {
  DialogRequest request;
  std::optional<std::string> enteredSjis;  // out: the edit box's text at OK
};

struct CaptureBlock {
  std::string pngPath;
  bool written = false;  // out
  std::string error;     // out
};

class CommandChannel;
struct PendingCommand;
struct ChannelState;

// The handler's hold on one command. The handler calls Finish once, at once or later (a dialog
// finishes its command when it closes); Finish runs writeBack (which may write into the block)
// only while the sender is still waiting, so a command that Close already completed is never
// touched again.
class CommandDone {
 public:
  CommandDone() = default;
  bool Finish(CommandResult result, const std::function<void()>& writeBack = {}) const;
  bool Finish() const { return Finish(CommandResult::Done); }

 private:
  friend class CommandChannel;
  CommandDone(std::shared_ptr<ChannelState> state, std::shared_ptr<PendingCommand> pending)
      : m_state(std::move(state)), m_pending(std::move(pending)) {}
  // Shared, so a dialog that closes after the channel is gone still finds what it finishes.
  std::shared_ptr<ChannelState> m_state;
  std::shared_ptr<PendingCommand> m_pending;
};

// Runs a command: reads what it needs from block now (the block lives as long as the sender
// waits, which ends at Finish or at Close) and finishes it through done.
using CommandHandler = std::function<void(u32 id, void* block, const CommandDone& done)>;

enum class ChannelMode : u8 {
  // Commands wait in a queue for the main thread's ServiceCommands.
  Queued,
  // The handler runs on the sender's thread: headless runs, whose display loop services no queue,
  // since virtual time must move with the sender alone.
  Direct,
};

// How worker threads have work done on the main thread: Send blocks the sender until the command
// is finished; the main thread never blocks on a sender. The channel must outlive every sender.
class CommandChannel {
 public:
  CommandChannel(ChannelMode mode, std::function<void()> wake = {});
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Set before the first Send.
  void SetHandler(CommandHandler handler) { m_handler = std::move(handler); }
  ChannelMode Mode() const { return m_mode; }

  // Any thread but the servicing one: blocks until the command is finished. Failed at once once the
  // channel is closed.
  [[nodiscard]] CommandResult Send(u32 id, void* block);
  // Main thread: hands every queued command to the handler.
  void ServiceCommands();
  // The servicing thread (or any thread before servicing starts): finishes every waiting command,
  // and every later one at once, with Failed.
  void Close();
  bool IsClosed() const;

 private:
  ChannelMode m_mode;
  std::function<void()> m_wake;
  CommandHandler m_handler;
  std::shared_ptr<ChannelState> m_state;
};

}  // namespace orb
