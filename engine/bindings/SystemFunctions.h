#pragma once

#include "script/ScriptMachine.h"

namespace orb {

// The system function table in index order (kSystemFunctionCount entries), every engine's start:
// the adapters of this folder, named stubs for the functions whose subsystem is not built yet, and
// one placeholder for the reserved indexes.
const SystemFunction* SystemFunctionTable();

}  // namespace orb
