#pragma once

// The one place tests, benchmarks and fuzz targets make an engine in a chosen execution mode. With
// the native translator in the tree an engine is made in either mode; without it only the
// interpreter exists and NativeEngineAvailable() says so, so the native comparisons skip.

#include <memory>

#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "resource/FileAccess.h"
#include "script/ScriptEngine.h"

#if __has_include("script/NativeTranslator.h")
#define ORB_TEST_NATIVE_ENGINE 1
#include "script/NativeTranslator.h"
#else
#define ORB_TEST_NATIVE_ENGINE 0
#endif

namespace orb::test {

enum class ExecutionMode { Interpreter, Native };

inline const char* ExecutionModeName(ExecutionMode mode) {
  return mode == ExecutionMode::Native ? "native" : "interpreter";
}

// True when an engine made with ExecutionMode::Native really runs translated code on this host.
inline bool NativeEngineAvailable() {
#if ORB_TEST_NATIVE_ENGINE
  return NativeCodeOffered();
#else
  return false;
#endif
}

inline std::unique_ptr<ScriptEngine> MakeEngine(ExecutionMode mode, ScriptMemory& memory, FileAccess& files,
                                                RunContext& run) {
#if ORB_TEST_NATIVE_ENGINE
  EngineMode engineMode = mode == ExecutionMode::Native ? EngineMode::Native : EngineMode::Interpreter;
  return std::make_unique<ScriptEngine>(memory, files, run, SystemFunctionTable(), engineMode);
#else
  (void)mode;
  return std::make_unique<ScriptEngine>(memory, files, run, SystemFunctionTable());
#endif
}

}  // namespace orb::test
