#pragma once

#include <memory>
#include <string>

#include "common/Threads.h"
#include "common/Timing.h"
#include "script/ScriptEngine.h"

namespace orb {

class FileAccess;

// What the runner needs from the application around it. Every call comes from the script thread.
class ScriptHost {
 public:
  // An error message box with the window title as caption (text in Shift-JIS).
  virtual void ShowScriptError(const std::string& textSjis) = 0;
  // The script has ended on its own (the main window's script-end command).
  virtual void ScriptEnded() = 0;
  // True while the main window is in the middle of a display-mode change.
  virtual bool DisplayModeChanging() { return false; }
  // After every frame the script ran: sample input, present the screen.
  virtual void FrameDone(u64 frame) = 0;
  // Once, after the engine was destroyed: close the CD, shut down sound, hide the window.
  virtual void ScriptFinished() {}

 protected:
  ~ScriptHost() = default;
};

// How a run of the script thread came out.
enum class ScriptOutcome : u8 {
  NotStarted,
  Running,
  StartFailed,  // the engine could not be created or MAIN did not load
  Ended,        // the script ended (or asked to)
  Failed,       // a step failed: invalid script, or a module that did not load
  Stopped,      // another thread asked the thread to stop
};

// The game loop: owns the engine, loads MAIN and runs one step per frame at the frame timer's pace.
class ScriptThread final : public WorkerThread {
 public:
  // Each engine the thread makes starts with functions and hands run to them.
  ScriptThread(ScriptMemory& memory, FileAccess& files, RunContext& run,
               const SystemFunction* functions, ScriptHost& host, FrameTimer& frameTimer,
               FpsMeter& fpsMeter);
  ~ScriptThread() override;

  // Chooses the native translator for the process when set before the first engine is built.
  void RequestNativeMode(bool native) { m_nativeModeRequested = native; }

  // Also sets the engine's stop word, so a frame that never yields ends at its next control
  // transfer.
  void RequestStop() override;

  ScriptOutcome Outcome() const { return m_outcome.load(std::memory_order_acquire); }
  u64 FramesRun() const { return m_frames.load(std::memory_order_acquire); }
  // Counts a frame that a system function ran itself (a screen effect's) and gives its number.
  u64 CountFrame() { return m_frames.fetch_add(1, std::memory_order_acq_rel) + 1; }

  // The three phases of Run, public for tests that drive them without a thread.
  bool StartScript();
  bool RunFrame();
  void FinishScript();

  // The script thread's timer list (music fades, screen effects), each under the thread's lock.
  u32 AddTimer(std::uintptr_t owner, u32 interval, u32 count, std::unique_ptr<TimerCallback> callback);
  void RemoveTimers(std::uintptr_t owner);
  void TickTimers();

  ScriptHost& Host() { return m_host; }
  // The machine fault that ended the last run, if one did (kept after the engine is gone).
  const MachineFault& LastFault() const { return m_lastFault; }
  FrameTimer& Timer() { return m_frameTimer; }
  FpsMeter& Meter() { return m_fpsMeter; }
  ScriptEngine* Engine() { return m_engine.get(); }

 protected:
  void Run() override;

 private:
  ScriptMemory& m_memory;
  FileAccess& m_files;
  RunContext& m_run;
  const SystemFunction* m_functions;
  ScriptHost& m_host;
  FrameTimer& m_frameTimer;
  FpsMeter& m_fpsMeter;
  CriticalSection m_timerLock;
  std::unique_ptr<ScriptEngine> m_engine;
  TimerList m_timers;
  bool m_nativeModeRequested = false;
  std::atomic<ScriptOutcome> m_outcome{ScriptOutcome::NotStarted};
  std::atomic<u64> m_frames{0};
  std::atomic<u32> m_stopWord{0};  // the engine's; ScriptMachine::kStopRequested once asked
  MachineFault m_lastFault;
};

}  // namespace orb
