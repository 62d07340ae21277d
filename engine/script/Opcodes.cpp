/*
 * Expands ORB_OPCODES into a table in list order, so that order must match the opcode numbers.
 */
#include "script/Opcodes.h"

namespace orb {

const OpcodeInfo kOpcodeInfo[kOpcodeCount] = {
#define ORB_OPCODE_INFO(name, code, mnemonic, count, k0, k1, k2) \
  {#name, mnemonic, count, {OperandKind::k0, OperandKind::k1, OperandKind::k2}},
    ORB_OPCODES(ORB_OPCODE_INFO)
#undef ORB_OPCODE_INFO
};

}  // namespace orb
