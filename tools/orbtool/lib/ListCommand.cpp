// orbtool list: what an archive holds.

#include <cstdio>
#include <string>
#include <vector>

#include "ArchiveCommon.h"
#include "Commands.h"
#include "common/Encoding.h"

namespace orb::tool {

namespace {

// Prints the member table of an archive on standard output and what is wrong with it on standard
// error. RunList opens the archive through ToolArchive, then makes one pass over the members that
// prints each line, adds up the totals and collects those lying outside the file. The problems are
// held back until the table is complete, and they decide the exit code.
constexpr OptionSpec kListOptions[] = {
    {"key", 0, "NAME",
     "the name a scrambled archive's keys come from (default: the archive's\n"
     "file name without extension, as it is, in upper case or in lower case)"},
};
constexpr OperandSpec kListOperands[] = {{"archive"}};

}  // namespace

extern const CommandSyntax kListSyntax = {
    "ARCHIVE.OPK [--key NAME]",
    "Prints the archive's layout and flags, then one line per member in index order: its byte\n"
    "offset, stored size, unpacked size (the size it loads with) and the stored size as a\n"
    "percentage of the unpacked size (\"-\" for a member stored as it is), then its name.\n",
    kListOptions,
    kListOperands,
    "The exit code is 2 when the index is damaged, or when members lie outside the file (each\n"
    "is reported on standard error); the members the index still names are listed.\n",
};

int RunList(const std::vector<std::string>& arguments) {
  const Command& self = *FindCommand("list");
  int exit = kExitOk;
  const std::optional<ParsedArguments> args = ParseArguments(self, arguments, exit);
  if (!args) return exit;
  const std::string& archivePath = args->Operands()[0];
  const std::string keyName = args->Value("key");

  ToolArchive archive;
  std::string error;
  if (!archive.Open(archivePath, keyName, error)) return Fail("list", error, kExitFailure);
  const ArchiveIndex& index = archive.Index();
  const ArchiveIndex::Contents& contents = archive.Contents();
  const u8 flags = index.Info().flags;
  std::printf("%s: %s; %zu member%s", archivePath.c_str(), FlagsText(flags).c_str(),
              contents.members.size(), contents.members.size() == 1 ? "" : "s");
  if ((flags & kArchiveScrambled) != 0) {
    std::printf("; key name \"%s\"", Cp932ToUtf8Lossy(archive.KeyName()).c_str());
    if (!index.Prefix().empty()) std::printf("; prefix of %zu bytes", index.Prefix().size());
  }
  std::printf("\n%12s %12s %12s %6s  %s\n", "offset", "stored", "unpacked", "ratio", "name");
  u64 stored = 0;
  u64 unpacked = 0;
  std::vector<std::string> outside;
  for (const ArchiveIndex::Member& m : contents.members) {
    const std::string why = OutsideTheFile(m.entry, archive.FileSize(), index.SectorUnits());
    if (!why.empty()) outside.push_back(QuotedName(m.name) + " " + why);
    const u64 size = m.entry.unpackedSize != 0 ? m.entry.unpackedSize : m.entry.storedSize;
    char ratio[16] = "-";
    if (m.entry.unpackedSize != 0) {
      std::snprintf(ratio, sizeof ratio, "%.0f%%",
                    100.0 * static_cast<double>(m.entry.storedSize) /
                        static_cast<double>(m.entry.unpackedSize));
    }
    std::printf("%12llu %12llu %12llu %6s  %s\n", static_cast<unsigned long long>(m.entry.offset),
                static_cast<unsigned long long>(m.entry.storedSize),
                static_cast<unsigned long long>(size), ratio, Cp932ToUtf8Lossy(m.name).c_str());
    stored += m.entry.storedSize;
    unpacked += size;
  }
  std::printf("%12s %12llu %12llu %6s  total\n", "", static_cast<unsigned long long>(stored),
              static_cast<unsigned long long>(unpacked), "");
  if (std::fflush(stdout) != 0) return kExitFailure;
  for (const std::string& problem : contents.problems) {
    std::fprintf(stderr, "orbtool list: %s: %s\n", archivePath.c_str(), problem.c_str());
  }
  for (const std::string& problem : outside) {
    std::fprintf(stderr, "orbtool list: %s: %s\n", archivePath.c_str(), problem.c_str());
  }
  return contents.problems.empty() && outside.empty() ? kExitOk : kExitFailure;
}

}  // namespace orb::tool
