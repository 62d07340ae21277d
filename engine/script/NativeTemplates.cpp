#include "script/NativeTemplates.h"

#include <cstddef>

#include "memory/ScriptMemory.h"
#include "script/NativeTranslator.h"
#include "script/Opcodes.h"

// Register use of translated code, fixed for the whole run (all callee-saved in System V, so the
// runtime's helpers keep them):
//   rbx  the NativeRuntime        r12  the arena base            r13d the script stack pointer
//   r14d the span of valid cells  r15  transfers left            rbp  the stop word
// Everything else is scratch within one instruction. Operand words are read from the threaded code
// every time the instruction runs, so words patched by the script are honoured.

namespace orb::native {
namespace {

constexpr int kField(size_t offset) { return static_cast<int>(offset); }
#define RT(field) Mem{RBX, -1, kField(offsetof(NativeRuntime, field))}

constexpr u32 kFirst = ScriptMemory::kFirstAddress;

// Word k of the threaded code at the instruction (k = 1 is a0), through the arena base.
Mem Word(const Site& s, u32 k) { return Mem{R12, -1, static_cast<s32>(s.address + 4 * k)}; }
Mem Cell(int reg) { return Mem{R12, reg, 0}; }

// Value operand k into reg: from r8d when the previous instruction forwarded it, else from its word.
void Operand(Asm& a, const Site& s, u32 k, int reg) {
  if (s.fusedOperand == k) {
    a.MovRR(reg, R8);
  } else {
    a.MovRM(reg, Word(s, k));
  }
}

// After a store of value to the cell destination: when that cell is the operand word the next
// instruction reads first, the value goes along in r8d and the next instruction need not load it
// back. A destination patched elsewhere takes the next instruction's standalone form.
void Produce(Asm& a, const Site& s, int value, const Mem& destination) {
  if (s.forwardTo == 0) return;
  if (destination.index < 0) {
    // A speculated destination: it is the constant the forwarding was planned for.
    if (static_cast<u32>(destination.disp) != s.forwardTo) {
      a.Byte(0xE9);
      s.forwardField = a.Rel32Later();
      return;
    }
  } else {
    a.AluRI(7, destination.index, s.forwardTo);
    s.forwardField = a.JccLater(kNE);
  }
  a.MovRR(R8, value);
}

// A cold exit that raises kind with the value in reg, charged to this instruction.
void FaultIf(Asm& a, const Site& s, Cond cc, FaultKind kind, int reg) {
  a.Jcc(cc, a.ColdPosition());
  a.ToCold();
  if (reg != RSI) a.MovRR(RSI, reg);
  a.MovRI(RDI, s.address);
  a.MovRI(RDX, static_cast<u32>(kind));
  a.Jmp(s.layout->faultCommon);
  a.ToHot();
}

// reg must be a readable 4-byte cell, as the interpreter's check: reg - 0x10000 <= span4.
void Check(Asm& a, const Site& s, int reg) {
  a.Lea(RCX, Mem{reg, -1, -static_cast<s32>(kFirst)});
  a.Alu(0x39, RCX, R14);  // cmp ecx, r14d
  FaultIf(a, s, kA, FaultKind::BadAddress, reg);
}

// reg holds operand k as read; the result is how to reach its cell. While the word still holds the
// address it held at translation, which was a valid cell then and so stays one (script memory only
// grows), one comparison checks it and the cell is reached at that constant address; any other
// value leaves for the standalone form. Without speculation the full check applies.
Mem CheckOperand(Asm& a, const Site& s, int reg, u32 k) {
  u32 v = s.operand[k - 1];
  if (!s.speculate || v - kFirst > s.validSpan || v > 0x7FFFFFF0u) {
    Check(a, s, reg);
    return Cell(reg);
  }
  a.AluRI(7, reg, v);
  s.toStandalone[s.toStandaloneCount++] = a.JccLater(kNE);
  return Mem{R12, -1, static_cast<s32>(v)};
}

// A control transfer costs one of the budget first; when none is left the instruction has not run.
void Budget(Asm& a, const Site& s) {
  a.OpR({0x83}, 5, R15, true);  // sub r15, 1
  a.Byte(1);
  a.Jcc(kB, a.ColdPosition());
  a.ToCold();
  a.MovMI(RT(ip), s.address);
  a.MovRI(RAX, static_cast<u32>(NativeExit::Budget));
  a.Jmp(s.layout->exit);
  a.ToHot();
}

// Continue at the threaded target in eax: through the block's word table when it lies in this
// block, through the runtime otherwise. Only instruction starts have native code; every other word
// of the block leads to the bad-target fault. Emitted into the current stream, whole.
void DynamicTransfer(Asm& a, const Site& s) {
  const BlockLayout& l = *s.layout;
  a.MovRR(RCX, RAX);
  a.AluRI(5, RCX, l.block);  // sub ecx, block
  a.AluRI(7, RCX, l.size);   // cmp ecx, size
  u32 outside = a.JccLater(kAE);
  a.OpR({0xF6}, 0, RCX);  // test cl, 3
  a.Byte(3);
  u32 unaligned = a.JccLater(kNE);
  a.AluMI8(7, Mem{RBP, -1, 0}, 0);  // cmp dword [stop word], 0
  a.Jcc(kNE, l.stopDynamic);
  a.MovRI(RSI, s.address);
  a.OpRip({0x8D}, RDX, l.table, true);  // lea rdx, [table]
  a.MovRM(RCX, Mem{RDX, RCX, 0});       // mov ecx, [rdx + rcx]
  a.OpR({0x01}, RCX, RDX, true);        // add rdx, rcx
  a.JmpR(RDX);
  a.Bind(outside, a.Here());
  a.Bind(unaligned, a.Here());
  a.MovRI(RSI, s.address);
  a.Jmp(l.crossCommon);
}

void ExitWith(Asm& a, u32 ip, NativeExit status, const BlockLayout& l) {
  a.MovMI(RT(ip), ip);
  a.MovRI(RAX, static_cast<u32>(status));
  a.Jmp(l.exit);
}

// Continue at the target in operand word k. When the word still holds what it held at translation
// and that is an instruction of this block, the jump goes straight to its native code.
void StaticTransfer(Asm& a, const Site& s, u32 k) {
  a.MovRM(RAX, Word(s, k));
  u32 target = s.operand[k - 1];
  u32 native = s.nativeOf(s.context, target);
  if (native == ~0u) {
    DynamicTransfer(a, s);
    return;
  }
  a.AluRI(7, RAX, target);  // cmp eax, target
  a.Jcc(kNE, a.ColdPosition());
  a.ToCold();
  DynamicTransfer(a, s);  // the word was patched
  u32 stop = a.Here();
  ExitWith(a, target, NativeExit::Stopped, *s.layout);
  a.ToHot();
  a.AluMI8(7, Mem{RBP, -1, 0}, 0);
  a.Jcc(kNE, stop);
  a.Jmp(native);
}

// Room for a push, a word to pop (the stack pointer may be unaligned after OpReserve).
void StackHigh(Asm& a, const Site& s) {
  a.AluRM(0x3B, R13, RT(pushLimit));  // cmp r13d, [pushLimit]
  FaultIf(a, s, kA, FaultKind::StackOverflow, R13);
}
void StackLow(Asm& a, const Site& s) {
  a.AluRM(0x3B, R13, RT(popLimit));
  FaultIf(a, s, kB, FaultKind::StackUnderflow, R13);
}

void EmitYield(Asm& a, const Site& s) { ExitWith(a, s.next, NativeExit::Yielded, *s.layout); }

template <bool kValue>
void EmitReturn(Asm& a, const Site& s) {
  Budget(a, s);
  StackLow(a, s);
  a.AluRI(5, R13, 4);
  a.MovRM(RAX, Cell(R13));
  a.OpR({0x85}, RAX, RAX);  // test eax, eax
  a.Jcc(kE, a.ColdPosition());
  a.ToCold();
  ExitWith(a, s.next, NativeExit::Ended, *s.layout);
  a.ToHot();
  if constexpr (kValue) {
    Operand(a, s, 1, RDX);
    a.MovMR(RT(result), RDX);
  }
  DynamicTransfer(a, s);
}

void EmitStoreResult(Asm& a, const Site& s) {
  a.MovRM(RAX, Word(s, 1));
  Mem destination = CheckOperand(a, s, RAX, 1);
  a.MovRM(RDX, RT(result));
  a.MovMR(destination, RDX);
  Produce(a, s, RDX, destination);
}

void EmitCall(Asm& a, const Site& s) {
  Budget(a, s);
  StackHigh(a, s);
  a.MovMI(Cell(R13), s.next);
  a.AluRI(0, R13, 4);
  StaticTransfer(a, s, 1);
}

void EmitCallSystem(Asm& a, const Site& s) {
  Budget(a, s);
  a.MovRM(RSI, Word(s, 1));
  a.MovRM(RDX, Word(s, 2));
  a.MovRI(RCX, s.address + 12);
  // lea r8, [the next instruction's native code]: where the runtime sends us in the usual case.
  a.Byte(0x4C);
  a.Byte(0x8D);
  a.Byte(0x05);
  u32 nextField = a.Rel32Later();
  a.MovRR64(RDI, RBX);
  a.MovMR(RT(sp), R13);
  a.Op({0xFF}, 2, RT(callSystem));  // call [callSystem]
  a.MovRM(R13, RT(sp));
  a.MovRM(R14, RT(span4));
  a.JmpR(RAX);
  a.Bind(nextField, a.Here());
}

void EmitJump(Asm& a, const Site& s) {
  Budget(a, s);
  StaticTransfer(a, s, 1);
}

void EmitJumpTable(Asm& a, const Site& s) {
  Budget(a, s);
  // Entry a0 of the table after a0, wrapping at 32 bits; it is not checked against the table's
  // length, it only has to be readable.
  a.MovRM(RAX, Word(s, 1));
  a.OpR({0xC1}, 4, RAX);  // shl eax, 2
  a.Byte(2);
  a.AluRI(0, RAX, s.address + 8);
  Check(a, s, RAX);
  a.MovRM(RAX, Cell(RAX));
  DynamicTransfer(a, s);
}

void EmitPushValue(Asm& a, const Site& s) {
  StackHigh(a, s);
  Operand(a, s, 1, RAX);
  a.MovMR(Cell(R13), RAX);
  a.AluRI(0, R13, 4);
}

void EmitPushVar(Asm& a, const Site& s) {
  a.MovRM(RAX, Word(s, 1));
  Mem source = CheckOperand(a, s, RAX, 1);
  StackHigh(a, s);
  a.MovRM(RAX, source);
  a.MovMR(Cell(R13), RAX);
  a.AluRI(0, R13, 4);
}

void EmitPopVar(Asm& a, const Site& s) {
  a.MovRM(RAX, Word(s, 1));
  Mem destination = CheckOperand(a, s, RAX, 1);
  StackLow(a, s);
  a.AluRI(5, R13, 4);
  a.MovRM(RDX, Cell(R13));
  a.MovMR(destination, RDX);
}

// Reserve adds a0, release subtracts it; a move outside the stack block faults with overflow or
// underflow by the sign of a0, as in the interpreter.
template <bool kReserve>
void EmitStackMove(Asm& a, const Site& s) {
  a.MovRM(RDX, Word(s, 1));
  a.MovRR(RAX, R13);
  a.Alu(kReserve ? 0x01 : 0x29, RAX, RDX);
  a.MovRR(RCX, RAX);
  a.AluRM(0x2B, RCX, RT(stackLo));
  a.AluRM(0x3B, RCX, RT(stackSpan));
  a.Jcc(kA, a.ColdPosition());
  a.ToCold();
  a.OpR({0x85}, RDX, RDX);
  u32 negative = a.JccLater(kS);
  a.MovRR(RSI, RAX);
  a.MovRI(RDI, s.address);
  a.MovRI(RDX, static_cast<u32>(kReserve ? FaultKind::StackOverflow : FaultKind::StackUnderflow));
  a.Jmp(s.layout->faultCommon);
  a.Bind(negative, a.Here());
  a.MovRR(RSI, RAX);
  a.MovRI(RDI, s.address);
  a.MovRI(RDX, static_cast<u32>(kReserve ? FaultKind::StackUnderflow : FaultKind::StackOverflow));
  a.Jmp(s.layout->faultCommon);
  a.ToHot();
  a.MovRR(R13, RAX);
}

// a0 in eax, a1 in edx, the checked destination in esi; the operation leaves its value in eax.
template <typename Operation>
void EmitBinary(Asm& a, const Site& s, Operation operation) {
  Operand(a, s, 1, RAX);
  Operand(a, s, 2, RDX);
  a.MovRM(RSI, Word(s, 3));
  Mem destination = CheckOperand(a, s, RSI, 3);
  operation(a);
  a.MovMR(destination, RAX);
  Produce(a, s, RAX, destination);
}

template <u8 kOpcode>
void EmitAlu(Asm& a, const Site& s) {
  EmitBinary(a, s, [](Asm& x) { x.Alu(kOpcode, RAX, RDX); });
}

void EmitMul(Asm& a, const Site& s) {
  EmitBinary(a, s, [](Asm& x) { x.OpR({0x0F, 0xAF}, RAX, RDX); });
}

template <int kExtension>
void EmitShift(Asm& a, const Site& s) {
  EmitBinary(a, s, [](Asm& x) {
    x.MovRR(RCX, RDX);
    x.OpR({0xD3}, kExtension, RAX);  // the processor masks the count to 5 bits, as scripts expect
  });
}

template <Cond kCond>
void EmitCompare(Asm& a, const Site& s) {
  EmitBinary(a, s, [](Asm& x) {
    x.Alu(0x39, RAX, RDX);                       // cmp eax, edx
    x.OpR({0x0F, static_cast<u8>(0x90 | kCond)}, 0, RAX);  // setcc al
    x.OpR({0x0F, 0xB6}, RAX, RAX);               // movzx eax, al
  });
}

enum class Division { Quotient, Remainder, Modulo };

template <Division kKind>
void EmitDivision(Asm& a, const Site& s) {
  Operand(a, s, 1, RAX);
  Operand(a, s, 2, RDI);
  a.MovRM(RSI, Word(s, 3));
  Mem destination = CheckOperand(a, s, RSI, 3);
  a.OpR({0x85}, RDI, RDI);
  FaultIf(a, s, kE, FaultKind::DivideByZero, RAX);
  // -2147483648 / -1 traps on the processor; the machine faults instead.
  a.AluRI(7, RAX, 0x80000000u);
  a.Jcc(kE, a.ColdPosition());
  u32 back = a.HotPosition();
  a.ToCold();
  a.AluRI(7, RDI, 0xFFFFFFFFu);
  a.Jcc(kNE, back);
  a.MovRR(RSI, RAX);
  a.MovRI(RDI, s.address);
  a.MovRI(RDX, static_cast<u32>(FaultKind::DivideOverflow));
  a.Jmp(s.layout->faultCommon);
  a.ToHot();
  a.Byte(0x99);                 // cdq
  a.OpR({0xF7}, 7, RDI);        // idiv edi
  a.MovMR(destination, kKind == Division::Quotient ? RAX : RDX);
  if constexpr (kKind != Division::Modulo) {
    Produce(a, s, kKind == Division::Quotient ? RAX : RDX, destination);
  }
  if constexpr (kKind == Division::Modulo) {
    // a1 is read again after the store: the destination may be that very word. The stored cell
    // holds edx, whichever cell it is.
    a.OpR({0x85}, RDX, RDX);
    u32 positive = a.JccLater(kNS);
    a.AluRM(0x03, RDX, Word(s, 2));  // add edx, a1
    a.MovMR(destination, RDX);
    a.Bind(positive, a.Here());
  }
}

void EmitNot(Asm& a, const Site& s) {
  Operand(a, s, 1, RAX);
  a.MovRM(RSI, Word(s, 2));
  Mem destination = CheckOperand(a, s, RSI, 2);
  a.OpR({0xF7}, 2, RAX);
  a.MovMR(destination, RAX);
  Produce(a, s, RAX, destination);
}

void EmitLogicalNot(Asm& a, const Site& s) {
  Operand(a, s, 1, RAX);
  a.MovRM(RSI, Word(s, 2));
  Mem destination = CheckOperand(a, s, RSI, 2);
  a.Alu(0x31, RDX, RDX);
  a.OpR({0x85}, RAX, RAX);
  a.OpR({0x0F, 0x94}, 0, RDX);  // sete dl
  a.MovMR(destination, RDX);
  Produce(a, s, RDX, destination);
}

// Add 1 (ext 0) or subtract 1 (ext 5) at the cell whose address ends up in eax.
template <int kExtension, bool kLocal>
void EmitStep(Asm& a, const Site& s) {
  if constexpr (kLocal) {
    a.MovRR(RAX, R13);
    a.AluRM(0x2B, RAX, Word(s, 1));  // sp - a0
    Check(a, s, RAX);
    a.AluMI8(kExtension, Cell(RAX), 1);
  } else {
    a.MovRM(RAX, Word(s, 1));
    a.AluMI8(kExtension, CheckOperand(a, s, RAX, 1), 1);
  }
}

void EmitJumpIfZero(Asm& a, const Site& s) {
  Operand(a, s, 1, RAX);
  a.OpR({0x85}, RAX, RAX);
  u32 notTaken = a.JccLater(kNE);
  Budget(a, s);
  StaticTransfer(a, s, 2);
  a.Bind(notTaken, a.HotPosition());
}

void EmitSetVar(Asm& a, const Site& s) {
  Operand(a, s, 1, RAX);
  a.MovRM(RSI, Word(s, 2));
  Mem destination = CheckOperand(a, s, RSI, 2);
  a.MovMR(destination, RAX);
  Produce(a, s, RAX, destination);
}

// The address of local k (sp - operand k) into reg.
void Local(Asm& a, const Site& s, int reg, u32 k) {
  a.MovRR(reg, R13);
  a.AluRM(0x2B, reg, Word(s, k));
}

// [dst] = [src] with src in eax and dst in esi, both checked in that order; srcOperand and
// dstOperand name the operand each came from unchanged (0: computed).
void Copy(Asm& a, const Site& s, u32 srcOperand, u32 dstOperand) {
  Mem source = Cell(RAX), destination = Cell(RSI);
  if (srcOperand) {
    source = CheckOperand(a, s, RAX, srcOperand);
  } else {
    Check(a, s, RAX);
  }
  if (dstOperand) {
    destination = CheckOperand(a, s, RSI, dstOperand);
  } else {
    Check(a, s, RSI);
  }
  a.MovRM(RAX, source);
  a.MovMR(destination, RAX);
  Produce(a, s, RAX, destination);
}

void EmitCopyVar(Asm& a, const Site& s) {
  a.MovRM(RAX, Word(s, 1));
  a.MovRM(RSI, Word(s, 2));
  Copy(a, s, 1, 2);
}

void EmitStoreIndirect(Asm& a, const Site& s) {
  Operand(a, s, 1, RDX);
  a.MovRM(RAX, Word(s, 2));
  Mem cell = CheckOperand(a, s, RAX, 2);
  a.MovRM(RAX, cell);
  Check(a, s, RAX);
  a.MovMR(Cell(RAX), RDX);
}

void EmitSetLocal(Asm& a, const Site& s) {
  Operand(a, s, 1, RDX);
  Local(a, s, RSI, 2);
  Check(a, s, RSI);
  a.MovMR(Cell(RSI), RDX);
}

void EmitLoadLocal(Asm& a, const Site& s) {
  Local(a, s, RAX, 1);
  a.MovRM(RSI, Word(s, 2));
  Copy(a, s, 0, 2);
}

void EmitStoreLocal(Asm& a, const Site& s) {
  a.MovRM(RAX, Word(s, 1));
  Local(a, s, RSI, 2);
  Copy(a, s, 1, 0);
}

void EmitCopyLocal(Asm& a, const Site& s) {
  Local(a, s, RAX, 1);
  Local(a, s, RSI, 2);
  Copy(a, s, 0, 0);
}

// [a1] = [[cell]] with the cell's address in eax: the cell, the pointer, then the destination are
// checked, in the interpreter's order (cellOperand: the operand the cell's address came from, or 0).
void CopyThroughPointer(Asm& a, const Site& s, u32 cellOperand) {
  a.MovRM(RSI, Word(s, 2));
  Mem cell = Cell(RAX);
  if (cellOperand) {
    cell = CheckOperand(a, s, RAX, cellOperand);
  } else {
    Check(a, s, RAX);
  }
  a.MovRM(RAX, cell);
  Copy(a, s, 0, 2);
}

void EmitLoadLocalIndirect(Asm& a, const Site& s) {
  Local(a, s, RAX, 1);
  CopyThroughPointer(a, s, 0);
}

void EmitLoadIndirect(Asm& a, const Site& s) {
  a.MovRM(RAX, Word(s, 1));
  CopyThroughPointer(a, s, 1);
}

void EmitLocalAddress(Asm& a, const Site& s) {
  a.MovRM(RSI, Word(s, 2));
  Mem destination = CheckOperand(a, s, RSI, 2);
  Local(a, s, RAX, 1);
  a.MovMR(destination, RAX);
  Produce(a, s, RAX, destination);
}

// Entered as u32 (*)(NativeRuntime* runtime, const u8* native) from the host: saves what the
// templates keep in callee-saved registers, loads the run's state and jumps to the native code.
void EmitPrologue(Asm& a, const Site&) {
  for (int reg : {RBX, RBP, R12, R13, R14, R15}) a.Push(reg);
  a.OpR({0x83}, 5, RSP, true);  // sub rsp, 8: calls from native code see an aligned stack
  a.Byte(8);
  a.MovRR64(RBX, RDI);
  a.Op({0x8B}, R12, RT(base), true);
  a.Op({0x8B}, RBP, RT(stopWord), true);
  a.Op({0x8B}, R15, RT(budget), true);
  a.MovRM(R13, RT(sp));
  a.MovRM(R14, RT(span4));
  a.JmpR(RSI);
}

}  // namespace

// Columns: the template, the operand word (count | table bit), the operands that may arrive
// forwarded in r8d, and the operand whose destination can be forwarded to the next instruction.
const OpcodeTemplate kOpcodeTemplates[kTemplateCount] = {
    {EmitYield, 0, 0, 0},
    {EmitReturn<false>, 0, 0, 0},
    {EmitReturn<true>, 1, 0b001, 0},
    {EmitStoreResult, 1, 0, 1},
    {EmitCall, 1, 0, 0},
    {EmitCallSystem, 3, 0, 0},
    {EmitJump, 1, 0, 0},
    {EmitJumpTable, 2 | kTableBit, 0, 0},
    {EmitPushValue, 1, 0b001, 0},
    {EmitPushVar, 1, 0, 0},
    {EmitPopVar, 1, 0, 0},
    {EmitStackMove<true>, 1, 0, 0},
    {EmitStackMove<false>, 1, 0, 0},
    {EmitAlu<0x01>, 3, 0b011, 3},
    {EmitAlu<0x29>, 3, 0b011, 3},
    {EmitMul, 3, 0b011, 3},
    {EmitDivision<Division::Quotient>, 3, 0b011, 3},
    {EmitDivision<Division::Remainder>, 3, 0b011, 3},
    {EmitDivision<Division::Modulo>, 3, 0b011, 0},
    {EmitAlu<0x21>, 3, 0b011, 3},
    {EmitAlu<0x09>, 3, 0b011, 3},
    {EmitAlu<0x31>, 3, 0b011, 3},
    {EmitNot, 2, 0b001, 2},
    {EmitLogicalNot, 2, 0b001, 2},
    {EmitShift<7>, 3, 0b011, 3},
    {EmitShift<4>, 3, 0b011, 3},
    {EmitStep<0, false>, 1, 0, 0},
    {EmitStep<5, false>, 1, 0, 0},
    {EmitStep<0, true>, 1, 0, 0},
    {EmitStep<5, true>, 1, 0, 0},
    {EmitJumpIfZero, 2, 0b001, 0},
    {EmitSetVar, 2, 0b001, 2},
    {EmitCopyVar, 2, 0, 2},
    {EmitStoreIndirect, 2, 0b001, 0},
    {EmitSetLocal, 2, 0b001, 0},
    {EmitLoadLocal, 2, 0, 2},
    {EmitStoreLocal, 2, 0, 0},
    {EmitCopyLocal, 2, 0, 0},
    {EmitLoadLocalIndirect, 2, 0, 2},
    {EmitLoadIndirect, 2, 0, 2},
    {EmitLocalAddress, 2, 0, 2},
    {EmitCompare<kL>, 3, 0b011, 3},
    {EmitCompare<kLE>, 3, 0b011, 3},
    {EmitCompare<kG>, 3, 0b011, 3},
    {EmitCompare<kGE>, 3, 0b011, 3},
    {EmitCompare<kE>, 3, 0b011, 3},
    {EmitCompare<kNE>, 3, 0b011, 3},
    {EmitPrologue, 0, 0, 0},
};

void EmitShared(Asm& a, BlockLayout& l, u32& prologue, u32& exitFault, u32& exitStopped,
                u32& exitHandoff) {
  prologue = a.Here();
  kOpcodeTemplates[kPrologueIndex].emit(a, Site{});
  // eax holds the status; the registers go back to the runtime and the host's are restored.
  l.exit = a.Here();
  a.MovMR(RT(sp), R13);
  a.Op({0x89}, R15, RT(budget), true);
  a.OpR({0x83}, 0, RSP, true);  // add rsp, 8
  a.Byte(8);
  for (int reg : {R15, R14, R13, R12, RBP, RBX}) a.Pop(reg);
  a.Byte(0xC3);
  auto exitWith = [&](NativeExit status) {
    u32 at = a.Here();
    a.MovRI(RAX, static_cast<u32>(status));
    a.Jmp(l.exit);
    return at;
  };
  exitFault = exitWith(NativeExit::Fault);
  exitStopped = exitWith(NativeExit::Stopped);
  exitHandoff = exitWith(NativeExit::Handoff);
  l.faultCommon = a.Here();
  a.MovMR(RT(faultAddress), RSI);
  a.MovMR(RT(faultInstruction), RDI);
  a.MovMR(RT(faultKind), RDX);
  a.MovMR(RT(ip), RDI);
  a.MovRI(RAX, static_cast<u32>(NativeExit::Fault));
  a.Jmp(l.exit);
  // A transfer to a word of this block where no instruction starts.
  l.badTarget = a.Here();
  a.MovRR(RDI, RSI);
  a.MovRR(RSI, RAX);
  a.MovRI(RDX, static_cast<u32>(FaultKind::BadAddress));
  a.Jmp(l.faultCommon);
  // Outside this block: the runtime finds the code (or the exit) to continue at.
  l.crossCommon = a.Here();
  a.MovRR64(RDI, RBX);
  a.MovRR(RDX, RSI);
  a.MovRR(RSI, RAX);
  a.Op({0xFF}, 2, RT(resolve));  // call [resolve]
  a.JmpR(RAX);
  l.stopDynamic = a.Here();
  a.MovMR(RT(ip), RAX);
  a.MovRI(RAX, static_cast<u32>(NativeExit::Stopped));
  a.Jmp(l.exit);
}

void EmitFallOff(Asm& a, const BlockLayout& l) {
  a.MovMI(RT(ip), l.block + l.size);
  a.MovRI(RAX, static_cast<u32>(NativeExit::Handoff));
  a.Jmp(l.exit);
}

}  // namespace orb::native
