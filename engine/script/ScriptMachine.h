#pragma once

#include <atomic>
#include <memory>

#include "common/Types.h"
#include "memory/ScriptMemory.h"

namespace orb {

class ScriptEngine;
class NativeEngine;
// Everything a run hands to its system functions; the bindings layer defines it, the machine only
// passes it on.
struct RunContext;

// A system function: the run it belongs to, the engine that calls it, and one 32-bit argument (the
// address of its argument block); a 32-bit result.
using SystemFunction = u32 (*)(RunContext& run, ScriptEngine& engine, u32 argumentBlock);

enum class RunResult : u32 {
  Ended = 0,    // the script returned to an end marker
  Yielded = 1,  // OpYield: the frame is done; the next Run continues after it
  Fault = 2,    // the machine stopped on an invalid instruction; see Fault()
  Budget = 3,   // RunBounded used up its budget; the next Run continues where it stopped
  Stopped = 4,  // the stop word was set; the next Run continues where it stopped
};

// Why the machine stopped on a fault. The runner reports every kind the same way; the kind and the
// addresses are kept for diagnostics and tests.
enum class FaultKind : u8 {
  None,
  InvalidOpcode,     // an opcode word outside 0..46
  BadAddress,        // a read or write outside script memory (code, operand, cell or table entry)
  StackOverflow,     // the stack pointer would move above the stack block
  StackUnderflow,    // the stack pointer would move below the stack block
  DivideByZero,      // OpDiv, OpRem or OpMod with a1 = 0
  DivideOverflow,    // -2147483648 divided by -1
  BadFunction,       // OpCallSystem naming no entry of the system function table
  BadArgument,       // a system function was handed an address it cannot use
};

const char* FaultKindName(FaultKind kind);

struct MachineFault {
  FaultKind kind = FaultKind::None;
  u32 instruction = 0;  // address of the opcode word of the faulting instruction
  u32 address = 0;      // the offending address, value or opcode
};

// Process-wide switches of the native translator. The interpreter is complete without it; the
// flags exist so the choice can be made once per process before the first engine is built.
inline std::atomic<bool> NativeModeFlag{false};
inline std::atomic<bool> EngineCreatedFlag{false};

// Which execution engine a machine uses; fixed when it is made.
enum class EngineMode : u8 {
  Configured,   // the process-wide choice: native when NativeModeFlag is set
  Interpreter,  // always the interpreter
  Native,       // translated code where the host has templates (NativeCodeOffered), else the interpreter
};

// The memory-to-memory machine that runs threaded script code. All state the script can name lives
// in ScriptMemory; every access through a script address is checked, so a broken script stops with
// a fault instead of touching host memory.
class ScriptMachine {
 public:
  static constexpr u32 kDefaultStackWords = 16384;
  static constexpr u32 kEndMarker = 0;

  explicit ScriptMachine(ScriptMemory& memory, EngineMode mode = EngineMode::Configured);
  ~ScriptMachine();
  ScriptMachine(const ScriptMachine&) = delete;
  ScriptMachine& operator=(const ScriptMachine&) = delete;

  // What another thread stores into the stop word to make the machine stop.
  static constexpr u32 kStopRequested = 1u << 31;
  // Control transfers a run may still make after it first finds the stop word set, so that a
  // frame in progress ends as usual; only one that has not yielded by then is cut short. About a
  // millisecond of plain jumps, some tens of milliseconds of system calls.
  static constexpr u64 kStopGraceTransfers = 1u << 20;

  // Runs until the script yields, ends or faults. The stop word is looked at where control moves
  // (jumps, calls, returns, system calls); once it is set, the run goes on for at most
  // kStopGraceTransfers transfers (once per machine) and then ends with Stopped, so a script that
  // never yields still ends on a stop request.
  RunResult Run();
  // As Run, but stops with Budget after about maxTransfers control transfers (jumps, calls,
  // returns, system calls); used by fuzzing and by callers that must stay responsive.
  RunResult RunBounded(u64 maxTransfers);

  // Frees the old stack block and allocates words x 4 bytes; false when script memory is full.
  bool SetStackSize(u32 words);
  void SetInstructionPointer(u32 address) { m_ip = address; }
  // The pushes and the pop return false (and record a fault) when the stack block is full or empty.
  bool PushEndMarker() { return Push(kEndMarker); }
  bool PushInstructionPointer() { return Push(m_ip); }
  bool PopInstructionPointer();

  u32 InstructionPointer() const { return m_ip; }
  u32 StackPointer() const { return m_sp; }
  u32 StackBase() const { return m_stackBase; }
  u32 StackEnd() const { return m_stackEnd; }
  u32 ResultRegister() const { return m_result; }
  void SetResultRegister(u32 value) { m_result = value; }

  const MachineFault& Fault() const { return m_fault; }
  bool HasFault() const { return m_fault.kind != FaultKind::None; }
  void ClearFault() { m_fault = {}; }
  // For system functions that find an unusable argument: the machine stops with this fault as soon
  // as the function returns. The first fault raised is kept.
  void RaiseFault(FaultKind kind, u32 address);

  ScriptMemory& Memory() const { return m_memory; }

  // True when this machine runs translated code.
  bool IsNative() const { return m_native != nullptr; }
  // Translates a block of threaded code for native runs (0 on success, 1 on failure, and 1 for an
  // interpreting machine); code outside translated blocks runs on the interpreter. The module
  // loader translates every module; hand-placed code must be translated (again, after it changes)
  // by whoever places it, and forgotten before its memory is freed.
  u32 TranslateBlock(u32 block, u32 size);
  void ForgetBlock(u32 block);
  NativeEngine* Native() const { return m_native.get(); }
  // The word Run and RunBounded look at (null: one that is never set). It must outlive every run.
  void SetStopWord(const std::atomic<u32>* word) { m_stopWord = word ? word : &kNeverStopped; }

 protected:
  // The engine owns the table and the run; the machine only calls through them.
  void SetSystemFunctionTable(RunContext& run, const SystemFunction* table, u32 count) {
    m_run = &run;
    m_functions = table;
    m_functionCount = count;
  }

 private:
  friend class NativeEngine;
  template <bool kBounded>
  RunResult Interpret(u64 budget, const std::atomic<u32>& stopWord);
  RunResult Interpret(bool bounded, u64 budget, const std::atomic<u32>& stopWord) {
    return bounded ? Interpret<true>(budget, stopWord) : Interpret<false>(0, stopWord);
  }
  bool Push(u32 value);

  ScriptMemory& m_memory;
  u32 m_stackBase = 0;
  u32 m_ip = 0;
  u32 m_sp = 0;
  u32 m_result = 0;
  std::unique_ptr<NativeEngine> m_native;  // set only in native mode
  u32 m_stackEnd = 0;
  RunContext* m_run = nullptr;
  const SystemFunction* m_functions = nullptr;
  u32 m_functionCount = 0;
  MachineFault m_fault;
  static constexpr std::atomic<u32> kNeverStopped{0};
  const std::atomic<u32>* m_stopWord = &kNeverStopped;
  bool m_stopGraceSpent = false;
};

}  // namespace orb
