#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/Types.h"

namespace orb {

enum class DisassembleForm : u8 {
  // Instructions, labels, variables and data as a person would write them, with the exact
  // low-level forms added only where the file needs them to assemble back to the same bytes.
  Symbolic,
  // Every byte as data, every fixup listed: for files that nothing else describes, and for
  // comparing files byte by byte.
  Raw,
};

struct DisassembleOptions {
  DisassembleForm form = DisassembleForm::Symbolic;
  bool showOffsets = true;  // end each line of code and data with its offset as a comment
};

// Turns a module file of any of the three kinds into assembly source that Assemble() turns back
// into the identical bytes; each result is checked by assembling it. On failure returns an empty
// string and sets *error (if given) to what is wrong with the file.
[[nodiscard]] std::string Disassemble(std::span<const u8> fileBytes,
                                      const DisassembleOptions& options, std::string* error);

// Why the engine would refuse to load this module file, each reason a short phrase; empty when it
// would load it. Checks what the file itself decides: its header, its body, and the fixup values
// that need nothing else (system functions, the reserved list, offsets into its own code, and in a
// main module its own variables). A module's variables and library calls are checked when it
// loads, against the main module and the library of its game.
[[nodiscard]] std::vector<std::string> EngineRefusals(std::span<const u8> fileBytes);

}  // namespace orb
