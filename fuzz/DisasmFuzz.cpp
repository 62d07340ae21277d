// Arbitrary bytes as a module file: whatever the disassembler accepts must assemble back into the
// identical bytes.

#include <cstdlib>
#include <string>

#include "Assembler.h"
#include "Disassembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  std::string source = orb::Disassemble(std::span<const uint8_t>(data, size), {}, &error);
  if (source.empty()) return 0;
  orb::AssembleResult again = orb::Assemble(source, "fuzz.orbasm", {});
  if (!again.Ok() || again.bytes != std::vector<uint8_t>(data, data + size)) std::abort();
  return 0;
}
