// orbtool unpack: every member of an archive into a folder, as the game would load it.

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ArchiveCommon.h"
#include "Commands.h"
#include "common/AtomicFile.h"
#include "common/Encoding.h"

namespace orb::tool {

namespace {

// Writes the decoded members of an archive into a folder as separate files. After opening the
// archive it warns about loose files that hide members from the game, then creates the folder and
// walks the members in index order. Each member must pass a chain of checks on its name, on
// repetition, on an existing target and on decoding before it is written. A member that fails one
// is reported and counted, and the loop goes on with the next. That count and the problems of the
// index decide the exit code.
constexpr OptionSpec kUnpackOptions[] = {
    {"output", 'o', "FOLDER",
     "where the files go (created if missing); default: ARCHIVE without its\n"
     "extension, beside it, which is where the game looks for loose files"},
    {"key", 0, "NAME",
     "the name a scrambled archive's keys come from (default: the archive's\n"
     "file name without extension, as it is, in upper case or in lower case)"},
    {"force", 'f', nullptr, "replace files that exist already"},
    {"quiet", 'q', nullptr, "no progress or summary on standard error"},
};
constexpr OperandSpec kUnpackOperands[] = {{"archive"}};

}  // namespace

extern const CommandSyntax kUnpackSyntax = {
    "ARCHIVE.OPK [-o FOLDER] [--key NAME] [-f] [-q]",
    "Writes every member of the archive into FOLDER, decoded exactly as the game loads it:\n"
    "decompressed and with the nibble transform, head XOR and prefix applied. Names are\n"
    "converted from Shift-JIS to UTF-8. In sector units a member stored as it is keeps the zero\n"
    "padding of its last sector, since that is what the game reads.\n",
    kUnpackOptions,
    kUnpackOperands,
    "A member that cannot be read, or whose name cannot be a file name here (a separator, \"..\",\n"
    "bytes that are not Shift-JIS), is reported and left out; the exit code is then 2.\n",
};

int RunUnpack(const std::vector<std::string>& arguments) {
  const Command& self = *FindCommand("unpack");
  int exit = kExitOk;
  const std::optional<ParsedArguments> args = ParseArguments(self, arguments, exit);
  if (!args) return exit;
  const std::string& archivePath = args->Operands()[0];
  std::string folder = args->Value("output");
  const std::string keyName = args->Value("key");
  const bool quiet = args->Has("quiet");
  const bool force = args->Has("force");
  namespace fs = std::filesystem;
  // Only the last extension is dropped and the folder part stays: DATA/BGM.OPK unpacks into
  // DATA/BGM.
  if (folder.empty()) folder = fs::path(archivePath).replace_extension().string();

  ToolArchive archive;
  std::string error;
  if (!archive.Open(archivePath, keyName, error)) return Fail("unpack", error, kExitFailure);
  const ArchiveIndex::Contents& contents = archive.Contents();
  // Index problems do not stop the work. Members that were listed are still unpacked, but the exit
  // code at the end reports failure.
  for (const std::string& problem : contents.problems) {
    std::fprintf(stderr, "orbtool unpack: %s: %s\n", archivePath.c_str(), problem.c_str());
  }
  std::error_code ec;
  // The game reads a loose file before the member of the same name, so files already in the
  // archive's own folder hide the archive's members from it.
  const fs::path looseFolder = fs::path(archivePath).replace_extension();
  // This has to run before anything is written, or the files of this very run would be counted as
  // hiding the members. The look is at the archive's own folder even when -o names another one,
  // and --quiet does not silence the warning.
  if (fs::is_directory(looseFolder, ec)) {
    // Game paths find host files in any letter case.
    auto lowered = [](std::string name) {
      // Only the ASCII letters change. The bytes of longer UTF-8 characters are all 0x80 or above,
      // so they pass through whole.
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return name;
    };
    std::set<std::string> loose;
    for (fs::directory_iterator it(looseFolder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) loose.insert(lowered(it->path().filename().string()));
    }
    std::vector<std::string> hidden;
    for (const ArchiveIndex::Member& member : contents.members) {
      const std::optional<std::string> hostName = HostNameOf(member.name);
      // A member without a usable host name cannot match a loose file and is passed over here; the
      // main loop reports it.
      if (hostName && loose.count(lowered(*hostName)) != 0) hidden.push_back(*hostName);
    }
    if (!hidden.empty()) {
      std::string names;
      // Names the first three at most: five hidden members give three names followed by "...",
      // while the message still states the count of 5.
      for (size_t i = 0; i < hidden.size() && i < 3; ++i) names += (i ? ", " : "") + hidden[i];
      if (hidden.size() > 3) names += ", ...";
      std::fprintf(stderr,
                   "orbtool unpack: warning: %s holds %zu loose file%s with the names of members "
                   "(%s); the game reads those, not the archive's\n",
                   looseFolder.string().c_str(), hidden.size(), hidden.size() == 1 ? "" : "s",
                   names.c_str());
    }
  }
  // The return value is no test of success, since create_directories gives false for a folder that
  // exists already. The check for a directory afterwards covers both cases, and also a plain file
  // in the way.
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) {
    return Fail("unpack", "cannot create the folder " + folder, kExitFailure);
  }

  u64 total = 0;
  // Progress is measured in stored bytes, the size of members inside the archive, not in bytes
  // written out.
  for (const ArchiveIndex::Member& m : contents.members) total += m.entry.storedSize;
  ProgressLine progress("unpack", quiet);
  std::set<std::string> seen;
  size_t written = 0;
  size_t failed = 0;
  u64 done = 0;
  for (size_t i = 0; i < contents.members.size(); ++i) {
    const ArchiveIndex::Member& member = contents.members[i];
    const std::string shown = Cp932ToUtf8Lossy(member.name);
    // Added before the checks, so that members left out count too and the progress still reaches
    // the total.
    done += member.entry.storedSize;
    progress.Update(done, total, i + 1, contents.members.size());
    std::optional<std::string> hostName = HostNameOf(member.name);
    if (!hostName) {
      std::fprintf(stderr, "orbtool unpack: \"%s\" cannot be a file name here; left out\n",
                   shown.c_str());
      ++failed;
      continue;
    }
    // Names are compared as stored, byte for byte. The name is remembered before the later checks,
    // so a second copy is left out even if the first could not be written; it never stands in for
    // the member the game would load.
    if (!seen.insert(member.name).second) {
      std::fprintf(stderr, "orbtool unpack: \"%s\" is stored twice; the game reads the first\n",
                   shown.c_str());
      ++failed;
      continue;
    }
    const fs::path target = fs::path(folder) / *hostName;
    // symlink_status looks at the link itself, so a link whose target is missing also counts as an
    // existing file.
    if (!force && fs::exists(fs::symlink_status(target, ec))) {
      std::fprintf(stderr, "orbtool unpack: %s exists (--force replaces it); left out\n",
                   target.string().c_str());
      ++failed;
      continue;
    }
    // Decoding comes after the cheap checks, so a member that will be left out anyway is not read.
    ArchiveMemberData data = ReadArchiveEntry(archive.Source(), archive.Index(), member.entry);
    if (data.result != LoadResult::Loaded) {
      std::fprintf(stderr, "orbtool unpack: \"%s\" cannot be read (load result %u); left out\n",
                   shown.c_str(), static_cast<unsigned>(data.result));
      ++failed;
      continue;
    }
    // Without --force a file that appeared since the check above is still not replaced.
    if (!WriteFileAtomically(target.string(), std::span<const u8>(data.allocation.get(), data.size),
                             &error, force ? ReplaceMode::Replace : ReplaceMode::FailIfExists)) {
      std::fprintf(stderr, "orbtool unpack: %s\n", error.c_str());
      ++failed;
      continue;
    }
    ++written;
  }
  if (!quiet) {
    std::fprintf(stderr, "orbtool unpack: %zu member%s written to %s", written,
                 written == 1 ? "" : "s", folder.c_str());
    // The number left out is added only when it is not zero, and the newline comes separately to
    // end the line in both cases.
    if (failed != 0) std::fprintf(stderr, ", %zu left out", failed);
    std::fputc('\n', stderr);
  }
  // Success needs both a clean index and no member left out. A run that wrote most of the files
  // still returns failure.
  return failed == 0 && contents.problems.empty() ? kExitOk : kExitFailure;
}

}  // namespace orb::tool
