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
std::vector<Command> MakeCommands() {
  std::vector<Command> commands = {
      {"asm", "assemble a script source into a module file (.SOB)", &kAsmSyntax, RunAsm},
      {"disasm", "disassemble a module file into source that assembles back to the same bytes",
       &kDisasmSyntax, RunDisasm},
      {"pack", "pack a folder into an archive (.OPK)", &kPackSyntax, RunPack},
      {"unpack", "write the members of an archive into a folder", &kUnpackSyntax, RunUnpack},
      {"list", "list the members of an archive with their sizes", &kListSyntax, RunList},
      {"verify", "read every member of an archive and report damage", &kVerifySyntax, RunVerify},
      {"img", "convert pictures between PNG, OLG and BMP", &kImgSyntax, RunImg},
      {"anim", "print an OANM animation as text, or build one from text", &kAnimSyntax, RunAnim},
      {"config", "write a game's configuration file from text, or print one", &kConfigSyntax,
       RunConfig},
      {"text", "export a game's message texts for translation, or import them back", &kTextSyntax,
       RunText},
      {"save", "print a saved game, the system data or a read-text log, or compare two",
       &kSaveSyntax, RunSave},
  };
  for (Command& command : commands) command.usage = UsageText(command.name, *command.syntax);
  return commands;
}

}  // namespace

std::span<const Command> Commands() {
  // Built once and never changed, so pointers from FindCommand stay valid until the program ends.
  static const std::vector<Command> commands = MakeCommands();
  return commands;
}

// Matches the whole name, case included; an unknown name gives nullptr.
const Command* FindCommand(std::string_view name) {
  for (const Command& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

// Reads in binary mode so that no byte is translated. An empty file gives an empty vector, not
// nullopt, and error may be null.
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

std::string UsageHint(const char* name) {
  return std::string("run 'orbtool ") + name + " --help' for more\n";
}

int UsageError(const Command& command, const std::string& message) {
  // The mistake and where to read more: the whole help would bury the one line that matters.
  std::fprintf(stderr, "orbtool %s: %s\n%s", command.name, message.c_str(),
               UsageHint(command.name).c_str());
  return kExitUsage;
}

}  // namespace orb::tool
