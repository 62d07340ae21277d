#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <string>

#include "app/CommandChannel.h"
#include "app/CommandLine.h"
#include "app/GameApp.h"
#include "app/MoviePlayer.h"
#include "common/Threads.h"
#include "platform/Dialogs.h"
#include "platform/Display.h"
#include "platform/SystemInfo.h"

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

class CdPlayer;
class DroppedFiles;
class DocumentOpener;

// What the main window needs for movies beside the player: the run's sound device is closed
// before a movie, the movie's rectangle becomes the animation area, and the skip test's readings.
struct MovieShellHooks {
  MoviePlayer* player = nullptr;
  std::function<void()> closeSound;
  std::function<void()> claimArea;
  std::function<MovieSkipState()> readSkip;
};
class InputState;
class VolumeMixer;
struct TextSystem;

// Switches the display to the current ScreenMode (1 full screen, anything else a window) on the
// main thread: 0 done, 2 full screen could not be entered, 3 it could not be left. Windowed, the
// window's place goes to WindowX/WindowY first; success puts the cursor at the middle of the game
// area and sets ChangeFlags bit 2.
[[nodiscard]] u32 ApplyScreenMode(Display& display, ShellSettings& shell, bool maximizable,
                                  bool haveWebAddress);

// The main thread's side of the game: the window's close, menu, focus and drop events, and the
// commands that worker threads send through the channel. Every dialog opens on the display (a
// headless display answers it at once); headless runs handle the commands on the sender's thread.
class WindowShell final : public DisplayEvents, public ThreadEndTarget {
 public:
  WindowShell(Display& display, ShellSettings& shell, CommandChannel& channel, WorkerThread& thread,
              const MenuConditions& conditions, const ScreenFacts& screen);

  void SetInput(InputState* input) { m_input = input; }
  // While a run records its input, focus changes go here instead of to the input, which then
  // follows them at the frame the recording puts them in.
  void SetFocusRecorder(std::function<void(bool active)> recorder) {
    m_focusRecorder = std::move(recorder);
  }
  // While a run records, the player's switches between window and full screen go here instead;
  // the recording makes them at its next sample (kCommandScreenSwitch).
  void SetSwitchRecorder(std::function<void()> recorder) { m_switchRecorder = std::move(recorder); }
  // While a run records, the menu commands that open the settings dialogs go here instead; the
  // recording gives them at its next sample (kCommandMenu), so a replay opens the dialog at the
  // same point and the dialog takes its recorded answer.
  void SetMenuRecorder(std::function<void(u32 command)> recorder) {
    m_menuRecorder = std::move(recorder);
  }
  // Every answer a dialog gets, for the recording.
  void SetAnswerRecorder(std::function<void(const DialogAnswer&)> recorder) {
    m_answerRecorder = std::move(recorder);
  }
  // A replay's answers: the dialogs take them in their order, printed as headless dialogs are;
  // once they run out the display answers.
  void SetRecordedAnswers(std::deque<DialogAnswer> answers) {
    m_recordedAnswers = std::move(answers);
  }
  void SetDroppedFiles(DroppedFiles* dropped) { m_dropped = dropped; }
  // The font dialog lists the text system's faces and gives its font the face chosen.
  void SetTextSystem(TextSystem* text) { m_text = text; }
  // The environment dialog's confirmation with the background music box changed: the music is to
  // be resumed (true) or stopped. The sound system belongs to the script thread, so the run hands
  // it on there.
  void SetMusicSwitch(std::function<void(bool on)> musicSwitch) {
    m_musicSwitch = std::move(musicSwitch);
  }
  void SetDocumentOpener(DocumentOpener* opener) { m_opener = opener; }
  // The machine's record for menu command 40014; without it the command does nothing.
  void SetSystemInfo(SystemInfoState* systemInfo) { m_systemInfo = systemInfo; }
  // The process's volume mixer, which dialog 107 edits; null (or one without lines) ends the
  // dialog as soon as it opens.
  void SetVolumeMixer(VolumeMixer* mixer) { m_mixer = mixer; }
  // The player the CD commands (32746-32760) run on; without one they give 0.
  void SetCdPlayer(CdPlayer* cd) { m_cd = cd; }
  void SetMovies(MovieShellHooks hooks) { m_movies = std::move(hooks); }
  // Whether the window has the focus, as its last focus change said.
  bool Foreground() const { return m_foreground; }

  // The channel's handler.
  void HandleCommand(u32 id, void* block, const CommandDone& done);
  // True while a display-mode change is under way (the script thread skips frame work then).
  bool Switching() const { return m_switching.load(std::memory_order_acquire); }
  bool Closing() const { return m_closing; }

  void CloseRequested() override;
  void QuitRequested() override;
  void MenuCommand(u32 command) override;
  void ServiceCommands() override;
  void FilesDropped(const std::vector<std::string>& pathsUtf8) override;
  void FocusChanged(bool active) override;
  void ScrollLockSeen(bool on) override;
  bool SystemKeysAllowed() override;
  // Worker thread: the script thread has ended; the main thread takes it from ServiceCommands.
  void ThreadEnded(WorkerThread&) override;

 private:
  // The exit question; done (may be empty) runs once it is answered.
  void AskToClose(std::function<void()> done);
  void Close();
  // Leaves the loop: the window's place is kept for the next run first.
  void EndNow();
  void ChangeScreenMode(u8 modeBefore, u8 depthBefore);
  void ToggleScreenMode();
  void ShowWarning(u32 id, const CommandDone& done);
  // Command 32728.
  void PlayMovie(PlayMovieBlock& block, const CommandDone& done);
  // Menu command 40004: the screen-mode dialog, or a plain switch without the mode switcher.
  void SwitchScreen();
  // Menu command 40014: dialog 112 with the processor (found once per run), fresh memory and disk
  // figures, the desktop as it is now and the services the run has open.
  void ShowSystemInfo();
  // Menu command 40003: dialog 107 over the volume mixer; each change applies at once.
  void OpenVolumeDialog();
  // Menu commands 40001, 40002, 40003 and 40006, as the player gave them or replayed.
  void OpenMenuDialog(u32 command);
  void OpenEnvironmentDialog();
  void OpenFontDialog();
  void OpenVersionDialog();
  // Every dialog opens here: a replay's answer or the display's, recorded when the run records.
  void OpenDialog(const DialogRequest& request, std::function<void(const DialogAnswer&)> done);

  Display& m_display;
  ShellSettings& m_shell;
  CommandChannel& m_channel;
  WorkerThread& m_thread;
  MenuConditions m_conditions;
  ScreenFacts m_screen;
  InputState* m_input = nullptr;
  std::function<void(bool)> m_focusRecorder;
  std::function<void()> m_switchRecorder;
  std::function<void(u32)> m_menuRecorder;
  std::function<void(const DialogAnswer&)> m_answerRecorder;
  std::deque<DialogAnswer> m_recordedAnswers;
  DroppedFiles* m_dropped = nullptr;
  DocumentOpener* m_opener = nullptr;
  SystemInfoState* m_systemInfo = nullptr;
  bool m_systemInfoUp = false;
  VolumeMixer* m_mixer = nullptr;
  CdPlayer* m_cd = nullptr;
  TextSystem* m_text = nullptr;
  std::function<void(bool)> m_musicSwitch;
  int m_menuDialogs = 0;  // settings dialogs up or waiting their turn
  MovieShellHooks m_movies;
  bool m_foreground = true;
  std::string m_captionSjis;
  bool m_screenModeEnabled = false;  // menu command 40004 not grayed
  bool m_asking = false;             // the exit question is up
  bool m_volumeOpen = false;         // the volume dialog is up
  bool m_closing = false;
  bool m_ended = false;
  std::atomic<bool> m_threadEnded{false};
  std::atomic<bool> m_switching{false};
};

}  // namespace orb
