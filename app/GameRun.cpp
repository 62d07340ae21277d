#include "app/GameRun.h"

#include "app/MainWindow.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>

#include "common/Clock.h"
#include "common/Encoding.h"
#include "resource/FileAccess.h"
#include "graphics/SurfaceTable.h"
#include "input/InputScript.h"
#include "input/InputState.h"
#include "platform/Display.h"
#include "platform/Screenshot.h"
#include "resource/Preload.h"
#include "script/Arguments.h"
#include "script/EngineFunctions.h"
#include "script/ScriptEngine.h"
#include "script/ScriptMemory.h"
#include "script/ScriptThread.h"

namespace orb {
namespace {

constexpr u32 kShowMessage = 355;
constexpr u32 kAskYesNo = 356;
constexpr u32 kAskOkCancel = 357;

// The application side of the script thread: message boxes, the frame limit.
class AppScriptHost final : public ScriptHost {
 public:
  AppScriptHost(DialogHost& dialogs, GraphicsSystem& graphics, const CommandLine& commandLine,
                std::string captionSjis)
      : m_dialogs(dialogs), m_graphics(graphics), m_maxFrames(commandLine.maxFrames),
        m_screenshots(commandLine.screenshots), m_captionSjis(std::move(captionSjis)) {}

  void Attach(ScriptThread& thread) { m_thread = &thread; }
  // The input sampled after every frame, and the scripted devices behind it in headless runs.
  void SetInput(InputState* input, ScriptedInput* scripted) {
    m_input = input;
    m_scripted = scripted;
  }
  // The frame a window shows; null in headless runs.
  void SetFrame(PresentedFrame* frame) { m_frame = frame; }
  DialogHost& Dialogs() { return m_dialogs; }
  // The game's title: the caption of every message that names none.
  const std::string& CaptionSjis() const { return m_captionSjis; }

  void ShowScriptError(const std::string& textSjis) override {
    m_dialogs.ShowMessage(m_captionSjis, textSjis, MessageKind::Error, MessageButtons::Ok);
  }
  void ScriptEnded() override {}
  void FrameDone(u64 frame) override {
    // Events of frame N go into the sample taken after it, so the script sees them from N + 1.
    if (m_scripted) m_scripted->AdvanceTo(frame);
    if (m_input) {
      m_input->Sample();
      m_input->UpdateCursor();
    }
    // Screenshots are taken on the script thread, the only one that draws, after the frame.
    for (const Screenshot& shot : m_screenshots) {
      if (shot.frame != frame || !m_graphics.Screen()) continue;
      std::string error;
      if (!WriteSurfacePng(*m_graphics.Screen(), shot.file, &error)) {
        std::fprintf(stderr, "orb: %s: %s\n", shot.file.c_str(), error.c_str());
      }
    }
    if (m_frame) PresentScreen(m_graphics, *m_frame);
    if (m_maxFrames && frame >= *m_maxFrames) m_thread->RequestStop();
  }
  void EngineCreated(ScriptEngine& engine) override {
    engine.SetSystemFunction(kShowMessage, ShowMessage<MessageButtons::Ok>);
    engine.SetSystemFunction(kAskYesNo, ShowMessage<MessageButtons::YesNo>);
    engine.SetSystemFunction(kAskOkCancel, ShowMessage<MessageButtons::OkCancel>);
  }

 private:
  // ShowMessage, AskYesNo and AskOkCancel: a0 caption (null: the title), a1 text, a2 icon kind.
  template <MessageButtons kButtons>
  static u32 ShowMessage(ScriptEngine& engine, u32 arguments) {
    Arguments args(engine, arguments);
    u32 captionAddress = args.Word(0);
    u32 textAddress = args.Word(1);
    u8 kind = args.Byte(2);
    if (args.Failed()) return 0;
    std::optional<std::string_view> caption = args.Text(captionAddress);
    std::optional<std::string_view> text = args.RequiredText(textAddress);
    if (args.Failed()) return 0;
    auto* runner = static_cast<ScriptThread*>(engine.Runner());
    if (!runner) return 0;
    auto& host = static_cast<AppScriptHost&>(runner->Host());
    bool yes = host.Dialogs().ShowMessage(caption ? std::string(*caption) : host.CaptionSjis(),
                                          std::string(*text), static_cast<MessageKind>(kind),
                                          kButtons);
    return kButtons == MessageButtons::Ok ? 0 : (yes ? 1 : 0);
  }

  DialogHost& m_dialogs;
  GraphicsSystem& m_graphics;
  std::optional<u64> m_maxFrames;
  std::vector<Screenshot> m_screenshots;
  std::string m_captionSjis;
  ScriptThread* m_thread = nullptr;
  PresentedFrame* m_frame = nullptr;
  InputState* m_input = nullptr;
  ScriptedInput* m_scripted = nullptr;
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

// The main thread's wait for the script thread to end by itself (Join would ask it to stop).
class ThreadEndWaiter final : public ThreadEndTarget {
 public:
  void ThreadEnded(WorkerThread&) override { m_ended.Set(); }
  void Wait() { (void)m_ended.Wait(0); }

 private:
  SyncEvent m_ended;
};

// The main thread's side of a windowed run: the window's close and menu commands, and the script
// thread's end notice, which ends the event loop. Nothing here waits for the script thread.
class WindowShell final : public DisplayEvents, public ThreadEndTarget {
 public:
  WindowShell(Display& display, WorkerThread& thread, const MenuConditions& conditions)
      : m_display(display), m_thread(thread), m_conditions(conditions) {}

  void CloseConfirmed() override {
    // A running script thread ends on its own time and then sends its end notice; one that has
    // already ended gets the window closed at once.
    if (m_thread.IsRunning()) {
      m_thread.RequestStop();
    } else {
      m_display.NotifyThreadEnded();
    }
  }
  void MenuCommand(u32 command) override {
    if (!MenuCommandAllowed(command, m_conditions)) return;
    switch (command) {
      case kCommandScreenMode:
        // Without a display-mode switcher the command toggles between window and full screen.
        m_display.SetFullScreen(!m_display.IsFullScreen());
        break;
      case kCommandQuit:
        m_display.RequestClose();
        break;
      default:
        // The settings, version, system information and web commands arrive with their dialogs.
        break;
    }
  }
  void ThreadEnded(WorkerThread&) override { m_display.NotifyThreadEnded(); }

 private:
  Display& m_display;
  WorkerThread& m_thread;
  MenuConditions m_conditions;
};

ExitStatus RunGameWith(GameApp& app, DialogHost& dialogs, Display* display,
                       const MenuConditions& conditions);

}  // namespace

ExitStatus RunGame(GameApp& app, DialogHost& dialogs) {
  return RunGameWith(app, dialogs, nullptr, MenuConditions{});
}

ExitStatus RunGameInWindow(GameApp& app, DialogHost& dialogs, Display& display,
                           const MenuConditions& conditions) {
  return RunGameWith(app, dialogs, &display, conditions);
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

ExitStatus RunGameWith(GameApp& app, DialogHost& dialogs, Display* display,
                       const MenuConditions& conditions) {
  const CommandLine& commandLine = app.Options();
  // Headless runs live on virtual time: deterministic, and as fast as the work allows.
  std::unique_ptr<ProcessClock> virtualClock;
  std::optional<ScopedProcessClock> clock;
  if (commandLine.headless) {
    virtualClock = CreateVirtualClock();
    clock.emplace(*virtualClock);
    SetLocalDateTimeSource(HeadlessDateTime);
  }

  FileAccess& files = app.Files();
  SetProgramArguments(commandLine.programArguments);
  std::unique_ptr<ScriptedInput> scriptedInput;
  if (!commandLine.inputScript.empty()) {
    scriptedInput = LoadInputScript(commandLine.inputScript);
    if (!scriptedInput) return ExitStatus::StartupFailure;
  }

  ScriptMemory memory;
  PreloadSet preloads(memory, files);
  SetScriptPreloads(&preloads);
  FrameTimer frameTimer;
  FpsMeter fpsMeter;
  // The 640 x 480 screen surface scripts draw on; the window that shows it comes with the shell.
  GraphicsSystem graphics;
  if (graphics.CreateScreen(640, 480) != SurfaceCreateResult::Ok) {
    std::fprintf(stderr, "orb: the screen surface could not be created\n");
    return ExitStatus::StartupFailure;
  }
  SetScriptGraphics(&graphics);
  // An input file stands in for the devices; otherwise the window's own are read.
  InputState input;
  InputSource* source = scriptedInput ? scriptedInput.get() : display ? display->Input() : nullptr;
  input.SetSource(source, InputMode::Devices);
  input.Activate();
  SetScriptInput(&input);
  AppScriptHost host(dialogs, graphics, commandLine, app.CaptionSjis());
  host.SetInput(&input, scriptedInput.get());
  ScriptThread thread(memory, files, host, frameTimer, fpsMeter);
  host.Attach(thread);
  if (display) host.SetFrame(&display->Frame());
  ThreadEndWaiter ended;
  std::optional<WindowShell> shell;
  ThreadEndTarget* endTarget = &ended;
  if (display) endTarget = &shell.emplace(*display, thread, conditions);
  if (thread.Start(0, endTarget) != StartResult::Started) {
    std::fprintf(stderr, "orb: the script thread could not be started\n");
    return ExitStatus::StartupFailure;
  }
  // Start-up is complete once the game runs: only now may the settings be written at the end.
  app.MarkInitialised();
  if (display) {
    // The main thread keeps the window alive until the script thread's end notice arrives.
    display->RunEventLoop(*shell);
  } else {
    ended.Wait();
  }
  thread.Join();
  SetScriptInput(nullptr);
  SetScriptPreloads(nullptr);
  SetScriptGraphics(nullptr);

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
