// orbtool pack: a folder into an archive that the game reads in place of the folder.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ArchiveCommon.h"
#include "Commands.h"
#include "common/AtomicFile.h"
#include "common/Encoding.h"
#include "resource/ArchiveWriter.h"

namespace orb::tool {

namespace {

// Packs the regular files of one folder into an archive. RunPack first settles the options, taking
// them from the --like archive and then letting the command line change them, and only then lists
// and sorts the files, because an automatic prefix is worked out from their contents. Each file
// becomes a member with a callback that loads its bytes when the writer calls it. WriteArchive
// writes through an AtomicFile, so OUT appears or changes only at the final Commit, and an earlier
// return leaves it alone.
constexpr OptionSpec kPackOptions[] = {
    {"output", 'o', "OUT.OPK",
     "the archive to write (its folder is created if missing); default:\n"
     "FOLDER with .OPK appended, beside it"},
    {"force", 'f', nullptr, "replace OUT when it exists already"},
    {"like", 0, "ORIGINAL.OPK",
     "repack as ORIGINAL is packed: its layout, sector units, nibble transform\n"
     "and head XOR, its key name and prefix, and stored or compressed members\n"
     "as it has them. Options given beside it change what they name"},
    {"tree", 0, nullptr,
     "the scrambled index with the name tree (default: the plain list).\n"
     "The keys come from the archive's name:",
     "scramble"},
    {"list", 0, nullptr, "the plain list index, the default (undoes an earlier --tree)"},
    {"key", 0, "NAME",
     "the name the scrambling keys are made from: the archive's name as the\n"
     "game asks for it, without .OPK (SCRIPT for SCRIPT\\MAIN.SOB). Letter\n"
     "case matters. Default: OUT's file name without its extension"},
    {"prefix", 0, "auto|HEX",
     "tree layout: keep the bytes every member begins with in the index\n"
     "instead of in each member (at most 255). auto takes the longest run\n"
     "that all files share; HEX gives it (every file must begin with it)"},
    {"sectors", 0, nullptr,
     "count offsets and sizes in 2048-byte sectors. A member stored as it is\n"
     "then loads padded with zeros to whole sectors (see --exact-sizes)"},
    {"nibble", 0, nullptr, "store each byte with its two halves swapped and masked"},
    {"head-xor", 0, nullptr,
     "XOR the first 16 bytes of each member with the archive's data key;\n"
     "only the tree layout has a data key, so without --tree it changes\n"
     "nothing but the flag"},
    {"store", 0, nullptr, "store every member as it is"},
    {"exact-sizes", 0, nullptr,
     "compress every member, as plain literal runs where LZSS does not pay,\n"
     "so that each loads with its exact size even in sector units"},
    {"quiet", 'q', nullptr, "no progress or summary on standard error"},
};
constexpr OperandSpec kPackOperands[] = {{"folder"}};

}  // namespace

extern const CommandSyntax kPackSyntax = {
    "FOLDER [-o OUT.OPK] [-f] [--like ORIGINAL.OPK] [--tree [--key NAME] [--prefix auto|HEX]]\n"
    "            [--sectors] [--nibble] [--head-xor] [--store | --exact-sizes] [-q]",
    "Packs the files of FOLDER into one archive that the game reads in place of the folder:\n"
    "the game looks for SCRIPT\\MAIN.SOB in SCRIPT.OPK beside where the folder SCRIPT would be,\n"
    "and a loose file still wins over the member of the same name. Member names are the file\n"
    "names, converted to Shift-JIS and stored in lower case (requests in any case find them).\n"
    "Subfolders are skipped: a game cannot reach a folder inside an archive; pack each one into\n"
    "an archive of its own. Each member is stored LZSS-compressed when that makes it smaller.\n",
    kPackOptions,
    kPackOperands,
    "The archive is written to a temporary file beside OUT and renamed into place when complete;\n"
    "an existing OUT is replaced only with --force. To change a game's archive, unpack it, edit\n"
    "the files and pack them with --like the original, so the game reads it as before.\n"
    "Check the result with orbtool verify; orbtool list shows what it holds.\n",
};

namespace {

// Passes the writer's progress on to a ProgressLine. Progress is measured in bytes, but when the
// files hold no bytes at all the member count takes over, so three empty files advance as 1 of 3,
// 2 of 3 and 3 of 3 instead of 0 of 0.
class PackProgress final : public ArchiveWriteProgress {
 public:
  explicit PackProgress(bool quiet) : m_line("pack", quiet) {}
  void MemberWritten(size_t done, size_t total, u64 bytesDone, u64 bytesTotal) override {
    m_line.Update(bytesTotal == 0 ? done : bytesDone, bytesTotal == 0 ? total : bytesTotal, done,
                  total);
  }

 private:
  ProgressLine m_line;
};

// Takes two digits at a time, so "0A1F" gives the bytes 0x0A and 0x1F. An odd number of digits is
// refused, since the last one would be half a byte.
std::optional<std::vector<u8>> ParseHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<u8> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    // strtol stops at the first character it cannot use, so for "1G" it ends after one character
    // and the text is refused.
    if (end != pair.c_str() + 2) return std::nullopt;
    bytes.push_back(static_cast<u8>(v));
  }
  return bytes;
}

// The longest run of bytes that every file begins with, at most 255.
std::optional<std::vector<u8>> CommonPrefix(const std::vector<std::filesystem::path>& files,
                                            std::string& error) {
  // Being unset means that no file has been read yet, which differs from an empty run. With a
  // plain vector, files that share nothing would leave it empty and the next file would wrongly
  // start the run afresh.
  std::optional<std::vector<u8>> common;
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<u8> head(255);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than 255 bytes sets the end and fail flags but not bad, so it is no error
    // here; gcount below tells how much there was.
    if (in.bad()) {
      error = "cannot read " + file.string();
      return std::nullopt;
    }
    // Cutting the buffer to what was read keeps its zero filling out of the comparison. An empty
    // file therefore leaves no common run at all.
    head.resize(static_cast<size_t>(in.gcount()));
    if (!common) {
      common = head;
      continue;
    }
    // Given both ends, mismatch stops at the shorter range. A run of "ABCD" against a file
    // beginning "ABX" is cut to "AB", and the run can only shrink from file to file.
    const auto mismatch = std::mismatch(common->begin(), common->end(), head.begin(), head.end());
    common->erase(mismatch.first, common->end());
  }
  // A folder without files gives an empty prefix and not an error.
  return common.value_or(std::vector<u8>{});
}

// The packing of an existing archive, as options: what its header and index tell. The prefix is
// given apart, since the new files must begin with it as the original's members did.
bool ReadLayoutOf(const std::string& path, ArchiveWriteOptions& options,
                  std::optional<std::vector<u8>>& prefix, std::string& error) {
  ToolArchive original;
  if (!original.Open(path, "", error)) return false;
  const ArchiveIndex& index = original.Index();
  const ArchiveIndex::Contents& contents = original.Contents();
  // An index with problems is no model to copy, so the first problem is reported and nothing is
  // packed.
  if (!contents.problems.empty()) {
    error = path + ": " + contents.problems.front() + " (check it with orbtool verify)";
    return false;
  }
  const u8 flags = index.Info().flags;
  options.layout = index.Layout();
  options.sectorUnits = (flags & kArchiveSectorUnits) != 0;
  options.nibble = (flags & kArchiveNibble) != 0;
  options.headXor = (flags & kArchiveHeadXor) != 0;
  // The key name and prefix are taken over only from a tree archive; an empty prefix leaves the
  // optional unset, so RunPack sees nothing to carry over.
  if (options.layout == ArchiveLayout::Tree) {
    options.keyName = original.KeyName();
    const std::span<const u8> bytes = index.Prefix();
    if (!bytes.empty()) prefix.emplace(bytes.begin(), bytes.end());
  }
  // No member compressed: stored as they are; every member that has bytes compressed: kept so,
  // which in sector units is what gives each member its exact size.
  size_t compressed = 0;
  size_t nonEmpty = 0;
  for (const ArchiveIndex::Member& m : contents.members) {
    if (m.entry.unpackedSize != 0) ++compressed;
    // Empty members are left out of this count, so that an empty file does not hide that
    // everything else is compressed.
    if (m.entry.storedSize != 0) ++nonEmpty;
  }
  // With 9 members that have bytes, 0 compressed means Store and 9 compressed means Always. A
  // mixture such as 4 of 9, or an archive of nothing but empty members, leaves the setting at its
  // default.
  if (compressed == 0 && nonEmpty != 0) {
    options.compression = MemberCompression::Store;
  } else if (compressed != 0 && compressed == nonEmpty) {
    options.compression = MemberCompression::Always;
  }
  return true;
}

}  // namespace

int RunPack(const std::vector<std::string>& arguments) {
  const Command& self = *FindCommand("pack");
  int exit = kExitOk;
  const std::optional<ParsedArguments> args = ParseArguments(self, arguments, exit);
  if (!args) return exit;
  const std::string& folder = args->Operands()[0];
  std::string output = args->Value("output");
  const std::string keyName = args->Value("key");
  const std::string prefixText = args->Value("prefix");
  const std::string like = args->Value("like");
  const bool quiet = args->Has("quiet");
  const bool force = args->Has("force");
  ArchiveWriteOptions options;
  std::optional<std::vector<u8>> likePrefix;
  // This must come before the other switches are looked at, since it fills in options that they
  // then change.
  if (!like.empty()) {
    std::string error;
    if (!ReadLayoutOf(like, options, likePrefix, error)) return Fail("pack", error, kExitFailure);
  }
  // The later of --tree and --list wins, so --tree --list gives the plain list. With neither, the
  // layout stays that of the --like archive or the default.
  const std::string_view layout = args->LastOf({"tree", "list"});
  if (layout == "tree") options.layout = ArchiveLayout::Tree;
  if (layout == "list") options.layout = ArchiveLayout::List;
  // These three switches can only turn a feature on: one that the --like archive has stays on, as
  // there is no switch against it.
  options.sectorUnits = options.sectorUnits || args->Has("sectors");
  options.nibble = options.nibble || args->Has("nibble");
  options.headXor = options.headXor || args->Has("head-xor");
  const bool store = args->Has("store");
  const bool exactSizes = args->Has("exact-sizes");
  if (exactSizes && store) return UsageError(self, "--store and --exact-sizes exclude each other");
  if (store) options.compression = MemberCompression::Store;
  if (exactSizes) options.compression = MemberCompression::Always;
  // Taken after --like and the layout switches have both had their say, so --key and --prefix are
  // also accepted when the tree layout comes from the --like archive.
  const bool tree = options.layout == ArchiveLayout::Tree;
  if (!tree && !args->Value("key").empty()) return UsageError(self, "--key needs --tree");
  if (!tree && !prefixText.empty()) return UsageError(self, "--prefix needs --tree");
  // A prefix from the --like archive is dropped when the result is a plain list, and also when
  // --prefix gives another one. After this, likePrefix and prefixText are never both set.
  if (!tree) likePrefix.reset();
  if (!prefixText.empty()) likePrefix.reset();

  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Fail("pack", folder + " is not a folder", kExitFailure);
  fs::path source = fs::path(folder);
  if (!source.has_filename()) source = source.parent_path();  // "SCRIPT/" names SCRIPT
  if (output.empty()) output = source.string() + ".OPK";
  // symlink_status looks at the link itself, so a symbolic link whose target is gone still counts
  // as existing and is not replaced without --force.
  if (!force && fs::exists(fs::symlink_status(output, ec))) {
    return Fail("pack", output + " exists already; --force replaces it", kExitFailure);
  }
  if (tree && (!keyName.empty() || options.keyName.empty())) {  // else the original's key name
    // Without --key the name is the output's file name less its last extension: out/SCRIPT.OPK
    // gives SCRIPT, with its letter case kept.
    const std::string key = keyName.empty() ? fs::path(output).stem().string() : keyName;
    std::optional<std::string> sjis = Utf8ToCp932(key);
    if (!sjis || sjis->empty()) {
      return Fail("pack", "the key name \"" + key + "\" cannot be written in Shift-JIS",
                  kExitFailure);
    }
    options.keyName = *sjis;
  }

  // The files, in name order; anything that is not a regular file is left out with a word.
  std::vector<fs::path> files;
  // increment sets ec anew before the condition is tested, so an error from asking about one
  // entry's type does not end the listing; a failure to read the folder does, and is reported
  // after the loop.
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (it->is_directory(ec)) {
      std::fprintf(stderr,
                   "orbtool pack: skipping the folder %s (pack it into an archive of its own)\n",
                   path.filename().string().c_str());
    } else if (it->is_regular_file(ec)) {
      files.push_back(path);
    } else {
      std::fprintf(stderr, "orbtool pack: skipping %s, not a regular file\n",
                   path.filename().string().c_str());
    }
  }
  if (ec) return Fail("pack", "cannot list " + source.string() + ": " + ec.message(), kExitFailure);
  // A folder is listed in no particular order, so sorting is what hands the files to the writer in
  // the same order each time.
  std::sort(files.begin(), files.end());
  // The archive is not one of its own members when it is written into the folder.
  const fs::path outputAbsolute = fs::absolute(output, ec);
  // This matters when --force replaces an archive that already lies in the folder. It has to
  // happen before the prefix is worked out, or the old archive's first bytes would count as one of
  // the files.
  std::erase_if(files, [&](const fs::path& f) { return fs::absolute(f, ec) == outputAbsolute; });

  // With no prefix from the --like archive and no --prefix, none of these branches runs and
  // options.prefix keeps its default.
  if (likePrefix) {
    options.prefix = std::move(*likePrefix);
  } else if (prefixText == "auto") {
    std::string error;
    std::optional<std::vector<u8>> prefix = CommonPrefix(files, error);
    if (!prefix) return Fail("pack", error, kExitFailure);
    options.prefix = std::move(*prefix);
  } else if (!prefixText.empty()) {
    std::optional<std::vector<u8>> prefix = ParseHex(prefixText);
    if (!prefix || prefix->size() > 255) {
      return UsageError(self, "--prefix " + prefixText + ": expected auto or up to 255 hex bytes");
    }
    options.prefix = std::move(*prefix);
  }

  std::vector<ArchiveMemberInput> members;
  for (const fs::path& file : files) {
    const std::string hostName = file.filename().string();
    std::optional<std::string> name = Utf8ToCp932(hostName);
    // One name that cannot be converted stops the whole run, so no archive is made with a file
    // silently missing.
    if (!name) {
      return Fail("pack", "the file name \"" + hostName + "\" cannot be written in Shift-JIS",
                  kExitFailure);
    }
    ArchiveMemberInput input;
    input.name = std::move(*name);
    const std::uintmax_t size = fs::file_size(file, ec);
    input.size = ec ? 0 : static_cast<u64>(size);  // only for progress; the read reports errors
    // The path is captured by copy, so the callback does not depend on the list of files. No
    // contents are loaded at this point; if reading fails later, the writer learns only that it
    // failed, not the reason.
    input.read = [file](std::vector<u8>& bytes) {
      std::string error;
      std::optional<std::vector<u8>> read = ReadWholeFile(file.string(), &error);
      if (!read) return false;
      bytes = std::move(*read);
      return true;
    };
    members.push_back(std::move(input));
  }

  // The archive is written through its descriptor, since the writer fills the index in last.
  const std::string outputFolder = FolderOfPath(output);
  fs::create_directories(outputFolder, ec);
  // The folder itself is the test, not the result of create_directories, which also returns false
  // when the folder was there already.
  if (!fs::is_directory(outputFolder, ec)) {
    return Fail("pack", "cannot create the folder " + outputFolder, kExitFailure);
  }
  AtomicFile file;
  // The mode repeats the --force rule from above, because OUT may have been created by someone
  // else while the files were being listed.
  if (!file.Begin(output, force ? ReplaceMode::Replace : ReplaceMode::FailIfExists)) {
    return Fail("pack", "cannot create a file beside " + output + ": " + std::strerror(errno),
                kExitFailure);
  }
  FileArchiveSink sink(file.Descriptor());
  PackProgress progress(quiet);
  const ArchiveWriteResult result = WriteArchive(options, members, sink, &progress);
  if (!result.ok) return Fail("pack", result.error, kExitFailure);  // file abandons the temporary
  // Commit comes only after the writer has reported success, so an incomplete archive is never put
  // in OUT's place.
  if (!file.Commit()) {
    return Fail("pack", "cannot write " + output + ": " + std::strerror(errno), kExitFailure);
  }

  if (!quiet) {
    u64 original = 0;
    size_t compressed = 0;
    // The summary adds up the sizes in the writer's result, since the sizes noted earlier are 0
    // for a file whose size could not be found.
    for (const ArchiveWriteResult::Member& m : result.members) {
      original += m.size;
      if (m.entry.unpackedSize != 0) ++compressed;
    }
    // The summary goes to standard error like the progress line, and --quiet silences both; the
    // messages about skipped entries are printed regardless.
    std::fprintf(stderr, "orbtool pack: %zu member%s (%zu compressed), %s into %s: %s\n",
                 result.members.size(), result.members.size() == 1 ? "" : "s", compressed,
                 SizeText(original).c_str(), SizeText(result.archiveSize).c_str(), output.c_str());
    if (tree) {
      std::fprintf(stderr,
                   "orbtool pack: scrambled with the key name \"%s\"; the game must name the "
                   "folder in exactly this letter case\n",
                   Cp932ToUtf8Lossy(options.keyName).c_str());
    }
  }
  return kExitOk;
}

}  // namespace orb::tool
