#include "script/ScriptEngine.h"

namespace orb {

StepResult ScriptEngine::Step() {
  return StepWith([this] { return Run(); });
}

StepResult ScriptEngine::StepBounded(u64 maxTransfers) {
  // A module that jumps to itself, or calls and returns, without ever yielding would keep one step
  // going run after run: the runs of a step are counted too.
  u32 runs = 0;
  return StepWith([this, maxTransfers, &runs] {
    return ++runs > kMaxRunsPerBoundedStep ? RunResult::Budget : RunBounded(maxTransfers);
  });
}

template <typename RunMachine>
StepResult ScriptEngine::StepWith(RunMachine runMachine) {
  for (;;) {
    RunResult run = runMachine();
    if (run == RunResult::Fault) return StepResult::InvalidScript;
    if (run == RunResult::Stopped) return StepResult::Stopped;
    if (run == RunResult::Budget) return StepResult::OutOfBudget;
    const bool yielded = run == RunResult::Yielded;
    switch (m_control.code) {
      case static_cast<u32>(ControlCode::None):
        if (yielded) return StepResult::FrameDone;
        if (m_control.callDepth == 0) return StepResult::Ended;
        // A called module has finished: the caller goes on after its yield, in this frame.
        if (m_resetMessages) m_resetMessages(*this);
        --m_control.callDepth;
        PopModule();
        if (!PopInstructionPointer()) return StepResult::InvalidScript;
        continue;
      case static_cast<u32>(ControlCode::Jump):
        if (m_resetMessages) m_resetMessages(*this);
        // A jump must be followed by the end of the module, not by a yield.
        if (yielded) return StepResult::InvalidScript;
        PopModule();
        if (LoadModule(m_control.moduleName) != ModuleLoadResult::Loaded)
          return StepResult::JumpLoadFailed;
        m_control.code = static_cast<u32>(ControlCode::None);
        continue;
      case static_cast<u32>(ControlCode::Call):
        // A call must be followed by a yield, after which the caller continues.
        if (!yielded) return StepResult::InvalidScript;
        if (!PushInstructionPointer()) return StepResult::InvalidScript;
        if (LoadModule(m_control.moduleName) != ModuleLoadResult::Loaded) {
          PopInstructionPointer();
          m_control.code = static_cast<u32>(ControlCode::None);
          return StepResult::CallLoadFailed;
        }
        ++m_control.callDepth;
        m_control.code = static_cast<u32>(ControlCode::None);
        continue;
      case static_cast<u32>(ControlCode::Exit):
        return StepResult::Ended;
      default:
        m_control.code = static_cast<u32>(ControlCode::None);
        continue;
    }
  }
}

}  // namespace orb
