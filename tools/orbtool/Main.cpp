// orbtool: the toolchain for making, translating and preserving games. Each subcommand lives in
// its own file and is listed once in lib/Commands.cpp; this file only dispatches.

#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "SystemFunctionNotes.h"

#ifndef ORB_VERSION
#define ORB_VERSION "0.1.0"
#endif

namespace {

// The caller picks the stream: stdout when help was asked for, stderr when the command line was
// wrong.
void PrintOverview(std::FILE* to) {
  std::fprintf(to,
               "usage: orbtool COMMAND [ARGUMENTS]\n"
               "       orbtool help COMMAND   (or orbtool COMMAND --help)\n"
               "       orbtool --version\n\ncommands:\n");
  for (const orb::tool::Command& c : orb::tool::Commands())
    std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orb::tool;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintOverview(stderr);
    return kExitUsage;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") {
    PrintOverview(stdout);
    return kExitOk;
  }
  // Not in the help: for whoever regenerates docs/system-functions.md.
  if (first == "--system-functions-doc") {
    std::string error;
    const std::string text = SystemFunctionsMarkdown(error);
    if (text.empty()) {
      std::fprintf(stderr, "orbtool: %s\n", error.c_str());
      return kExitFailure;
    }
    std::fputs(text.c_str(), stdout);
    // fputs may only fill the buffer, so a failed write, to a full disk for example, can first
    // show in the flush. Without it the exit code would claim success.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  if (first == "--version") {
    std::printf("orbtool %s\n", ORB_VERSION);
    return kExitOk;
  }
  if (first == "help") {
    if (args.size() == 1) {
      PrintOverview(stdout);
      return kExitOk;
    }
    const Command* command = FindCommand(args[1]);
    if (!command) {
      std::fprintf(stderr, "orbtool: no command '%s'\nrun 'orbtool --help' for the commands\n",
                   args[1].c_str());
      return kExitUsage;
    }
    // Printed with fputs, so a % in the usage text stays as it is.
    std::fputs(command->usage.c_str(), stdout);
    return kExitOk;
  }
  const Command* command = FindCommand(first);
  // An unknown option such as --foo ends here too, as it is looked up like a command name.
  if (!command) {
    std::fprintf(stderr, "orbtool: no command '%s'\nrun 'orbtool --help' for the commands\n",
                 first.c_str());
    return kExitUsage;
  }
  // The command's own name is dropped, so "text export game" passes on {"export", "game"}. COMMAND
  // --help also goes through here and is left to the command itself. The value returned becomes
  // the exit code.
  return command->run(std::vector<std::string>(args.begin() + 1, args.end()));
}
