#include "Commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/AtomicFile.h"

namespace orb::tool {
namespace {

// Every subcommand, in the order "orbtool --help" lists them.
const Command kCommands[] = {
    {"asm", "assemble a script source into a module file (.SOB)",
     "usage: orbtool asm IN.orbasm [-o OUT.SOB] [-I DIR]... [-D NAME=VALUE]... [--libsyms "
     "OUT.inc]\n"
     "\n"
     "Assembles one source file into one module file: a main module (.main, magic SOB1), a\n"
     "module (.module, SOB0) or the function library (.library, SOB2).\n"
     "\n"
     "  -o OUT.SOB        the file to write; default: IN with the extension .SOB\n"
     "  -I DIR            also look for .include files in DIR (after the including file's folder)\n"
     "  -D NAME=VALUE     define a constant, as .equ NAME VALUE would\n"
     "  --libsyms FILE    for a library: write .libsym lines for its labels to FILE, an include\n"
     "                    file for the modules that call it\n"
     "\n"
     "Errors are reported as FILE:LINE:COLUMN: message. See docs/assembly.md for the language.\n",
     RunAsm},
    {"disasm", "disassemble a module file into source that assembles back to the same bytes",
     "usage: orbtool disasm IN.SOB [-o OUT.orbasm] [--raw] [--no-offsets]\n"
     "\n"
     "Writes assembly source for any module file. Assembling the listing gives back the\n"
     "identical file; the listing is checked that way before it is written.\n"
     "\n"
     "  -o OUT.orbasm     the file to write; default: standard output\n"
     "  --raw             every byte as data and every fixup listed, instead of instructions\n"
     "  --no-offsets      leave out the offset comment at the end of each line\n",
     RunDisasm},
    {"pack", "pack a folder into an archive (.OPK)", kPackUsage, RunPack},
    {"unpack", "write the members of an archive into a folder", kUnpackUsage, RunUnpack},
    {"list", "list the members of an archive with their sizes", kListUsage, RunList},
    {"verify", "read every member of an archive and report damage", kVerifyUsage, RunVerify},
    {"img", "convert pictures between PNG, OLG and BMP", kImgUsage, RunImg},
    {"config", "write a game's configuration file from text, or print one", kConfigUsage,
     RunConfig},
};

}  // namespace

std::span<const Command> Commands() {
  return kCommands;
}

const Command* FindCommand(std::string_view name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

std::optional<std::vector<u8>> ReadWholeFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  return bytes;
}

bool WriteWholeFile(const std::string& path, std::span<const u8> bytes, std::string* error) {
  return WriteFileAtomically(path, bytes, error);
}

int Fail(const char* command, const std::string& message, int code) {
  std::fprintf(stderr, "orbtool %s: %s\n", command, message.c_str());
  return code;
}

int UsageError(const Command& command, const std::string& message) {
  std::fprintf(stderr, "orbtool %s: %s\n\n%s", command.name, message.c_str(), command.usage);
  return kExitUsage;
}

}  // namespace orb::tool
