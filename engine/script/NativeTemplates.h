#pragma once

// The x86-64 templates of the translator and the small assembler they are written with. Private to
// NativeTranslator.cpp and NativeTemplates.cpp.

#include <cstring>
#include <initializer_list>

#include "common/Types.h"

namespace orb::native {

enum Reg : int { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
enum Cond : u8 { kB = 2, kAE = 3, kE = 4, kNE = 5, kBE = 6, kA = 7, kS = 8, kNS = 9, kL = 0xC,
                 kGE = 0xD, kLE = 0xE, kG = 0xF };

// A memory operand [base + index * scale + disp]; index -1 is none. kRip: [rip + disp] where disp is
// filled from an absolute block offset.
struct Mem {
  int base;
  int index = -1;
  s32 disp = 0;
  u8 scaleBits = 0;
};

// Writes into two streams of one native block: hot code, laid out instruction after instruction,
// and cold code (fault, stop and budget exits) after all of it, so the straight path stays dense.
// Positions are offsets in the native block. With a null output it only counts: the size pass runs
// the very code of the emit pass, so the two cannot disagree.
class Asm {
 public:
  // Three streams: the hot code, the cold stubs, and the side stream where instructions that also
  // have a fused form get their standalone form. A template writes to its main stream and puts its
  // stubs into the stub stream.
  enum Stream : int { kHot, kCold, kSide };

  Asm(u8* out, u32 hotStart, u32 coldStart, u32 sideStart = 0) : m_out(out) {
    m_pos[kHot] = hotStart;
    m_pos[kCold] = coldStart;
    m_pos[kSide] = sideStart;
  }

  u32 Here() const { return m_pos[m_current]; }
  u32 HotPosition() const { return m_pos[m_main]; }
  u32 ColdPosition() const { return m_pos[kCold]; }
  u32 Position(Stream stream) const { return m_pos[stream]; }
  void ToCold() { m_current = kCold; }
  void ToHot() { m_current = m_main; }
  // Makes stream the main stream of the templates that follow.
  void SetMain(Stream stream) { m_main = m_current = stream; }

  void Byte(u8 b) {
    u32& at = m_pos[m_current];
    if (m_out) m_out[at] = b;
    ++at;
  }
  void Imm32(u32 v) {
    for (int i = 0; i < 4; ++i) Byte(static_cast<u8>(v >> (8 * i)));
  }
  // A rel32 field whose target is an absolute block offset.
  void Rel32(u32 target) { Imm32(target - (Here() + 4)); }
  // A rel32 field filled in later by Bind; returns the field's position.
  u32 Rel32Later() {
    u32 at = Here();
    Imm32(0);
    return at;
  }
  void Bind(u32 field, u32 target) {
    u32 v = target - (field + 4);
    if (m_out) std::memcpy(m_out + field, &v, 4);
  }

  // An instruction with a memory operand; reg is the ModRM reg field (a register or an opcode
  // extension).
  void Op(std::initializer_list<u8> opcode, int reg, const Mem& m, bool wide = false) {
    u8 rex = static_cast<u8>(0x40 | (wide ? 8 : 0) | ((reg >> 3) & 1) << 2 |
                             (m.index >= 0 ? ((m.index >> 3) & 1) << 1 : 0) | ((m.base >> 3) & 1));
    if (rex != 0x40) Byte(rex);
    for (u8 b : opcode) Byte(b);
    bool sib = m.index >= 0 || (m.base & 7) == RSP;
    int mod = (m.disp == 0 && (m.base & 7) != RBP) ? 0 : (m.disp >= -128 && m.disp <= 127 ? 1 : 2);
    Byte(static_cast<u8>(mod << 6 | (reg & 7) << 3 | (sib ? 4 : (m.base & 7))));
    if (sib) Byte(static_cast<u8>(m.scaleBits << 6 | ((m.index >= 0 ? m.index : RSP) & 7) << 3 | (m.base & 7)));
    if (mod == 1) Byte(static_cast<u8>(m.disp));
    if (mod == 2) Imm32(static_cast<u32>(m.disp));
  }
  // An instruction with a register operand in ModRM.rm.
  void OpR(std::initializer_list<u8> opcode, int reg, int rm, bool wide = false) {
    u8 rex = static_cast<u8>(0x40 | (wide ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((rm >> 3) & 1));
    if (rex != 0x40) Byte(rex);
    for (u8 b : opcode) Byte(b);
    Byte(static_cast<u8>(0xC0 | (reg & 7) << 3 | (rm & 7)));
  }
  // [rip + target]: reg, and the absolute block offset the operand designates.
  void OpRip(std::initializer_list<u8> opcode, int reg, u32 target, bool wide) {
    u8 rex = static_cast<u8>(0x40 | (wide ? 8 : 0) | ((reg >> 3) & 1) << 2);
    if (rex != 0x40) Byte(rex);
    for (u8 b : opcode) Byte(b);
    Byte(static_cast<u8>((reg & 7) << 3 | 5));
    Rel32(target);
  }

  // The forms the templates use.
  void MovRM(int reg, const Mem& m) { Op({0x8B}, reg, m); }          // mov r32, [m]
  void MovMR(const Mem& m, int reg) { Op({0x89}, reg, m); }          // mov [m], r32
  void MovMI(const Mem& m, u32 imm) { Op({0xC7}, 0, m); Imm32(imm); }  // mov dword [m], imm
  void MovRR(int dst, int src) { OpR({0x89}, src, dst); }
  void MovRR64(int dst, int src) { OpR({0x89}, src, dst, true); }
  void MovRI(int reg, u32 imm) {
    if (reg >= 8) Byte(0x41);
    Byte(static_cast<u8>(0xB8 + (reg & 7)));
    Imm32(imm);
  }
  void Alu(u8 opcode, int dst, int src) { OpR({opcode}, src, dst); }  // add 01, sub 29, ...
  void AluRM(u8 opcode, int dst, const Mem& m) { Op({opcode}, dst, m); }  // add 03, sub 2B, cmp 3B
  void AluRI(int ext, int reg, u32 imm) { OpR({0x81}, ext, reg); Imm32(imm); }  // /0 add, /5 sub, /7 cmp
  void AluMI8(int ext, const Mem& m, u8 imm) { Op({0x83}, ext, m); Byte(imm); }
  void Lea(int reg, const Mem& m) { Op({0x8D}, reg, m); }
  void Jcc(Cond cc, u32 target) {
    Byte(0x0F);
    Byte(static_cast<u8>(0x80 | cc));
    Rel32(target);
  }
  u32 JccLater(Cond cc) {
    Byte(0x0F);
    Byte(static_cast<u8>(0x80 | cc));
    return Rel32Later();
  }
  void Jmp(u32 target) {
    Byte(0xE9);
    Rel32(target);
  }
  void JmpR(int reg) { OpR({0xFF}, 4, reg); }
  void Push(int reg) {
    if (reg >= 8) Byte(0x41);
    Byte(static_cast<u8>(0x50 + (reg & 7)));
  }
  void Pop(int reg) {
    if (reg >= 8) Byte(0x41);
    Byte(static_cast<u8>(0x58 + (reg & 7)));
  }

 private:
  u8* m_out;
  u32 m_pos[3] = {};
  int m_main = kHot;
  int m_current = kHot;
};

// Where the shared pieces of a block lie, and what a template needs to know about its instruction.
struct BlockLayout {
  u32 exit = 0;         // stores the registers back and returns eax
  u32 faultCommon = 0;  // esi = address, edi = instruction, edx = kind
  u32 badTarget = 0;    // eax = target, esi = instruction: inside the block, no instruction there
  u32 crossCommon = 0;  // eax = target, esi = instruction: outside the block, the runtime resolves
  u32 stopDynamic = 0;  // eax = target: the stop word is set
  u32 table = 0;        // the word table
  u32 block = 0;        // threaded address and size of the block
  u32 size = 0;
};

struct Site {
  u32 address = 0;  // threaded address of the opcode word
  u32 next = 0;     // of the next instruction (after a jump table's terminator)
  u32 operand[3] = {};  // operand words as they are at translation
  // Native offset of the instruction starting at a threaded address of this block, or ~0u.
  u32 (*nativeOf)(const void* context, u32 target) = nullptr;
  const void* context = nullptr;
  const BlockLayout* layout = nullptr;
  // Result forwarding: operand fusedOperand (1..3) arrives in r8d instead of being read, and a
  // producer whose destination is still forwardTo (the address of an operand word of the next
  // instruction) leaves its value in r8d; otherwise it jumps to the field recorded in forwardField,
  // which the translator points at the next instruction's standalone form.
  // Cells a with a - 0x10000 <= validSpan were valid at translation, and so stay valid.
  u32 validSpan = 0;
  u32 fusedOperand = 0;
  u32 forwardTo = 0;
  mutable u32 forwardField = ~0u;
  // Address speculation: operand words that still hold the valid cell address they held at
  // translation are accessed at that constant address (which also lets the processor track the
  // cell across instructions); a word holding anything else sends the instruction, before any of
  // its effects, to its standalone form, which checks and uses the address as read. The jumps to
  // the standalone form are recorded here for the translator to point.
  bool speculate = true;
  mutable u32 toStandalone[4] = {};
  mutable u32 toStandaloneCount = 0;
};

// One entry per opcode and one for the prologue (index 47). operandWord: the low 8 bits count the
// words after the opcode word; bit 0x100 marks a target table ending in 0xFFFFFFFF after them.
struct OpcodeTemplate {
  void (*emit)(Asm& a, const Site& site);
  u16 operandWord;
  u8 fusable = 0;   // bit k-1: operand k may arrive in r8d from the previous instruction
  u8 produces = 0;  // the operand (1..3) holding the destination address whose value can be forwarded
};
constexpr u32 kPrologueIndex = 47;
constexpr u32 kTemplateCount = 48;
constexpr u16 kTableBit = 0x100;
extern const OpcodeTemplate kOpcodeTemplates[kTemplateCount];

// The block's shared code: entry, exits and the common fault and transfer tails.
void EmitShared(Asm& a, BlockLayout& layout, u32& prologue, u32& exitFault, u32& exitStopped,
                u32& exitHandoff);
// After the last instruction: sequential flow leaves the block and goes on in the interpreter.
void EmitFallOff(Asm& a, const BlockLayout& layout);

}  // namespace orb::native
