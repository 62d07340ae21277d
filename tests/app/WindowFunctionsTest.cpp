/*
 * Drives the window shell and the script's window functions against a fake display. A menu command
 * goes to the shell directly, while a script function sends a command block through a
 * CommandChannel whose handler calls the shell, which then acts on the display. Dialogs do not
 * answer themselves: the fake keeps each with its completion callback until the test calls Answer.
 * Both sides share one ShellSettings, so the tests read modes, flags and reported changes from
 * there. Tests with a queued channel send from a second thread and must call ServiceCommands on
 * their own, or the sender waits on. The last tests cover dropped file names and the targets a
 * game may open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "app/CommandChannel.h"
#include "app/MainWindow.h"
#include "app/WindowFunctions.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

// Input devices that only remember where the cursor was put.
class CursorSource final : public InputSource {
 public:
  // Both reads report failure, so no real key or mouse state gets into a test.
  DeviceRead ReadKeys(std::array<u8, 256>&) override { return DeviceRead::Failed; }
  DeviceRead ReadMouse(MouseReading&) override { return DeviceRead::Failed; }
  void Acquire(bool) override {}
  bool CursorPosition(s32&, s32&) override { return false; }
  void MoveCursor(s32 x, s32 y) override { moves.emplace_back(x, y); }
  std::vector<std::pair<s32, s32>> moves;
};

// A display that records what the shell asks of it; dialogs wait in a list until the test answers.
class FakeDisplay final : public Display {
 public:
  InputSource* Input() override { return &input; }
  CursorSource input;
  // An open dialog with the callback that finishes it. Until done runs, the command that asked for
  // the dialog stays unfinished.
  struct OpenedDialog {
    DialogRequest request;
    std::function<void(const DialogAnswer&)> done;
  };

  bool QueryDesktop(DesktopInfo&) override { return true; }
  DisplayOpenResult Open(const DisplayOptions&) override { return DisplayOpenResult::Ok; }
  std::string LastError() const override { return {}; }
  PresentedFrame& Frame() override { return m_frame; }
  void RunEventLoop(DisplayEvents&) override {}
  void RequestClose() override { ++closeRequests; }
  void RequestQuit() override {}
  void NotifyThreadEnded() override { ++endNotices; }
  // With fullScreenWorks off, a request for full screen is dropped without notice and the outcome
  // shows only in IsFullScreen. Going back to a window works regardless.
  void SetFullScreen(bool on) override {
    if (!on || fullScreenWorks) fullScreen = on;
  }
  bool IsFullScreen() const override { return fullScreen; }
  void SetScaleFilter(ScaleFilter) override {}
  void SetMenuItemEnabled(u32 command, bool on) override { enabled[command] = on; }
  void SetMenuItemText(u32 command, const std::string& text) override { texts[command] = text; }
  void Wake() override { ++wakes; }
  void Raise() override {}
  // Gives no place in full screen or once hidden, and leaves x and y untouched then. The shell
  // therefore has to ask before it switches or hides the window.
  bool WindowPosition(s32& x, s32& y) const override {
    if (fullScreen || hidden) return false;
    x = 111;
    y = 222;
    return true;
  }
  void SetMaximizable(bool on) override { maximizable = on; }
  void SetAcceptDrops(bool on) override { acceptDrops = on; }
  void HideWindow() override { hidden = true; }
  // Only stores the request and returns. The callback runs later, from Answer, on the test's
  // thread.
  void OpenDialog(const DialogRequest& request,
                  std::function<void(const DialogAnswer&)> done) override {
    dialogs.push_back({request, std::move(done)});
  }
  bool CaptureGameArea(const std::string& path, std::string*) override {
    captures.push_back(path);
    return true;
  }

  // Closes the oldest open dialog with answer.
  void Answer(const DialogAnswer& answer) {
    ASSERT_FALSE(dialogs.empty());
    // Taken out of the list before the callback runs, because the callback may open another dialog
    // and so change the vector.
    OpenedDialog dialog = std::move(dialogs.front());
    dialogs.erase(dialogs.begin());
    dialog.done(answer);
  }

  bool fullScreen = false;
  bool fullScreenWorks = true;
  bool maximizable = true;
  bool acceptDrops = false;
  bool hidden = false;
  int closeRequests = 0;
  int endNotices = 0;
  // Atomic because Wake is the callback of a queued channel whose sender runs on another thread.
  std::atomic<int> wakes{0};
  // Holds the last state sent for a menu command. A test can clear it and check that it stays
  // empty to see that the display was not asked for a change.
  std::map<u32, bool> enabled;
  std::map<u32, std::string> texts;
  std::vector<OpenedDialog> dialogs;
  std::vector<std::string> captures;

 private:
  PresentedFrame m_frame;
};

// A worker that runs until it is told to stop, for the tests where closing has to end a live
// thread.
class SpinThread final : public WorkerThread {
 public:
  // Joins while the derived object still exists, since the thread is executing its overridden Run.
  ~SpinThread() override { Join(); }

 protected:
  void Run() override {
    while (ShouldContinue()) SleepFor(5);
  }
};

// An accepted answer with its other fields at their defaults. Tests add a choice or the checkbox
// where it matters; a plain DialogAnswer{} serves as no.
DialogAnswer Yes() {
  DialogAnswer answer;
  answer.accepted = true;
  return answer;
}

// A shell around a fake display, with commands run straight on the test's thread.
class ShellTest : public ::testing::Test {
 protected:
  // In direct mode the handler runs inside Send on the calling thread, so the effects can be
  // checked on the next line.
  ShellTest() : m_channel(ChannelMode::Direct) {
    // 0x86 is 0x06 for the two screen modes plus 0x80 for allowing the change between them.
    // WindowOptionsAndDrops later drops to 0x06 to take that permission away.
    m_shell.config.FeatureFlags = 0x86;  // window and full screen offered, mode change allowed
    m_shell.config.Title = "Game";
    m_shell.settings.SetScreenMode(2);
    m_conditions = DefaultMenuConditions();
    m_conditions.featureFlags = m_shell.config.FeatureFlags | 0x08;
  }
  // Builds the shell for a test and connects the channel to it. A second call replaces the
  // previous shell but keeps the display and settings, so state stored there carries over.
  WindowShell& Shell(WorkerThread& thread) {
    m_window.emplace(m_display, m_shell, m_channel, thread, m_conditions, ScreenFacts{});
    // The handler looks m_window up when a command arrives, so it reaches whichever shell is
    // current.
    m_channel.SetHandler([this](u32 id, void* block, const CommandDone& done) {
      m_window->HandleCommand(id, block, done);
    });
    return *m_window;
  }

  // Declared before m_window, so the display, settings and channel are destroyed after the shell
  // that uses them.
  FakeDisplay m_display;
  ShellSettings m_shell;
  CommandChannel m_channel;
  MenuConditions m_conditions;
  std::optional<WindowShell> m_window;
};

TEST_F(ShellTest, FastForwardItemFollowsTheModeAndIsGrayedWhileNotOffered) {
  WorkerThread thread;
  WindowShell& shell = Shell(thread);
  shell.MenuCommand(kCommandFastForward);
  EXPECT_TRUE(m_display.texts.empty()) << "a grayed item does nothing";
  EXPECT_EQ(m_shell.FastForwardMode(), 0);

  // A script offers it (the settings hook sends the new mode).
  u8 mode = 1;
  // The block of this command is a single byte holding the new mode: 0 grays the item, 1 offers it
  // switched off.
  ASSERT_EQ(m_channel.Send(kCommandFastForwardMenu, &mode), CommandResult::Done);
  EXPECT_TRUE(m_display.enabled[kCommandFastForward]);
  EXPECT_EQ(m_display.texts[kCommandFastForward], kFastForwardOffText);
  // The test sets bit 0 of the flags itself before using the item. From there each menu command
  // flips the mode between 1, off, and 2, on.
  m_shell.RuntimeFlags = static_cast<u8>(m_shell.RuntimeFlags | 1);

  shell.MenuCommand(kCommandFastForward);
  EXPECT_EQ(m_shell.FastForwardMode(), 2);
  EXPECT_EQ(m_display.texts[kCommandFastForward], kFastForwardOnText);
  shell.MenuCommand(kCommandFastForward);
  EXPECT_EQ(m_shell.FastForwardMode(), 1);
  EXPECT_EQ(m_display.texts[kCommandFastForward], kFastForwardOffText);

  mode = 0;
  ASSERT_EQ(m_channel.Send(kCommandFastForwardMenu, &mode), CommandResult::Done);
  EXPECT_FALSE(m_display.enabled[kCommandFastForward]);
}

TEST_F(ShellTest, SayingNoKeepsTheGameRunning) {
  SpinThread thread;
  ASSERT_EQ(thread.Start(0, nullptr), StartResult::Started);
  WindowShell& shell = Shell(thread);
  shell.CloseRequested();
  ASSERT_EQ(m_display.dialogs.size(), 1u);
  // Refers into the dialog list, so it may be read only until Answer erases the entry.
  const DialogRequest& question = m_display.dialogs[0].request;
  EXPECT_EQ(question.kind, DialogKind::Exit);
  EXPECT_EQ(question.captionSjis, "Game");
  EXPECT_EQ(question.textSjis, "\x81\x77Game\x81\x78\n \x82\xF0\x8F\x49\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x81\x42");
  // A second close while the question is up asks nothing more.
  shell.MenuCommand(kCommandQuit);
  EXPECT_EQ(m_display.dialogs.size(), 1u);
  m_display.Answer(DialogAnswer{});
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_TRUE(thread.ShouldContinue());
  EXPECT_FALSE(shell.Closing());
  EXPECT_EQ(m_display.endNotices, 0);

  // Yes stops the thread; its end notice, seen on the next pass, ends the loop.
  shell.CloseRequested();
  // Yes only asks the thread to stop. The display is told about the end later, after the thread
  // has finished and its notice has been serviced.
  m_display.Answer(Yes());
  EXPECT_FALSE(thread.ShouldContinue());
  thread.Join();
  // Stands in for the call the worker would make. It only leaves a notice, so the display still
  // counts none until ServiceCommands runs.
  shell.ThreadEnded(thread);
  EXPECT_EQ(m_display.endNotices, 0) << "the worker's notice is taken on the main thread";
  shell.ServiceCommands();
  EXPECT_EQ(m_display.endNotices, 1);
  // The notice is used up by the first pass, so a further pass must not report the end again.
  shell.ServiceCommands();
  EXPECT_EQ(m_display.endNotices, 1);
}

TEST_F(ShellTest, YesAfterTheThreadEndedEndsAtOnceAndKeepsTheWindowsPlace) {
  WorkerThread thread;  // never started: it has ended as far as the shell can tell
  WindowShell& shell = Shell(thread);
  shell.CloseRequested();
  m_display.Answer(Yes());
  // No ServiceCommands call is needed here: with no running thread to wait for, the answer itself
  // ends the loop.
  EXPECT_EQ(m_display.endNotices, 1);
  // The window's place is read before the script's end hides it.
  EXPECT_TRUE(m_display.hidden);
  // The fake display gives 111 and 222 only while the window is visible, so these values prove
  // that the place was read before hiding.
  EXPECT_EQ(m_shell.settings.WindowX, 111);
  EXPECT_EQ(m_shell.settings.WindowY, 222);
}

TEST_F(ShellTest, QuitLetsAWaitingSenderGoWithoutAsking) {
  SpinThread thread;
  ASSERT_EQ(thread.Start(0, nullptr), StartResult::Started);
  // In queued mode Send blocks its own thread until the command is finished, and the handler runs
  // when this thread services the queue.
  CommandChannel queued(ChannelMode::Queued, [this] { m_display.Wake(); });
  WindowShell shell(m_display, m_shell, queued, thread, m_conditions, ScreenFacts{});
  queued.SetHandler([&](u32 id, void* block, const CommandDone& done) {
    shell.HandleCommand(id, block, done);
  });
  MessageBoxBlock box;
  // Kind 1 asks for Yes and No; the next test uses kind 2, which gives OK and Cancel.
  box.kind = 1;
  box.textSjis = "?";
  // Starts as the opposite of what is expected, so Failed below can only have come from Send.
  CommandResult result = CommandResult::Done;
  std::thread sender([&] { result = queued.Send(kCommandMessageBox, &box); });
  // The sender may not have queued its command yet, so the queue is serviced again and again until
  // the dialog appears.
  while (m_display.dialogs.empty()) {
    shell.ServiceCommands();
    std::this_thread::yield();
  }
  EXPECT_EQ(m_display.dialogs[0].request.buttons, MessageButtons::YesNo);
  EXPECT_EQ(m_display.dialogs[0].request.captionSjis, "Game");
  // Fails the waiting command while its dialog is still open. Without that the join below would
  // never return.
  shell.QuitRequested();
  sender.join();
  EXPECT_EQ(result, CommandResult::Failed);
  EXPECT_FALSE(thread.ShouldContinue());
  // The box closing afterwards finds its sender gone and writes nothing.
  m_display.Answer(Yes());
  EXPECT_FALSE(box.answer);
}

TEST_F(ShellTest, AMessageBoxAnswersWhenItsDialogCloses) {
  WorkerThread thread;
  CommandChannel queued(ChannelMode::Queued);
  WindowShell shell(m_display, m_shell, queued, thread, m_conditions, ScreenFacts{});
  queued.SetHandler([&](u32 id, void* block, const CommandDone& done) {
    shell.HandleCommand(id, block, done);
  });
  MessageBoxBlock box;
  box.kind = 2;
  box.textSjis = "text";
  // A caption in the block takes the place of the game's title, which is used when none is given.
  box.captionSjis = "own caption";
  // Atomic because this thread reads it while the sender is still running.
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    EXPECT_EQ(queued.Send(kCommandMessageBox, &box), CommandResult::Done);
    returned = true;
  });
  while (m_display.dialogs.empty()) shell.ServiceCommands();
  EXPECT_EQ(m_display.dialogs[0].request.captionSjis, "own caption");
  EXPECT_EQ(m_display.dialogs[0].request.buttons, MessageButtons::OkCancel);
  // Passes of the loop go on while the box is up; the sender still waits.
  shell.ServiceCommands();
  // Gives a sender that was released too early time to set the flag, so the check below would
  // notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  m_display.Answer(Yes());
  sender.join();
  // Read after the join, when the sender has returned and the answer is in the block.
  EXPECT_TRUE(box.answer);
}

TEST_F(ShellTest, ScreenModeToggleWithoutTheSwitcher) {
  WorkerThread thread;
  WindowShell& shell = Shell(thread);
  // Without the switcher the command changes the mode at once and opens no dialog.
  shell.MenuCommand(kCommandScreenMode);
  EXPECT_TRUE(m_display.fullScreen);
  EXPECT_EQ(m_shell.settings.ScreenMode(), 1);
  // TakeChange clears the change it reports, so each later check sees only what happened since.
  EXPECT_TRUE(m_shell.TakeChange(kChangedScreenMode));
  EXPECT_EQ(m_shell.settings.WindowX, 111) << "the window's place is kept before it goes";
  shell.MenuCommand(kCommandScreenMode);
  EXPECT_FALSE(m_display.fullScreen);
  EXPECT_EQ(m_shell.settings.ScreenMode(), 2);
  EXPECT_TRUE(m_shell.TakeChange(kChangedScreenMode));

  // A switch that fails leaves the mode naming what is in effect, and no change to report.
  m_display.fullScreenWorks = false;
  shell.MenuCommand(kCommandScreenMode);
  EXPECT_FALSE(m_display.fullScreen);
  EXPECT_EQ(m_shell.settings.ScreenMode(), 2);
  EXPECT_FALSE(m_shell.TakeChange(kChangedScreenMode));
}

TEST_F(ShellTest, SwitchesPutTheCursorInTheMiddle) {
  WorkerThread thread;
  WindowShell& shell = Shell(thread);
  shell.MenuCommand(kCommandScreenMode);
  shell.MenuCommand(kCommandScreenMode);
  using Moves = std::vector<std::pair<s32, s32>>;
  // 320 and 240 are half of the 640 x 480 game area. There is one move for each switch, into full
  // screen as well as back to the window.
  EXPECT_EQ(m_display.input.moves, (Moves{{320, 240}, {320, 240}}));
  // A switch that fails leaves the cursor where it was.
  m_display.fullScreenWorks = false;
  shell.MenuCommand(kCommandScreenMode);
  EXPECT_EQ(m_display.input.moves.size(), 2u);
}

// Without the mode switcher another program's focus puts a full-screen game in a window; with the
// switcher, or already windowed, the focus changes nothing.
TEST_F(ShellTest, LosingTheFocusInFullScreenWithoutTheSwitcherGivesAWindow) {
  WorkerThread thread;
  WindowShell& shell = Shell(thread);
  shell.MenuCommand(kCommandScreenMode);
  ASSERT_TRUE(m_display.fullScreen);
  (void)m_shell.TakeChange(kChangedScreenMode);
  // Gaining the focus changes nothing; only losing it leaves full screen.
  shell.FocusChanged(true);
  EXPECT_TRUE(m_display.fullScreen);
  shell.FocusChanged(false);
  EXPECT_FALSE(m_display.fullScreen);
  EXPECT_EQ(m_shell.settings.ScreenMode(), 2);
  EXPECT_TRUE(m_shell.TakeChange(kChangedScreenMode));
  // The game is already in a window, so there is no switch and no change to report.
  shell.FocusChanged(false);
  EXPECT_FALSE(m_shell.TakeChange(kChangedScreenMode));

  // Set after the shell was built, so the shell must look at the shared settings on each use
  // rather than remember them.
  m_shell.modeSwitcherExists = true;
  shell.MenuCommand(kCommandScreenMode);
  DialogAnswer fullScreen = Yes();
  fullScreen.choice = ScreenChoice::TrueColor32;
  m_display.Answer(fullScreen);
  ASSERT_TRUE(m_display.fullScreen);
  shell.FocusChanged(false);
  EXPECT_TRUE(m_display.fullScreen);
  EXPECT_EQ(m_shell.settings.ScreenMode(), 1);
}

TEST_F(ShellTest, ScreenModeDialogWithTheSwitcher) {
  m_shell.modeSwitcherExists = true;
  m_shell.config.InfoLine1 = "Info";
  m_shell.settings.FullScreenDepth = 32;
  WorkerThread thread;
  WindowShell& shell = Shell(thread);
  shell.MenuCommand(kCommandScreenMode);
  ASSERT_EQ(m_display.dialogs.size(), 1u);
  EXPECT_EQ(m_display.dialogs[0].request.kind, DialogKind::ScreenMode);
  EXPECT_EQ(m_display.dialogs[0].request.captionSjis, "-\x89\xe6\x96\xca\x90\xdd\x92\xe8- Info");
  // The stored depth of 32 decides which entry the dialog opens on, although the game is in a
  // window at this point.
  EXPECT_EQ(m_display.dialogs[0].request.initialChoice, ScreenChoice::TrueColor32);
  // A dialog that is turned down leaves mode, depth and display exactly as they were.
  m_display.Answer(DialogAnswer{});
  EXPECT_EQ(m_shell.settings.ScreenMode(), 2);
  EXPECT_EQ(m_shell.settings.FullScreenDepth, 32);
  EXPECT_FALSE(m_display.fullScreen);

  shell.MenuCommand(kCommandScreenMode);
  DialogAnswer choose24 = Yes();
  choose24.choice = ScreenChoice::TrueColor24;
  m_display.Answer(choose24);
  EXPECT_TRUE(m_display.fullScreen);
  EXPECT_EQ(m_shell.settings.ScreenMode(), 1);
  EXPECT_EQ(m_shell.settings.FullScreenDepth, 24);
  EXPECT_TRUE(m_shell.TakeChange(kChangedScreenMode));

  // With the switcher a failed switch restores the mode and depth from before.
  m_display.fullScreen = false;
  // The fake display was put back into a window by hand, and from here it refuses full screen.
  m_display.fullScreenWorks = false;
  m_shell.settings.SetScreenMode(2);
  m_shell.settings.FullScreenDepth = 3;
  shell.MenuCommand(kCommandScreenMode);
  // Accepting 24 bits asks for mode 1 and depth 24. As the display stays in its window, both
  // values must return to 2 and 3.
  m_display.Answer(choose24);
  EXPECT_EQ(m_shell.settings.ScreenMode(), 2);
  EXPECT_EQ(m_shell.settings.FullScreenDepth, 3);
}

TEST_F(ShellTest, WindowOptionsAndDrops) {
  WorkerThread thread;
  WindowShell& shell = Shell(thread);
  // Links the two sides: the shell stores dropped names here and the script's window functions
  // take them out.
  DroppedFiles dropped;
  shell.SetDroppedFiles(&dropped);
  FileAccess files(fs::temp_directory_path().string());
  DocumentOpener opener(files, {});
  ScriptWindow window(m_shell, m_channel, dropped, opener, ScreenFacts{});

  // Item 1 decides whether the display leaves the system its keys.
  EXPECT_TRUE(shell.SystemKeysAllowed());
  EXPECT_EQ(window.SetWindowOption(1, 0), 0u);
  EXPECT_FALSE(shell.SystemKeysAllowed());
  // Any value other than 0 switches an option on; 5 works here just as 1 does further down.
  EXPECT_EQ(window.SetWindowOption(1, 5), 0u);
  EXPECT_TRUE(shell.SystemKeysAllowed());

  EXPECT_EQ(window.SetWindowOption(0, 0), 0u);
  EXPECT_FALSE(m_display.enabled[kCommandScreenMode]);
  // The maximise button follows the menu item, because both lead to the same change of mode.
  EXPECT_FALSE(m_display.maximizable);
  // Grayed, the command does nothing, also when the maximise button would have sent it.
  shell.MenuCommand(kCommandScreenMode);
  EXPECT_FALSE(m_display.fullScreen);
  EXPECT_EQ(window.SetWindowOption(0, 5), 0u);
  EXPECT_TRUE(m_display.enabled[kCommandScreenMode]);
  EXPECT_TRUE(m_display.maximizable);

  // Item 1: the system keys.
  EXPECT_EQ(window.SetWindowOption(1, 0), 0u);
  EXPECT_EQ(m_shell.RuntimeFlags & kRuntimeSystemKeysAllowed, 0);
  EXPECT_EQ(window.SetWindowOption(1, 1), 0u);
  EXPECT_NE(m_shell.RuntimeFlags & kRuntimeSystemKeysAllowed, 0);

  // A game that does not offer the mode change cannot enable it.
  m_shell.config.FeatureFlags = 0x06;
  // Emptied so that the check below shows whether the refused request touched the menu at all. The
  // script still gets 0 as its result.
  m_display.enabled.clear();
  EXPECT_EQ(window.SetWindowOption(0, 1), 0u);
  EXPECT_TRUE(m_display.enabled.empty());

  EXPECT_EQ(window.AcceptDroppedFiles(1), 0u);
  EXPECT_TRUE(m_display.acceptDrops);
  EXPECT_NE(m_shell.RuntimeFlags & kRuntimeAcceptsDroppedFiles, 0);
  // Two files at once keep the first; the name is there once.
  shell.FilesDropped({"/home/me/first.txt", "/home/me/second.txt"});
  // The path reaches the game in DOS form, under drive Z: and with backslashes.
  EXPECT_EQ(window.TakeDroppedFileName(), "Z:\\home\\me\\first.txt");
  EXPECT_EQ(window.TakeDroppedFileName(), std::nullopt);
  EXPECT_EQ(window.AcceptDroppedFiles(0), 0u);
  EXPECT_FALSE(m_display.acceptDrops);
  EXPECT_EQ(m_shell.RuntimeFlags & kRuntimeAcceptsDroppedFiles, 0);
}

TEST_F(ShellTest, DeviceWarningsUntilTheyAreSuppressedAndCaptures) {
  WorkerThread thread;
  CommandChannel queued(ChannelMode::Queued);
  WindowShell shell(m_display, m_shell, queued, thread, m_conditions, ScreenFacts{});
  queued.SetHandler([&](u32 id, void* block, const CommandDone& done) {
    shell.HandleCommand(id, block, done);
  });
  // Sends id from another thread, services the queue until its dialog is up, answers it.
  auto warn = [&](u32 id, const DialogAnswer& answer) {
    CommandResult result = CommandResult::Failed;
    std::thread sender([&] { result = queued.Send(id, nullptr); });
    while (m_display.dialogs.empty()) shell.ServiceCommands();
    EXPECT_EQ(m_display.dialogs[0].request.kind, DialogKind::Warning);
    EXPECT_EQ(m_display.dialogs[0].request.captionSjis, "Game");
    m_display.Answer(answer);
    sender.join();
    EXPECT_EQ(result, CommandResult::Done);
  };
  DialogAnswer notAgain = Yes();
  notAgain.checked = true;
  // Accepting with the checkbox ticked stores bit 0x02, which silences this warning from now on.
  warn(kCommandSoundWarning, notAgain);
  EXPECT_EQ(m_shell.settings.WarningFlags, 0x02);
  // The CD's warning has a bit of its own and is still shown.
  warn(kCommandCdWarning, Yes());
  EXPECT_EQ(m_shell.settings.WarningFlags, 0x02);
  // Suppressed now: finished without a dialog.
  queued.Close();
  // A new shell over the same settings, so the suppression is found in the stored flags and not in
  // the shell that showed the dialog.
  Shell(thread);
  EXPECT_EQ(m_channel.Send(kCommandSoundWarning, nullptr), CommandResult::Done);
  EXPECT_TRUE(m_display.dialogs.empty());

  CaptureBlock capture;
  // The fake display only records the path, so no file is written. The block's written flag comes
  // from the success it reports.
  capture.pngPath = "/tmp/frame.png";
  EXPECT_EQ(m_channel.Send(kCommandCaptureScreen, &capture), CommandResult::Done);
  EXPECT_TRUE(capture.written);
  EXPECT_EQ(m_display.captures, std::vector<std::string>{"/tmp/frame.png"});
}

// One call of SetScreenMode. With the switcher, modes 0 to 2 are full screen at 16, 24 and 32 bits
// and 3 is the window; without it, 0 is full screen and 1 the window. Result 0 is success, 2 a
// mode out of range and 3 an unsuitable desktop.
struct ScreenModeCase {
  const char* what;
  bool switcher;
  ScreenFacts screen;
  u8 modeBefore;
  u8 mode;
  u32 result;
  u8 modeAfter;
  // Follows the chosen mode only with the switcher, where the window stores 3. Without it the
  // depth stays at 32.
  u8 depthAfter;
  // False when the request is refused and also when the wanted mode is already in effect; neither
  // sends a command.
  bool sent;
};

TEST(SetScreenModeTest, ResultsAndSettings) {
  const ScreenFacts big{1920, 1080, 32, false};
  const ScreenFacts exact{640, 480, 32, false};
  const ScreenFacts shallow{1920, 1080, 8, false};
  const std::vector<ScreenModeCase> cases = {
      {"16-bit full screen", true, big, 2, 0, 0, 1, 16, true},
      {"24-bit full screen", true, big, 2, 1, 0, 1, 24, true},
      {"32-bit full screen", true, big, 2, 2, 0, 1, 32, true},
      {"window", true, big, 1, 3, 0, 2, 3, true},
      {"out of range", true, big, 2, 4, 2, 2, 32, false},
      {"8-bit desktop", true, shallow, 2, 0, 3, 2, 32, false},
      {"desktop of exactly 640 x 480", true, exact, 2, 3, 3, 2, 32, false},
      {"no switcher: full screen", false, big, 2, 0, 0, 1, 32, true},
      {"no switcher: window", false, big, 1, 1, 0, 2, 32, true},
      {"no switcher: already so", false, big, 1, 0, 0, 1, 32, false},
      {"no switcher: out of range", false, big, 2, 2, 2, 2, 32, false},
      {"no switcher: the desktop is not asked", false, exact, 1, 1, 0, 2, 32, true},
  };
  for (const ScreenModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    ShellSettings shell;
    shell.modeSwitcherExists = c.switcher;
    shell.settings.SetScreenMode(c.modeBefore);
    shell.settings.FullScreenDepth = 32;
    CommandChannel channel(ChannelMode::Direct);
    std::optional<ScreenModeBlock> sent;
    channel.SetHandler([&](u32 id, void* block, const CommandDone& done) {
      EXPECT_EQ(id, kCommandChangeScreenMode);
      // Copied because the block belongs to the sender and need not exist after Send returns.
      sent = *static_cast<ScreenModeBlock*>(block);
      done.Finish();
    });
    DroppedFiles dropped;
    FileAccess files(fs::temp_directory_path().string());
    DocumentOpener opener(files, {});
    ScriptWindow window(shell, channel, dropped, opener, c.screen);
    EXPECT_EQ(window.SetScreenMode(c.mode), c.result);
    EXPECT_EQ(shell.settings.ScreenMode(), c.modeAfter);
    EXPECT_EQ(shell.settings.FullScreenDepth, c.depthAfter);
    ASSERT_EQ(sent.has_value(), c.sent);
    if (sent) {
      // The command carries the mode and depth from before the call, which is what a failed switch
      // needs to go back to.
      EXPECT_EQ(sent->modeBefore, c.modeBefore);
      EXPECT_EQ(sent->depthBefore, 32);
    }
  }
}

TEST(DroppedFilesTest, GamePathsInShiftJis) {
  // "/ゲーム/a.txt"
  EXPECT_EQ(DroppedFileGamePath("/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0/a.txt"),
            "Z:\\\x83\x51\x81\x5B\x83\x80\\a.txt");
  EXPECT_EQ(DroppedFileGamePath("relative"), std::nullopt);
  // A name without a Shift-JIS spelling cannot be handed to the game.
  EXPECT_EQ(DroppedFileGamePath("/\xF0\x9F\x98\x80.txt"), std::nullopt);
  // Long names are cut to 259 bytes without splitting a double-byte character.
  std::string longName = "/" + std::string(255, 'a') + "\xE3\x82\xB2";  // Z: + 256 + 2 bytes
  std::optional<std::string> cut = DroppedFileGamePath(longName);
  ASSERT_TRUE(cut);
  // "Z:", a backslash and 255 letters make 258 bytes, and the last character needs two more, 260
  // in all. A cut at 259 would split it, so it is dropped whole.
  EXPECT_EQ(cut->size(), 258u);
  // Single-byte names use the full limit: 403 bytes are cut to exactly the maximum.
  EXPECT_EQ(DroppedFileGamePath("/" + std::string(400, 'b'))->size(), kMaxDroppedNameBytes);
  // A drop without a usable name forgets the one before.
  DroppedFiles dropped;
  dropped.Store({"/x"});
  dropped.Store({"relative"});
  EXPECT_EQ(dropped.Take(), std::nullopt);
}

// A temporary game folder with one document, next to a file outside it that a link inside the game
// folder points to.
class OpenDocumentTest : public ::testing::Test {
 protected:
  OpenDocumentTest() {
    std::string pattern = (fs::temp_directory_path() / "orb-open-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    fs::create_directories(m_root / "game" / "DOCS");
    std::ofstream(m_root / "game" / "DOCS" / "Manual.htm") << "manual";
    std::ofstream(m_root / "outside.txt") << "outside";
    fs::create_symlink(m_root / "outside.txt", m_root / "game" / "link.txt");
  }
  ~OpenDocumentTest() override {
    std::error_code ec;
    // Removes the symbolic link itself without following it.
    fs::remove_all(m_root, ec);
  }
  fs::path m_root;
};

TEST_F(OpenDocumentTest, OnlyWebAddressesAndTheGamesOwnFiles) {
  FileAccess files((m_root / "game").string());
  // Accepted files are returned as their real path, so the expected value is resolved too;
  // otherwise a temporary folder reached through a link would not compare equal.
  std::string manual = fs::canonical(m_root / "game" / "DOCS" / "Manual.htm").string();
  struct Case {
    const char* text;
    bool accepted;
    std::string target;
  };
  // File names match without regard to case and with either slash: docs\manual.HTM finds
  // DOCS/Manual.htm and yields its spelling on disk. Web addresses are passed on unchanged, even
  // with the scheme in capitals.
  const std::vector<Case> cases = {
      {"http://example.com/", true, "http://example.com/"},
      {"HTTPS://example.com/a?b=c", true, "HTTPS://example.com/a?b=c"},
      {"docs\\manual.HTM", true, manual},
      {"DOCS/Manual.htm", true, manual},
      {"http://", false, ""},
      {"http://a b", false, ""},
      {"ftp://example.com/", false, ""},
      {"file:///etc/passwd", false, ""},
      {"mailto:someone@example.com", false, ""},
      {"javascript:alert(1)", false, ""},
      {"DOCS", false, ""},  // a folder
      {"missing.htm", false, ""},
      {"..\\outside.txt", false, ""},
      {"link.txt", false, ""},  // leads out of the game folder
      {"Z:\\etc\\passwd", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DocumentTarget checked = CheckDocumentTarget(c.text, files);
    EXPECT_EQ(checked.accepted, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(checked.target, c.target);
    }
  }
  // Only accepted targets reach the spawner; the result is 0 either way.
  std::vector<std::string> spawned;
  // Records targets instead of starting a program, so the test opens nothing on the desktop.
  DocumentOpener opener(files, [&](const std::string& target) {
    spawned.push_back(target);
    return true;
  });
  EXPECT_EQ(opener.Open("https://example.com/"), 0u);
  EXPECT_EQ(opener.Open("ftp://example.com/"), 0u);
  EXPECT_EQ(opener.Open("DOCS\\MANUAL.HTM"), 0u);
  // Three calls leave two entries in call order: the ftp address is missing and the document
  // appears as its resolved path.
  EXPECT_EQ(spawned, (std::vector<std::string>{"https://example.com/", manual}));
}

}  // namespace
}  // namespace orb
