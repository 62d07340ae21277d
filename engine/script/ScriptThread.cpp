#include "script/ScriptThread.h"

#include "common/Diagnostics.h"
#include "common/Encoding.h"

namespace orb {
namespace {

// The runner's messages, exactly as the games' players know them (UTF-8 here, Shift-JIS on screen).
constexpr const char* kCannotRunScript = "スクリプトを実行出来ません";
constexpr const char* kCannotOpenMain = "メインスクリプトを開けません";
constexpr const char* kInvalidMain = "メインスクリプトが不正です";
constexpr const char* kDebugScript = "デバッグモード用のスクリプトです";
constexpr const char* kInvalidScriptRun = "不正なスクリプトを実行しました";
constexpr const char* kJumpLoadFailed = "Jump命令でスクリプトのロードに失敗";
constexpr const char* kCallLoadFailed = "Call命令でスクリプトのロードに失敗";

// While the display mode changes the script waits in steps of this length.
constexpr u32 kModeChangePause = 50;

std::string Sjis(const char* utf8) { return Utf8ToCp932(utf8).value_or(utf8); }

}  // namespace

ScriptThread::ScriptThread(ScriptMemory& memory, FileAccess& files, RunContext& run,
                           const SystemFunction* functions, ScriptHost& host, FrameTimer& frameTimer,
                           FpsMeter& fpsMeter)
    : m_memory(memory), m_files(files), m_run(run), m_functions(functions), m_host(host),
      m_frameTimer(frameTimer), m_fpsMeter(fpsMeter) {}

ScriptThread::~ScriptThread() { Join(); }

bool ScriptThread::StartScript() {
  m_lastFault = {};
  m_frameTimer.Restart();
  m_fpsMeter.Restart();
  m_outcome.store(ScriptOutcome::Running, std::memory_order_release);
  if (m_nativeModeRequested && !EngineCreatedFlag.load()) NativeModeFlag.store(true);
  m_engine = std::make_unique<ScriptEngine>(m_memory, m_files, m_run, m_functions);
  m_engine->SetStopWord(&m_stopWord);
  if (!m_memory.IsUsable() || !m_engine->IsUsable()) {
    m_engine.reset();
    m_host.ShowScriptError(Sjis(kCannotRunScript));
    m_outcome.store(ScriptOutcome::StartFailed, std::memory_order_release);
    return false;
  }
  ModuleLoadResult loaded = m_engine->LoadModule("MAIN");
  if (loaded == ModuleLoadResult::Loaded) return true;
  // The player sees the game's own message; what failed and why goes beside it.
  ReportProblem(m_engine->LoadFailure());
  switch (loaded) {
    case ModuleLoadResult::CannotRead: m_host.ShowScriptError(Sjis(kCannotOpenMain)); break;
    case ModuleLoadResult::Invalid: m_host.ShowScriptError(Sjis(kInvalidMain)); break;
    case ModuleLoadResult::DebugScript: m_host.ShowScriptError(Sjis(kDebugScript)); break;
    default: break;
  }
  m_engine.reset();
  m_outcome.store(ScriptOutcome::StartFailed, std::memory_order_release);
  return false;
}

bool ScriptThread::RunFrame() {
  if (m_host.DisplayModeChanging()) {
    SleepFor(kModeChangePause);
    return true;
  }
  m_frameTimer.WaitNextFrame(m_frameTimer.Interval());
  // Late frames are dropped whole, script work included, until the debt is paid down.
  if (m_frameTimer.ShouldSkipFrame()) return true;

  StepResult step = m_engine->Step();
  switch (step) {
    case StepResult::FrameDone: {
      u64 frame = CountFrame();
      m_fpsMeter.CountFrame();
      m_host.FrameDone(frame);
      return true;
    }
    case StepResult::Ended:
      m_outcome.store(ScriptOutcome::Ended, std::memory_order_release);
      m_host.ScriptEnded();
      return false;
    case StepResult::InvalidScript:
      m_lastFault = m_engine->Fault();
      m_host.ShowScriptError(Sjis(kInvalidScriptRun));
      break;
    case StepResult::JumpLoadFailed:
      ReportProblem(m_engine->LoadFailure());
      m_host.ShowScriptError(Sjis(kJumpLoadFailed));
      break;
    case StepResult::CallLoadFailed:
      ReportProblem(m_engine->LoadFailure());
      m_host.ShowScriptError(Sjis(kCallLoadFailed));
      break;
    case StepResult::Stopped:
    case StepResult::OutOfBudget:  // only StepBounded gives it
      // Run marks the outcome Stopped and destroys the engine as after any stop.
      return false;
  }
  m_outcome.store(ScriptOutcome::Failed, std::memory_order_release);
  return false;
}

void ScriptThread::FinishScript() {
  // Destroying the engine writes the system data file and the read-text log.
  m_engine.reset();
  m_host.ScriptFinished();
}

void ScriptThread::RequestStop() {
  WorkerThread::RequestStop();
  m_stopWord.store(ScriptMachine::kStopRequested, std::memory_order_relaxed);
}

void ScriptThread::Run() {
  // A stop asked of an earlier run is spent. One asked from now on also clears ShouldContinue,
  // which the loop checks before the first frame.
  m_stopWord.store(0, std::memory_order_relaxed);
  if (!StartScript()) return;
  while (ShouldContinue()) {
    if (!RunFrame()) break;
    TickTimers();
  }
  if (Outcome() == ScriptOutcome::Running) {
    m_outcome.store(ScriptOutcome::Stopped, std::memory_order_release);
  }
  FinishScript();
}

u32 ScriptThread::AddTimer(std::uintptr_t owner, u32 interval, u32 count,
                           std::unique_ptr<TimerCallback> callback) {
  ScopedLock lock(m_timerLock);
  return m_timers.Add(owner, interval, count, std::move(callback));
}

void ScriptThread::RemoveTimers(std::uintptr_t owner) {
  ScopedLock lock(m_timerLock);
  m_timers.Remove(owner);
}

void ScriptThread::TickTimers() {
  ScopedLock lock(m_timerLock);
  m_timers.Tick();
}

}  // namespace orb
