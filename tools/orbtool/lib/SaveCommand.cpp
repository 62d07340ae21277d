// orbtool save: a saved game, the system data or a read-text log shown as text or JSON, or two of
// them compared.

#include <cstdio>
#include <filesystem>

#include "Commands.h"
#include "SaveDump.h"
#include "resource/FileAccess.h"

namespace orb::tool {

namespace {

constexpr OptionSpec kSaveOptions[] = {
    {"game", 'g', "GAME_DIR",
     "the game the file belongs to: its main module names the variables and\n"
     "the read bits"},
    {"json", 0, nullptr, "dump: print JSON instead of text"},
};
constexpr OperandSpec kSaveOperands[] = {{"action", "dump|diff"}, {"file"}};
constexpr OperandSpec kDumpOperands[] = {{"file"}};
constexpr OperandSpec kDiffOperands[] = {{"first file"}, {"second file"}};

constexpr const char* kSaveNotes =
    "The kind of file is told from its bytes: \"TLOG\" starts a read-text log, anything else\n"
    "is read as a saved game (selector 1: the system data). Variables are named var<N> by\n"
    "their place in the main module's variable table, as orbtool disasm names them; read\n"
    "bits are shown per module as the message keys of its messages. A damaged file is\n"
    "reported with the byte offset of its first problem, and the command exits with 2.\n"
    "See docs/saves.md.\n";

const CommandSyntax kDumpSyntax = {"dump FILE [--game GAME_DIR] [--json]", "", kSaveOptions,
                                   kDumpOperands, nullptr};
const CommandSyntax kDiffSyntax = {"diff A B [--game GAME_DIR]", "", kSaveOptions, kDiffOperands,
                                   nullptr};

constexpr const char* kName = "save";

}  // namespace

extern const CommandSyntax kSaveSyntax = {
    "dump FILE [--game GAME_DIR] [--json]\n"
    "diff A B [--game GAME_DIR]",
    "dump  prints a saved game, the system data file or a read-text log: its header fields,\n"
    "      its variables with kind, class and value (strings decoded from Shift-JIS), or its\n"
    "      read bits.\n"
    "diff  prints what changed from A to B, one line each; nothing when they hold the same.\n",
    kSaveOptions,
    kSaveOperands,
    kSaveNotes,
};

namespace {

// The main module of the game in folder, found as the runtime finds it (loose or in SCRIPT.OPK).
std::optional<MainModuleFile> LoadGame(const std::string& folder, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    error = folder + " is not a folder";
    return std::nullopt;
  }
  FileAccess files(std::filesystem::absolute(folder, ec).string());
  ResourceBuffer file;
  if (file.Load(files, "SCRIPT\\MAIN.SOB") != LoadResult::Loaded) {
    error = "cannot read the game's main module: " + file.Failure();
    return std::nullopt;
  }
  ParseError why;
  std::optional<MainModuleFile> main =
      ParseMainModule(std::span<const u8>(file.Data(), file.Size()), &why);
  if (!main) {
    error = "the game's main module is damaged at byte " + std::to_string(why.offset) + ": " +
            why.what;
  }
  return main;
}

std::optional<SaveReport> Read(const std::string& path, const MainModuleFile* game) {
  std::string error;
  std::optional<std::vector<u8>> bytes = ReadWholeFile(path, &error);
  if (!bytes) {
    Fail(kName, error, kExitFailure);
    return std::nullopt;
  }
  return ReadSaveReport(*bytes, game);
}

int Run(const ParsedArguments& args, bool dump) {
  std::optional<MainModuleFile> game;
  if (args.Has("game")) {
    std::string error;
    game = LoadGame(args.Value("game"), error);
    if (!game) return Fail(kName, error, kExitFailure);
  }
  const MainModuleFile* tables = game ? &*game : nullptr;
  const std::vector<std::string>& files = args.Operands();
  if (dump) {
    std::optional<SaveReport> report = Read(files[0], tables);
    if (!report) return kExitFailure;
    const std::string text = args.Has("json") ? SaveReportJson(*report, files[0])
                                              : SaveReportText(*report, files[0]);
    std::fputs(text.c_str(), stdout);
    return report->problem ? kExitFailure : kExitOk;
  }
  if (args.Has("json")) return UsageError(*FindCommand(kName), "--json is for dump only");
  std::optional<SaveReport> a = Read(files[0], tables);
  if (!a) return kExitFailure;
  std::optional<SaveReport> b = Read(files[1], tables);
  if (!b) return kExitFailure;
  // A comparison with a damaged file would show damage as change.
  if (a->problem || b->problem) {
    const bool first = a->problem.has_value();
    const SaveReport& bad = first ? *a : *b;
    return Fail(kName,
                (first ? files[0] : files[1]) + ": damaged at byte " +
                    std::to_string(bad.problem->offset) +
                    (bad.problem->inData ? " of the unpacked data" : "") + ": " +
                    bad.problem->what,
                kExitFailure);
  }
  std::fputs(SaveReportDiff(*a, *b).c_str(), stdout);
  return kExitOk;
}

}  // namespace

int RunSave(const std::vector<std::string>& arguments) {
  const Command& self = *FindCommand(kName);
  int exit = kExitOk;
  if (arguments.empty() || (arguments[0] != "dump" && arguments[0] != "diff")) {
    const std::optional<ParsedArguments> args = ParseArguments(self, arguments, exit);
    if (args) return UsageError(self, "expected dump or diff first");
    return exit;
  }
  const bool dump = arguments[0] == "dump";
  static const Command dumpCommand = {kName, self.summary, &kDumpSyntax, nullptr, self.usage};
  static const Command diffCommand = {kName, self.summary, &kDiffSyntax, nullptr, self.usage};
  const std::optional<ParsedArguments> args =
      ParseArguments(dump ? dumpCommand : diffCommand,
                     std::vector<std::string>(arguments.begin() + 1, arguments.end()), exit);
  if (!args) return exit;
  return Run(*args, dump);
}

}  // namespace orb::tool
