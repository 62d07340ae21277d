#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// The message display, its backlog and tags (317-341), and the choice lists (344-349).
u32 SysBeginMessage(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetMessageWindow(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetNameLine(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysDrawNameLine(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStepMessage(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysShowMessageAll(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysShowMessageToTag(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysRedrawMessage(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetMessageCursor(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetTagText(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetTagValue(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysHasBacklogPrev(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysHasBacklogNext(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetBacklogCount(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetBacklogIndex(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysBacklogPrev(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysBacklogNext(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysBacklogFirst(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysBacklogLast(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysBacklogGoTo(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysBacklogMove(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSaveMessagePosition(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysRestoreMessagePosition(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysResetMessages(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysWasMessageRead(RunContext& run, ScriptEngine& engine, u32 arguments);

u32 SysSetChoices(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysAddChoice(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysClearChoices(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetChoiceCount(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysDrawChoice(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetChoiceText(RunContext& run, ScriptEngine& engine, u32 arguments);

// Installed on every engine that touches the message display: forgets the messages, whose
// addresses point into the module being left (a jump, the end of a called module) or into the
// engine being destroyed.
void ResetMessagesOnModuleChange(ScriptEngine& engine);

}  // namespace orb
