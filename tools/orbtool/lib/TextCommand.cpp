// orbtool text: every message text of a game into one file for translators, and back.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>

#include "ArchiveCommon.h"
#include "AsmText.h"
#include "Assembler.h"
#include "Commands.h"
#include "Disassembler.h"
#include "Text.h"
#include "common/Encoding.h"
#include "resource/ArchiveWriter.h"

namespace orb::tool {

namespace {

// Moves the message texts of a game between its script modules and one editable file. Both actions
// first load the whole game: a module's bytes are disassembled to a listing, and the text slots
// found there carry the keys. Export joins the slots of the sorted modules into one file. Import
// matches the file's entries to slots by key, puts the new texts into the listings and assembles
// those again. Checking and assembling happen in memory, and an error there ends the run before
// the first write. Changed archive modules go back through the member list, since the archive is
// packed as a whole.
constexpr OptionSpec kTextOptions[] = {
    {"output", 'o', "FILE|FOLDER",
     "export: the text file to write (default: standard output)\n"
     "import: the folder to write the game's script files to (default: the game folder)"},
};
constexpr OperandSpec kTextOperands[] = {{"action", "export|import"}, {"game folder"}};
constexpr OperandSpec kImportOperands[] = {{"game folder"}, {"text file"}};
constexpr OperandSpec kExportOperands[] = {{"game folder"}};

constexpr const char* kTextNotes =
    "Keys are MODULE:NNNN, the module's texts numbered in the order its data holds them;\n"
    "MODULE:NNNN.name is a message's speaker and MODULE:NNNN.K choice K of a list. Entries\n"
    "left out of the file keep their text. Import checks every entry first (a key that does\n"
    "not exist, a character with no Shift-JIS form, changed or broken tags, a text past its\n"
    "limit) and writes nothing when one is wrong, naming its line. See docs/text.md.\n";

// The syntax of each action on its own. RunText removes the action word before parsing with it, so
// the game folder is operand 0 for both actions and the text file is operand 1 of import.
const CommandSyntax kExportSyntax = {"export GAME_DIR [-o TEXTS.txt]", "", kTextOptions,
                                     kExportOperands, nullptr};
const CommandSyntax kImportSyntax = {"import GAME_DIR TEXTS.txt [-o OUT_DIR]", "", kTextOptions,
                                     kImportOperands, nullptr};

}  // namespace

// A const at namespace scope is private to its source file unless it is declared extern, and this
// table is used by the command lookup outside it.
extern const CommandSyntax kTextSyntax = {
    "export GAME_DIR [-o TEXTS.txt]\n"
    "import GAME_DIR TEXTS.txt [-o OUT_DIR]",
    "export  writes every message text, speaker name, choice and message box text of the\n"
    "        game's modules (SCRIPT\\*.SOB and the members of SCRIPT.OPK) into one UTF-8 file.\n"
    "import  puts the texts of an edited file back: each module is disassembled, its texts\n"
    "        replaced and assembled again, and SCRIPT.OPK is packed again with its own layout,\n"
    "        flags and key. Unchanged texts give the module's own bytes.\n",
    kTextOptions,
    kTextOperands,
    kTextNotes,
};

namespace {

namespace fs = std::filesystem;
constexpr const char* kName = "text";

// One module of the game, from a loose file or an archive member.
struct Module {
  std::string name;     // upper case, UTF-8: the keys' prefix
  std::string listing;  // its disassembly
  std::vector<TextSlot> slots;
  std::vector<u8> bytes;  // as read
  fs::path loosePath;     // empty for an archive member
  size_t member = 0;      // its index in Game::members
};

// An archive module holds a copy of its member's bytes, so a change to Module::bytes reaches the
// archive only when Import copies it back to members[Module::member]. Nothing may insert, remove
// or reorder members after the modules are made, or those indices point at the wrong one.
struct Game {
  fs::path archivePath;  // empty when there is no SCRIPT.OPK
  fs::path scriptFolder;
  ArchiveWriteOptions archiveOptions;
  std::vector<ArchiveMemberBytes> members;  // every member of SCRIPT.OPK, as loaded
  std::vector<Module> modules;
};

// The entry of folder named name in any letter case, as the game's files are found.
fs::path FindEntry(const fs::path& folder, const std::string& name) {
  // The error_code overloads do not throw for a folder that cannot be listed; the loop just ends
  // and the result is the empty path, the same as for no match.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    std::string upper = entry;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Only the entry is converted, so name must be passed in upper case already. When several
    // entries differ in case alone, the first one the directory lists wins.
    if (upper == name) return it->path();
  }
  return {};
}

bool IsModuleName(const std::string& name) {
  // The size test keeps substr in range here and in ModuleKeyName, and rejects a bare ".SOB",
  // which would give an empty key prefix.
  return name.size() > 4 && assembler::UpperSjis(name.substr(name.size() - 4)) == ".SOB";
}

std::string ModuleKeyName(const std::string& fileNameSjis) {
  // Cuts the four bytes of the extension, so "start.sob" becomes "START". The caller must have
  // checked the name with IsModuleName, because a name under four bytes would make the subtraction
  // wrap.
  return Cp932ToUtf8Lossy(assembler::UpperSjis(fileNameSjis.substr(0, fileNameSjis.size() - 4)));
}

// Finishes a module whose name and bytes are already set, then moves it into the game. An empty
// listing is the sign of failure, and the disassembler's reason is then reported behind the
// module's name.
bool AddModule(Game& game, Module module, std::string& error) {
  DisassembleOptions options;
  options.showOffsets = false;
  std::string why;
  module.listing = Disassemble(module.bytes, options, &why);
  if (module.listing.empty()) {
    error = module.name + ": " + why;
    return false;
  }
  module.slots = FindTexts(module.name, module.listing);
  game.modules.push_back(std::move(module));
  return true;
}

// Reads every module of the game in GAME_DIR. A loose file wins over the member of its name, as
// the game reads it.
bool ReadGame(const std::string& folder, Game& game, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = folder + " is not a folder";
    return false;
  }
  // Loose files are collected first, because the archive pass needs their names to know which
  // members they replace. The upper-case key makes "a.sob" and "A.SOB" one name.
  std::map<std::string, fs::path> loose;  // upper-case Shift-JIS name -> file
  game.scriptFolder = FindEntry(folder, "SCRIPT");
  if (!game.scriptFolder.empty() && fs::is_directory(game.scriptFolder, ec)) {
    for (fs::directory_iterator it(game.scriptFolder, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::optional<std::string> sjis = Utf8ToCp932(it->path().filename().string());
      // A name with no Shift-JIS form is passed over without an error. emplace keeps the first
      // file when two names differ only in case.
      if (sjis && IsModuleName(*sjis) && it->is_regular_file(ec))
        loose.emplace(assembler::UpperSjis(*sjis), it->path());
    }
  }
  game.archivePath = FindEntry(folder, "SCRIPT.OPK");
  if (!game.archivePath.empty()) {
    ToolArchive archive;
    if (!archive.Open(game.archivePath.string(), "", error)) return false;
    // A single index problem stops the command. Import rebuilds the archive from the members
    // listed here, so a partly read index would lose data.
    for (const std::string& problem : archive.Contents().problems) {
      error = game.archivePath.string() + ": " + problem;
      return false;
    }
    const ArchiveIndex& index = archive.Index();
    // Everything that shapes the packed file is copied from the existing index, so that
    // BuildArchive can pack the edited members in the same form. The key name is taken over only
    // for the Tree layout.
    ArchiveWriteOptions& options = game.archiveOptions;
    options.layout = index.Layout();
    options.sectorUnits = index.SectorUnits();
    options.nibble = (index.Info().flags & kArchiveNibble) != 0;
    options.headXor = (index.Info().flags & kArchiveHeadXor) != 0;
    options.prefix.assign(index.Prefix().begin(), index.Prefix().end());
    if (options.layout == ArchiveLayout::Tree) options.keyName = archive.KeyName();
    bool anyCompressed = false, anyStored = false;
    // Every member is loaded, not only the modules, since packing again needs the bytes of all of
    // them. An unpackedSize other than 0 marks a member as compressed.
    for (const ArchiveIndex::Member& m : archive.Contents().members) {
      (m.entry.unpackedSize != 0 ? anyCompressed : anyStored) = true;
      ArchiveMemberData data = ReadArchiveEntry(archive.Source(), index, m.entry);
      if (data.result != LoadResult::Loaded) {
        error = game.archivePath.string() + ": the member " + Cp932ToUtf8Lossy(m.name) +
                " cannot be read";
        return false;
      }
      game.members.push_back(
          {m.name, std::vector<u8>(data.allocation.get(), data.allocation.get() + data.size)});
    }
    // Carries the archive's habit over where it is uniform: no compressed member, or no member at
    // all, gives Store, and all compressed in sector units gives Always. A mixture, or all
    // compressed without sector units, leaves the default of ArchiveWriteOptions.
    if (!anyCompressed)
      options.compression = MemberCompression::Store;
    else if (!anyStored && options.sectorUnits)
      options.compression = MemberCompression::Always;
    for (size_t i = 0; i < game.members.size(); ++i) {
      const std::string& name = game.members[i].name;
      // A member hidden by a loose file gets no module, but it stays in members and is packed
      // again with its old bytes.
      if (!IsModuleName(name) || loose.count(assembler::UpperSjis(name))) continue;
      Module module;
      module.name = ModuleKeyName(name);
      module.bytes = game.members[i].bytes;
      module.member = i;
      if (!AddModule(game, std::move(module), error)) return false;
    }
  }
  for (const auto& [name, path] : loose) {
    Module module;
    module.name = ModuleKeyName(name);
    module.loosePath = path;
    std::optional<std::vector<u8>> bytes = ReadWholeFile(path.string(), &error);
    if (!bytes) return false;
    module.bytes = std::move(*bytes);
    if (!AddModule(game, std::move(module), error)) return false;
  }
  if (game.modules.empty()) {
    error = "no modules in " + folder + " (neither SCRIPT\\*.SOB nor SCRIPT.OPK)";
    return false;
  }
  // Archive modules were added before loose ones; sorting by name mixes the two, so the exported
  // order does not depend on where a module is stored.
  std::sort(game.modules.begin(), game.modules.end(),
            [](const Module& a, const Module& b) { return a.name < b.name; });
  return true;
}

int Export(const ParsedArguments& args) {
  Game game;
  std::string error;
  if (!ReadGame(args.Operands()[0], game, error)) return Fail(kName, error, kExitFailure);
  std::vector<TextSlot> all;
  for (const Module& m : game.modules) all.insert(all.end(), m.slots.begin(), m.slots.end());
  const std::string text = WriteTextFile(all);
  const std::string output = args.Value("output");
  // With no output, or "-", the texts go to standard output and no summary is printed. The summary
  // for a real file goes to standard error.
  if (output.empty() || output == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
  }
  if (!WriteWholeFile(output, std::span(reinterpret_cast<const u8*>(text.data()), text.size()),
                      &error))
    return Fail(kName, error, kExitFailure);
  std::fprintf(stderr, "orbtool text: %zu texts of %zu modules written to %s\n", all.size(),
               game.modules.size(), output.c_str());
  return kExitOk;
}

int Import(const ParsedArguments& args) {
  const std::string& textPath = args.Operands()[1];
  Game game;
  std::string error;
  if (!ReadGame(args.Operands()[0], game, error)) return Fail(kName, error, kExitFailure);
  std::optional<std::vector<u8>> content = ReadWholeFile(textPath, &error);
  if (!content) return Fail(kName, error, kExitFailure);
  const TextFileResult file = ParseTextFile(
      std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
  // Errors are gathered rather than returned one at a time, so a translator sees all the wrong
  // entries of the file in a single run.
  std::vector<std::string> errors;
  for (const std::string& e : file.errors) errors.push_back(textPath + ":" + e);

  // Where each key lives; then each entry is checked against its slot.
  std::map<std::string, std::pair<size_t, size_t>> slots;
  for (size_t m = 0; m < game.modules.size(); ++m)
    for (size_t s = 0; s < game.modules[m].slots.size(); ++s)
      slots.emplace(game.modules[m].slots[s].key, std::make_pair(m, s));
  // Both tables run parallel to game.modules, and replacements[m][s] belongs to slot s of module
  // m. The modules and their slots must keep their order from here on.
  std::vector<std::vector<std::string>> replacements(game.modules.size());
  std::vector<std::map<size_t, size_t>> entryLines(game.modules.size());  // listing -> file line
  // Each replacement starts as the slot's present text, so a slot without an entry in the file is
  // written back as it was.
  for (size_t m = 0; m < game.modules.size(); ++m)
    for (const TextSlot& slot : game.modules[m].slots) replacements[m].push_back(slot.text);
  for (const TextEntry& entry : file.entries) {
    const std::string where = textPath + ":" + std::to_string(entry.line) + ": ";
    auto at = slots.find(entry.key);
    if (at == slots.end()) {
      errors.push_back(where + "no text has the key " + entry.key);
      continue;
    }
    const auto [m, s] = at->second;
    const TextSlot& slot = game.modules[m].slots[s];
    // An entry equal to the present text is skipped before CheckText. A text the game already
    // holds is therefore not refused, and a module with only such entries is not assembled at all.
    if (entry.text == slot.text) continue;
    const std::string problem = CheckText(slot, entry.text);
    if (!problem.empty()) {
      errors.push_back(where + entry.key + ": " + problem);
      continue;
    }
    replacements[m][s] = entry.text;
    entryLines[m][slot.line + 1] = entry.line;
  }

  // Each changed module assembled again; its errors are told by the lines of the text file.
  size_t changedModules = 0, changedTexts = 0;
  // Assembly starts only when every entry passed its check, and stops after the first module that
  // gives an error.
  for (size_t m = 0; m < game.modules.size() && errors.empty(); ++m) {
    Module& module = game.modules[m];
    if (entryLines[m].empty()) continue;
    // These directives tie the listing to positions or raw bytes, which a text of another length
    // would shift. The newline put before each one makes it match only at the start of a line, not
    // inside a text.
    for (const char* exact : {".fixups explicit", ".patch ", ".rawbody ", ".instrbytes "}) {
      if (module.listing.find(std::string("\n") + exact) != std::string::npos) {
        // The complaint concerns the whole module, so it is given the file line of the changed
        // text that comes first in the listing.
        errors.push_back(textPath + ":" + std::to_string(entryLines[m].begin()->second) + ": " +
                         module.name + " holds data at fixed offsets, so its texts cannot change");
        break;
      }
    }
    // The break above leaves only the loop over directives; this one leaves the loop over modules.
    if (!errors.empty()) break;
    // Later errors are looked up by listing line, so the replacement has to leave every text on
    // the line where its slot was found.
    const std::string listing = ReplaceTexts(module.listing, module.slots, replacements[m]);
    AssembleOptions options;
    // The assembler is given no files: a listing that asks for one gets an empty optional.
    options.readFile = [](const std::string&) { return std::optional<std::string>(); };
    const AssembleResult result = Assemble(listing, module.name, options);
    // Takes the message apart by its colons. For "START:42:7: bad tag" the search starts at 5, the
    // length of the name, so first is 5 and second is 8; strtoul reads 42 and stops at the colon,
    // and the text after the third colon is "bad tag".
    for (const std::string& e : result.errors) {
      // "NAME:LINE:COL: what"
      size_t first = e.find(':', module.name.size());
      size_t second = first == std::string::npos ? first : e.find(':', first + 1);
      size_t line = 0;
      if (second != std::string::npos) line = std::strtoul(e.c_str() + first + 1, nullptr, 10);
      auto it = entryLines[m].find(line);
      // If the third colon is missing, find gives npos and adding 1 wraps to 0, which keeps the
      // whole message.
      const std::string what =
          second == std::string::npos ? e : e.substr(e.find(':', second + 1) + 1);
      errors.push_back(textPath + ":" +
                       (it != entryLines[m].end() ? std::to_string(it->second) + ":" : "") + " " +
                       module.name + ":" +
                       what.substr(what.find_first_not_of(' ') == std::string::npos
                                       ? what.size()
                                       : what.find_first_not_of(' ')));
    }
    if (!result.Ok()) continue;
    // A module counts as changed only if its bytes differ, while changedTexts grows by the number
    // of listing lines that received a new text.
    if (result.bytes != module.bytes) {
      module.bytes = result.bytes;
      ++changedModules;
    }
    changedTexts += entryLines[m].size();
  }
  if (!errors.empty()) {
    for (const std::string& e : errors) std::fprintf(stderr, "orbtool text: %s\n", e.c_str());
    std::fprintf(stderr, "orbtool text: nothing written\n");
    return kExitFailure;
  }

  // Writes: every script file into OUT_DIR, or the changed ones in place.
  const std::string outDir = args.Value("output");
  const fs::path gameDir = args.Operands()[0];
  std::error_code ec;
  if (!outDir.empty()) {
    fs::create_directories(outDir, ec);
    if (!fs::is_directory(outDir, ec)) return Fail(kName, "cannot create " + outDir, kExitFailure);
  }
  // Maps a game file to where it is written: itself when editing in place, otherwise the same
  // relative path under the output folder. With -o out, SCRIPT/A.SOB of the game folder becomes
  // out/SCRIPT/A.SOB.
  auto target = [&](const fs::path& original) {
    if (outDir.empty()) return original;
    return fs::path(outDir) / fs::relative(original, gameDir, ec);
  };
  bool archiveChanged = false;
  for (const Module& module : game.modules) {
    if (module.loosePath.empty()) {
      // Copies an archive module's bytes back into its member and notes whether the archive has to
      // be packed again.
      if (game.members[module.member].bytes != module.bytes) {
        game.members[module.member].bytes = module.bytes;
        archiveChanged = true;
      }
      continue;
    }
    // In place, a loose file that already holds these bytes is left untouched. With an output
    // folder each loose module is written, changed or not, so the folder receives the full set.
    std::optional<std::vector<u8>> before = ReadWholeFile(module.loosePath.string(), nullptr);
    if (outDir.empty() && before && *before == module.bytes) continue;
    const fs::path path = target(module.loosePath);
    fs::create_directories(path.parent_path(), ec);
    if (!WriteWholeFile(path.string(), module.bytes, &error))
      return Fail(kName, error, kExitFailure);
  }
  if (!game.archivePath.empty() && (archiveChanged || !outDir.empty())) {
    // The prefix is kept as far as every member still begins with it.
    std::vector<u8>& prefix = game.archiveOptions.prefix;
    // Cuts the prefix to what all members share. If it is 4 bytes long and one member matches only
    // the first 2, it becomes 2 bytes; a shorter member limits it to its own length, and an empty
    // one clears it.
    for (const ArchiveMemberBytes& member : game.members) {
      auto mismatch =
          std::mismatch(prefix.begin(), prefix.end(), member.bytes.begin(), member.bytes.end());
      prefix.erase(mismatch.first, prefix.end());
    }
    std::vector<u8> archive = BuildArchive(game.archiveOptions, game.members, &error);
    // An empty result is how BuildArchive reports failure, with the reason in error.
    if (archive.empty()) return Fail(kName, game.archivePath.string() + ": " + error, kExitFailure);
    if (!WriteWholeFile(target(game.archivePath).string(), archive, &error))
      return Fail(kName, error, kExitFailure);
  }
  std::fprintf(stderr, "orbtool text: %zu text%s changed in %zu module%s\n", changedTexts,
               changedTexts == 1 ? "" : "s", changedModules, changedModules == 1 ? "" : "s");
  return kExitOk;
}

}  // namespace

int RunText(const std::vector<std::string>& arguments) {
  const Command& self = *FindCommand(kName);
  int exit = kExitOk;
  // Without a known action the whole command's syntax does the parsing, which deals with help and
  // bad options and sets exit. Arguments that parse even so are still an error, because no action
  // was named.
  if (arguments.empty() || (arguments[0] != "export" && arguments[0] != "import")) {
    // The usage, help and mistakes of the command as a whole.
    const std::optional<ParsedArguments> args = ParseArguments(self, arguments, exit);
    if (args) return UsageError(self, "expected export or import first");
    return exit;
  }
  const bool exporting = arguments[0] == "export";
  // Both actions keep the name "text" and the command's own summary and usage, and differ in
  // syntax. They are static, so they are built on the first call and stay valid afterwards.
  static const Command exportCommand = {"text", self.summary, &kExportSyntax, nullptr, self.usage};
  static const Command importCommand = {"text", self.summary, &kImportSyntax, nullptr, self.usage};
  const std::optional<ParsedArguments> args =
      ParseArguments(exporting ? exportCommand : importCommand,
                     std::vector<std::string>(arguments.begin() + 1, arguments.end()), exit);
  if (!args) return exit;
  return exporting ? Export(*args) : Import(*args);
}

}  // namespace orb::tool
