#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "common/Types.h"

namespace orb::tool {

// Exit codes of every orbtool command.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,    // the command line is wrong; the usage is printed
  kExitFailure = 2,  // the work failed: unreadable input, errors in the source, a broken file
};

// One subcommand. Each lives in its own source file, with its syntax, and is listed once in
// Commands.cpp.
struct Command {
  const char* name;             // "asm"
  const char* summary;          // one line for "orbtool --help"
  const CommandSyntax* syntax;  // its options and operands, from which its help is made
  // Runs the command with the arguments after its name; returns an ExitCode.
  int (*run)(const std::vector<std::string>& args);
  std::string usage = {};  // the full text of "orbtool help NAME", made from syntax
};

std::span<const Command> Commands();
const Command* FindCommand(std::string_view name);

// The commands and their syntax.
int RunAsm(const std::vector<std::string>& args);
int RunDisasm(const std::vector<std::string>& args);
extern const CommandSyntax kAsmSyntax;
extern const CommandSyntax kDisasmSyntax;
// Archives.
int RunPack(const std::vector<std::string>& args);
int RunUnpack(const std::vector<std::string>& args);
int RunList(const std::vector<std::string>& args);
int RunVerify(const std::vector<std::string>& args);
extern const CommandSyntax kPackSyntax;
extern const CommandSyntax kUnpackSyntax;
extern const CommandSyntax kListSyntax;
extern const CommandSyntax kVerifySyntax;
// Pictures.
int RunImg(const std::vector<std::string>& args);
extern const CommandSyntax kImgSyntax;
// Animations.
int RunAnim(const std::vector<std::string>& args);
extern const CommandSyntax kAnimSyntax;
// The game's configuration file.
int RunConfig(const std::vector<std::string>& args);
extern const CommandSyntax kConfigSyntax;
// Message texts for translators.
int RunText(const std::vector<std::string>& args);
extern const CommandSyntax kTextSyntax;
// Saved games, the system data and read-text logs.
int RunSave(const std::vector<std::string>& args);
extern const CommandSyntax kSaveSyntax;

// Shared by the commands.
[[nodiscard]] std::optional<std::vector<u8>> ReadWholeFile(const std::string& path,
                                                           std::string* error);
// Writes through a temporary file renamed into place (AtomicFile), so a failed write never leaves
// half a file.
[[nodiscard]] bool WriteWholeFile(const std::string& path, std::span<const u8> bytes,
                                  std::string* error);
// Prints "orbtool NAME: message" to stderr and returns code.
int Fail(const char* command, const std::string& message, int code);
// "run 'orbtool NAME --help' for more\n", the line that follows a usage error.
std::string UsageHint(const char* name);
// Prints "orbtool NAME: message" and the hint to stderr and returns kExitUsage.
int UsageError(const Command& command, const std::string& message);

}  // namespace orb::tool
