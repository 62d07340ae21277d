#pragma once

namespace orb {

class ScriptEngine;

// Fills the engine's system function table in registration order. Functions whose subsystem does not
// exist yet are named stubs that read nothing and return 0.
void RegisterSystemFunctions(ScriptEngine& engine);

}  // namespace orb
