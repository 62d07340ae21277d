#include "RandomProgram.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "TestModules.h"
#include "common/ByteVector.h"
#include "script/SystemFunctionList.h"

namespace orb::test {
namespace {

using enum Opcode;

// The data block: 32 one-word value variables.
constexpr u32 kCells = 32;
constexpr u32 kValueCells = 24;    // 0..23 hold plain values only, never addresses
constexpr u32 kPointerA = 24;      // 24, 25 hold addresses of cells (or of stack words)
constexpr u32 kNameCell = 26;      // "SUB\0"
constexpr u32 kNameArgument = kSubNameBlockVariable;  // the address of the name
constexpr u32 kNullArgument = 28;  // 0: a block that names no module
static_assert(kMaxBlockCell + 4 <= kValueCells, "a system function's block is four value cells");

constexpr u32 kSelfArgument = 0;  // placeholder for words a Self fixup fills in later

enum class Role { Main, Sub, Library };

struct Function {
  u32 entry = 0;  // byte offset in its module
  u32 arguments = 0;
};

// A piece of code in a module's constant data, reached by a jump from the instructions: it runs on
// whichever engine runs code that was not translated, and jumps back (or holds a bad opcode).
struct DataCode {
  u32 jumpWord = 0;  // the jump's a0, patched once the piece's offset is known
  bool invalid = false;
  u32 cell = 0;
  u32 value = 0;
  u32 backTo = 0;
};

class Emitter {
 public:
  Emitter(ChoiceSource& choices, GeneratedModule& out, Role role, const std::vector<Function>& library,
          bool& faultLeft, bool dataCode)
      : m_c(choices), m_out(out), m_role(role), m_library(library), m_faultLeft(faultLeft),
        m_dataCodeAllowed(dataCode) {}

  CodeBuilder& Code() { return m_code; }

  // The whole module: top-level statements, an ending, then the functions and the data pieces.
  void Module(u32 statements) {
    m_functions.resize(m_role == Role::Library ? 1 + m_c.Below(3) : m_c.Below(3));
    for (Function& f : m_functions) f.arguments = m_c.Below(3);
    m_functionLabels.resize(m_functions.size());
    m_functionEmitted.assign(m_functions.size(), false);
    if (m_role == Role::Library) {
      // The library's own start is never run; its functions are what others call.
      Op(OpReturn);
    } else {
      Block(statements, Context{});
      End();
    }
    for (size_t i = 0; i < m_functions.size(); ++i) {
      m_functions[i].entry = m_code.Here();
      Bind(m_functionLabels[i]);
      m_functionEmitted[i] = true;
      FunctionBody(static_cast<u32>(i));
    }
    m_code.EndInstructions();
    for (const DataCode& d : m_dataCode) {
      m_code.SetFixupValue(d.jumpWord, m_code.Here());
      if (d.invalid) {
        m_code.Word(0x63 + m_c.Below(0x10000));
        continue;
      }
      m_out.instructionStarts.push_back(m_code.Here());
      m_code.Op(OpSetVar).Word(d.value).Var(d.cell);
      m_out.instructionStarts.push_back(m_code.Here());
      m_code.Op(OpJump).Self(d.backTo);
    }
    m_out.body = m_code.Body();
  }

  const std::vector<Function>& Functions() const { return m_functions; }

 private:
  struct Context {
    u32 nesting = 0;
    u32 locals = 0;           // words of the innermost frame (0: none)
    u32 addressLocals = 0;    // bit j: local j holds a cell's address
    int function = -1;        // the function being generated, -1 for top-level code
  };
  using Label = std::vector<u32>;  // the Self words that wait for the label's offset

  void Op(Opcode op) {
    m_out.instructionStarts.push_back(m_code.Here());
    m_code.Op(op);
  }
  void Forward(Label& label) {
    label.push_back(m_code.Here());
    m_code.Self(kSelfArgument);
  }
  void Bind(Label& label) {
    for (u32 use : label) m_code.SetFixupValue(use, m_code.Here());
    label.clear();
  }
  // The Self word of a later operand: (offset of the word) filled in right away.
  void SelfWord(u32 offset) { m_code.Self(offset); }

  u32 Value() {
    static constexpr u32 kInteresting[] = {0, 1, 2, 3, 7, 31, 32, 33, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFF9,
                                           0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFF, 0x10000};
    if (m_c.Percent(60)) return kInteresting[m_c.Below(std::size(kInteresting))];
    return m_c.Percent(50) ? m_c.Below(200) : m_c.Next() * 2654435761u;
  }
  u32 Cell() { return m_c.Below(kValueCells); }

  // Emits copies of cells into the operand words of the instruction that follows them; patched[k]
  // says whether operand k is fed that way. Returns where that instruction will begin.
  u32 FeedOperands(const bool* patched, u32 count) {
    u32 copies = 0;
    for (u32 k = 0; k < count; ++k) copies += patched[k] ? 1 : 0;
    u32 start = m_code.Here() + 12 * copies;
    for (u32 k = 0; k < count; ++k) {
      if (!patched[k]) continue;
      Op(OpCopyVar);
      m_code.Var(Cell());
      SelfWord(start + 4 + 4 * k);
    }
    return start;
  }

  static bool IsDivision(Opcode op) { return op == OpDiv || op == OpRem || op == OpMod; }

  Opcode BinaryOpcode() {
    static constexpr Opcode kBinary[] = {OpAdd, OpSub, OpMul, OpDiv, OpRem, OpMod, OpAnd,
                                         OpOr, OpXor, OpShiftRight, OpShiftLeft, OpLess, OpLessEqual,
                                         OpGreater, OpGreaterEqual, OpEqual, OpNotEqual};
    return kBinary[m_c.Below(std::size(kBinary))];
  }

  // A binary instruction; when destination is nonzero it is the Self offset its result goes to (a
  // later instruction's operand word), otherwise a value cell.
  void Binary(Opcode op, u32 destination, bool constantA1 = false) {
    bool patched[2] = {m_c.Percent(50), !constantA1 && m_c.Percent(IsDivision(op) ? 15 : 50)};
    u32 start = FeedOperands(patched, 2);
    // Now and then the result goes into the instruction's own a0 or a1 (OpMod reads a1 again
    // after its store); a divisor that becomes 0 that way faults alike on both engines.
    if (!destination && m_c.Percent(6)) destination = start + 4 + 4 * m_c.Below(2);
    Op(op);
    m_code.Word(Value());
    u32 divisor = Value();
    if (IsDivision(op) && (divisor == 0 || divisor == 0xFFFFFFFF)) divisor = 3 + m_c.Below(9);
    m_code.Word(divisor);
    if (destination) {
      SelfWord(destination);
    } else {
      m_code.Var(Cell());
    }
  }

  // An instruction whose result feeds operand k of the instruction right after it.
  void Chain() {
    Opcode first = BinaryOpcode();
    bool patched[2] = {m_c.Percent(50), !IsDivision(first) && m_c.Percent(50)};
    Opcode second = BinaryOpcode();
    // A divisor fed from a result could be 0; only a0 is fed into a division.
    u32 k = IsDivision(second) ? 0 : m_c.Below(2);
    // Now and then the first instruction's destination is rewritten just before it runs: to a
    // value cell, or to the other operand of the second (an engine that hands the result to the
    // second in a register must notice).
    if (m_c.Percent(25)) {
      u32 copies = (patched[0] ? 1 : 0) + (patched[1] ? 1 : 0);
      u32 firstAt = m_code.Here() + 12 + 12 * copies;
      Op(OpSetVar);
      if (IsDivision(second) || m_c.Percent(50)) {
        m_code.Var(Cell());
      } else {
        SelfWord(firstAt + 16 + 4 + 4 * (1 - k));
      }
      SelfWord(firstAt + 12);
    }
    u32 start = FeedOperands(patched, 2);
    u32 next = start + 16;
    Op(first);
    m_code.Word(Value());
    u32 divisor = Value();
    if (IsDivision(first) && (divisor == 0 || divisor == 0xFFFFFFFF)) divisor = 5;
    m_code.Word(divisor);
    SelfWord(next + 4 + 4 * k);
    Op(second);
    m_code.Word(m_c.Below(1000));
    m_code.Word(IsDivision(second) ? 7 : Value());
    m_code.Var(Cell());
  }

  void Unary() {
    switch (m_c.Below(9)) {
      case 0:
      case 1: {
        bool patched[1] = {m_c.Percent(60)};
        FeedOperands(patched, 1);
        Op(m_c.Percent(50) ? OpNot : OpLogicalNot);
        m_code.Word(Value()).Var(Cell());
        return;
      }
      case 2:
        Op(m_c.Percent(50) ? OpIncVar : OpDecVar);
        m_code.Var(Cell());
        return;
      case 3:
        Op(OpSetVar);
        m_code.Word(Value()).Var(Cell());
        return;
      case 4:
        Op(OpCopyVar);
        m_code.Var(Cell()).Var(Cell());
        return;
      case 5:
        // Points a pointer cell at a value cell.
        Op(OpSetVar);
        m_code.Var(Cell()).Var(kPointerA + m_c.Below(2));
        return;
      case 6:
        Op(OpStoreIndirect);
        m_code.Word(Value()).Var(kPointerA + m_c.Below(2));
        return;
      case 7:
        Op(OpLoadIndirect);
        m_code.Var(kPointerA + m_c.Below(2)).Var(Cell());
        return;
      default:
        Op(OpStoreResult);
        m_code.Var(Cell());
        return;
    }
  }

  void PushesAndPops(const Context& ctx) {
    u32 n = 1 + m_c.Below(3);
    for (u32 i = 0; i < n; ++i) {
      if (m_c.Percent(50)) {
        Op(OpPushValue);
        m_code.Word(Value());
      } else {
        Op(OpPushVar);
        m_code.Var(Cell());
      }
    }
    Context inner = ctx;
    inner.locals = 0;  // the pushes moved the stack pointer: no frame's offsets hold in between
    inner.nesting++;
    if (m_c.Percent(30)) Statement(inner);
    for (u32 i = 0; i < n; ++i) {
      Op(OpPopVar);
      m_code.Var(Cell());
    }
  }

  // A frame of locals (reserve, initialise, use, release).
  void Frame(const Context& ctx) {
    Context inner = ctx;
    inner.nesting++;
    inner.locals = 1 + m_c.Below(4);
    inner.addressLocals = 0;
    // Now and then the frame is a few bytes more than its words, so the stack pointer is not a
    // multiple of 4 inside it: every push, pop and local then works on unaligned words.
    const u32 skew = m_c.Percent(20) ? 1 + m_c.Below(3) : 0;
    Op(OpReserve);
    m_code.Word(4 * inner.locals + skew);
    for (u32 j = 0; j < inner.locals; ++j) {
      Op(OpSetLocal);
      if (m_c.Percent(25)) {
        m_code.Var(Cell());
        inner.addressLocals |= 1u << j;
      } else {
        m_code.Word(Value());
      }
      m_code.Word(4 * (j + 1));
    }
    u32 uses = 1 + m_c.Below(5);
    for (u32 i = 0; i < uses; ++i) {
      if (m_c.Percent(30)) {
        Statement(inner);
      } else {
        LocalOperation(inner);
      }
    }
    Op(OpRelease);
    m_code.Word(4 * inner.locals + skew);
    if (m_tookLocalAddress) {
      // Pointers into a released frame would later write over return addresses.
      m_tookLocalAddress = false;
      for (u32 p = kPointerA; p < kPointerA + 2; ++p) {
        Op(OpSetVar);
        m_code.Var(Cell()).Var(p);
      }
    }
  }

  u32 ValueLocal(const Context& ctx) {
    for (u32 tries = 0; tries < 4; ++tries) {
      u32 j = m_c.Below(ctx.locals);
      if (!(ctx.addressLocals >> j & 1)) return j;
    }
    return ctx.locals;  // none found: the caller does something else
  }

  void LocalOperation(const Context& ctx) {
    u32 j = ValueLocal(ctx);
    u32 any = m_c.Below(ctx.locals);
    if (j == ctx.locals) {
      // Only address locals: read through one.
      Op(OpLoadLocalIndirect);
      m_code.Word(4 * (any + 1)).Var(Cell());
      return;
    }
    u32 offset = 4 * (j + 1);
    if (m_c.Percent(8)) {
      // A word at or above the stack pointer (offset 0 or negative): written, then read back.
      u32 above = 0u - 4 * m_c.Below(3);
      Op(OpSetLocal);
      m_code.Word(Value()).Word(above);
      if (m_c.Percent(50)) {
        Op(OpIncLocal);
        m_code.Word(above);
      }
      Op(OpLoadLocal);
      m_code.Word(above).Var(Cell());
      return;
    }
    switch (m_c.Below(9)) {
      case 0:
        Op(m_c.Percent(50) ? OpIncLocal : OpDecLocal);
        m_code.Word(offset);
        return;
      case 1:
        Op(OpSetLocal);
        m_code.Word(Value()).Word(offset);
        return;
      case 2:
        Op(OpLoadLocal);
        m_code.Word(offset).Var(Cell());
        return;
      case 3:
        Op(OpStoreLocal);
        m_code.Var(Cell()).Word(offset);
        return;
      case 4: {
        u32 to = ValueLocal(ctx);
        if (to == ctx.locals) to = j;
        Op(OpCopyLocal);
        m_code.Word(offset).Word(4 * (to + 1));
        return;
      }
      case 5:
        if (ctx.addressLocals >> any & 1) {
          Op(OpLoadLocalIndirect);
          m_code.Word(4 * (any + 1)).Var(Cell());
          return;
        }
        [[fallthrough]];
      case 6: {
        // A local's value fed into a later operand.
        Op(OpLoadLocal);
        m_code.Word(offset);
        u32 next = m_code.Here() + 4;
        SelfWord(next + 4);
        Op(OpAdd);
        m_code.Word(0).Word(Value()).Var(Cell());
        return;
      }
      case 7:
        // The address of a stack word goes into a pointer cell, and is written through.
        Op(OpLocalAddress);
        m_code.Word(offset).Var(kPointerA + m_c.Below(2));
        m_tookLocalAddress = true;
        return;
      default:
        Op(OpLoadLocal);
        m_code.Word(offset).Var(Cell());
        return;
    }
  }

  // A condition computed into the a0 of the jz that follows.
  void Condition() {
    static constexpr Opcode kCompare[] = {OpLess, OpLessEqual, OpGreater, OpGreaterEqual, OpEqual,
                                          OpNotEqual, OpAnd, OpSub};
    Opcode op = kCompare[m_c.Below(std::size(kCompare))];
    bool patched[2] = {m_c.Percent(70), m_c.Percent(40)};
    const u32 afterCompare = FeedOperands(patched, 2) + 16;
    Op(op);
    m_code.Word(Value()).Word(Value());
    SelfWord(afterCompare + 4);
  }

  void If(const Context& ctx) {
    Context inner = ctx;
    inner.nesting++;
    inner.locals = ctx.locals;
    Condition();
    Label otherwise, end;
    Op(OpJumpIfZero);
    m_code.Word(m_c.Next());
    Forward(otherwise);
    Block(1 + m_c.Below(3), inner);
    bool withElse = m_c.Percent(40);
    if (withElse) {
      Op(OpJump);
      Forward(end);
    }
    Bind(otherwise);
    if (withElse) {
      Block(1 + m_c.Below(2), inner);
      Bind(end);
    }
  }

  // A counted loop whose counter is a local of its own frame.
  void Loop(const Context& ctx) {
    Context inner = ctx;
    inner.nesting++;
    inner.locals = 0;  // the counter's frame is the loop's; its body makes frames of its own
    Op(OpReserve);
    m_code.Word(4);
    Op(OpSetLocal);
    m_code.Word(1 + m_c.Below(3)).Word(4);
    u32 top = m_code.Here();
    Block(1 + m_c.Below(3), inner);
    Op(OpDecLocal);
    m_code.Word(4);
    // counter -> lnot.a0, lnot -> jz.a0: back to the top while the counter is not 0.
    Op(OpLoadLocal);
    m_code.Word(4);
    u32 lnot = m_code.Here() + 4;
    SelfWord(lnot + 4);
    Op(OpLogicalNot);
    m_code.Word(0);
    SelfWord(lnot + 12 + 4);
    Op(OpJumpIfZero);
    m_code.Word(0);
    SelfWord(top);
    Op(OpRelease);
    m_code.Word(4);
  }

  void JumpTable(const Context& ctx) {
    Context inner = ctx;
    inner.nesting++;
    u32 entries = 1u << m_c.Below(3);
    std::vector<Label> cases(entries);
    const bool retarget = m_c.Percent(25);
    const bool computed = m_c.Percent(70);
    if (retarget) {
      // An entry rewritten at run time: the jump must follow the new word.
      u32 table = m_code.Here() + 12 + (computed ? 12 + 16 : 0);
      Op(OpSetVar);
      Forward(cases[m_c.Below(entries)]);
      SelfWord(table + 8 + 4 * m_c.Below(entries));
    }
    if (computed) {
      // index = cell & (entries - 1), fed into the table's a0
      bool patched[2] = {true, false};
      u32 start = FeedOperands(patched, 2);
      Op(OpAnd);
      m_code.Word(0).Word(entries - 1);
      SelfWord(start + 16 + 4);
      Op(OpJumpTable);
      m_code.Word(0);
    } else {
      Op(OpJumpTable);
      m_code.Word(m_c.Below(entries));
    }
    for (Label& c : cases) Forward(c);
    m_code.Word(kJumpTableEnd);
    Label end;
    for (u32 i = 0; i < entries; ++i) {
      Bind(cases[i]);
      Block(1 + m_c.Below(2), inner);
      if (i + 1 < entries || m_c.Percent(50)) {
        Op(OpJump);
        Forward(end);
      }
    }
    Bind(end);
  }

  // A jump (or a jz) whose target word is rewritten just before it: the engine must go where the
  // word says now, not where it said at load.
  void RetargetedJump() {
    Label skipped, target;
    const u32 at = m_code.Here();
    const bool conditional = m_c.Percent(40);
    Op(OpSetVar);
    Forward(target);
    SelfWord(at + 12 + (conditional ? 8 : 4));
    if (conditional) {
      Op(OpJumpIfZero);
      m_code.Word(m_c.Percent(60) ? 0 : Value());
    } else {
      Op(OpJump);
    }
    Forward(skipped);
    Bind(skipped);
    Op(OpSetVar);
    m_code.Word(Value()).Var(Cell());
    Bind(target);
  }

  // An operand word written through a pointer cell, which no look at the code alone can foresee: a
  // value operand, or an address operand given a new cell. The pointer is pointed back at a value
  // cell right after, so no later store goes through it into the code.
  void IndirectPatch() {
    const u32 pointer = kPointerA + m_c.Below(2);
    const u32 at = m_code.Here() + 36;  // where the patched instruction begins
    enum class Target { AddA0, AddA2, CopyA0, CopyA1, IncA0 };
    const Target target = static_cast<Target>(m_c.Below(5));
    u32 word = 4;
    if (target == Target::AddA2) word = 12;
    if (target == Target::CopyA1) word = 8;
    Op(OpSetVar);
    SelfWord(at + word);
    m_code.Var(pointer);
    Op(OpStoreIndirect);
    if (target == Target::AddA0) {
      m_code.Word(Value());
    } else {
      m_code.Var(Cell());
    }
    m_code.Var(pointer);
    Op(OpSetVar);
    m_code.Var(Cell()).Var(pointer);
    switch (target) {
      case Target::AddA0:
      case Target::AddA2:
        Op(OpAdd);
        m_code.Word(Value()).Word(Value()).Var(Cell());
        return;
      case Target::CopyA0:
      case Target::CopyA1:
        Op(OpCopyVar);
        m_code.Var(Cell()).Var(Cell());
        return;
      case Target::IncA0:
        Op(m_c.Percent(50) ? OpIncVar : OpDecVar);
        m_code.Var(Cell());
        return;
    }
  }

  void PushArguments(u32 count) {
    for (u32 i = 0; i < count; ++i) {
      if (m_c.Percent(50)) {
        Op(OpPushValue);
        m_code.Word(Value());
      } else {
        Op(OpPushVar);
        m_code.Var(Cell());
      }
    }
  }

  void AfterCall(u32 arguments) {
    if (arguments) {
      Op(OpRelease);
      m_code.Word(4 * arguments);
    }
    if (m_c.Percent(70)) {
      Op(OpStoreResult);
      m_code.Var(Cell());
    }
  }

  void Call(const Context& ctx) {
    // A function of this module that comes before the caller (so nothing recurses), or one of the
    // library's.
    u32 own = ctx.function < 0 ? static_cast<u32>(m_functions.size()) : static_cast<u32>(ctx.function);
    bool library = m_role != Role::Library && !m_library.empty() && (own == 0 || m_c.Percent(40));
    if (!library && own == 0) return Unary();
    if (library) {
      const Function& f = m_library[m_c.Below(static_cast<u32>(m_library.size()))];
      PushArguments(f.arguments);
      Op(OpCall);
      m_code.Lib(f.entry);
      AfterCall(f.arguments);
      return;
    }
    u32 i = m_c.Below(own);
    // Now and then the call's target word is rewritten first, to another function taking as many
    // arguments.
    u32 other = m_c.Below(own);
    if (other != i && m_functions[other].arguments == m_functions[i].arguments && m_c.Percent(40)) {
      u32 call = m_code.Here() + 12 + 8 * m_functions[i].arguments;
      Op(OpSetVar);
      if (m_functionEmitted[other]) {
        SelfWord(m_functions[other].entry);
      } else {
        Forward(m_functionLabels[other]);
      }
      SelfWord(call + 4);
    }
    PushArguments(m_functions[i].arguments);
    Op(OpCall);
    if (m_functionEmitted[i]) {
      SelfWord(m_functions[i].entry);
    } else {
      Forward(m_functionLabels[i]);
    }
    AfterCall(m_functions[i].arguments);
  }

  void SystemCall() {
    u32 function = m_c.Percent(50) ? kHashFunction : kStoreFunction;
    Op(OpCallSystem);
    m_code.Sys(function).Var(m_c.Below(kMaxBlockCell + 1));
    if (m_c.Percent(30)) {
      // The result goes into the next instruction's a0.
      u32 next = m_code.Here() + 4;
      SelfWord(next + 4);
      Op(OpXor);
      m_code.Word(0).Word(Value()).Var(Cell());
    } else {
      m_code.Var(Cell());
    }
  }

  // The block is the call's own a2: the function moves the destination one cell on while it runs,
  // and the result goes where a2 designates after the call (one cell further on every pass).
  void SystemCallMovingItsResult() {
    u32 at = m_code.Here();
    Op(OpCallSystem);
    m_code.Sys(kMoveFunction);
    SelfWord(at + 12);
    m_code.Var(m_c.Below(kMaxBlockCell));
  }

  void CallSub() {
    Op(OpCallSystem);
    m_code.Sys(static_cast<u32>(SystemFunctionId::CallModule)).Var(kNameArgument).Var(Cell());
    Op(OpYield);
  }

  // Code in the constant data, run by whichever engine runs untranslated code.
  void IntoData() {
    Op(OpJump);
    DataCode piece;
    piece.jumpWord = m_code.Here();
    m_code.Self(kSelfArgument);
    piece.cell = Cell();
    piece.value = Value();
    piece.backTo = m_code.Here();
    m_dataCode.push_back(piece);
  }

  void Fault() {
    m_faultLeft = false;
    auto bad = [this] {
      static constexpr u32 kBad[] = {0, 4, 0x100, 0xFFFC, 0xFFFFFFFC, 0xFFFFFF00, 0xC0000000};
      return kBad[m_c.Below(std::size(kBad))];
    };
    switch (m_c.Below(18)) {
      case 17:
        // Not a fault: the stop word is set and the run stops at the next transfer.
        Op(OpCallSystem);
        m_code.Sys(kStopFunction).Var(0).Var(Cell());
        return;
      case 0:
        Op(OpCopyVar);
        m_code.Word(bad()).Var(Cell());
        return;
      case 1:
        Op(OpSetVar);
        m_code.Word(1).Word(bad());
        return;
      case 2:
        Op(m_c.Percent(50) ? OpJump : OpCall);
        m_code.Word(bad());
        return;
      case 3:
        Op(OpSetVar);
        m_code.Word(bad()).Var(kPointerA);
        if (m_c.Percent(50)) {
          Op(OpStoreIndirect);
          m_code.Word(Value()).Var(kPointerA);
        } else {
          Op(OpLoadIndirect);
          m_code.Var(kPointerA).Var(Cell());
        }
        return;
      case 4:
        Op(OpReserve);
        m_code.Word(0x100000);
        return;
      case 5: {
        u32 top = m_code.Here();
        Op(OpPushValue);
        m_code.Word(Value());
        Op(OpJump);
        SelfWord(top);
        return;
      }
      case 6:
        // Below the stack block either way: a release, or a reserve of a negative size.
        if (m_c.Percent(50)) {
          Op(OpRelease);
          m_code.Word(0x100000);
        } else {
          Op(OpReserve);
          m_code.Word(0xFFF00000);
        }
        return;
      case 7: {
        u32 top = m_code.Here();
        Op(OpPopVar);
        m_code.Var(Cell());
        Op(OpJump);
        SelfWord(top);
        return;
      }
      case 8: {
        static constexpr Opcode kDivision[] = {OpDiv, OpRem, OpMod};
        Op(kDivision[m_c.Below(3)]);
        m_code.Word(Value()).Word(0).Var(Cell());
        return;
      }
      case 9: {
        static constexpr Opcode kDivision[] = {OpDiv, OpRem, OpMod};
        Op(kDivision[m_c.Below(3)]);
        m_code.Word(0x80000000).Word(0xFFFFFFFF).Var(Cell());
        return;
      }
      case 10: {
        Op(OpSetVar);
        m_code.Word(363 + m_c.Below(5000));
        u32 callsys = m_code.Here() + 4;
        SelfWord(callsys + 4);
        Op(OpCallSystem);
        m_code.Sys(kHashFunction).Var(0).Var(Cell());
        return;
      }
      case 11:
        Op(OpCallSystem);
        switch (m_c.Below(3)) {
          case 0: m_code.Sys(kFaultFunction).Var(Cell()).Var(Cell()); break;
          case 1: m_code.Sys(kHashFunction).Word(bad()).Var(Cell()); break;
          default:
            // A block naming no module: CallModule refuses it.
            m_code.Sys(static_cast<u32>(SystemFunctionId::CallModule)).Var(kNullArgument).Var(Cell());
            break;
        }
        return;
      case 12: {
        Op(OpJump);
        DataCode piece;
        piece.jumpWord = m_code.Here();
        m_code.Self(kSelfArgument);
        piece.invalid = true;
        m_dataCode.push_back(piece);
        return;
      }
      case 13:
        if (m_c.Percent(50)) {
          Op(OpLoadLocal);
          m_code.Word(0x40000000).Var(Cell());
        } else {
          Op(OpIncLocal);
          m_code.Word(0x40000000);
        }
        return;
      case 14:
        Op(OpCallSystem);
        m_code.Sys(kHashFunction).Var(0).Word(bad());
        return;
      case 15: {
        // An index past the table reads on: the terminator (1), the next opcode word (2), or a
        // word outside script memory.
        static constexpr u32 kIndex[] = {0x20000000, 1, 2};
        Op(OpJumpTable);
        m_code.Word(kIndex[m_c.Below(3)]);
        m_code.Word(0);  // the one entry, never read
        m_code.Word(kJumpTableEnd);
        return;
      }
      default:
        // A return to a bad address pushed just before it.
        Op(OpPushValue);
        m_code.Word(bad() | 0x100);  // never 0, the end marker
        if (m_c.Percent(50)) {
          Op(OpReturn);
        } else {
          Op(OpReturnValue);
          m_code.Word(Value());
        }
        return;
    }
  }

  void Statement(const Context& ctx) {
    if (m_faultLeft && m_c.Percent(4)) return Fault();
    const bool canNest = ctx.nesting < 3;
    u32 pick = m_c.Below(100);
    if (pick < 22) return Binary(BinaryOpcode(), 0);
    if (pick < 30) return Chain();
    if (pick < 33) return IndirectPatch();
    if (pick < 42) return Unary();
    if (pick < 47) return PushesAndPops(ctx);
    if (pick < 51) return SystemCall();
    if (pick < 52) return SystemCallMovingItsResult();
    if (pick < 57) {
      Op(OpYield);
      return;
    }
    if (pick < 59 && m_dataCodeAllowed) return IntoData();
    if (pick < 60) return RetargetedJump();
    if (pick < 63 && m_role == Role::Main && ctx.nesting < 2) return CallSub();
    if (ctx.locals && pick < 72) return LocalOperation(ctx);
    if (!canNest) return Unary();
    if (pick < 78) return Frame(ctx);
    if (pick < 85) return If(ctx);
    if (pick < 89) return Loop(ctx);
    if (pick < 94) return JumpTable(ctx);
    return Call(ctx);
  }

  void Block(u32 statements, const Context& ctx) {
    for (u32 i = 0; i < statements; ++i) Statement(ctx);
  }

  void End() {
    if (m_role == Role::Main) {
      switch (m_c.Below(6)) {
        case 0:
          Op(OpCallSystem);
          m_code.Sys(static_cast<u32>(SystemFunctionId::JumpModule)).Var(kNameArgument).Var(Cell());
          Op(OpReturn);
          return;
        case 1:
          Op(OpCallSystem);
          m_code.Sys(static_cast<u32>(SystemFunctionId::ExitScript)).Var(0).Var(Cell());
          Op(OpYield);
          Op(OpReturn);
          return;
        default:
          break;
      }
    }
    if (m_faultLeft && m_c.Percent(20)) Fault();
    Op(OpReturn);
  }

  void FunctionBody(u32 index) {
    Context ctx;
    ctx.function = static_cast<int>(index);
    ctx.nesting = 1;
    // Arguments are read first, while the return address is the word right below the stack pointer.
    u32 arguments = m_functions[index].arguments;
    for (u32 i = 0; i < arguments; ++i) {
      Op(OpLoadLocal);
      m_code.Word(4 + 4 * (arguments - i)).Var(Cell());
    }
    Block(1 + m_c.Below(4), ctx);
    if (m_c.Percent(70)) {
      bool patched[1] = {m_c.Percent(50)};
      FeedOperands(patched, 1);
      Op(OpReturnValue);
      m_code.Word(Value());
    } else {
      Op(OpReturn);
    }
  }

  ChoiceSource& m_c;
  GeneratedModule& m_out;
  Role m_role;
  const std::vector<Function>& m_library;
  bool& m_faultLeft;
  bool m_dataCodeAllowed;
  CodeBuilder m_code;
  std::vector<Function> m_functions;
  std::vector<Label> m_functionLabels;
  std::vector<bool> m_functionEmitted;
  std::vector<DataCode> m_dataCode;
  bool m_tookLocalAddress = false;
};

void Listing(std::string& out, const char* name, const GeneratedModule& module) {
  const std::vector<u8>& code = module.body.code;
  auto word = [&](u32 offset) { return offset + 4 <= code.size() ? ReadLe32(code.data() + offset) : 0u; };
  // Words the loader fills in are shown by what they name: v5 a variable, @120 an offset of this
  // module, lib@40 one of the library, sys300 a system function.
  std::map<u32, std::string> fixed;
  static constexpr const char* kPrefix[] = {"v", "sys", "reserved", "lib@", "@"};
  for (u32 list = 0; list < module.body.fixups.size(); ++list) {
    for (const Fixup& f : module.body.fixups[list]) fixed[f.codeOffset] = kPrefix[list] + std::to_string(f.value);
  }
  char line[160];
  std::snprintf(line, sizeof line, "%s (%zu bytes, %u of instructions):\n", name, code.size(),
                module.body.instructionBytes);
  out += line;
  for (u32 at : module.instructionStarts) {
    u32 op = word(at);
    if (op >= kOpcodeCount) continue;
    const OpcodeInfo& info = kOpcodeInfo[op];
    std::snprintf(line, sizeof line, "  %5u %-9s", at, info.mnemonic);
    out += line;
    u32 words = info.operandCount;
    if (op == static_cast<u32>(OpJumpTable)) {
      while (at + 4 * (words + 1) < code.size() && word(at + 4 * words) != kJumpTableEnd) ++words;
    }
    for (u32 k = 1; k <= words; ++k) {
      auto f = fixed.find(at + 4 * k);
      if (f != fixed.end()) {
        out += " " + f->second;
      } else {
        std::snprintf(line, sizeof line, " %08X", word(at + 4 * k));
        out += line;
      }
    }
    out += '\n';
  }
}

}  // namespace

GeneratedGame::Images GeneratedGame::Files() const {
  Images images;
  MainModuleFile file = mainFile;
  file.body = SerializeModuleBody(main.body);
  images.main = SerializeMainModule(file);
  CodeModuleFile sub;
  sub.body = SerializeModuleBody(this->sub.body);
  images.sub = SerializeCodeModule(sub);
  if (!library.instructionStarts.empty()) {
    CodeModuleFile lib;
    lib.kind = CodeModuleKind::Library;
    lib.body = SerializeModuleBody(library.body);
    images.library = SerializeCodeModule(lib);
  }
  return images;
}

std::vector<u32> GeneratedGame::OpcodeCounts() const {
  std::vector<u32> counts(kOpcodeCount, 0);
  for (const GeneratedModule* m : {&main, &sub, &library}) {
    for (u32 at : m->instructionStarts) {
      u32 op = ReadLe32(m->body.code.data() + at);
      if (op < kOpcodeCount) counts[op]++;
    }
  }
  return counts;
}

void GeneratedGame::ReplaceOpcode(Opcode from, Opcode to) {
  for (GeneratedModule* m : {&main, &sub, &library}) {
    for (u32 at : m->instructionStarts) {
      if (ReadLe32(m->body.code.data() + at) == static_cast<u32>(from)) {
        WriteLe32(m->body.code.data() + at, static_cast<u32>(to));
      }
    }
  }
}

std::string GeneratedGame::Describe() const {
  std::string out;
  Listing(out, "MAIN", main);
  Listing(out, "SUB", sub);
  if (!library.instructionStarts.empty()) Listing(out, "FUNC_LIB", library);
  return out;
}

GeneratedGame GenerateGame(ChoiceSource& choices, const ProgramOptions& options) {
  GeneratedGame game;
  bool faultLeft = choices.Percent(options.faultPercent);
  // Code in constant data is never translated: the native engine runs the rest of such a frame on
  // the interpreter, so only some programs have any.
  const bool dataCode = choices.Percent(15);

  MainModuleFile& file = game.mainFile;
  file.names = {Name("MAIN"), Name("SUB")};
  file.data.assign(4 * kCells, 0);
  for (u32 i = 0; i < kValueCells; ++i) {
    static constexpr u32 kStart[] = {0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 5, 100};
    u32 v = choices.Percent(50) ? kStart[choices.Below(std::size(kStart))] : choices.Next();
    WriteLe32(file.data.data() + 4 * i, v);
  }
  std::memcpy(file.data.data() + 4 * kNameCell, "SUB", 4);
  for (u32 i = 0; i < kCells; ++i) file.variables.push_back({0, 1, 4 * i, 4});
  file.relocations.push_back({4 * kPointerA, 4 * choices.Below(kValueCells)});
  file.relocations.push_back({4 * (kPointerA + 1), 4 * choices.Below(kValueCells)});
  file.relocations.push_back({4 * kNameArgument, 4 * kNameCell});

  std::vector<Function> library;
  bool withLibrary = choices.Percent(70);
  if (withLibrary) {
    Emitter lib(choices, game.library, Role::Library, library, faultLeft, dataCode);
    lib.Module(0);
    library = lib.Functions();
  }
  {
    Emitter sub(choices, game.sub, Role::Sub, library, faultLeft, dataCode);
    sub.Module(2 + choices.Below(6));
  }
  {
    u32 statements = options.statements / 2 + choices.Below(options.statements + 1);
    Emitter main(choices, game.main, Role::Main, library, faultLeft, dataCode);
    main.Module(statements);
  }
  return game;
}

}  // namespace orb::test
