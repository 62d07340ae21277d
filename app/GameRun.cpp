#include "app/GameRun.h"

#include "app/CommandChannel.h"
#include "app/GameIdentity.h"
#include "app/MainWindow.h"
#include "app/MovieModule.h"
#include "app/MoviePlayer.h"
#include "app/WindowFunctions.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>

#include "audio/CdPlayer.h"
#include "audio/SoundSystem.h"
#include "common/Clock.h"
#include "common/Encoding.h"
#include "resource/FileAccess.h"
#include "graphics/SurfaceTable.h"
#include "graphics/Transitions.h"
#include "input/InputRecorder.h"
#include "input/InputScript.h"
#include "input/InputState.h"
#include "platform/Display.h"
#include "platform/fonts/FreeTypeFonts.h"
#include "platform/audio/AudioOutputs.h"
#include "platform/audio/ProgramMixer.h"
#include "platform/audio/cd/VirtualCdDrive.h"
#include "platform/audio/WavFileWriter.h"
#include "resource/Preload.h"
#include "bindings/AnimationFunctions.h"
#include "bindings/RunContext.h"
#include "bindings/TextFunctions.h"
#include "bindings/SoundFunctions.h"
#include "bindings/SettingsFunctions.h"
#include "bindings/SystemFunctions.h"
#include "script/ScriptEngine.h"
#include "memory/ScriptMemory.h"
#include "script/NativeTranslator.h"
#include "script/ScriptThread.h"
#include "settings/ShellSettings.h"
#include "text/TextLog.h"
#include "text/TextSystem.h"

namespace orb {
namespace {

// The application side of the script thread: script errors, screenshots, the frame limit, and the
// shell's settings hooks. Everything that needs the main thread goes through the
// command channel.
class AppScriptHost final : public ScriptHost, public SettingsHooks, public FrameServices {
 public:
  AppScriptHost(CommandChannel& channel, GraphicsSystem& graphics, PresentedFrame& frame,
                const CommandLine& commandLine)
      : m_channel(channel), m_graphics(graphics), m_frame(frame), m_maxFrames(commandLine.maxFrames),
        m_screenshots(commandLine.screenshots) {}

  void Attach(ScriptThread& thread) { m_thread = &thread; }
  // The input sampled after every frame, and the scripted devices behind it in headless runs.
  void SetInput(InputState* input, ScriptedInput* scripted, InputRecorder* recorder) {
    m_input = input;
    m_scripted = scripted;
    m_recorder = recorder;
  }
  void SetShell(const WindowShell* shell) { m_shell = shell; }
  // Where each input sample is handed on for steering the animation player's pan view.
  void SetSteering(InputSteering* steering) { m_steering = steering; }
  CommandChannel& Channel() { return m_channel; }

  void ShowScriptError(const std::string& textSjis) override {
    MessageBoxBlock box;
    box.textSjis = textSjis;
    box.icon = static_cast<u8>(MessageKind::Error);
    (void)m_channel.Send(kCommandMessageBox, &box);
  }
  void ScriptEnded() override {}
  void FrameDone(u64 frame) override {
    // A switch of the background music the environment dialog asked for, on the thread that owns
    // the sound system.
    int music = m_pendingMusic.exchange(-1);
    if (music >= 0) BackgroundMusicSwitched(music != 0);
    SampleAt(frame);
    PresentScreen();
  }
  // Main thread: the environment dialog changed the background music box.
  void RequestMusicSwitch(bool on) { m_pendingMusic.store(on ? 1 : 0); }
  void FastForwardModeChanged(u8 mode) override {
    (void)m_channel.Send(kCommandFastForwardMenu, &mode);
  }
  void SetSound(SoundSystem* sound) { m_sound = sound; }
  void SetCd(CdPlayer* cd) { m_cd = cd; }
  // Runs on the script thread (SetSystemOption), like every other use of the sound system. The
  // current CD track plays again from its start, or stops; the player takes any thread, so the
  // switch needs no round trip to the main thread.
  void BackgroundMusicSwitched(bool on) override {
    if (m_cd && m_cd->CurrentTrack() != 0) {
      CdCommandBlock block;
      block.track = m_cd->CurrentTrack();
      RunCdCommand(*m_cd, on ? kCdCommandPlayTrack : kCdCommandStop, block);
    }
    if (m_sound) m_sound->MusicOptionSwitched(on);
  }
  // The script thread closes the CD and the sound output when its engine is gone.
  void ScriptFinished() override {
    if (m_cd) m_cd->CdClose();
    if (m_sound) m_sound->CloseDevice();
  }

  // A screen effect's frames are frames of the run: they count, take their input sample, and
  // are captured and limited like the script's own.
  bool StopRequested() override { return m_thread && !m_thread->ShouldContinue(); }
  bool DisplayModeChanging() override { return m_shell && m_shell->Switching(); }
  void TickTimers() override {
    if (m_thread) m_thread->TickTimers();
  }
  void SampleFrame() override {
    if (m_thread) SampleAt(m_thread->CountFrame());
  }
  void PresentScreen() override {
    orb::PresentScreen(m_graphics, m_frame);
    FrameShown();
  }
  void PresentStrip(const Surface& screen, s32 windowTop, s32 rows) override {
    m_frame.PresentStrip(screen, windowTop, rows);
  }
  void StripsDone() override { FrameShown(); }

 private:
  void SampleAt(u64 frame) {
    m_currentFrame = frame;
    m_captured = false;
    // Events of frame N go into the sample taken after it, so the script sees them from N + 1.
    if (m_scripted) m_scripted->AdvanceTo(frame);
    if (m_recorder) m_recorder->Capture(frame);
    if (m_input) {
      m_input->Sample();
      m_input->UpdateCursor();
      if (m_steering) m_steering->Take(*m_input);
    }
  }
  // The picture is what the display shows; this thread waits for it, so the capture holds
  // exactly this frame. An effect frame may show more than once (strips, then the final
  // picture): its first showing is the capture.
  void FrameShown() {
    u64 frame = m_currentFrame;
    if (!m_captured) {
      m_captured = true;
      for (const Screenshot& shot : m_screenshots) {
        if (shot.frame != frame) continue;
        CaptureBlock capture;
        capture.pngPath = shot.file;
        if (m_channel.Send(kCommandCaptureScreen, &capture) != CommandResult::Done) {
          capture.error = "the display is gone";
        }
        if (!capture.written) {
          std::fprintf(stderr, "orb: %s: %s\n", shot.file.c_str(), capture.error.c_str());
        }
      }
    }
    if (m_maxFrames && frame >= *m_maxFrames) m_thread->RequestStop();
  }

  CommandChannel& m_channel;
  GraphicsSystem& m_graphics;
  PresentedFrame& m_frame;
  std::optional<u64> m_maxFrames;
  std::vector<Screenshot> m_screenshots;
  ScriptThread* m_thread = nullptr;
  const WindowShell* m_shell = nullptr;
  InputState* m_input = nullptr;
  ScriptedInput* m_scripted = nullptr;
  InputRecorder* m_recorder = nullptr;
  InputSteering* m_steering = nullptr;
  u64 m_currentFrame = 0;
  bool m_captured = false;
  SoundSystem* m_sound = nullptr;
  CdPlayer* m_cd = nullptr;
  std::atomic<int> m_pendingMusic{-1};
};

// The CD commands go to the main thread through the channel, as the script thread's commands do.
class ChannelCdCommands final : public CdCommands {
 public:
  explicit ChannelCdCommands(CommandChannel& channel) : m_channel(channel) {}
  void SendCdCommand(u32 id, CdCommandBlock& block) override {
    if (m_channel.Send(id, &block) != CommandResult::Done) block.result = 0;
  }

 private:
  CommandChannel& m_channel;
};

// The devices an --input file plays; null (with a message) when it cannot be read or parsed.
std::unique_ptr<ScriptedInput> LoadInputScript(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  if (!file) {
    std::fprintf(stderr, "orb: %s: the input file cannot be read\n", path.c_str());
    return nullptr;
  }
  InputScriptResult parsed = ParseInputScript(text.str());
  if (parsed.errorLine != 0) {
    std::fprintf(stderr, "orb: %s:%u: %s\n", path.c_str(), parsed.errorLine, parsed.error.c_str());
    return nullptr;
  }
  return std::make_unique<ScriptedInput>(std::move(parsed.events), 640, 480);
}

// A replay against scripts other than the recorded ones says so: it plays on, but may drift.
void CheckRecordedIdentity(const std::string& inputFile, const std::string& gameFolder) {
  std::optional<std::string> recorded = ReadIdentityFile(inputFile);
  if (!recorded) return;
  std::string current = GameScriptsIdentity(gameFolder);
  if (current == *recorded) return;
  std::fprintf(stderr,
               "orb: %s was recorded with other scripts (%s, this game has %s); the replay may "
               "not follow the recording\n",
               inputFile.c_str(), recorded->c_str(), current.empty() ? "none" : current.c_str());
}

// Headless runs see a fixed calendar that moves with virtual time, so they repeat exactly: the
// clock starts at 2000-01-01 00:00.
LocalDateTime HeadlessDateTime() {
  constexpr std::time_t kStart = 946684800;  // 2000-01-01 00:00:00 UTC
  std::time_t now = kStart + static_cast<std::time_t>(TickCount() / 1000);
  std::tm parts{};
  gmtime_r(&now, &parts);
  return {static_cast<u32>(parts.tm_year + 1900), static_cast<u32>(parts.tm_mon + 1),
          static_cast<u32>(parts.tm_mday), static_cast<u32>(parts.tm_hour),
          static_cast<u32>(parts.tm_min)};
}

// The run's sound: the output the run plays through and the SoundSystem that RunContext::sound
// points to; the sound functions build on it (opening the device when a script asks). The output is
// the SDL device's in a window, one mixed on the virtual clock headless, none with --no-audio;
// --audio-out records every mixed frame into a file put in place when the run ends.
struct RunAudio {
  std::unique_ptr<WavFileWriter> file;
  std::unique_ptr<AudioOutput> output;
  std::unique_ptr<SoundSystem> sound;
  // The volume mixer's output lines: their gains go to the output while it exists.
  ProgramMixer* lines = nullptr;

  bool Start(const CommandLine& commandLine, AudioOutputMaker windowedAudio, ProgramMixer* mixed) {
    if (!commandLine.audioOut.empty()) {
      file = std::make_unique<WavFileWriter>();
      std::string error;
      if (!file->Begin(commandLine.audioOut, kDefaultMixRate, error)) {
        std::fprintf(stderr, "orb: %s\n", error.c_str());
        file.reset();
        return false;
      }
    }
    if (commandLine.noAudio) {
      output = std::make_unique<NoAudioOutput>();
    } else if (commandLine.headless) {
      output = std::make_unique<HeadlessAudioOutput>(file.get());
    } else if (windowedAudio) {
      output = windowedAudio(file.get());
    }
    if (!output) output = std::make_unique<NoAudioOutput>();
    // The mixer was made before the run: the levels it has now apply from the first frame.
    lines = mixed;
    if (lines) lines->Attach(output.get());
    sound = std::make_unique<SoundSystem>();
    sound->output = output.get();
    return true;
  }

  // The sound system goes first (it holds the device and its buffers), then the output, which
  // makes its last frames; only then is the file complete.
  ~RunAudio() {
    sound.reset();
    if (lines) lines->Attach(nullptr);
    output.reset();
    if (file) {
      std::string error;
      if (!file->Finish(error)) std::fprintf(stderr, "orb: %s\n", error.c_str());
    }
  }
};

ExitStatus RunGameWith(GameApp& app, Display& display, const MenuConditions& conditions,
                       AudioOutputMaker windowedAudio);

}  // namespace

namespace {

// Bit 0 of the configuration's first flag byte asks for native code; --engine overrides it. A host
// without templates says so once and interprets.
bool WantsNativeCode(EngineChoice choice, u16 featureFlags) {
  bool wanted = choice == EngineChoice::Native ||
                (choice == EngineChoice::Configured && (featureFlags & 1) != 0);
  if (wanted && !NativeCodeOffered()) {
    std::fprintf(stderr,
                 "orb: native code is not offered on this processor; the scripts run on the "
                 "interpreter\n");
    return false;
  }
  return wanted;
}

}  // namespace

ExitStatus RunGame(GameApp& app, Display& display, const MenuConditions& conditions,
                   AudioOutputMaker windowedAudio) {
  return RunGameWith(app, display, conditions, windowedAudio);
}

std::string FindDemoGame(const std::string& programPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path program = fs::canonical(fs::path(programPath), ec);
  if (ec) program = fs::path(programPath);
  fs::path dir = program.parent_path();
  for (const fs::path& candidate :
       {dir / ".." / "games" / "demo" / "game", dir / ".." / "share" / "orb" / "demo"}) {
    if (fs::is_directory(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
  }
  return {};
}

namespace {

ExitStatus RunGameWith(GameApp& app, Display& display, const MenuConditions& conditions,
                       AudioOutputMaker windowedAudio) {
  const CommandLine& commandLine = app.Options();
  // Headless runs live on virtual time: deterministic, and as fast as the work allows.
  std::unique_ptr<ProcessClock> virtualClock;
  std::optional<ScopedProcessClock> clock;
  if (commandLine.headless) {
    virtualClock = CreateVirtualClock();
    clock.emplace(*virtualClock);
    // The random transitions follow the virtual clock too, so every run draws the same steps.
    SeedTransitionRandom(static_cast<s32>(TickCount()));
  }

  // Made after the clock, so a headless run's sound starts with its virtual time.
  RunAudio audio;
  if (!audio.Start(commandLine, windowedAudio, app.OutputLines())) return ExitStatus::StartupFailure;

  FileAccess& files = app.Files();
  std::unique_ptr<ScriptedInput> scriptedInput;
  if (!commandLine.inputScript.empty()) {
    scriptedInput = LoadInputScript(commandLine.inputScript);
    if (!scriptedInput) return ExitStatus::StartupFailure;
    CheckRecordedIdentity(commandLine.inputScript, commandLine.gameFolder);
  }
  // --record: the file is made before the game starts, so a run that fails early leaves it empty
  // rather than stale.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> recordFile(nullptr, &std::fclose);
  if (!commandLine.recordFile.empty()) {
    recordFile.reset(std::fopen(commandLine.recordFile.c_str(), "w"));
    std::string error;
    if (!recordFile) {
      std::fprintf(stderr, "orb: cannot write the recording %s\n", commandLine.recordFile.c_str());
      return ExitStatus::StartupFailure;
    }
    if (!WriteIdentityFile(commandLine.recordFile, GameScriptsIdentity(commandLine.gameFolder),
                           error)) {
      std::fprintf(stderr, "orb: %s\n", error.c_str());
      return ExitStatus::StartupFailure;
    }
  }

  // The settings outlive the run; the hooks they are given point into it, so they are taken back on
  // every way out, once no script thread runs any more.
  ShellSettings& shell = app.Shell();
  struct HooksReset {
    ShellSettings& shell;
    ~HooksReset() { shell.hooks = nullptr; }
  } hooksReset{shell};
  ScriptMemory memory;
  PreloadSet preloads(memory, files);
  FrameTimer frameTimer;
  FpsMeter fpsMeter;
  // The 640 x 480 screen surface scripts draw on; the display shows what Present copies out of it.
  GraphicsSystem graphics;
  if (graphics.CreateScreen(640, 480) != SurfaceCreateResult::Ok) {
    app.ReportFailure(ShellFailure::DisplayNotInitialised, "no memory for the screen surface");
    return ExitStatus::StartupFailure;
  }
  // Game text, drawn the same way in a window and headless: the installed faces, with the player's
  // additions to the aliases of the Windows faces games ask for.
  FontServicesOptions fontOptions;
  {
    ScopedLock hold(shell.Lock());
    if (std::optional<std::string> aliases = Cp932ToUtf8(shell.settings.FontAliases))
      fontOptions.extraAliases = ParseFontAliases(*aliases);
  }
  FreeTypeFontServices fonts(std::move(fontOptions));
  if (!fonts.HasJapaneseFace()) {
    app.ReportFailure(ShellFailure::NoJapaneseFont,
                      fonts.Ready() ? "fontconfig lists no Japanese outline face"
                                    : "FreeType could not be started");
    return ExitStatus::StartupFailure;
  }
  TextSystem text;
  text.fonts = &fonts;
  // The message font: the player's face, or the default one when none is stored or it cannot be
  // had; and whether grey glyphs can be had at all.
  if (StartUpMessageFont(text, shell).result != FontResult::Ok)
    std::fprintf(stderr, "orb: no face could be made for the game's text; text is not drawn\n");
  // The display is prepared: the player's SetupFlags say whether the MMX-era blit formulas apply.
  {
    ScopedLock hold(shell.Lock());
    ApplyDisplaySettings(shell.settings);
  }
  // An input file stands in for the devices; otherwise the window's own are read.
  InputState input;
  InputSource* source = scriptedInput ? scriptedInput.get() : display.Input();
  // Recording, the run reads what the recorder plays back from the devices it records.
  std::unique_ptr<InputRecorder> recorder;
  if (recordFile) {
    recorder = std::make_unique<InputRecorder>(source, recordFile.get(), 640, 480);
    source = recorder.get();
  }
  // SetupFlags bit 2 asks for the input devices; without it keys are read by their virtual key
  // state (left and right modifiers alike) and wheel notches arrive as messages.
  bool devices = (shell.settings.SetupFlags & 0x04) != 0;
  input.SetSource(source, devices ? InputMode::Devices : InputMode::KeyState);
  if (source && !devices) source->SetWheelListener([&input](s32 notches) { input.Wheel(notches); });
  // The window's devices outlive this run's input state.
  struct WheelListenerReset {
    InputSource* source;
    ~WheelListenerReset() {
      if (source) source->SetWheelListener(nullptr);
    }
  } wheelListenerReset{devices ? nullptr : source};
  {
    // No usable joystick takes the option away; a game that does not offer the option uses one
    // that is there.
    ScopedLock hold(shell.Lock());
    if (input.OpenJoystick(0) != JoystickOpenResult::Found) {
      shell.config.FeatureFlags = static_cast<u16>(shell.config.FeatureFlags & ~0x8000);
      shell.settings.OptionFlags = static_cast<u8>(shell.settings.OptionFlags & ~0x40);
    } else if ((shell.config.FeatureFlags & 0x8000) == 0) {
      shell.settings.OptionFlags = static_cast<u8>(shell.settings.OptionFlags | 0x40);
    }
    input.SetUseJoystick((shell.settings.OptionFlags & 0x40) != 0);
  }
  input.Activate();
  // Automatic cursor movement starts the pointer in the middle of the game; a headless run has no
  // desktop pointer to move, and its scripted mouse starts where its script says.
  if (!commandLine.headless && (shell.settings.OptionFlags & 0x20) != 0) {
    input.SetCursorPosition(320, 240);
  }

  // Windowed, commands wait for the main loop; headless, they run on the sender's thread so that
  // virtual time moves with it alone.
  CommandChannel channel(commandLine.headless ? ChannelMode::Direct : ChannelMode::Queued,
                         [&display] { display.Wake(); });
  AppScriptHost host(channel, graphics, display.Frame(), commandLine);
  host.SetInput(&input, scriptedInput.get(), recorder.get());
  // The readers' text log, when one was asked for.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> textLogFile(nullptr, &std::fclose);
  std::FILE* textLogStream = nullptr;
  if (commandLine.textLog == "-") {
    textLogStream = stdout;
  } else if (!commandLine.textLog.empty()) {
    textLogFile.reset(std::fopen(commandLine.textLog.c_str(), "w"));
    if (!textLogFile) {
      std::fprintf(stderr, "orb: cannot write the text log %s\n", commandLine.textLog.c_str());
      return ExitStatus::StartupFailure;
    }
    textLogStream = textLogFile.get();
  }
  TextLogWriter textLog(textLogStream);
  if (textLogStream) text.messages.SetListener(&textLog);
  // What the run hands to its system functions; every subsystem it names lives in this scope, longer
  // than the script thread.
  RunContext run;
  run.graphics = &graphics;
  run.input = &input;
  run.preloads = &preloads;
  run.settings = &shell;
  run.frameTimer = &frameTimer;
  run.fpsMeter = &fpsMeter;
  run.text = &text;
  run.frames = &host;
  run.programArguments = commandLine.programArguments;
  if (commandLine.headless) run.localDateTime = HeadlessDateTime;
  // The sound device is opened when the script asks (InitSound); the music fades tick on the
  // script thread's timer list.
  SoundSystem& sound = *audio.sound;
  sound.files = &files;
  run.sound = &sound;
  host.SetSound(&sound);
  // Animation players copy their pictures straight to the shown frame; the one playing is stopped
  // before the services it uses go away, on every way out of the run.
  RunChannelStatus channelStatus(run);
  InputSteering steering;
  host.SetSteering(&steering);
  graphics.SetAnimationServices(
      AnimationServices{&memory, &files, &display.Frame(), &channelStatus, &steering});
  struct AnimationAreaReset {
    GraphicsSystem& graphics;
    ~AnimationAreaReset() { graphics.ClearAnimationArea(); }
  } animationAreaReset{graphics};
  // The CD: the virtual drive over the disc folders found for the game, on the run's sound output.
  // The fades ramp the volume mixer's Main line; without a mixer they are not done.
  std::string storedCdFolder;
  {
    ScopedLock hold(shell.Lock());
    storedCdFolder = Cp932ToUtf8(shell.settings.CdFolder).value_or(std::string());
  }
  if (!commandLine.cdFolder.empty() && !std::filesystem::is_directory(commandLine.cdFolder)) {
    std::fprintf(stderr, "orb: --cd %s: there is no such folder; the CD is looked for elsewhere\n",
                 commandLine.cdFolder.c_str());
  }
  VirtualCdDrive cdDrive(audio.output.get(),
                         FindDiscFolders(commandLine.gameFolder, commandLine.cdFolder,
                                         storedCdFolder));
  // The process's volume mixer (null without one); a mixer without lines refuses every fade.
  MainLineControl* mainLine = app.Mixer();
  CdPlayer cd(cdDrive, &files, mainLine);
  ChannelCdCommands cdCommands(channel);
  run.cd = &cd;
  run.cdCommands = &cdCommands;
  host.SetCd(&cd);
  ScriptThread thread(memory, files, run, SystemFunctionTable(), host, frameTimer, fpsMeter);
  thread.RequestNativeMode(WantsNativeCode(commandLine.engine, shell.config.FeatureFlags));
  host.Attach(thread);
  ScriptThreadSoundTimers soundTimers(thread);
  sound.timers = &soundTimers;
  // The device and its threads go before the script thread and the timer list they use.
  struct SoundClose {
    SoundSystem& sound;
    ~SoundClose() { sound.CloseDevice(); }
  } soundClose{sound};
  // Movies play on the run's own output and show in the frame the display presents. Headless,
  // their pictures follow the virtual clock, which also paces the mixer.
  const bool exactPictures = commandLine.headless;
  MoviePlayer movies(
      files, audio.output.get(), display.Frame(),
      [exactPictures](const std::string& path, const MovieSoundFormat& format) {
        return OpenMovieThroughModule(path, format, exactPictures);
      },
      commandLine.headless ? MovieClockKind::Process : MovieClockKind::Sound);
  MovieRun movieRun(channel, host, graphics, frameTimer, commandLine.headless);
  run.movies = &movieRun;
  WindowShell windowShell(display, shell, channel, thread, conditions, app.Screen());
  windowShell.SetInput(&input);
  {
    // The skip test reads the devices themselves (an input file's in a headless run), never
    // through a recorder.
    InputSource* skipSource = scriptedInput ? scriptedInput.get() : display.Input();
    bool headless = commandLine.headless;
    MovieShellHooks hooks;
    hooks.player = &movies;
    hooks.closeSound = [&sound] { sound.CloseDevice(); };
    hooks.claimArea = [&graphics, &display] {
      // The shown frame takes pictures only once it has its size: a movie at the very start of a
      // game gives it the screen first.
      Surface* screen = graphics.Screen();
      if (display.Frame().Width() == 0 && screen) {
        screen->MarkChanged(std::nullopt);
        (void)display.Frame().Present(*screen);
      }
      // A player kept through the movie would paint its pictures over it (both go to the shown
      // frame, where the game's media window would have covered it): it waits, paused, until the
      // movie's end deletes it with the area.
      if (AnimationPlayer* kept = graphics.Animation()) (void)kept->Pause();
      (void)graphics.SetAnimationArea(0, 0, kMovieAreaWidth, kMovieAreaHeight, true);
    };
    hooks.readSkip = [skipSource, headless, &shell, &input, &windowShell] {
      return ReadMovieSkipState(skipSource, shell,
                                headless ? input.Active() : windowShell.Foreground());
    };
    windowShell.SetMovies(std::move(hooks));
  }
  // Focus changes in an input file, or recorded, reach the input at their frame's sample.
  // On the script thread, in the sample, which is the only reader of the played devices.
  auto applyFocus = [&input](bool gained) {
    if (gained) {
      input.Activate();
    } else {
      input.Deactivate();
    }
  };
  if (!recorder && scriptedInput) scriptedInput->SetFocusListener(applyFocus);
  if (recorder) {
    // A replay being recorded hands its focus changes to the recorder, as the window does.
    if (scriptedInput) {
      scriptedInput->SetFocusListener([&recorder = *recorder](bool gained) {
        recorder.FocusChanged(gained);
      });
    }
    recorder->SetFocusListener(applyFocus);
    windowShell.SetFocusRecorder([&recorder = *recorder](bool active) {
      recorder.FocusChanged(active);
    });
  }
  // Screen switches of an input file, or recorded, are made at their frame's sample, through the
  // channel as any other command of the script thread.
  auto applySwitch = [&channel] { (void)channel.Send(kCommandScreenSwitch, nullptr); };
  if (!recorder && scriptedInput) scriptedInput->SetSwitchListener(applySwitch);
  // Menu commands of an input file, or recorded, open their dialogs at their frame's sample.
  auto applyMenu = [&channel](u32 command) { (void)channel.Send(kCommandMenu, &command); };
  if (!recorder && scriptedInput) scriptedInput->SetMenuListener(applyMenu);
  if (recorder) {
    if (scriptedInput) {
      scriptedInput->SetSwitchListener(
          [&recorder = *recorder] { recorder.ScreenSwitchRequested(); });
    }
    recorder->SetSwitchListener(applySwitch);
    recorder->SetMenuListener(applyMenu);
    if (scriptedInput) {
      scriptedInput->SetMenuListener(
          [&recorder = *recorder](u32 command) { recorder.MenuCommandRequested(command); });
    }
    windowShell.SetMenuRecorder(
        [&recorder = *recorder](u32 command) { recorder.MenuCommandRequested(command); });
    windowShell.SetSwitchRecorder([&recorder = *recorder] { recorder.ScreenSwitchRequested(); });
    windowShell.SetAnswerRecorder([&recorder = *recorder](const DialogAnswer& answer) {
      RecordedFields fields;
      if (answer.edited.boxes) fields.boxes = *answer.edited.boxes;
      if (answer.edited.textSjis) fields.textUtf8 = Cp932ToUtf8Lossy(*answer.edited.textSjis);
      if (answer.kind == DialogKind::Volume) fields.volume = VolumeAnswerValues(answer.volume);
      recorder.DialogAnswered(answer.accepted, answer.checked, static_cast<u8>(answer.choice),
                              fields);
    });
  }
  // A replay answers the dialogs as the recording says, in their order.
  if (scriptedInput) {
    std::deque<DialogAnswer> answers;
    for (const InputEvent& event : scriptedInput->Answers()) {
      DialogAnswer answer;
      answer.accepted = (event.code & 1) != 0;
      answer.checked = (event.code & 2) != 0;
      answer.choice = static_cast<ScreenChoice>(event.x >= 0 && event.x < 4 ? event.x : 3);
      if (VolumeViewFromAnswerValues(event.volume, answer.volume)) answer.kind = DialogKind::Volume;
      if (event.y >= 0) answer.edited.boxes = static_cast<u16>(event.y);
      // The file holds UTF-8; a text without a Shift-JIS spelling could not have been typed.
      if (event.text) answer.edited.textSjis = Utf8ToCp932(*event.text).value_or(std::string());
      answers.push_back(answer);
    }
    windowShell.SetRecordedAnswers(std::move(answers));
  }
  DroppedFiles dropped;
  windowShell.SetDroppedFiles(&dropped);
  windowShell.SetTextSystem(&text);
  windowShell.SetMusicSwitch([&host](bool on) { host.RequestMusicSwitch(on); });
  DocumentOpener opener(files, commandLine.headless ? HeadlessOpenPrinter() : XdgOpenSpawner());
  windowShell.SetDocumentOpener(&opener);
  windowShell.SetSystemInfo(&app.SystemRecord());
  windowShell.SetVolumeMixer(app.Mixer());
  windowShell.SetCdPlayer(&cd);
  channel.SetHandler([&windowShell](u32 id, void* block, const CommandDone& done) {
    windowShell.HandleCommand(id, block, done);
  });
  host.SetShell(&windowShell);
  ScriptWindow scriptWindow(shell, channel, dropped, opener, app.Screen());
  // Headless, a close request goes through the channel on the script thread, so virtual time
  // alone decides when it is handled.
  if (!commandLine.headless) scriptWindow.SetClosePoster([&display] { display.RequestClose(); });
  run.window = &scriptWindow;
  shell.hooks = &host;

  if (thread.Start(0, &windowShell) != StartResult::Started) {
    std::fprintf(stderr, "orb: the script thread could not be started\n");
    channel.Close();
    return ExitStatus::StartupFailure;
  }
  // Start-up is complete once the game runs: only now may the settings be written at the end.
  app.MarkInitialised();
  // The main thread keeps the display alive until the script thread's end notice arrives.
  display.RunEventLoop(windowShell);
  // Nothing services commands any more: a sender still waiting (or sending) gets a failure.
  channel.Close();
  thread.Join();
  movies.StopMovie();

  if (recorder && recorder->WriteFailed()) {
    std::fprintf(stderr, "orb: the recording %s could not be written in full\n",
                 commandLine.recordFile.c_str());
  }

  switch (thread.Outcome()) {
    case ScriptOutcome::Ended:
      std::fprintf(stderr, "orb: the script ended after %llu frames\n",
                   static_cast<unsigned long long>(thread.FramesRun()));
      return ExitStatus::ScriptEnded;
    case ScriptOutcome::Stopped:
      std::fprintf(stderr, "orb: stopped after %llu frames\n",
                   static_cast<unsigned long long>(thread.FramesRun()));
      return ExitStatus::ScriptEnded;
    case ScriptOutcome::Failed:
      if (thread.LastFault().kind != FaultKind::None) {
        const MachineFault& fault = thread.LastFault();
        std::fprintf(stderr, "orb: script fault: %s at 0x%08X (0x%08X)\n", FaultKindName(fault.kind),
                     fault.instruction, fault.address);
      }
      return ExitStatus::ScriptFailure;
    case ScriptOutcome::NotStarted:
    case ScriptOutcome::Running:
    case ScriptOutcome::StartFailed:
      break;
  }
  return ExitStatus::StartupFailure;
}

}  // namespace
}  // namespace orb
