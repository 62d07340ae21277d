#include "script/ScriptMachine.h"

#include <climits>
#include <cstring>

#include "script/NativeTranslator.h"
#include "script/Opcodes.h"
#include "script/ScriptEngine.h"

// The interpreter body is written once with DISPATCH/CASE macros and compiles either to computed
// goto (one indirect jump per handler, which predicts far better than a shared switch jump) or to a
// plain switch for the sanitizer build and for compilers without the extension.
#if defined(__GNUC__) && !defined(ORB_VM_SWITCH)
#define ORB_VM_COMPUTED_GOTO 1
#endif

#define ORB_LIKELY(x) __builtin_expect(!!(x), 1)
#define ORB_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace orb {

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::None: return "none";
    case FaultKind::InvalidOpcode: return "invalid opcode";
    case FaultKind::BadAddress: return "address outside script memory";
    case FaultKind::StackOverflow: return "stack overflow";
    case FaultKind::StackUnderflow: return "stack underflow";
    case FaultKind::DivideByZero: return "division by zero";
    case FaultKind::DivideOverflow: return "division overflow";
    case FaultKind::BadFunction: return "no such system function";
    case FaultKind::BadArgument: return "bad system function argument";
  }
  return "unknown";
}

ScriptMachine::ScriptMachine(ScriptMemory& memory, EngineMode mode) : m_memory(memory) {
  SetStackSize(kDefaultStackWords);
  bool native = mode == EngineMode::Native ||
                (mode == EngineMode::Configured && NativeModeFlag.load());
  if (native && NativeCodeOffered() && m_memory.IsUsable()) {
    m_native = std::make_unique<NativeEngine>(*this);
    // Without executable memory the machine interprets; the effects are the same.
    if (!m_native->IsUsable()) m_native.reset();
  }
  EngineCreatedFlag.store(true);
}

ScriptMachine::~ScriptMachine() {
  m_native.reset();
  if (m_stackBase) m_memory.Free(m_stackBase);
}

u32 ScriptMachine::TranslateBlock(u32 block, u32 size) {
  return m_native ? m_native->TranslateBlock(block, size) : 1;
}

void ScriptMachine::ForgetBlock(u32 block) {
  if (m_native) m_native->ForgetBlock(block);
}

bool ScriptMachine::SetStackSize(u32 words) {
  if (m_stackBase) m_memory.Free(m_stackBase);
  m_stackBase = m_stackEnd = m_sp = 0;
  if (words > 0x3FFFFFFFu) return false;
  u32 block = m_memory.AllocateZeroed(words * 4);
  if (!block) return false;
  m_stackBase = m_sp = block;
  m_stackEnd = block + words * 4;
  return true;
}

void ScriptMachine::RaiseFault(FaultKind kind, u32 address) {
  if (m_fault.kind != FaultKind::None) return;
  m_fault = {kind, m_ip, address};
}

bool ScriptMachine::Push(u32 value) {
  if (m_sp < m_stackBase || m_sp + 4 > m_stackEnd || !m_memory.Write32(m_sp, value)) {
    RaiseFault(FaultKind::StackOverflow, m_sp);
    return false;
  }
  m_sp += 4;
  return true;
}

bool ScriptMachine::PopInstructionPointer() {
  if (m_sp < m_stackBase + 4 || m_sp > m_stackEnd) {
    RaiseFault(FaultKind::StackUnderflow, m_sp);
    return false;
  }
  m_sp -= 4;
  m_ip = *m_memory.Read32(m_sp);
  return true;
}

RunResult ScriptMachine::Run() {
  RunResult result = m_native ? m_native->Run(0, false, *m_stopWord) : Interpret<false>(0, *m_stopWord);
  if (result != RunResult::Stopped || m_stopGraceSpent) return result;
  // The stop came in the middle of a frame: let it end as it would have, within the grace.
  m_stopGraceSpent = true;
  result = m_native ? m_native->Run(kStopGraceTransfers, true, kNeverStopped)
                    : Interpret<true>(kStopGraceTransfers, kNeverStopped);
  return result == RunResult::Budget ? RunResult::Stopped : result;
}

RunResult ScriptMachine::RunBounded(u64 maxTransfers) {
  return m_native ? m_native->Run(maxTransfers, true, *m_stopWord)
                  : Interpret<true>(maxTransfers, *m_stopWord);
}

template <bool kBounded>
RunResult ScriptMachine::Interpret(u64 budget, const std::atomic<u32>& stopWord) {
  if (ORB_UNLIKELY(HasFault())) return RunResult::Fault;

  // The hot state lives in locals; it is written back whenever control leaves the loop (a system
  // call, a yield, the end or a fault). The instruction pointer is kept as a host pointer: while a
  // handler runs, pc designates its a0 word.
  u8* const base = m_memory.Base();
  constexpr u32 kLow = ScriptMemory::kFirstAddress;
  // Every valid 4-byte cell a satisfies (a - kLow) <= span4.
  //
  // Instruction addresses are checked only where control arrives from elsewhere (entry, jumps,
  // calls, returns, after a system call). Sequential flow needs no check: script memory keeps a tail
  // of zero words past its limit that nobody can write, so an instruction that starts below the
  // limit can read its operands, and code running on past the limit meets OpYield, which checks its
  // own address.
  u32 span4 = m_memory.Limit() - kLow - 4;
  const u8* pc = base + m_ip;
  u32 sp = m_sp;
  u32 result = m_result;
  // The stack pointer never leaves [stackLo, stackHi] (every move is checked), so a push only has to
  // look at the top and a pop at the bottom. OpReserve and OpRelease may leave it unaligned, so both
  // ask for a whole word: a pop at stackLo + 1 would read below the stack block (below the arena
  // when the stack is its first block).
  const u32 stackLo = m_stackBase;
  const u32 stackHi = m_stackEnd;
  FaultKind fault = FaultKind::None;
  u32 faultAddress = 0;
  const u8* faultAt = pc;

  auto load = [base](u32 a) {
    u32 v;
    std::memcpy(&v, base + a, 4);
    return v;
  };
  auto read = [](const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
  };
  auto store = [base](u32 a, u32 v) { std::memcpy(base + a, &v, 4); };
  auto bad = [&span4](u32 a) { return (a - kLow) > span4; };
  auto here = [base](const u8* p) { return static_cast<u32>(p - base); };

#define A0 read(pc)
#define A1 read(pc + 4)
#define A2 read(pc + 8)
// A fault of the running instruction, whose opcode word lies just before pc.
#define FAULT(kind, address) \
  do {                       \
    fault = kind;            \
    faultAddress = address;  \
    faultAt = pc - 4;        \
    goto on_fault;           \
  } while (0)
#define CHECK(address) \
  if (ORB_UNLIKELY(bad(address))) FAULT(FaultKind::BadAddress, address)
#define TRANSFER()                                        \
  if constexpr (kBounded) {                               \
    if (ORB_UNLIKELY(budget-- == 0)) goto out_of_budget;  \
  }
#define FETCH()                                  \
  op = read(pc);                                 \
  if (ORB_UNLIKELY(op >= kOpcodeCount)) {        \
    fault = FaultKind::InvalidOpcode;            \
    faultAddress = op;                           \
    faultAt = pc;                                \
    goto on_fault;                               \
  }                                              \
  pc += 4
// After a control transfer the stop word joins the opcode: set, it puts every opcode out of range,
// so the stop costs no branch of its own (the check against the opcode count is there anyway).
#define FETCH_AFTER_TRANSFER()                                         \
  op = read(pc) | stopWord.load(std::memory_order_relaxed);            \
  if (ORB_UNLIKELY(op >= kOpcodeCount)) goto invalid_or_stopped;       \
  pc += 4
#if ORB_VM_COMPUTED_GOTO
#define DISPATCH() \
  do {             \
    FETCH();       \
    goto* kLabels[op]; \
  } while (0)
#define DISPATCH_AFTER_TRANSFER() \
  do {                            \
    FETCH_AFTER_TRANSFER();       \
    goto* kLabels[op];            \
  } while (0)
#define CASE(name) L_##name:
  static void* const kLabels[kOpcodeCount] = {
#define ORB_OPCODE_LABEL(name, code, mnemonic, count, k0, k1, k2) &&L_##name,
      ORB_OPCODES(ORB_OPCODE_LABEL)
#undef ORB_OPCODE_LABEL
  };
#else
#define DISPATCH() goto dispatch
#define DISPATCH_AFTER_TRANSFER() \
  do {                            \
    FETCH_AFTER_TRANSFER();       \
    goto dispatched;              \
  } while (0)
#define CASE(name) case static_cast<u32>(Opcode::name):
#endif
// Control arriving from elsewhere: the target must be a readable instruction.
#define JUMP(target)                                            \
  do {                                                          \
    u32 to_ = (target);                                         \
    if (ORB_UNLIKELY(bad(to_))) FAULT(FaultKind::BadAddress, to_); \
    pc = base + to_;                                            \
    DISPATCH_AFTER_TRANSFER();                                  \
  } while (0)
#define NEXT(words)   \
  pc += 4 * (words);  \
  DISPATCH()
#define BINARY(name, expr)         \
  CASE(name) {                     \
    u32 a = A0, b = A1, dst = A2;  \
    CHECK(dst);                    \
    store(dst, (expr));            \
    NEXT(3);                       \
  }
#define COMPARE(name, op_) BINARY(name, static_cast<s32>(a) op_ static_cast<s32>(b) ? 1u : 0u)

  u32 op = 0;
  if (ORB_UNLIKELY(bad(m_ip))) {
    fault = FaultKind::BadAddress;
    faultAddress = m_ip;
    goto on_fault;
  }
#if ORB_VM_COMPUTED_GOTO
  DISPATCH();
#else
dispatch:
  FETCH();
dispatched:
  switch (op) {
#endif

  CASE(OpYield) {
    // Sequential flow past the limit arrives here, on the zero tail.
    if (ORB_UNLIKELY(bad(here(pc - 4)))) FAULT(FaultKind::BadAddress, here(pc - 4));
    m_ip = here(pc);
    m_sp = sp;
    m_result = result;
    return RunResult::Yielded;
  }
  CASE(OpReturn) {
    TRANSFER();
    if (ORB_UNLIKELY(sp - stackLo < 4)) FAULT(FaultKind::StackUnderflow, sp);
    sp -= 4;
    u32 to = load(sp);
    if (to == kEndMarker) {
      m_ip = here(pc);
      m_sp = sp;
      m_result = result;
      return RunResult::Ended;
    }
    JUMP(to);
  }
  CASE(OpReturnValue) {
    TRANSFER();
    if (ORB_UNLIKELY(sp - stackLo < 4)) FAULT(FaultKind::StackUnderflow, sp);
    sp -= 4;
    u32 to = load(sp);
    if (to == kEndMarker) {
      m_ip = here(pc + 4);
      m_sp = sp;
      m_result = result;
      return RunResult::Ended;
    }
    result = A0;
    JUMP(to);
  }
  CASE(OpStoreResult) {
    u32 dst = A0;
    CHECK(dst);
    store(dst, result);
    NEXT(1);
  }
  CASE(OpCall) {
    TRANSFER();
    if (ORB_UNLIKELY(stackHi - sp < 4)) FAULT(FaultKind::StackOverflow, sp);
    store(sp, here(pc + 4));
    sp += 4;
    JUMP(A0);
  }
  CASE(OpCallSystem) {
    TRANSFER();
    u32 function = A0;
    u32 argument = A1;
    if (ORB_UNLIKELY(function >= m_functionCount)) FAULT(FaultKind::BadFunction, function);
    // The function sees the machine as it is: the instruction pointer designates the a2 word.
    m_ip = here(pc + 8);
    m_sp = sp;
    m_result = result;
    u32 value = m_functions[function](*m_run, static_cast<ScriptEngine&>(*this), argument);
    if (ORB_UNLIKELY(HasFault())) return RunResult::Fault;
    sp = m_sp;
    result = m_result;
    span4 = m_memory.Limit() - kLow - 4;  // the function may have allocated
    // The result address is read after the call, from wherever the instruction pointer now is.
    u32 resultWord = m_ip;
    if (ORB_UNLIKELY(bad(resultWord))) FAULT(FaultKind::BadAddress, resultWord);
    pc = base + resultWord;
    u32 dst = read(pc);
    pc += 4;  // a fault below belongs to the instruction whose a2 word this is
    CHECK(dst);
    store(dst, value);
    DISPATCH_AFTER_TRANSFER();
  }
  CASE(OpJump) {
    TRANSFER();
    JUMP(A0);
  }
  CASE(OpJumpTable) {
    TRANSFER();
    // The entry is not checked against the table's length; it only has to be readable.
    u32 entry = here(pc) + 4 + 4 * A0;
    CHECK(entry);
    JUMP(load(entry));
  }
  CASE(OpPushValue) {
    if (ORB_UNLIKELY(stackHi - sp < 4)) FAULT(FaultKind::StackOverflow, sp);
    store(sp, A0);
    sp += 4;
    NEXT(1);
  }
  CASE(OpPushVar) {
    u32 src = A0;
    CHECK(src);
    if (ORB_UNLIKELY(stackHi - sp < 4)) FAULT(FaultKind::StackOverflow, sp);
    store(sp, load(src));
    sp += 4;
    NEXT(1);
  }
  CASE(OpPopVar) {
    u32 dst = A0;
    CHECK(dst);
    if (ORB_UNLIKELY(sp - stackLo < 4)) FAULT(FaultKind::StackUnderflow, sp);
    sp -= 4;
    store(dst, load(sp));
    NEXT(1);
  }
  CASE(OpReserve) {
    u32 to = sp + A0;
    if (ORB_UNLIKELY(to - stackLo > stackHi - stackLo))
      FAULT(static_cast<s32>(A0) >= 0 ? FaultKind::StackOverflow : FaultKind::StackUnderflow, to);
    sp = to;
    NEXT(1);
  }
  CASE(OpRelease) {
    u32 to = sp - A0;
    if (ORB_UNLIKELY(to - stackLo > stackHi - stackLo))
      FAULT(static_cast<s32>(A0) >= 0 ? FaultKind::StackUnderflow : FaultKind::StackOverflow, to);
    sp = to;
    NEXT(1);
  }
  BINARY(OpAdd, a + b)
  BINARY(OpSub, a - b)
  BINARY(OpMul, a * b)
  CASE(OpDiv) {
    u32 a = A0, b = A1, dst = A2;
    CHECK(dst);
    if (ORB_UNLIKELY(b == 0)) FAULT(FaultKind::DivideByZero, a);
    if (ORB_UNLIKELY(a == 0x80000000u && b == 0xFFFFFFFFu)) FAULT(FaultKind::DivideOverflow, a);
    store(dst, static_cast<u32>(static_cast<s32>(a) / static_cast<s32>(b)));
    NEXT(3);
  }
  CASE(OpRem) {
    u32 a = A0, b = A1, dst = A2;
    CHECK(dst);
    if (ORB_UNLIKELY(b == 0)) FAULT(FaultKind::DivideByZero, a);
    if (ORB_UNLIKELY(a == 0x80000000u && b == 0xFFFFFFFFu)) FAULT(FaultKind::DivideOverflow, a);
    store(dst, static_cast<u32>(static_cast<s32>(a) % static_cast<s32>(b)));
    NEXT(3);
  }
  CASE(OpMod) {
    // The remainder takes the sign of a0; a negative one gets a1 added once. With a negative
    // divisor that keeps the compiled scripts' rule (-7 mod -3 = -4) rather than a floored modulo.
    u32 a = A0, b = A1, dst = A2;
    CHECK(dst);
    if (ORB_UNLIKELY(b == 0)) FAULT(FaultKind::DivideByZero, a);
    if (ORB_UNLIKELY(a == 0x80000000u && b == 0xFFFFFFFFu)) FAULT(FaultKind::DivideOverflow, a);
    store(dst, static_cast<u32>(static_cast<s32>(a) % static_cast<s32>(b)));
    // The stored cell and a1 are read again: dst may be an operand word of this very instruction.
    u32 stored = load(dst);
    if (static_cast<s32>(stored) < 0) store(dst, stored + A1);
    NEXT(3);
  }
  BINARY(OpAnd, a & b)
  BINARY(OpOr, a | b)
  BINARY(OpXor, a ^ b)
  CASE(OpNot) {
    u32 a = A0, dst = A1;
    CHECK(dst);
    store(dst, ~a);
    NEXT(2);
  }
  CASE(OpLogicalNot) {
    u32 a = A0, dst = A1;
    CHECK(dst);
    store(dst, a == 0 ? 1u : 0u);
    NEXT(2);
  }
  BINARY(OpShiftRight, static_cast<u32>(static_cast<s32>(a) >> (b & 31)))
  BINARY(OpShiftLeft, a << (b & 31))
  CASE(OpIncVar) {
    u32 dst = A0;
    CHECK(dst);
    store(dst, load(dst) + 1);
    NEXT(1);
  }
  CASE(OpDecVar) {
    u32 dst = A0;
    CHECK(dst);
    store(dst, load(dst) - 1);
    NEXT(1);
  }
  CASE(OpIncLocal) {
    u32 dst = sp - A0;
    CHECK(dst);
    store(dst, load(dst) + 1);
    NEXT(1);
  }
  CASE(OpDecLocal) {
    u32 dst = sp - A0;
    CHECK(dst);
    store(dst, load(dst) - 1);
    NEXT(1);
  }
  CASE(OpJumpIfZero) {
    if (A0 == 0) {
      TRANSFER();
      JUMP(A1);
    }
    NEXT(2);
  }
  CASE(OpSetVar) {
    u32 a = A0, dst = A1;
    CHECK(dst);
    store(dst, a);
    NEXT(2);
  }
  CASE(OpCopyVar) {
    u32 src = A0, dst = A1;
    CHECK(src);
    CHECK(dst);
    store(dst, load(src));
    NEXT(2);
  }
  CASE(OpStoreIndirect) {
    u32 a = A0, cell = A1;
    CHECK(cell);
    u32 dst = load(cell);
    CHECK(dst);
    store(dst, a);
    NEXT(2);
  }
  CASE(OpSetLocal) {
    u32 a = A0, dst = sp - A1;
    CHECK(dst);
    store(dst, a);
    NEXT(2);
  }
  CASE(OpLoadLocal) {
    u32 src = sp - A0, dst = A1;
    CHECK(src);
    CHECK(dst);
    store(dst, load(src));
    NEXT(2);
  }
  CASE(OpStoreLocal) {
    u32 src = A0, dst = sp - A1;
    CHECK(src);
    CHECK(dst);
    store(dst, load(src));
    NEXT(2);
  }
  CASE(OpCopyLocal) {
    u32 src = sp - A0, dst = sp - A1;
    CHECK(src);
    CHECK(dst);
    store(dst, load(src));
    NEXT(2);
  }
  CASE(OpLoadLocalIndirect) {
    u32 local = sp - A0, dst = A1;
    CHECK(local);
    u32 src = load(local);
    CHECK(src);
    CHECK(dst);
    store(dst, load(src));
    NEXT(2);
  }
  CASE(OpLoadIndirect) {
    u32 cell = A0, dst = A1;
    CHECK(cell);
    u32 src = load(cell);
    CHECK(src);
    CHECK(dst);
    store(dst, load(src));
    NEXT(2);
  }
  CASE(OpLocalAddress) {
    u32 dst = A1;
    CHECK(dst);
    store(dst, sp - A0);
    NEXT(2);
  }
  COMPARE(OpLess, <)
  COMPARE(OpLessEqual, <=)
  COMPARE(OpGreater, >)
  COMPARE(OpGreaterEqual, >=)
  COMPARE(OpEqual, ==)
  COMPARE(OpNotEqual, !=)

#if !ORB_VM_COMPUTED_GOTO
    default:
      break;  // FETCH has refused every other opcode
  }
#endif

out_of_budget:
  __attribute__((unused));
  // The current instruction has not run; it runs first on the next call.
  m_ip = here(pc - 4);
  m_sp = sp;
  m_result = result;
  return RunResult::Budget;

invalid_or_stopped:
  if (stopWord.load(std::memory_order_relaxed) != 0) {
    // The instruction at pc has not run; it runs first on the next call.
    m_ip = here(pc);
    m_sp = sp;
    m_result = result;
    return RunResult::Stopped;
  }
  fault = FaultKind::InvalidOpcode;
  faultAddress = read(pc);
  faultAt = pc;
  goto on_fault;

on_fault:
  m_ip = here(faultAt);
  m_sp = sp;
  m_result = result;
  m_fault = {fault, m_ip, faultAddress};
  return RunResult::Fault;

#undef A0
#undef A1
#undef A2
#undef FAULT
#undef CHECK
#undef TRANSFER
#undef FETCH
#undef DISPATCH
#undef FETCH_AFTER_TRANSFER
#undef DISPATCH_AFTER_TRANSFER
#undef JUMP
#undef CASE
#undef NEXT
#undef BINARY
#undef COMPARE
}

template RunResult ScriptMachine::Interpret<false>(u64, const std::atomic<u32>&);
template RunResult ScriptMachine::Interpret<true>(u64, const std::atomic<u32>&);

}  // namespace orb
