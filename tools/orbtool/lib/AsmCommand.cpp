// orbtool asm and orbtool disasm.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Assembler.h"
#include "Commands.h"
#include "Disassembler.h"

namespace orb::tool {
namespace {

// RunAsm looks these up by long name, or by letter where there is none, as in Values("I"), so a
// rename here must be made there too.
constexpr OptionSpec kAsmOptions[] = {
    {"output", 'o', "OUT.SOB", "the file to write; default: IN with the extension .SOB"},
    {nullptr, 'I', "DIR",
     "also look for .include files in DIR (after the including file's folder)"},
    {nullptr, 'D', "NAME=VALUE",
     "define a constant, as .equ NAME VALUE would (VALUE: 1 if left out)"},
    {"libsyms", 0, "FILE",
     "for a library: write .libsym lines for its labels to FILE, an include\n"
     "file for the modules that call it"},
};
constexpr OperandSpec kAsmOperands[] = {{"source file"}};

constexpr OptionSpec kDisasmOptions[] = {
    {"output", 'o', "OUT.orbasm", "the file to write; default: standard output"},
    {"raw", 0, nullptr,
     "every byte as data and every fixup listed, instead of instructions;\n"
     "also lists a file the engine would refuse (still exit code 2)"},
    {"no-offsets", 0, nullptr, "leave out the offset comment at the end of each line"},
};
constexpr OperandSpec kDisasmOperands[] = {{"module file"}};

// Accepts what fits in 32 bits, read as signed or as unsigned: -0x80000000 up to 0xFFFFFFFF.
std::optional<s64> ParseDefineValue(const std::string& text) {
  // strtoll reads an empty text as 0 with nothing left over, so without this test -D NAME= would
  // define 0 instead of being refused.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  // The first test refuses leftovers: 12ab stops at the a. A number too big for long long comes
  // back as that type's limit, which the range test rejects, so errno need not be read.
  if (*end != '\0' || v < -0x80000000LL || v > 0xFFFFFFFFLL) return std::nullopt;
  return v;
}

}  // namespace

// A const object at namespace scope is private to its source file by default; extern lets other
// files refer to it.
extern const CommandSyntax kAsmSyntax = {
    "IN.orbasm [-o OUT.SOB] [-I DIR]... [-D NAME=VALUE]... [--libsyms OUT.inc]",
    "Assembles one source file into one module file: a main module (.main, magic SOB1), a\n"
    "module (.module, SOB0) or the function library (.library, SOB2).\n",
    kAsmOptions,
    kAsmOperands,
    "Errors are reported as FILE:LINE:COLUMN: message. See docs/assembly.md for the language.\n",
};

extern const CommandSyntax kDisasmSyntax = {
    "IN.SOB [-o OUT.orbasm] [--raw] [--no-offsets]",
    "Writes assembly source for any module file. Assembling the listing gives back the\n"
    "identical file; the listing is checked that way before it is written.\n",
    kDisasmOptions,
    kDisasmOperands,
    "A file the engine would refuse to load (a damaged body, a system function that does not\n"
    "exist, a fixup past its code, a debugging build...) is reported on standard error and not\n"
    "listed, exit code 2; with --raw its bytes are listed all the same, and the exit code is\n"
    "still 2. A module's variables and library calls are checked only when its game loads it.\n",
};

// Assembles wholly in memory and writes only once that has succeeded, so a source with errors
// leaves an existing module file as it was.
int RunAsm(const std::vector<std::string>& arguments) {
  const Command& self = *FindCommand("asm");
  int exit = kExitOk;
  const std::optional<ParsedArguments> args = ParseArguments(self, arguments, exit);
  // No result means the command ends here, with the code ParseArguments left in exit.
  if (!args) return exit;
  const std::string& input = args->Operands()[0];
  std::string output = args->Value("output");
  const std::string libsyms = args->Value("libsyms");
  AssembleOptions options;
  options.includeDirs = args->Values("I");
  for (const std::string& define : args->Values("D")) {
    // Without an = sign eq is npos, and substr then takes the whole text as the name: -D FAST
    // defines FAST as 1, while -D FAST=0x10 defines it as 16.
    const size_t eq = define.find('=');
    const std::string name = define.substr(0, eq);
    const std::optional<s64> value =
        eq == std::string::npos ? 1 : ParseDefineValue(define.substr(eq + 1));
    if (name.empty() || !value) return UsageError(self, "-D " + define + ": expected NAME=NUMBER");
    options.defines.emplace_back(name, *value);
  }
  // The default lands beside the source, not in the current folder: src/a.orbasm gives src/a.SOB.
  if (output.empty()) output = std::filesystem::path(input).replace_extension(".SOB").string();

  std::string error;
  const SourceFile source = ReadSourceFile(input, options.maxFileSize);
  if (source.error != SourceReadError::None) return Fail("asm", source.what, kExitFailure);
  AssembleResult result = Assemble(source.text, input, options);
  if (!result.Ok()) {
    for (const std::string& e : result.errors) std::fprintf(stderr, "%s\n", e.c_str());
    std::fprintf(stderr, "orbtool asm: %zu error%s; nothing written\n", result.errors.size(),
                 result.errors.size() == 1 ? "" : "s");
    return kExitFailure;
  }
  // Tested before the first write, so asking for library symbols from another kind of module
  // leaves no output behind.
  if (!libsyms.empty() && result.librarySymbols.empty())
    return Fail("asm", "--libsyms: " + input + " is not a library (.library)", kExitFailure);
  if (!WriteWholeFile(output, result.bytes, &error)) return Fail("asm", error, kExitFailure);
  // The module is already on disk by now; if this second write fails, the module stays and only
  // the exit code and message tell.
  if (!libsyms.empty()) {
    std::span<const u8> text(reinterpret_cast<const u8*>(result.librarySymbols.data()),
                             result.librarySymbols.size());
    if (!WriteWholeFile(libsyms, text, &error)) return Fail("asm", error, kExitFailure);
  }
  return kExitOk;
}

// The engine's objections are collected first and decide both whether a listing is made and which
// exit code a finished listing returns.
int RunDisasm(const std::vector<std::string>& arguments) {
  const Command& self = *FindCommand("disasm");
  int exit = kExitOk;
  const std::optional<ParsedArguments> args = ParseArguments(self, arguments, exit);
  if (!args) return exit;
  const std::string& input = args->Operands()[0];
  const std::string output = args->Value("output");
  DisassembleOptions options;
  if (args->Has("raw")) options.form = DisassembleForm::Raw;
  options.showOffsets = !args->Has("no-offsets");
  std::string error;
  auto bytes = ReadWholeFile(input, &error);
  if (!bytes) return Fail("disasm", error, kExitFailure);
  const std::vector<std::string> refusals = EngineRefusals(*bytes);
  for (const std::string& why : refusals) {
    std::fprintf(stderr, "orbtool disasm: %s: the engine would refuse it: %s\n", input.c_str(),
                 why.c_str());
  }
  const bool raw = options.form == DisassembleForm::Raw;
  // Only the raw form goes on past a refusal, since it lists bytes without reading them as
  // instructions.
  if (!refusals.empty() && !raw) {
    return Fail("disasm", input + ": not listed (--raw lists its bytes all the same)",
                kExitFailure);
  }
  std::string listing = Disassemble(*bytes, options, &error);
  // An empty listing is how Disassemble reports failure; the reason is then in error.
  if (listing.empty()) return Fail("disasm", input + ": " + error, kExitFailure);
  // Kept apart from the success of the writing: a refused file listed with --raw is written in
  // full and still ends with kExitFailure.
  const int done = refusals.empty() ? kExitOk : kExitFailure;
  if (output.empty()) {
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    // Output to stdout is buffered, so a full disk or closed pipe may show only at the flush.
    return std::fflush(stdout) == 0 ? done : kExitFailure;
  }
  std::span<const u8> text(reinterpret_cast<const u8*>(listing.data()), listing.size());
  if (!WriteWholeFile(output, text, &error)) return Fail("disasm", error, kExitFailure);
  return done;
}

}  // namespace orb::tool
