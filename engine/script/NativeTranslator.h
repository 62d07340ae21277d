#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "common/Types.h"
#include "script/ScriptMachine.h"

namespace orb {

// True where the translator has templates: x86-64 with the System V calling convention.
bool NativeCodeOffered();

// The state translated code works on while it runs, kept in host memory the script cannot address.
// rbx holds its address; the arena base, the stack pointer, the cell span, the transfer budget and
// the stop word live in registers and are written back here whenever control leaves native code.
struct NativeRuntime {
  u8* base = nullptr;                          // arena base (r12)
  const std::atomic<u32>* stopWord = nullptr;  // rbp
  u64 budget = 0;                              // transfers left (r15)
  u32 sp = 0;                                  // script stack pointer (r13d)
  u32 result = 0;                              // the result register
  u32 span4 = 0;      // cell a is valid when a - 0x10000 <= span4 (r14d)
  u32 ip = 0;         // threaded address on every exit
  u32 stackLo = 0;    // the stack block, for OpReserve and OpRelease
  u32 stackSpan = 0;  // its size
  u32 popLimit = 0;   // a pop needs sp >= stackLo + 4
  u32 pushLimit = 0;  // a push needs sp <= stack end - 4
  u32 faultKind = 0;  // a FaultKind; None: the machine holds it already
  u32 faultInstruction = 0;
  u32 faultAddress = 0;
  // Called by native code (System V): the next native address to continue at, which may be one of
  // the exit stubs below with the exit recorded in this struct.
  u64 (*resolve)(NativeRuntime* runtime, u32 target, u32 instruction) = nullptr;
  u64 (*callSystem)(NativeRuntime* runtime, u32 function, u32 argument, u32 resultWord,
                    u64 nextNative) = nullptr;
  u64 exitFault = 0;     // stubs of the engine's own block
  u64 exitStopped = 0;
  u64 exitHandoff = 0;
  ScriptMachine* machine = nullptr;
  class NativeEngine* engine = nullptr;
};

// How native code leaves: the status in eax.
enum class NativeExit : u32 {
  Ended = 0,
  Yielded = 1,
  Fault = 2,
  Budget = 3,
  Stopped = 4,
  Handoff = 5,  // continue on the interpreter at runtime.ip (a target outside translated code)
};

// The translation of one block of threaded code: the native code of every instruction laid out from
// the opcode templates one after another, and the engine-owned table from each word of the block to
// the native code of the instruction starting there. The native block is written, then made
// read-and-execute only; the threaded code is not changed.
class NativeTranslator {
 public:
  explicit NativeTranslator(const ScriptMemory& memory);
  ~NativeTranslator();
  NativeTranslator(const NativeTranslator&) = delete;
  NativeTranslator& operator=(const NativeTranslator&) = delete;

  // 0 on success, 1 when the block holds an invalid opcode, an instruction running past its end,
  // lies where templates cannot address it, or executable memory cannot be had. Releases any
  // earlier translation first; an empty block gives the Prologue and the exits alone.
  u32 Translate(u32 block, u32 size);
  void FreeNativeCode();

  // The native code of the instruction starting at threaded address, or null when none starts
  // there (including addresses outside the block).
  const u8* Lookup(u32 address) const;
  bool Covers(u32 address) const { return m_native && address - m_block < m_size; }

  const u8* NativeBlock() const { return m_native; }
  u32 NativeSize() const { return m_nativeSize; }
  u32 Block() const { return m_block; }
  u32 Size() const { return m_size; }
  // Offsets of the entry and the exit stubs inside the native block.
  const u8* Prologue() const { return m_native ? m_native + m_prologue : nullptr; }
  const u8* ExitFault() const { return m_native + m_exitFault; }
  const u8* ExitStopped() const { return m_native + m_exitStopped; }
  const u8* ExitHandoff() const { return m_native + m_exitHandoff; }

 private:
  const ScriptMemory& m_memory;
  u8* m_native = nullptr;
  u32 m_nativeSize = 0;
  u32 m_mapped = 0;
  u32 m_block = 0;
  u32 m_size = 0;
  u32 m_table = 0;  // offset of the word table in the native block
  u32 m_prologue = 0;
  u32 m_exitFault = 0;
  u32 m_exitStopped = 0;
  u32 m_exitHandoff = 0;
  u32 m_badTarget = 0;
};

// A machine's native side: its own translator (the entry and the exits), one translator per
// translated block, and the runtime native code works on.
class NativeEngine {
 public:
  explicit NativeEngine(ScriptMachine& machine);
  ~NativeEngine();

  bool IsUsable() const { return m_own.Prologue() != nullptr; }
  // Translates block (0 on success, 1 on failure, as Translate); a failed block runs on the
  // interpreter. A block translated before at the same address is replaced.
  u32 TranslateBlock(u32 block, u32 size);
  // Drops the translation of the block at this address, if any; call before the block is freed.
  void ForgetBlock(u32 block);
  const NativeTranslator* BlockAt(u32 block) const;

  // Runs from the machine's instruction pointer with at most budget transfers.
  RunResult Run(u64 budget, bool bounded, const std::atomic<u32>& stopWord);

  // The native code for a threaded target: translated code, or null (with *insideBlock telling
  // whether the target lies inside a translated block without starting an instruction there).
  const u8* Find(u32 target, bool* insideBlock) const;
  NativeRuntime& Runtime() { return m_runtime; }
  ScriptMachine& Machine() { return m_machine; }

 private:
  // What native code calls through the runtime (see NativeRuntime).
  static u64 ResolveTarget(NativeRuntime* runtime, u32 target, u32 instruction);
  static u64 CallSystem(NativeRuntime* runtime, u32 function, u32 argument, u32 resultWord,
                        u64 nextNative);
  static u64 FaultExit(NativeRuntime* runtime, FaultKind kind, u32 instruction, u32 address);

  ScriptMachine& m_machine;
  NativeTranslator m_own;
  std::map<u32, std::unique_ptr<NativeTranslator>> m_blocks;  // by threaded block address
  NativeRuntime m_runtime;
};

}  // namespace orb
