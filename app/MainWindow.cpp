#include "app/MainWindow.h"

#include <algorithm>

#include "app/SettingsDialogs.h"
#include "app/WindowFunctions.h"
#include "audio/VolumeMixer.h"
#include "audio/CdPlayer.h"
#include "common/Encoding.h"
#include "graphics/BlitTables.h"
#include "input/InputState.h"
#include "text/TextSystem.h"

namespace orb {
namespace {

constexpr const char* kSoundWarning =
    "サウンドカードが正常に接続されていないか、\n対応していないため、DirectSoundを利用できません。\n"
    "ＷＡＶＥを再生できません。";
constexpr const char* kCdWarning =
    "他のアプリケーションで、CD-ROMデバイスが既に使われているか、\nCD-ROMドライブが正しく接続されて"
    "いないため、\nＣＤを再生できません。";

// Dialog requests carry CP932 text. If the conversion fails, the UTF-8 bytes are passed on
// unchanged rather than leaving the text empty.
std::string ToSjis(const std::string& utf8) {
  return Utf8ToCp932(utf8).value_or(utf8);
}

// Full screen (1) gives 2 and everything else gives 1. Flipping twice therefore undoes a toggle
// from 1 or 2, while a start from 0 ends at 2.
u8 FlipScreenMode(u8 mode) {
  return mode == 1 ? 2 : 1;
}

constexpr u32 Bit(u32 n) {
  return 1u << n;
}

// FeatureFlags bits 1-2 (screen modes offered) not both clear and bit 7 (mode change allowed).
bool ScreenModeOffered(u32 featureFlags) {
  return (featureFlags & (Bit(1) | Bit(2))) != 0 && (featureFlags & Bit(7)) != 0;
}

MenuItem Command(const char* text, u32 command, bool enabled = true) {
  MenuItem item;
  item.text = text;
  item.command = command;
  item.enabled = enabled;
  return item;
}

MenuItem Separator() {
  MenuItem item;
  item.separator = true;
  return item;
}

}  // namespace

// Bits 1, 3 and 7 make 0x8A. haveMixer stays false and main does not set it before building the
// menu, so the volume item starts grayed whatever bit 6 says.
MenuConditions DefaultMenuConditions() {
  MenuConditions conditions;
  conditions.featureFlags = Bit(1) | Bit(3) | Bit(7);
  return conditions;
}

bool MenuBarShown(const MenuConditions& conditions) {
  return (conditions.featureFlags & Bit(3)) != 0;
}

// The gray states set here are only the starting point: ApplyScreenMode, HandleCommand and
// MenuCommand later change single items by their command id. The quit command stands in both
// submenus under the same id.
MenuModel MainMenu(const MenuConditions& conditions) {
  u32 flags = conditions.featureFlags;
  MenuItem system;
  system.text = "ｼｽﾃﾑ(&S)";
  system.children = {
      Command("環境設定(&C)\tShift+C", kCommandEnvironment, (flags & Bit(4)) != 0),
      Command("ﾌｫﾝﾄ設定(&F)\tShift+F", kCommandFont, (flags & Bit(5)) != 0),
      Command("ﾎﾞﾘｭｰﾑ設定(&V)\tShift+V", kCommandVolume,
              (flags & Bit(6)) != 0 && conditions.haveMixer),
      Command("画面ﾓｰﾄﾞ変更(&D)\tShift+D", kCommandScreenMode, ScreenModeOffered(flags)),
      Separator(),
      Command("終了(&Q)\tAlt+F4", kCommandQuit),
  };
  MenuItem help;
  help.text = "ﾍﾙﾌﾟ(&H)";
  help.children = {
      Command("システム情報(&S)", kCommandSystemInfo),
      Command("ﾊﾞｰｼﾞｮﾝ情報(&A)", kCommandVersion),
      Command("Webを表示(&W)", kCommandWeb, conditions.haveWebAddress),
      Command("終了(&E)", kCommandQuit),
  };
  // Scripts enable the fast-forward item through FastForwardMode.
  return {system, help, Command("ﾒｯｾｰｼﾞ早送り[Off]", kCommandFastForward, false)};
}

// Accelerators can send a command whose item is grayed, so the flags are tested again here.
// Unknown ids are refused.
bool MenuCommandAllowed(u32 command, const MenuConditions& conditions) {
  u32 flags = conditions.featureFlags;
  bool menuBar = MenuBarShown(conditions);
  switch (command) {
    case kCommandEnvironment:
      return menuBar && (flags & Bit(4)) != 0;
    case kCommandFont:
      return menuBar && (flags & Bit(5)) != 0;
    case kCommandVolume:
      return menuBar && (flags & Bit(6)) != 0;
    // Bit 7 is not tested here. With flags 0x0A the command passes, and MenuCommand then stops it
    // through m_screenModeEnabled, which starts out false for those flags.
    case kCommandScreenMode:
      return menuBar && (flags & (Bit(1) | Bit(2))) != 0;
    // These do not depend on the menu bar. The web and fast-forward commands have further
    // conditions in MenuCommand.
    case kCommandQuit:
    case kCommandVersion:
    case kCommandWeb:
    case kCommandFastForward:
    case kCommandSystemInfo:
      return true;
    default:
      return false;
  }
}

std::string CloseQuestion(const std::string& titleUtf8) {
  return "『" + titleUtf8 + "』\n を終了します。";
}

}  // namespace orb

namespace orb {

// The lock is taken for short spans around the settings and flags, not across the display calls.
// Callers store the wanted mode first, and on a nonzero result they put the setting back
// themselves.
u32 ApplyScreenMode(Display& display, ShellSettings& shell, bool maximizable, bool haveWebAddress) {
  s32 x = 0, y = 0;
  // The place must be read before the switch and only from a window, so that WindowX and WindowY
  // keep the spot to return to.
  if (!display.IsFullScreen() && display.WindowPosition(x, y)) {
    ScopedLock hold(shell.Lock());
    shell.settings.WindowX = x;
    shell.settings.WindowY = y;
  }
  u8 mode = 0;
  bool acceptDrops = false;
  {
    // Both values are copied in one hold, so they belong together, and the display calls below run
    // without the lock.
    ScopedLock hold(shell.Lock());
    mode = shell.settings.ScreenMode();
    acceptDrops = (shell.RuntimeFlags & kRuntimeAcceptsDroppedFiles) != 0;
  }
  if (mode == 1) {
    display.SetFullScreen(true);
    // The display is asked what really happened. An early return leaves the cursor and ChangeFlags
    // as they were.
    if (!display.IsFullScreen()) return 2;
    // Opening a web page would hide behind the full-screen window.
    display.SetMenuItemEnabled(kCommandWeb, false);
  } else {
    display.SetFullScreen(false);
    if (display.IsFullScreen()) return 3;
    // What belongs to a window is set again on each return to it: maximizing, the web item that
    // full screen grayed, and the dropping of files as the script last chose.
    display.SetMaximizable(maximizable);
    display.SetMenuItemEnabled(kCommandWeb, haveWebAddress);
    display.SetAcceptDrops(acceptDrops);
  }
  // The cursor starts the new mode at the middle of the game area.
  if (InputSource* input = display.Input()) input->MoveCursor(320, 240);
  // The change is flagged last, so a switch that failed is not reported as one.
  ScopedLock hold(shell.Lock());
  shell.ChangeFlags = static_cast<u8>(shell.ChangeFlags | kChangedScreenMode);
  return 0;
}

// A game without a title gets an empty caption. m_screenModeEnabled starts from the feature flags
// and afterwards follows kCommandWindowOption.
WindowShell::WindowShell(Display& display, ShellSettings& shell, CommandChannel& channel,
                         WorkerThread& thread, const MenuConditions& conditions,
                         const ScreenFacts& screen)
    : m_display(display), m_shell(shell), m_channel(channel), m_thread(thread),
      m_conditions(conditions), m_screen(screen),
      m_captionSjis(shell.config.Title.value_or(std::string())),
      m_screenModeEnabled(ScreenModeOffered(conditions.featureFlags)) {}

void WindowShell::HandleCommand(u32 id, void* block, const CommandDone& done) {
  if (IsCdCommand(id)) {
    // Worked on a copy: the sender's block is written only while it still waits.
    auto* cd = static_cast<CdCommandBlock*>(block);
    CdCommandBlock work = *cd;
    if (m_cd) RunCdCommand(*m_cd, id, work);
    done.Finish(CommandResult::Done, [&] { cd->result = work.result; });
    return;
  }
  switch (id) {
    case kCommandMessageBox: {
      auto* box = static_cast<MessageBoxBlock*>(block);
      DialogRequest request;
      request.kind = DialogKind::Message;
      request.captionSjis = box->captionSjis.value_or(m_captionSjis);
      request.textSjis = box->textSjis;
      request.icon = static_cast<MessageKind>(box->icon);
      request.buttons = box->kind == 1   ? MessageButtons::YesNo
                        : box->kind == 2 ? MessageButtons::OkCancel
                                         : MessageButtons::Ok;
      OpenDialog(request, [done, box](const DialogAnswer& answer) {
        done.Finish(CommandResult::Done, [&] { box->answer = answer.accepted; });
      });
      return;
    }
    case kCommandChangeScreenMode: {
      const auto* request = static_cast<const ScreenModeBlock*>(block);
      ChangeScreenMode(request->modeBefore, request->depthBefore);
      done.Finish();
      return;
    }
    case kCommandSoundWarning:
    case kCommandCdWarning:
      ShowWarning(id, done);
      return;
    case kCommandInputText: {
      auto* input = static_cast<TextInputBlock*>(block);
      OpenDialog(input->request, [done, input](const DialogAnswer& answer) {
        done.Finish(CommandResult::Done, [&] {
          input->enteredSjis = answer.edited.textSjis.value_or(input->request.textInput.initialSjis);
        });
      });
      return;
    }
    case kCommandCaptureScreen: {
      auto* capture = static_cast<CaptureBlock*>(block);
      std::string error;
      bool written = m_display.CaptureGameArea(capture->pngPath, &error);
      done.Finish(CommandResult::Done, [&] {
        capture->written = written;
        capture->error = error;
      });
      return;
    }
    case kCommandCloseWindow:
      AskToClose([done] { done.Finish(); });
      return;
    case kCommandWindowOption: {
      m_screenModeEnabled = *static_cast<const u8*>(block) != 0;
      m_display.SetMenuItemEnabled(kCommandScreenMode, m_screenModeEnabled);
      if (!m_display.IsFullScreen()) m_display.SetMaximizable(m_screenModeEnabled);
      done.Finish();
      return;
    }
    case kCommandAcceptDrops:
      m_display.SetAcceptDrops(*static_cast<const u8*>(block) != 0);
      done.Finish();
      return;
    case kCommandScreenSwitch:
      SwitchScreen();
      done.Finish();
      return;
    case kCommandVolume:
      // OpenVolumeDialog: the menu command as the player would give it; the script goes on while
      // the dialog is up.
      if (MenuCommandAllowed(id, m_conditions)) OpenVolumeDialog();
      done.Finish();
      return;
    case kCommandMenu: {
      // Only the commands the player could give: an input file cannot open a dialog the game
      // does not offer. The sender does not wait for the dialog.
      u32 command = *static_cast<const u32*>(block);
      done.Finish();
      if (MenuCommandAllowed(command, m_conditions)) OpenMenuDialog(command);
      return;
    }
    case kCommandPlayMovie:
      PlayMovie(*static_cast<PlayMovieBlock*>(block), done);
      return;
    case kCommandMovieTimer:
      if (m_movies.player && m_movies.player->Playing() && m_movies.readSkip) {
        (void)m_movies.player->SkipTest(m_movies.readSkip());
      }
      done.Finish();
      return;
    case kCommandMovieEnded:
      if (m_movies.player) (void)m_movies.player->OnMovieNotify(static_cast<MoviePlayback*>(block));
      done.Finish();
      return;
    case kCommandStopMovie:
      if (m_movies.player) m_movies.player->StopMovie();
      done.Finish();
      return;
    case kCommandFastForwardMenu: {
      FastForwardMenuItem item = FastForwardMenuState(*static_cast<const u8*>(block));
      m_display.SetMenuItemText(kCommandFastForward, item.text);
      m_display.SetMenuItemEnabled(kCommandFastForward, item.enabled);
      done.Finish();
      return;
    }
    default:
      // The game's ids without an action here (and any unknown one) do nothing.
      done.Finish();
      return;
  }
}

void WindowShell::ShowWarning(u32 id, const CommandDone& done) {
  u8 bit = id == kCommandSoundWarning ? 0x02 : 0x04;
  {
    ScopedLock hold(m_shell.Lock());
    if ((m_shell.settings.WarningFlags & bit) != 0) {
      done.Finish();
      return;
    }
  }
  DialogRequest request;
  request.kind = DialogKind::Warning;
  request.captionSjis = m_captionSjis;
  request.textSjis = ToSjis(id == kCommandSoundWarning ? kSoundWarning : kCdWarning);
  request.icon = MessageKind::Warning;
  OpenDialog(request, [this, done, bit](const DialogAnswer& answer) {
    if (answer.checked) {
      ScopedLock hold(m_shell.Lock());
      m_shell.settings.WarningFlags = static_cast<u8>(m_shell.settings.WarningFlags | bit);
    }
    done.Finish();
  });
}

void WindowShell::PlayMovie(PlayMovieBlock& block, const CommandDone& done) {
  std::shared_ptr<MovieWait> wait;
  // Once the player has confirmed the exit nothing more starts, and the sound is left alone.
  if (!m_closing && m_movies.player) {
    // The movie has the output to itself; the device stays closed after it.
    if (m_movies.closeSound) m_movies.closeSound();
    wait = m_movies.player->PlayMovieFile(block.nameSjis);
    if (wait && m_movies.claimArea) m_movies.claimArea();
  }
  done.Finish(CommandResult::Done, [&] {
    block.result = wait ? 0 : 1;
    block.wait = wait;
  });
}

void WindowShell::AskToClose(std::function<void()> done) {
  if (m_asking || m_closing) {
    // One question at a time; a close already decided needs no second answer.
    if (done) done();
    return;
  }
  m_asking = true;
  DialogRequest request;
  request.kind = DialogKind::Exit;
  request.captionSjis = m_captionSjis;
  request.textSjis = ToSjis("『") + m_captionSjis + ToSjis("』\n を終了します。");
  request.icon = MessageKind::Question;
  request.buttons = MessageButtons::YesNo;
  request.moveCursor = (m_shell.settings.OptionFlags & 0x20) != 0;
  OpenDialog(request, [this, done = std::move(done)](const DialogAnswer& answer) {
    m_asking = false;
    if (answer.accepted) Close();
    if (done) done();
  });
}

void WindowShell::Close() {
  m_closing = true;
  // The movie stops before the script thread is asked to: its PlayMovie then gives 0.
  if (m_movies.player) m_movies.player->StopMovie();
  // A running script thread ends on its own time and its end notice ends the loop; one that has
  // already ended leaves nothing to wait for.
  if (m_thread.IsRunning()) {
    m_thread.RequestStop();
  } else {
    EndNow();
  }
}

void WindowShell::EndNow() {
  // m_threadEnded stays set, so each later ServiceCommands calls this again; only the first call
  // may act.
  if (m_ended) return;
  m_ended = true;
  s32 x = 0, y = 0;
  bool windowed = false;
  {
    ScopedLock hold(m_shell.Lock());
    windowed = m_shell.settings.ScreenMode() != 1;
  }
  // The stored mode and the display must both say windowed. Otherwise the place saved earlier is
  // kept.
  if (windowed && !m_display.IsFullScreen() && m_display.WindowPosition(x, y)) {
    ScopedLock hold(m_shell.Lock());
    m_shell.settings.WindowX = x;
    m_shell.settings.WindowY = y;
  }
  // The script's end hides the window; its place was read first.
  m_display.HideWindow();
  m_display.NotifyThreadEnded();
}

void WindowShell::CloseRequested() {
  AskToClose({});
}

void WindowShell::QuitRequested() {
  // No question: a sender waiting on a dialog is let go so the script thread can see its stop.
  m_channel.Close();
  Close();
}

// Expects the new mode in the settings already, and takes the values to put back if the display
// does not follow.
void WindowShell::ChangeScreenMode(u8 modeBefore, u8 depthBefore) {
  // The game waits 50 ms before and after so that drawing settles. Here drawing goes into the
  // presented frame under its own lock and the sender waits for the switch anyway, so no wait is
  // kept: the main loop would only stall.
  m_switching.store(true, std::memory_order_release);
  u32 result = ApplyScreenMode(m_display, m_shell, m_screenModeEnabled, m_conditions.haveWebAddress);
  if (result != 0) {
    ScopedLock hold(m_shell.Lock());
    // With the switcher, mode and depth were both changed, so both come back. Without it only the
    // mode changed, and a flip undoes that: 2 became 1, the switch failed, 1 becomes 2 again.
    if (m_shell.modeSwitcherExists) {
      m_shell.settings.SetScreenMode(modeBefore);
      m_shell.settings.FullScreenDepth = depthBefore;
    } else {
      m_shell.settings.SetScreenMode(FlipScreenMode(m_shell.settings.ScreenMode()));
    }
  }
  // Cleared after the settings are put back. The release store pairs with the acquire in
  // Switching(), so a thread that sees false also sees the settled mode.
  m_switching.store(false, std::memory_order_release);
}

// The way without a mode switcher: no dialog, and the colour depth is left alone. From 1 the
// setting becomes 2; if full screen cannot be left, the second flip restores 1.
void WindowShell::ToggleScreenMode() {
  u8 before = 0;
  {
    ScopedLock hold(m_shell.Lock());
    before = m_shell.settings.ScreenMode();
    m_shell.settings.SetScreenMode(FlipScreenMode(before));
  }
  m_switching.store(true, std::memory_order_release);
  u32 result =
      ApplyScreenMode(m_display, m_shell, m_screenModeEnabled, m_conditions.haveWebAddress);
  if (result != 0) {
    ScopedLock hold(m_shell.Lock());
    m_shell.settings.SetScreenMode(FlipScreenMode(m_shell.settings.ScreenMode()));
  }
  m_switching.store(false, std::memory_order_release);
}

void WindowShell::SwitchScreen() {
  if (!m_screenModeEnabled) return;
  if (!m_shell.modeSwitcherExists) {
    ToggleScreenMode();
    return;
  }
  u8 modeBefore = 0, depthBefore = 0;
  DialogRequest request;
  {
    ScopedLock hold(m_shell.Lock());
    modeBefore = m_shell.settings.ScreenMode();
    depthBefore = m_shell.settings.FullScreenDepth;
    request = ScreenModeRequest(m_shell.config, m_shell.settings, m_screen);
  }
  OpenDialog(request, [this, modeBefore, depthBefore](const DialogAnswer& answer) {
    if (!answer.accepted) {
      ScopedLock hold(m_shell.Lock());
      m_shell.settings.SetScreenMode(modeBefore);
      m_shell.settings.FullScreenDepth = depthBefore;
      return;
    }
    {
      ScopedLock hold(m_shell.Lock());
      ApplyScreenChoice(m_shell.settings, answer.choice);
    }
    ChangeScreenMode(modeBefore, depthBefore);
  });
}

void WindowShell::OpenVolumeDialog() {
  // Without a line table the dialog ends as soon as it opens: nothing to show.
  if (!m_mixer || !m_mixer->HaveMixer()) return;
  // One at a time: a script asking again while it is up does not stack another over it.
  if (m_volumeOpen) return;
  m_volumeOpen = true;
  VolumeMixer& mixer = *m_mixer;
  DialogRequest request;
  request.kind = DialogKind::Volume;
  request.captionSjis = ToSjis(kVolumeDialogCaption);
  request.volume.view = mixer.OpenDialogView();
  request.volume.changed = [&mixer](const VolumeChange& change) -> std::optional<MixerDialogView> {
    switch (change.what) {
      case VolumeChange::What::Level:
        mixer.DialogSetLevel(change.channel, change.value);
        break;
      case VolumeChange::What::Mute:
        mixer.DialogSetMute(change.channel, change.value != 0 ? 1 : 0);
        break;
      case VolumeChange::What::MidiChoice:
        return mixer.DialogChooseMidi(static_cast<u8>(change.value));
      case VolumeChange::What::CdChoice:
        return mixer.DialogChooseCd(static_cast<u8>(change.value));
    }
    return std::nullopt;
  };
  // Every change is in the mixer already; a replayed answer brings its final state here.
  ++m_menuDialogs;
  OpenDialog(request, [this, &mixer](const DialogAnswer& answer) {
    --m_menuDialogs;
    m_volumeOpen = false;
    mixer.ApplyDialogView(answer.volume);
  });
}

void WindowShell::OpenDialog(const DialogRequest& request,
                             std::function<void(const DialogAnswer&)> done) {
  // A message box with OK alone has nothing to choose: it is neither recorded nor given an answer.
  // Nor is dialog 112, whose OK is all it takes; and the menu command that opens it is not
  // recorded, so its answer would go to the wrong dialog of a replay.
  if ((request.kind == DialogKind::Message && request.buttons == MessageButtons::Ok) ||
      request.kind == DialogKind::SystemInfo) {
    m_display.OpenDialog(request, std::move(done));
    return;
  }
  auto answered = [this, kind = request.kind, done = std::move(done)](DialogAnswer answer) {
    answer.kind = kind;
    if (m_answerRecorder) m_answerRecorder(answer);
    if (done) done(answer);
  };
  if (m_recordedAnswers.empty()) {
    m_display.OpenDialog(request, std::move(answered));
    return;
  }
  DialogAnswer answer = m_recordedAnswers.front();
  m_recordedAnswers.pop_front();
  if (request.kind == DialogKind::ScreenMode) {
    // A greyed button cannot be pressed: a recording that names one cancels the dialog instead.
    if (((request.disabledChoices >> static_cast<u8>(answer.choice)) & 1) != 0) {
      answer.accepted = false;
    }
    if (!answer.accepted) answer.choice = request.initialChoice;
  }
  // A recorded answer without the volume dialog's state (another dialog's) changes nothing in it.
  if (request.kind == DialogKind::Volume && answer.kind != DialogKind::Volume) {
    answer.volume = request.volume.view;
  }
  if (request.kind == DialogKind::Volume) answer.volume.listNames = request.volume.view.listNames;
  if (request.kind == DialogKind::Font && answer.edited.textSjis) {
    // A face this machine does not list cannot be picked; nor can OK be pressed without one.
    const std::vector<std::string>& faces = request.font.facesSjis;
    if (std::find(faces.begin(), faces.end(), *answer.edited.textSjis) == faces.end()) {
      answer.edited.textSjis.reset();
    }
  }
  if (request.kind == DialogKind::Font && !answer.edited.textSjis && request.font.selected < 0) {
    answer.accepted = false;
  }
  PrintHeadlessDialog(request, answer);
  answered(answer);
}

void WindowShell::MenuCommand(u32 command) {
  if (!MenuCommandAllowed(command, m_conditions)) return;
  switch (command) {
    case kCommandScreenMode:
      if (!m_screenModeEnabled) return;
      if (m_switchRecorder) {
        m_switchRecorder();
      } else {
        SwitchScreen();
      }
      return;
    case kCommandEnvironment:
    case kCommandFont:
    case kCommandVolume:
    case kCommandVersion:
      // One settings dialog at a time. A recorded command opens its dialog at the next sample
      // instead, where two of one frame wait their turn, in the window as in a replay.
      if (m_menuDialogs > 0) return;
      if (m_menuRecorder) {
        m_menuRecorder(command);
      } else {
        OpenMenuDialog(command);
      }
      return;
    case kCommandQuit:
      CloseRequested();
      return;
    case kCommandWeb:
      if (m_opener && m_shell.config.WebAddress) (void)m_opener->Open(*m_shell.config.WebAddress);
      return;
    case kCommandFastForward: {
      // Grayed while the game offers no fast-forward; an accelerator cannot reach it then either.
      if (m_shell.FastForwardMode() == 0) return;
      FastForwardMenuItem item = FastForwardMenuState(m_shell.ToggleFastForwardMode());
      m_display.SetMenuItemText(kCommandFastForward, item.text);
      m_display.SetMenuItemEnabled(kCommandFastForward, item.enabled);
      return;
    }
    case kCommandSystemInfo:
      ShowSystemInfo();
      return;
    default:
      return;
  }
}

void WindowShell::ShowSystemInfo() {
  if (!m_systemInfo || !m_systemInfo->machine || m_systemInfoUp) return;
  SystemInfoState& state = *m_systemInfo;
  // The first opening measures the clock for half a second; later ones reuse it.
  bool hasCounter = false;
  (void)IdentifyProcessor(state.processor, *state.machine, hasCounter);
  (void)MeasureProcessorClock(state.processor, *state.machine, hasCounter);
  (void)RefreshSystemInfo(state.info, *state.machine);
  DesktopInfo desktop;
  desktop.width = state.info.desktopWidth;
  desktop.height = state.info.desktopHeight;
  desktop.depth = state.info.desktopDepth;
  // The screen as it is now; the record's figures when the display cannot say.
  DesktopInfo now;
  if (m_display.QueryDesktop(now)) desktop = now;
  PlatformServices services;
  DialogRequest request;
  {
    ScopedLock hold(m_shell.Lock());
    services.modeSwitcher = m_shell.modeSwitcherExists;
    services.soundOpen = (m_shell.RuntimeFlags & kRuntimeSoundUsable) != 0;
    services.inputDevices = (m_shell.settings.SetupFlags & 0x04) != 0;
    services.cdOpen = (m_shell.RuntimeFlags & kRuntimeCdUsable) != 0;
    services.mmx = UseMmx != 0;
    request = SystemInfoRequest(state.info, state.processor, services,
                                static_cast<u32>(std::max(desktop.width, 0)),
                                static_cast<u32>(std::max(desktop.height, 0)), desktop.depth);
    request.moveCursor = (m_shell.settings.OptionFlags & 0x20) != 0;
    request.fullScreen = m_shell.settings.ScreenMode() == 1;
  }
  m_systemInfoUp = true;
  OpenDialog(request, [this](const DialogAnswer&) { m_systemInfoUp = false; });
}

void WindowShell::OpenMenuDialog(u32 command) {
  switch (command) {
    case kCommandEnvironment:
      OpenEnvironmentDialog();
      return;
    case kCommandFont:
      OpenFontDialog();
      return;
    case kCommandVersion:
      OpenVersionDialog();
      return;
    case kCommandVolume:
      OpenVolumeDialog();
      return;
    default:
      return;
  }
}

void WindowShell::OpenEnvironmentDialog() {
  DialogRequest request;
  std::array<u8, kCustumBytes> before{};
  {
    ScopedLock hold(m_shell.Lock());
    before = CustumBytes(m_shell.settings);
    request = EnvironmentRequest(m_shell.config, m_shell.settings);
  }
  u16 offered = request.environment.offered;
  // Every click takes effect at once, as the script thread reads the options.
  request.environment.changed = [this, offered](u16 boxes) {
    ScopedLock hold(m_shell.Lock());
    ApplyEnvironmentBoxes(m_shell.settings, boxes, offered);
  };
  ++m_menuDialogs;
  OpenDialog(request, [this, before, offered](const DialogAnswer& answer) {
    --m_menuDialogs;
    bool musicBefore = (before[0] & 0x80) != 0;
    bool musicNow = false;
    {
      ScopedLock hold(m_shell.Lock());
      if (!answer.accepted) {
        ApplyCustumBytes(m_shell.settings, before);
        return;
      }
      // The final state: a headless or replayed answer has made no clicks.
      if (answer.edited.boxes) ApplyEnvironmentBoxes(m_shell.settings, *answer.edited.boxes, offered);
      m_shell.ChangeFlags = static_cast<u8>(m_shell.ChangeFlags | kChangedSettings);
      musicNow = (m_shell.settings.OptionFlags & 0x80) != 0;
    }
    if (musicNow != musicBefore && m_musicSwitch) m_musicSwitch(musicNow);
  });
}

void WindowShell::OpenFontDialog() {
  std::vector<std::string> faces;
  if (m_text && m_text->fonts) {
    ScopedLock fontHold(m_text->fontLock);
    faces = FontListNames(*m_text->fonts);
  }
  DialogRequest request;
  {
    ScopedLock hold(m_shell.Lock());
    request = FontRequest(m_shell.config, m_shell.settings, std::move(faces),
                          m_shell.windows95Family);
  }
  ++m_menuDialogs;
  OpenDialog(request, [this](const DialogAnswer& answer) {
    --m_menuDialogs;
    if (!answer.accepted) return;
    std::optional<std::string> face;
    {
      ScopedLock hold(m_shell.Lock());
      face = ApplyFontAnswer(m_shell.settings, answer);
      m_shell.ChangeFlags = static_cast<u8>(m_shell.ChangeFlags | kChangedFont);
    }
    // Not under the application lock: the script thread takes the font lock first.
    if (face && m_text && m_text->fonts) {
      ScopedLock fontHold(m_text->fontLock);
      (void)m_text->currentFont.SetFaceName(*m_text->fonts, *face);
    }
  });
}

void WindowShell::OpenVersionDialog() {
  DialogRequest request;
  {
    ScopedLock hold(m_shell.Lock());
    request = VersionRequest(m_shell.config, (m_shell.settings.OptionFlags & 0x20) != 0);
  }
  ++m_menuDialogs;
  OpenDialog(request, [this](const DialogAnswer&) { --m_menuDialogs; });
}

// Waiting commands are served before the end notice is acted on, so the window is still shown
// while they run. The acquire pairs with the release in ThreadEnded.
void WindowShell::ServiceCommands() {
  m_channel.ServiceCommands();
  if (m_threadEnded.load(std::memory_order_acquire)) EndNow();
}

void WindowShell::FilesDropped(const std::vector<std::string>& pathsUtf8) {
  if (m_dropped) m_dropped->Store(pathsUtf8);
}

void WindowShell::FocusChanged(bool active) {
  m_foreground = active;
  if (m_focusRecorder) {
    m_focusRecorder(active);
  } else if (m_input) {
    ScopedLock hold(m_shell.Lock());
    if (active) {
      m_input->Activate();
    } else {
      m_input->Deactivate();
    }
  }
  if (active || m_ended || m_shell.modeSwitcherExists) return;
  // Without the mode switcher the display is given back to the desktop while another program has
  // the focus: full screen becomes a window.
  {
    ScopedLock hold(m_shell.Lock());
    if (m_shell.settings.ScreenMode() != 1) return;
    m_shell.settings.SetScreenMode(2);
  }
  ChangeScreenMode(1, m_shell.settings.FullScreenDepth);
}

bool WindowShell::SystemKeysAllowed() {
  ScopedLock hold(m_shell.Lock());
  return (m_shell.RuntimeFlags & kRuntimeSystemKeysAllowed) != 0;
}

void WindowShell::ScrollLockSeen(bool on) {
  if (m_input) m_input->SetScrollLock(on);
}

// Runs on the worker thread, so it only leaves a flag. The flag is set before Wake, because a loop
// woken first could find nothing to do and wait again.
void WindowShell::ThreadEnded(WorkerThread&) {
  m_threadEnded.store(true, std::memory_order_release);
  m_display.Wake();
}

}  // namespace orb
