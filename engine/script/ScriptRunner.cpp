#include "script/ScriptRunner.h"

#include "script/Arguments.h"
#include "script/ScriptEngine.h"

namespace orb {
namespace {

u32 RecordRequest(ScriptEngine& engine, u32 arguments, ControlCode code) {
  Arguments args(engine, arguments);
  u32 nameAddress = args.Word(0);
  if (args.Failed()) return 0;
  std::optional<std::string_view> name = args.Text(nameAddress);
  if (!name) {
    // A null name is no request a loader could follow; a wild one has already stopped the script.
    if (!args.Failed()) args.Engine().RaiseFault(FaultKind::BadArgument, nameAddress);
    return 0;
  }
  // Names longer than a path allows are kept whole: the load then fails and reports as such.
  engine.Control().code = static_cast<u32>(code);
  engine.Control().moduleName.assign(name->data(), name->size());
  return 0;
}

}  // namespace

u32 SysCallModule(ScriptEngine& engine, u32 arguments) {
  return RecordRequest(engine, arguments, ControlCode::Call);
}

u32 SysJumpModule(ScriptEngine& engine, u32 arguments) {
  return RecordRequest(engine, arguments, ControlCode::Jump);
}

u32 SysExitScript(ScriptEngine& engine, u32) {
  engine.Control().code = static_cast<u32>(ControlCode::Exit);
  return 0;
}

u32 SysNotifyScriptEnd(ScriptEngine&, u32) {
  // The main window defines no action for the script-end command; nothing changes here either.
  return 0;
}

StepResult ScriptEngine::Step() {
  for (;;) {
    RunResult run = Run();
    if (run == RunResult::Fault) return StepResult::InvalidScript;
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
