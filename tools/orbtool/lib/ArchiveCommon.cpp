#include "ArchiveCommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/Encoding.h"

namespace orb::tool {

ToolArchive::~ToolArchive() {
  if (m_fd >= 0) close(m_fd);
}

bool ToolArchive::Open(const std::string& path, const std::string& keyName, std::string& error) {
  m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  // A directory can also be opened read-only, so it is this check that turns it away.
  if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + " is not a file";
    return false;
  }
  m_size = static_cast<u64>(info.st_size);
  m_source = std::make_unique<FileArchiveSource>(m_fd, m_size);

  std::vector<std::string> candidates;
  const std::string given = keyName.empty() ? std::filesystem::path(path).stem().string() : keyName;
  std::optional<std::string> sjis = Utf8ToCp932(given);
  if (!sjis) {
    error = "the key name \"" + given + "\" cannot be written in Shift-JIS";
    return false;
  }
  candidates.push_back(*sjis);
  // A name the caller gave is tried exactly as written. Only a name taken from the file gets case
  // variants, so script.opk is tried as script and then as SCRIPT.
  if (keyName.empty()) {
    std::string upper = *sjis;
    for (size_t i = 0; i < upper.size(); ++i) {
      // The second byte of a double-byte character can fall in the range a to z: ヂ is 83 61, and
      // raising 61 to 41 would turn it into ア.
      if (IsSjisLeadByte(static_cast<u8>(upper[i])) && i + 1 < upper.size()) {
        ++i;
      } else if (upper[i] >= 'a' && upper[i] <= 'z') {
        upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
      }
    }
    candidates.push_back(upper);
    candidates.push_back(LowerArchiveName(*sjis));
  }

  // The first key under which the index reads whole; failing that, the first under which it
  // reads at all, so that its damage can be shown.
  LoadResult firstResult = LoadResult::NotFound;
  for (size_t pass = 0; pass < 2 && !m_index; ++pass) {
    for (size_t c = 0; c < candidates.size(); ++c) {
      std::shared_ptr<const ArchiveIndex> index;
      const LoadResult result = ReadArchiveIndex(*m_source, candidates[c], index);
      // The final error is worded from the first name tried, not from the variants after it.
      if (pass == 0 && c == 0) firstResult = result;
      if (result != LoadResult::Loaded) continue;
      ArchiveIndex::Contents contents = index->List();
      if (pass == 1 || contents.problems.empty()) {
        m_index = std::move(index);
        m_contents = std::move(contents);
        m_keyName = candidates[c];
        break;
      }
    }
  }
  if (m_index) return true;
  switch (firstResult) {
    case LoadResult::NotFound:
      error = path + " is not an archive (no OPK magic, or flag bit 1 clear)";
      break;
    case LoadResult::OutOfMemory:
      error = path + ": out of memory for the index";
      break;
    default:
      // A file too short even for the header cannot have been misread through a wrong key, so the
      // hint about --key is left out for it.
      error = path + ": the index is damaged or cut short" +
              ((m_size >= kArchiveHeaderSize) ? " (or the archive is keyed by another name: --key)"
                                              : "");
      break;
  }
  return false;
}

void ProgressLine::Update(u64 done, u64 total, size_t members, size_t membersTotal) {
  // Short runs finish before a progress line could help anyone.
  if (m_quiet || total == 0 || (membersTotal < kMinMembers && total < kMinBytes)) return;
  // Steps of five percent: 37 of 100 gives 740 / 100 = 7, shown as 35%. The cap holds the figure
  // at 100% if done passes total.
  const int step = static_cast<int>(std::min<u64>(done * 20 / total, 20));
  if (step <= m_shown) return;
  m_shown = step;
  std::fprintf(stderr, "orbtool %s: %3d%% (%zu of %zu members)\n", m_command, step * 5, members,
               membersTotal);
}

std::string QuotedName(std::string_view sjis) {
  std::string quoted(1, '"');
  quoted += Cp932ToUtf8Lossy(sjis);
  quoted += '"';
  return quoted;
}

std::string SizeText(u64 bytes) {
  char text[64];
  if (bytes < 10 * 1024) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < 10ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return text;
}

std::string FlagsText(u8 flags) {
  std::string text = (flags & kArchiveScrambled) != 0 ? "tree layout (scrambled)" : "list layout";
  if ((flags & kArchiveSectorUnits) != 0) text += ", sector units";
  if ((flags & kArchiveNibble) != 0) text += ", nibble transform";
  if ((flags & kArchiveHeadXor) != 0) text += ", head XOR";
  return text;
}

// The result can serve as a single path component: names with a slash, backslash or NUL, and the
// two dot names, give nullopt. The search set is built with its length of 3 because its NUL would
// otherwise end it early.
std::optional<std::string> HostNameOf(const std::string& storedName) {
  if (storedName.empty() || storedName == "." || storedName == "..") return std::nullopt;
  std::optional<std::string> utf8 = Cp932ToUtf8(storedName);
  if (!utf8 || utf8->empty() || *utf8 == "." || *utf8 == "..") return std::nullopt;
  // After conversion: UTF-8 never hides an ASCII byte inside a character.
  if (utf8->find_first_of(std::string("/\\\0", 3)) != std::string::npos) return std::nullopt;
  return utf8;
}

std::string OutsideTheFile(const ArchiveEntry& entry, u64 fileSize, bool sectorUnits) {
  const auto text = [&](const char* what) {
    return std::string("lies outside the file: ") + what + " at byte " +
           std::to_string(entry.offset) + ", " + std::to_string(entry.storedSize) +
           " bytes, in a file of " + std::to_string(fileSize);
  };
  // Checked first so that the subtraction below cannot wrap around.
  if (entry.offset > fileSize) return text("it begins past the end");
  const u64 available = fileSize - entry.offset;
  if (entry.storedSize <= available) return "";
  // The end may lack less than one sector: with 100 bytes stored and 60 left in the file, 40 are
  // missing, which passes if a sector is longer than 40.
  if (sectorUnits && entry.storedSize - available < kArchiveSectorSize) return "";
  return text("it runs past the end");
}

}  // namespace orb::tool
