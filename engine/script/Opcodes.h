#pragma once

#include "common/Types.h"

namespace orb {

// Kinds of operand words: how the interpreter reads them and how the assembler writes them.
enum class OperandKind : u8 {
  Value,    // the number itself
  Address,  // the address of a 32-bit cell
  Offset,   // a byte offset below the stack pointer: local n is the word at sp - n
  Target,   // the address of an instruction
  Function, // a system function (written by the loader from its index)
};

// The one list of opcodes: X(name, code, mnemonic, operand count, kind of a0, kind of a1, kind of a2).
// OpJumpTable has one operand (the index) followed by a table of targets ending in 0xFFFFFFFF.
#define ORB_OPCODES(X)                                                                   \
  X(OpYield, 0, "yield", 0, Value, Value, Value)               /* stop until the next frame */    \
  X(OpReturn, 1, "ret", 0, Value, Value, Value)              /* pop address; 0 ends script */   \
  X(OpReturnValue, 2, "retv", 1, Value, Value, Value)         /* as OpReturn, result = a0 */     \
  X(OpStoreResult, 3, "getresult", 1, Address, Value, Value)       /* [a0] = result */                \
  X(OpCall, 4, "call", 1, Target, Value, Value)               /* push return, go to a0 */        \
  X(OpCallSystem, 5, "callsys", 3, Function, Value, Address)     /* [a2] = function a0(a1) */       \
  X(OpJump, 6, "jump", 1, Target, Value, Value)               /* go to a0 */                     \
  X(OpJumpTable, 7, "jumptable", 1, Value, Value, Value)           /* go to table entry a0 */         \
  X(OpPushValue, 8, "push", 1, Value, Value, Value)           /* push a0 */                      \
  X(OpPushVar, 9, "pushvar", 1, Address, Value, Value)           /* push [a0] */                    \
  X(OpPopVar, 10, "popvar", 1, Address, Value, Value)           /* pop into [a0] */                \
  X(OpReserve, 11, "reserve", 1, Value, Value, Value)            /* sp += a0 */                     \
  X(OpRelease, 12, "release", 1, Value, Value, Value)            /* sp -= a0 */                     \
  X(OpAdd, 13, "add", 3, Value, Value, Address)              /* [a2] = a0 + a1 */               \
  X(OpSub, 14, "sub", 3, Value, Value, Address)              /* [a2] = a0 - a1 */               \
  X(OpMul, 15, "mul", 3, Value, Value, Address)              /* [a2] = a0 * a1 */               \
  X(OpDiv, 16, "div", 3, Value, Value, Address)              /* [a2] = a0 / a1 */               \
  X(OpRem, 17, "rem", 3, Value, Value, Address)              /* [a2] = a0 rem a1 */             \
  X(OpMod, 18, "mod", 3, Value, Value, Address)              /* [a2] = a0 mod a1 */             \
  X(OpAnd, 19, "and", 3, Value, Value, Address)              /* [a2] = a0 & a1 */               \
  X(OpOr, 20, "or", 3, Value, Value, Address)               /* [a2] = a0 | a1 */               \
  X(OpXor, 21, "xor", 3, Value, Value, Address)              /* [a2] = a0 ^ a1 */               \
  X(OpNot, 22, "not", 2, Value, Address, Value)              /* [a1] = ~a0 */                   \
  X(OpLogicalNot, 23, "lnot", 2, Value, Address, Value)       /* [a1] = !a0 */                   \
  X(OpShiftRight, 24, "shr", 3, Value, Value, Address)       /* [a2] = a0 >> (a1 & 31) */       \
  X(OpShiftLeft, 25, "shl", 3, Value, Value, Address)        /* [a2] = a0 << (a1 & 31) */       \
  X(OpIncVar, 26, "inc", 1, Address, Value, Value)           /* [a0] += 1 */                    \
  X(OpDecVar, 27, "dec", 1, Address, Value, Value)           /* [a0] -= 1 */                    \
  X(OpIncLocal, 28, "incl", 1, Offset, Value, Value)          /* local a0 += 1 */                \
  X(OpDecLocal, 29, "decl", 1, Offset, Value, Value)          /* local a0 -= 1 */                \
  X(OpJumpIfZero, 30, "jz", 2, Value, Target, Value)        /* if a0 == 0 go to a1 */          \
  X(OpSetVar, 31, "set", 2, Value, Address, Value)           /* [a1] = a0 */                    \
  X(OpCopyVar, 32, "copy", 2, Address, Address, Value)        /* [a1] = [a0] */                  \
  X(OpStoreIndirect, 33, "storeind", 2, Value, Address, Value)    /* [[a1]] = a0 */                  \
  X(OpSetLocal, 34, "setl", 2, Value, Offset, Value)          /* local a1 = a0 */                \
  X(OpLoadLocal, 35, "loadl", 2, Offset, Address, Value)       /* [a1] = local a0 */              \
  X(OpStoreLocal, 36, "storel", 2, Address, Offset, Value)      /* local a1 = [a0] */              \
  X(OpCopyLocal, 37, "copyl", 2, Offset, Offset, Value)        /* local a1 = local a0 */          \
  X(OpLoadLocalIndirect, 38, "loadlind", 2, Offset, Address, Value) /* [a1] = [local a0] */          \
  X(OpLoadIndirect, 39, "loadind", 2, Address, Address, Value)   /* [a1] = [[a0]] */                \
  X(OpLocalAddress, 40, "localaddr", 2, Offset, Address, Value)    /* [a1] = sp - a0 */               \
  X(OpLess, 41, "lt", 3, Value, Value, Address)             /* [a2] = a0 < a1 */               \
  X(OpLessEqual, 42, "le", 3, Value, Value, Address)        /* [a2] = a0 <= a1 */              \
  X(OpGreater, 43, "gt", 3, Value, Value, Address)          /* [a2] = a0 > a1 */               \
  X(OpGreaterEqual, 44, "ge", 3, Value, Value, Address)     /* [a2] = a0 >= a1 */              \
  X(OpEqual, 45, "eq", 3, Value, Value, Address)            /* [a2] = a0 == a1 */              \
  X(OpNotEqual, 46, "ne", 3, Value, Value, Address)         /* [a2] = a0 != a1 */

enum class Opcode : u32 {
#define ORB_OPCODE_ENUM(name, code, mnemonic, count, k0, k1, k2) name = code,
  ORB_OPCODES(ORB_OPCODE_ENUM)
#undef ORB_OPCODE_ENUM
};

constexpr u32 kOpcodeCount = 47;
// The word that ends the target table of OpJumpTable.
constexpr u32 kJumpTableEnd = 0xFFFFFFFFu;

struct OpcodeInfo {
  const char* name;     // "OpAdd"
  const char* mnemonic; // "add": the assembler's spelling
  u8 operandCount;      // words after the opcode word, not counting a jump table
  OperandKind kinds[3];
};

// Indexed by opcode; kOpcodeCount entries.
extern const OpcodeInfo kOpcodeInfo[kOpcodeCount];

}  // namespace orb
