// orbtool asm and orbtool disasm.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Assembler.h"
#include "Commands.h"
#include "Disassembler.h"

namespace orb::tool {
namespace {

// Reads "-o VALUE" or "-oVALUE" at args[i]; advances i past what it used.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, size_t& i,
                                       const std::string& flag) {
  const std::string& a = args[i];
  if (a == flag) {
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
  }
  if (flag.size() == 2 && a.size() > 2 && a.compare(0, 2, flag) == 0) return a.substr(2);
  return std::nullopt;
}

bool Matches(const std::string& arg, const std::string& flag) {
  return arg == flag || (flag.size() == 2 && arg.size() > 2 && arg.compare(0, 2, flag) == 0);
}

std::optional<s64> ParseDefineValue(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (*end != '\0' || v < -0x80000000LL || v > 0xFFFFFFFFLL) return std::nullopt;
  return v;
}

}  // namespace

int RunAsm(const std::vector<std::string>& args) {
  const Command& self = *FindCommand("asm");
  std::string input, output, libsyms;
  AssembleOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::fputs(self.usage, stdout);
      return kExitOk;
    }
    if (Matches(a, "-o") || a == "--output") {
      auto v = OptionValue(args, i, a == "--output" ? a : "-o");
      if (!v) return UsageError(self, "-o needs a file name");
      output = *v;
    } else if (Matches(a, "-I")) {
      auto v = OptionValue(args, i, "-I");
      if (!v) return UsageError(self, "-I needs a folder");
      options.includeDirs.push_back(*v);
    } else if (Matches(a, "-D")) {
      auto v = OptionValue(args, i, "-D");
      if (!v) return UsageError(self, "-D needs NAME=VALUE");
      size_t eq = v->find('=');
      std::string name = v->substr(0, eq);
      std::optional<s64> value = eq == std::string::npos ? 1 : ParseDefineValue(v->substr(eq + 1));
      if (name.empty() || !value) return UsageError(self, "-D " + *v + ": expected NAME=NUMBER");
      options.defines.emplace_back(name, *value);
    } else if (a == "--libsyms") {
      auto v = OptionValue(args, i, a);
      if (!v) return UsageError(self, "--libsyms needs a file name");
      libsyms = *v;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError(self, "unknown option " + a);
    } else if (input.empty()) {
      input = a;
    } else {
      return UsageError(self, "only one source file can be assembled at a time");
    }
  }
  if (input.empty()) return UsageError(self, "no source file given");
  if (output.empty()) output = std::filesystem::path(input).replace_extension(".SOB").string();

  std::string error;
  auto source = ReadWholeFile(input, &error);
  if (!source) return Fail("asm", error, kExitFailure);
  AssembleResult result =
      Assemble(std::string_view(reinterpret_cast<const char*>(source->data()), source->size()),
               input, options);
  if (!result.Ok()) {
    for (const std::string& e : result.errors) std::fprintf(stderr, "%s\n", e.c_str());
    std::fprintf(stderr, "orbtool asm: %zu error%s; nothing written\n", result.errors.size(),
                 result.errors.size() == 1 ? "" : "s");
    return kExitFailure;
  }
  if (!libsyms.empty() && result.librarySymbols.empty())
    return Fail("asm", "--libsyms: " + input + " is not a library (.library)", kExitFailure);
  if (!WriteWholeFile(output, result.bytes, &error)) return Fail("asm", error, kExitFailure);
  if (!libsyms.empty()) {
    std::span<const u8> text(reinterpret_cast<const u8*>(result.librarySymbols.data()),
                             result.librarySymbols.size());
    if (!WriteWholeFile(libsyms, text, &error)) return Fail("asm", error, kExitFailure);
  }
  return kExitOk;
}

int RunDisasm(const std::vector<std::string>& args) {
  const Command& self = *FindCommand("disasm");
  std::string input, output;
  DisassembleOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::fputs(self.usage, stdout);
      return kExitOk;
    }
    if (Matches(a, "-o") || a == "--output") {
      auto v = OptionValue(args, i, a == "--output" ? a : "-o");
      if (!v) return UsageError(self, "-o needs a file name");
      output = *v;
    } else if (a == "--raw") {
      options.form = DisassembleForm::Raw;
    } else if (a == "--no-offsets") {
      options.showOffsets = false;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError(self, "unknown option " + a);
    } else if (input.empty()) {
      input = a;
    } else {
      return UsageError(self, "only one module file can be disassembled at a time");
    }
  }
  if (input.empty()) return UsageError(self, "no module file given");
  std::string error;
  auto bytes = ReadWholeFile(input, &error);
  if (!bytes) return Fail("disasm", error, kExitFailure);
  std::string listing = Disassemble(*bytes, options, &error);
  if (listing.empty()) return Fail("disasm", input + ": " + error, kExitFailure);
  if (output.empty()) {
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  std::span<const u8> text(reinterpret_cast<const u8*>(listing.data()), listing.size());
  if (!WriteWholeFile(output, text, &error)) return Fail("disasm", error, kExitFailure);
  return kExitOk;
}

}  // namespace orb::tool
