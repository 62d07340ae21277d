#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Types.h"
#include "script/ModuleFile.h"
#include "common/RandomGenerator.h"
#include "script/ScriptMachine.h"
#include "script/SystemFunctionList.h"

namespace orb {

class FileAccess;

// ModuleLoadResult
enum class ModuleLoadResult : u32 {
  Loaded = 0,
  CannotRead = 1,
  Invalid = 2,  // invalid file, damaged file, or loaded in the wrong order
  DebugScript = 3,
};

// StepResult: what one per-frame step of the runner came to.
enum class StepResult : u32 {
  Ended = 0,           // the script ended or asked to end
  FrameDone = 1,       // it yielded; the next frame goes on
  InvalidScript = 2,   // a cross-module request that does not match, or a machine fault
  JumpLoadFailed = 3,  // the module named by JumpModule did not load
  CallLoadFailed = 4,  // the module named by CallModule did not load
  Stopped = 5,         // the machine's stop word was set in the middle of the frame
  OutOfBudget = 6,     // StepBounded: a run used up its transfers; the step is abandoned
};

// Requests recorded by CallModule, JumpModule and ExitScript, carried out by Step.
enum class ControlCode : u32 { None = 0, Jump = 1, Call = 2, Exit = 3 };

struct CrossModuleControl {
  u32 code = 0;          // a ControlCode; kept as the stored word, since any value may be found
  std::string moduleName;
  u32 callDepth = 0;     // module calls that have not returned yet
};

struct LoadedModule {
  u32 code = 0;      // code block in script memory, exactly as many bytes as the file's block
  u32 codeSize = 0;
  u32 instructionBytes = 0;
};

struct VariableEntry {
  u32 address = 0;  // the variable's bytes, or for a string its StringSlot
  u8 kind = 0;      // VariableKind
  u8 cls = 0;       // VariableClass
  u32 size = 0;
};

struct ModuleName {
  std::string name;  // upper case, as stored
  u32 firstReadBit = 0;
};

// One of the three copies of the data block with its variable table and string slots. The block and
// the slots live in script memory; the table does not, as scripts never address it.
struct DataCopy {
  u32 block = 0;      // 0 when the data block is empty
  u32 slots = 0;      // one 32-bit StringSlot per string variable, in table order
  std::vector<VariableEntry> variables;
  std::vector<u32> stringSlots;  // address of each slot
};

// The running script set: the machine, the loaded modules, the shared data and the system
// function table.
class ScriptEngine : public ScriptMachine {
 public:
  static constexpr u32 kStackWords = kDefaultStackWords;

  // functions is the table the engine starts with (kSystemFunctionCount entries, in index order);
  // run is handed to every one of them.
  // mode: which execution engine (the process-wide choice unless a caller needs one of them).
  ScriptEngine(ScriptMemory& memory, FileAccess& files, RunContext& run,
               const SystemFunction* functions, EngineMode mode = EngineMode::Configured);
  ~ScriptEngine();

  // False when construction could not get its memory (stack); such an engine must not run.
  bool IsUsable() const { return StackBase() != 0; }

  ModuleLoadResult LoadModule(const std::string& name);
  // LoadModule on a file image that is already in memory (name as LoadModule takes it).
  ModuleLoadResult LoadModuleImage(const std::string& name, std::span<const u8> bytes);
  // 0 or 3; 2 for a body that does not parse or whose fixups lie (the module is not pushed then).
  ModuleLoadResult LoadModuleBody(std::span<const u8> body, bool isLibrary);
  void PopModule();
  // After a load that did not give Loaded: what failed and why, in English, naming the file
  // ("SCRIPT\SUB.SOB: file ends inside the header").
  const std::string& LoadFailure() const { return m_loadFailure; }

  // The runner's per-frame step: runs the machine until the script yields, then carries out a
  // requested jump to or call of another module (running the new module within the same frame).
  StepResult Step();
  // Step with every run of the machine limited to maxTransfers control transfers and the step to
  // kMaxRunsPerBoundedStep runs (each module change is a run), for callers that must never wait on
  // a script (fuzzing): a step that uses either up ends with OutOfBudget.
  static constexpr u32 kMaxRunsPerBoundedStep = 64;
  StepResult StepBounded(u64 maxTransfers);
  CrossModuleControl& Control() { return m_control; }
  // Called wherever the message display must forget the current module's messages (a jump, or the
  // end of a called module). The message subsystem installs it.
  void SetMessageResetHook(void (*hook)(ScriptEngine&)) { m_resetMessages = hook; }
  // Replaces one entry of the engine's system function table (tests put their own functions in).
  void SetSystemFunction(SystemFunctionId id, SystemFunction function);
  void SetSystemFunction(u32 index, SystemFunction function);
  SystemFunction GetSystemFunction(u32 index) const { return m_systemFunctions[index]; }
  SystemFunction GetSystemFunction(SystemFunctionId id) const {
    return m_systemFunctions[IndexOf(id)];
  }
  // Calls entry index as OpCallSystem would, with the engine's run.
  u32 CallSystemFunction(u32 index, u32 argumentBlock) {
    return m_systemFunctions[index](m_run, *this, argumentBlock);
  }
  u32 CallSystemFunction(SystemFunctionId id, u32 argumentBlock) {
    return CallSystemFunction(IndexOf(id), argumentBlock);
  }
  RunContext& Context() const { return m_run; }
  // The random number generator of Random and SeedRandom, seeded with TickCount as the engine is
  // made.
  RandomGenerator& Random() { return m_random; }

  FileAccess& Files() const { return m_files; }

  const std::vector<LoadedModule>& Modules() const { return m_modules; }
  const std::vector<u32>& ModuleIndexStack() const { return m_moduleIndexStack; }
  const std::vector<ModuleName>& ModuleNames() const { return m_moduleNames; }
  const DataCopy& LiveCopy() const { return m_live; }
  const DataCopy& InitialCopy() const { return m_initial; }
  const DataCopy& SnapshotCopy() const { return m_snapshot; }
  u32 DataBlockSize() const { return m_dataBlockSize; }
  u32 LibraryBase() const { return m_libraryBase; }
  u32 CurrentCode() const { return m_currentCode; }
  bool MainLoaded() const { return m_mainLoaded; }
  u32 ReadTextBitCount() const { return m_readTextBitCount; }
  std::vector<u8>& ReadTextLog() { return m_readTextLog; }
  const std::vector<u8>& ReadTextLog() const { return m_readTextLog; }

  // The address the loader writes for variable index (what fixup list 1 produces), or 0.
  u32 VariableAddress(u32 index) const;

  // Blocks handed to scripts by AllocMemory and AllocMemoryZero; what remains is freed with the
  // engine.
  std::set<u32>& TrackedBlocks() { return m_trackedBlocks; }
  // Set by scripts; written when the engine is destroyed.
  std::optional<std::string>& SystemDataFileName() { return m_systemDataFileName; }
  std::optional<std::string>& ReadLogFileName() { return m_readLogFileName; }
  void SetReadTextBitCount(u32 bits) {
    m_readTextBitCount = bits;
    m_readTextLog.assign((bits + 7) / 8, 0);
  }

 private:
  ModuleLoadResult LoadMain(std::span<const u8> file);
  template <typename RunMachine>
  StepResult StepWith(RunMachine run);
  // Records why and gives Invalid. A reason that does not name its file gets the module's name in
  // front from LoadModule.
  enum class FailureText : u8 { AboutTheModule, NamesItsFile };
  ModuleLoadResult Refuse(std::string why, FailureText text = FailureText::AboutTheModule);
  bool BuildCopy(DataCopy& copy, const MainModuleFile& file);
  void FreeCopy(DataCopy& copy);
  void FreeModule(LoadedModule& module);

  FileAccess& m_files;
  RunContext& m_run;
  RandomGenerator m_random;
  std::vector<LoadedModule> m_modules;  // innermost last; the library, when present, first
  SystemFunction m_systemFunctions[kSystemFunctionCount] = {};
  DataCopy m_live;
  DataCopy m_initial;
  DataCopy m_snapshot;
  u32 m_libraryBase = 0;
  u32 m_librarySize = 0;
  u32 m_dataBlockSize = 0;
  u32 m_currentCode = 0;
  bool m_mainLoaded = false;
  u32 m_readTextBitCount = 0;
  std::vector<ModuleName> m_moduleNames;
  std::vector<u8> m_readTextLog;  // one bit per message, lowest bit first
  std::vector<u32> m_moduleIndexStack;
  std::set<u32> m_trackedBlocks;
  std::optional<std::string> m_systemDataFileName;
  std::optional<std::string> m_readLogFileName;
  CrossModuleControl m_control;
  std::string m_loadFailure;
  bool m_loadFailureNamesFile = false;
  void (*m_resetMessages)(ScriptEngine&) = nullptr;
};

}  // namespace orb
