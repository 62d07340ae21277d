// Arbitrary text as assembly source: the assembler answers with bytes or errors, never a crash.

#include <string_view>

#include "Assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orb::AssembleOptions options;
  // Includes are answered from nowhere, so the fuzzer never reads the file system.
  options.readFile = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  (void)orb::Assemble(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.orbasm",
                      options);
  return 0;
}
