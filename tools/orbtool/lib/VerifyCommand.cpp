// orbtool verify: reads every member of an archive as the game would and reports what is wrong.

#include <cstdio>
#include <set>

#include "ArchiveCommon.h"
#include "Commands.h"
#include "common/Encoding.h"

namespace orb::tool {

namespace {

// Checks an archive without writing anything. The problems found while opening the index are
// reported first; then each member is tested for a name that requests can reach, for repetition,
// for its place in the file and for decoding. All findings pass through one reporting function
// that prints and counts them, and the count alone decides the summary and the exit code. Only a
// failure to open the archive ends the run early.
constexpr OptionSpec kVerifyOptions[] = {
    {"key", 0, "NAME",
     "the name a scrambled archive's keys come from (default: the archive's\n"
     "file name without extension, as it is, in upper case or in lower case)"},
    {"quiet", 'q', nullptr, "report problems only: no progress and no summary"},
};
constexpr OperandSpec kVerifyOperands[] = {{"archive"}};

}  // namespace

extern const CommandSyntax kVerifySyntax = {
    "ARCHIVE.OPK [--key NAME] [-q]",
    "Reads and decodes every member as the game would load it and reports each problem on\n"
    "standard error: an index that ends early or points outside itself, members outside the\n"
    "file, compressed data that end before the member's size is reached, and names that no\n"
    "request can reach (upper-case letters, separators, a name stored twice).\n",
    kVerifyOptions,
    kVerifyOperands,
    "Exit code 0 when the archive is sound, 2 when it is damaged or cannot be read.\n",
};

namespace {

// The phrases continue a sentence that starts with the member's quoted name, so they begin with a
// verb. Results without a phrase of their own share the default.
const char* LoadProblem(LoadResult result) {
  switch (result) {
    case LoadResult::OutOfMemory:
      return "is too large to load";
    case LoadResult::ReadError:
      return "lies outside the file";
    case LoadResult::DecodeFailed:
      return "has compressed data that end before its size is reached";
    default:
      return "cannot be read";
  }
}

// Why a request can never find this stored name, or nullptr.
const char* Unreachable(const std::string& name) {
  if (name.empty()) return "is empty";
  // The first reason found is returned, so a name with both an upper-case letter and a separator
  // is reported for whichever comes first.
  for (size_t i = 0; i < name.size(); ++i) {
    const u8 c = static_cast<u8>(name[i]);
    // Steps over the second byte of a two-byte character, which in Shift-JIS may have the value of
    // an ASCII letter or a backslash. The character 0x83 0x5C would otherwise be reported as
    // holding a separator. A lead byte at the very end has no partner and is tested by itself.
    if (IsSjisLeadByte(c) && i + 1 < name.size()) {
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      return "holds upper-case letters, which requests are lowered past";
    } else if (c == '\\' || c == '/') {
      return "holds a separator, which ends a request's folder part";
    }
  }
  return nullptr;
}

}  // namespace

int RunVerify(const std::vector<std::string>& arguments) {
  const Command& self = *FindCommand("verify");
  int exit = kExitOk;
  const std::optional<ParsedArguments> args = ParseArguments(self, arguments, exit);
  if (!args) return exit;
  const std::string& archivePath = args->Operands()[0];
  const std::string keyName = args->Value("key");
  const bool quiet = args->Has("quiet");

  ToolArchive archive;
  std::string error;
  if (!archive.Open(archivePath, keyName, error)) return Fail("verify", error, kExitFailure);
  const ArchiveIndex::Contents& contents = archive.Contents();
  size_t problems = 0;
  auto report = [&](const std::string& text) {
    std::fprintf(stderr, "orbtool verify: %s: %s\n", archivePath.c_str(), text.c_str());
    ++problems;
  };
  for (const std::string& problem : contents.problems) report(problem);

  u64 total = 0;
  for (const ArchiveIndex::Member& m : contents.members) total += m.entry.storedSize;
  ProgressLine progress("verify", quiet);
  std::set<std::string> seen;
  u64 done = 0;
  for (size_t i = 0; i < contents.members.size(); ++i) {
    const ArchiveIndex::Member& member = contents.members[i];
    const std::string shown = QuotedName(member.name);
    if (const char* why = Unreachable(member.name)) report(shown + " " + why);
    if (!seen.insert(member.name).second) report(shown + " is stored twice; loads get the first");
    const std::string outside =
        OutsideTheFile(member.entry, archive.FileSize(), archive.Index().SectorUnits());
    if (!outside.empty()) {
      report(shown + " " + outside);
    } else {
      const ArchiveMemberData data =
          ReadArchiveEntry(archive.Source(), archive.Index(), member.entry);
      if (data.result != LoadResult::Loaded) report(shown + " " + LoadProblem(data.result));
    }
    done += member.entry.storedSize;
    progress.Update(done, total, i + 1, contents.members.size());
  }
  if (!quiet) {
    if (problems == 0) {
      std::fprintf(stderr, "orbtool verify: %s: %zu member%s, all sound\n", archivePath.c_str(),
                   contents.members.size(), contents.members.size() == 1 ? "" : "s");
    } else {
      std::fprintf(stderr, "orbtool verify: %s: %zu problem%s\n", archivePath.c_str(), problems,
                   problems == 1 ? "" : "s");
    }
  }
  return problems == 0 ? kExitOk : kExitFailure;
}

}  // namespace orb::tool
