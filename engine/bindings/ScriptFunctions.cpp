#include "bindings/ScriptFunctions.h"

#include "bindings/Arguments.h"
#include "bindings/RunContext.h"
#include "script/ScriptEngine.h"
#include "common/Timing.h"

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

u32 SysCallModule(RunContext&, ScriptEngine& engine, u32 arguments) {
  return RecordRequest(engine, arguments, ControlCode::Call);
}

u32 SysJumpModule(RunContext&, ScriptEngine& engine, u32 arguments) {
  return RecordRequest(engine, arguments, ControlCode::Jump);
}

u32 SysExitScript(RunContext&, ScriptEngine& engine, u32) {
  engine.Control().code = static_cast<u32>(ControlCode::Exit);
  return 0;
}

u32 SysNotifyScriptEnd(RunContext&, ScriptEngine&, u32) {
  // The main window defines no action for the script-end command; nothing changes here either.
  return 0;
}

u32 SysSetFrameInterval(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 ms = args.Word(0);
  if (args.Failed()) return 0;
  if (run.frameTimer) run.frameTimer->SetInterval(ms);
  return 0;
}

u32 SysSetFrameRate(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 fps = args.Word(0);
  if (args.Failed()) return 0;
  if (run.frameTimer) run.frameTimer->SetFps(fps);
  return 0;
}

u32 SysGetFrameRate(RunContext& run, ScriptEngine&, u32) {
  return run.fpsMeter ? static_cast<u32>(run.fpsMeter->FramesPerSecond()) : 0;
}

}  // namespace orb
