#include "resource/FileAccess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/Encoding.h"
#include "common/Spawn.h"
#include "resource/Archive.h"
#include "resource/HostPaths.h"

extern char** environ;

namespace orb {
namespace {

// A game folder whose Z: form is longer than this is shown to scripts as "G:\" instead, so that
// the names under it still fit the path limit.
constexpr size_t kMaxZBaseFolderBytes = 195;
// Temporary files of unfinished writes start with this; listings leave them out so that scripts
// never see half-written files.
constexpr std::string_view kTempPrefix = kAtomicTempPrefix;
// Bound on cached directory listings; games use a few dozen folders.
constexpr size_t kMaxCachedFolders = 512;
// A listing read within this many seconds of its folder's last change may have missed a change
// in the same timestamp tick, so it is read again next time.
constexpr time_t kListingSettleSeconds = 1;

using Components = std::vector<std::string>;

std::string JoinHost(const Components& components) {
  if (components.empty()) return "/";
  std::string path;
  for (const std::string& c : components) {
    path += '/';
    path += c;
  }
  return path;
}

std::string ChildPath(const std::string& folder, std::string_view name) {
  std::string path = folder == "/" ? std::string() : folder;
  path += '/';
  path += name;
  return path;
}

// Splits an absolute host path, resolving "." and ".." by text.
Components SplitHost(std::string_view path) {
  Components components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (piece == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!piece.empty() && piece != ".") {
      components.emplace_back(piece);
    }
    start = end + 1;
  }
  return components;
}

bool StartsWith(const Components& path, const Components& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Absolute, with symbolic links resolved when the folder exists, so that the game folder has one
// spelling to compare write targets against.
std::string CanonicalHostPath(const std::string& path) {
  std::string absolute = path.empty() ? std::string(".") : path;
  if (absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) absolute = std::string(cwd) + "/" + absolute;
  }
  if (char* real = realpath(absolute.c_str(), nullptr)) {
    std::string result = real;
    std::free(real);
    return result;
  }
  return JoinHost(SplitHost(absolute));
}

// The game folder as a Z: path ("Z:\home\me\game\"), or nullopt when some component cannot be
// written in CP932 and read back unchanged, or would not stay one component.
std::optional<std::string> ZDriveFolder(const Components& components) {
  std::string folder = "Z:\\";
  for (const std::string& c : components) {
    std::optional<std::string> cp932 = Utf8ToCp932(c);
    if (!cp932 || cp932->empty()) return std::nullopt;
    std::optional<std::string> back = Cp932ToUtf8(*cp932);
    if (!back || *back != c) return std::nullopt;
    for (size_t i = 0; i < cp932->size(); ++i) {
      const char b = (*cp932)[i];
      if (IsSjisLeadByte(static_cast<u8>(b)) && i + 1 < cp932->size()) {
        ++i;
      } else if (IsPathSeparator(b) || b == ':' || b == '*' || b == '?') {
        return std::nullopt;
      }
    }
    folder += *cp932;
    folder += '\\';
  }
  if (folder.size() > kMaxZBaseFolderBytes) return std::nullopt;
  return folder;
}

// Creates folder and the folders above it. The write folder itself is private to the user, as
// per-user data folders are.
// Opens folder, which lies inside writeFolder, for writing into it, making what is missing. The
// write folder itself is made as a private folder if it is not there. Below it no link is followed:
// a link the player (or a game's files) put inside the game folder must not carry a write out of
// it, so every component is opened with O_NOFOLLOW relative to the one before. -1 when the folder
// cannot be made or reached that way.
int OpenWriteFolder(const std::string& writeFolder, const std::string& folder) {
  if (folder.size() < writeFolder.size() || folder.compare(0, writeFolder.size(), writeFolder) != 0 ||
      (folder.size() > writeFolder.size() && folder[writeFolder.size()] != '/' && writeFolder != "/")) {
    return -1;
  }
  for (size_t pos = 1; pos <= writeFolder.size(); ++pos) {
    if (pos != writeFolder.size() && writeFolder[pos] != '/') continue;
    // Existing folders answer EEXIST; anything else shows when the folder is opened.
    (void)mkdir(writeFolder.substr(0, pos).c_str(), 0700);
  }
  int fd = open(writeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t pos = writeFolder.size();
  while (fd >= 0 && pos < folder.size()) {
    while (pos < folder.size() && folder[pos] == '/') ++pos;
    const size_t end = std::min(folder.find('/', pos), folder.size());
    if (end == pos) break;
    const std::string component = folder.substr(pos, end - pos);
    pos = end;
    int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && mkdirat(fd, component.c_str(), 0777) == 0) {
      next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    close(fd);
    fd = next;
  }
  return fd;
}

struct Listing {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  bool settled = false;
  std::unordered_set<std::string> names;
  // Folded name -> the first name with that folding, in the sorted order below.
  std::unordered_map<std::string, std::string> folded;
  // Sorted by folded name, so that the first wildcard match does not depend on the disk's order.
  std::vector<std::string> sorted;

  bool StillValid(const struct stat& info) const {
    return settled && device == info.st_dev && inode == info.st_ino &&
           modified.tv_sec == info.st_mtim.tv_sec && modified.tv_nsec == info.st_mtim.tv_nsec;
  }
};

// One read archive member, or the news that there was no archive to read from.
struct ArchiveMemberRead {
  bool opened = false;
  LoadResult result = LoadResult::NotFound;
  std::unique_ptr<u8[]> allocation;
  u32 size = 0;
  const char* failure = nullptr;
  bool memberFailed = false;
  bool memberMissing = false;
};

// The archive step of Load: hostArchivePath is the existing host file standing in for the folder,
// gameArchivePath the game path it was formed as (its file name keys scrambled archives; its full
// text keys the index cache), memberName the requested file name. A path that does not open as a
// regular file (a folder named SCRIPT.OPK, say) is an archive that does not open.
ArchiveMemberRead ReadFromArchive(ArchiveIndexCache& cache, const std::string& hostArchivePath,
                                  std::string_view gameArchivePath, std::string_view memberName) {
  ArchiveMemberRead read;
  const int fd = open(hostArchivePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return read;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return read;
  }
  read.opened = true;
  FileArchiveSource source(fd, static_cast<u64>(info.st_size));
  ArchiveMemberData member = ReadArchiveMember(source, gameArchivePath, memberName, &cache);
  close(fd);
  read.result = member.result;
  read.failure = member.failure;
  read.memberFailed = member.memberFailed;
  read.memberMissing = member.memberMissing;
  if (member.result == LoadResult::Loaded) {
    read.allocation = std::move(member.allocation);
    read.size = member.size;
  }
  return read;
}

enum class LooseState : u8 { NotOpened, Failed, Read };
struct LooseRead {
  LooseState state = LooseState::NotOpened;
  LoadResult result = LoadResult::NotFound;
  std::unique_ptr<u8[]> allocation;
  u32 size = 0;
};

LooseRead ReadLooseFile(const std::string& hostPath) {
  LooseRead read;
  // O_NONBLOCK keeps a named pipe from stalling the open; it changes nothing for regular files.
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return read;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    close(fd);
    read.state = LooseState::Failed;
    return read;
  }
  // Only regular files open as loose files; a folder of that name leaves the way to the archive.
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return read;
  }
  read.state = LooseState::Failed;
  if (static_cast<u64>(info.st_size) > 0xFFFFFFFFull) {
    close(fd);
    return read;  // the size does not fit the buffer's u32: a failed size query
  }
  const u32 size = static_cast<u32>(info.st_size);
  std::unique_ptr<u8[]> block(new (std::nothrow) u8[size == 0 ? 1 : size]);
  if (!block) {
    close(fd);
    read.result = LoadResult::OutOfMemory;
    return read;
  }
  u64 done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, block.get() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      read.result = LoadResult::ReadError;
      return read;
    }
    done += static_cast<u64>(n);
  }
  close(fd);
  read.state = LooseState::Read;
  read.result = LoadResult::Loaded;
  read.allocation = std::move(block);
  read.size = size;
  return read;
}

}  // namespace

struct FileAccess::Impl {
  std::string gameFolder;
  Components gameComponents;
  std::string writeFolder;
  Components writeComponents;
  bool separateWriteFolder = false;
  // The game folder is drive G: because its host path cannot be written as a Z: path.
  bool gameOnDriveG = false;

  mutable std::mutex folderMutex;
  std::string baseFolder;
  std::string altFolder;

  mutable std::mutex cacheMutex;
  mutable std::unordered_map<std::string, std::shared_ptr<const Listing>> listings;

  std::mutex confirmMutex;
  RunProgramConfirm confirm;

  // Internally locked; mutable because loads go through a const FileAccess.
  mutable ArchiveIndexCache archiveCache;

  std::shared_ptr<const Listing> GetListing(const std::string& folder) const;
  std::optional<std::string> LookUp(const std::string& folder, const std::string& name,
                                    bool wildcard) const;
  std::optional<Components> ToHost(std::string_view fullPath) const;
  // Matches components to existing names as far as they exist; the rest stays as given.
  struct Resolved {
    Components components;
    size_t existing = 0;
  };
  Resolved Resolve(const Components& components) const;
  std::optional<std::string> FindFirst(std::string_view fullPath, bool wildcard) const;
  // With wildcards in the last component; a path ending in a separator names no file.
  std::optional<std::string> FirstMatch(std::string_view fullPath) const {
    if (fullPath.empty() || EndsWithSeparator(fullPath)) return std::nullopt;
    return FindFirst(fullPath, true);
  }
  std::optional<std::string> WriteTarget(std::string_view fullPath) const;
};

std::shared_ptr<const Listing> FileAccess::Impl::GetListing(const std::string& folder) const {
  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
  {
    std::lock_guard lock(cacheMutex);
    auto it = listings.find(folder);
    if (it != listings.end() && it->second->StillValid(info)) return it->second;
  }
  // Read outside the lock so that loads on other threads are not held up by a large folder.
  timespec readStart{};
  clock_gettime(CLOCK_REALTIME, &readStart);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return nullptr;
  auto listing = std::make_shared<Listing>();
  std::vector<std::pair<std::string, std::string>> entries;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name.substr(0, kTempPrefix.size()) == kTempPrefix) continue;
    entries.emplace_back(FoldCase(name), std::string(name));
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end());
  listing->sorted.reserve(entries.size());
  for (auto& [folded, name] : entries) {
    listing->names.insert(name);
    listing->folded.emplace(folded, name);
    listing->sorted.push_back(std::move(name));
  }
  listing->device = info.st_dev;
  listing->inode = info.st_ino;
  listing->modified = info.st_mtim;
  listing->settled = readStart.tv_sec > info.st_mtim.tv_sec + kListingSettleSeconds;
  std::lock_guard lock(cacheMutex);
  if (listings.size() >= kMaxCachedFolders) listings.clear();
  listings[folder] = listing;
  return listing;
}

std::optional<std::string> FileAccess::Impl::LookUp(const std::string& folder,
                                                    const std::string& name, bool wildcard) const {
  const bool pattern = wildcard && HasWildcard(name);
  if (std::shared_ptr<const Listing> listing = GetListing(folder)) {
    if (pattern) {
      for (const std::string& entry : listing->sorted) {
        if (WildcardMatch(name, entry)) return entry;
      }
      return std::nullopt;
    }
    if (listing->names.count(name) != 0) return name;
    auto it = listing->folded.find(FoldCase(name));
    if (it != listing->folded.end()) return it->second;
    return std::nullopt;
  }
  // A folder that may be passed through but not listed still finds names spelt exactly.
  struct stat info;
  if (!pattern && lstat(ChildPath(folder, name).c_str(), &info) == 0) return name;
  return std::nullopt;
}

std::optional<Components> FileAccess::Impl::ToHost(std::string_view fullPath) const {
  std::optional<GamePath> split = SplitGamePath(fullPath);
  if (!split) return std::nullopt;
  Components host;
  if (split->drive == 'G' && gameOnDriveG) {
    host = gameComponents;
  } else if (split->drive != 'Z') {
    return std::nullopt;
  }
  for (const std::string& component : split->components) {
    const bool ascii = std::all_of(component.begin(), component.end(),
                                   [](char c) { return static_cast<u8>(c) < 0x80; });
    if (ascii) {
      host.push_back(component);
      continue;
    }
    std::optional<std::string> utf8 = Cp932ToUtf8(component);
    if (!utf8) return std::nullopt;
    host.push_back(std::move(*utf8));
  }
  return host;
}

FileAccess::Impl::Resolved FileAccess::Impl::Resolve(const Components& components) const {
  // Start below the game or write folder when the path spells it exactly: most paths do, and
  // folders above it need not be readable.
  size_t start = 0;
  if (StartsWith(components, gameComponents)) start = gameComponents.size();
  if (StartsWith(components, writeComponents)) start = std::max(start, writeComponents.size());
  Resolved resolved;
  resolved.components.assign(components.begin(), components.begin() + static_cast<ptrdiff_t>(start));
  resolved.existing = start;
  size_t i = start;
  for (; i < components.size(); ++i) {
    std::optional<std::string> actual = LookUp(JoinHost(resolved.components), components[i], false);
    if (!actual) break;
    resolved.components.push_back(std::move(*actual));
    ++resolved.existing;
  }
  resolved.components.insert(resolved.components.end(),
                             components.begin() + static_cast<ptrdiff_t>(i), components.end());
  return resolved;
}

std::optional<std::string> FileAccess::Impl::FindFirst(std::string_view fullPath,
                                                       bool wildcard) const {
  std::optional<Components> host = ToHost(fullPath);
  if (!host) return std::nullopt;
  if (host->empty()) return wildcard ? std::nullopt : std::optional<std::string>("/");
  const std::string last = host->back();
  host->pop_back();
  const Resolved parent = Resolve(*host);
  auto findIn = [&](const Resolved& folder) -> std::optional<std::string> {
    if (folder.existing != folder.components.size()) return std::nullopt;
    const std::string folderPath = JoinHost(folder.components);
    std::optional<std::string> name = LookUp(folderPath, last, wildcard);
    if (!name) return std::nullopt;
    return ChildPath(folderPath, *name);
  };
  // What the game wrote shadows what it shipped.
  if (separateWriteFolder && StartsWith(parent.components, gameComponents)) {
    Components inWrite = writeComponents;
    inWrite.insert(inWrite.end(),
                   parent.components.begin() + static_cast<ptrdiff_t>(gameComponents.size()),
                   parent.components.end());
    if (std::optional<std::string> found = findIn(Resolve(inWrite))) return found;
  }
  return findIn(parent);
}

std::optional<std::string> FileAccess::Impl::WriteTarget(std::string_view fullPath) const {
  std::optional<Components> host = ToHost(fullPath);
  if (!host) return std::nullopt;
  const Resolved resolved = Resolve(*host);
  if (resolved.components.size() <= gameComponents.size() ||
      !StartsWith(resolved.components, gameComponents)) {
    return std::nullopt;
  }
  Components target = writeComponents;
  target.insert(target.end(),
                resolved.components.begin() + static_cast<ptrdiff_t>(gameComponents.size()),
                resolved.components.end());
  // Reuse the spelling of files and folders that the write folder already has.
  if (separateWriteFolder) target = Resolve(target).components;
  return JoinHost(target);
}

FileAccess::FileAccess(const std::string& gameFolder, const std::string& writeFolder)
    : m_impl(std::make_unique<Impl>()) {
  Impl& s = *m_impl;
  s.gameFolder = CanonicalHostPath(gameFolder);
  s.gameComponents = SplitHost(s.gameFolder);
  if (!writeFolder.empty()) {
    s.writeFolder = CanonicalHostPath(writeFolder);
  } else if (access(s.gameFolder.c_str(), W_OK) == 0) {
    s.writeFolder = s.gameFolder;
  } else {
    s.writeFolder = CanonicalHostPath(DefaultSaveFolder(s.gameFolder));
  }
  s.writeComponents = SplitHost(s.writeFolder);
  s.separateWriteFolder = s.writeFolder != s.gameFolder;

  // Scripts see the game folder as a drive path. When it cannot be one on Z:, the game folder
  // becomes drive G: of its own; scripts that only compose paths from BaseFolder cannot tell.
  std::optional<std::string> onZ = ZDriveFolder(s.gameComponents);
  s.gameOnDriveG = !onZ;
  s.baseFolder = onZ ? *onZ : std::string("G:\\");
  s.altFolder = s.baseFolder + "Data\\";
}

FileAccess::~FileAccess() = default;

std::string FileAccess::BaseFolder() const {
  std::lock_guard lock(m_impl->folderMutex);
  return m_impl->baseFolder;
}

std::string FileAccess::AltFolder() const {
  std::lock_guard lock(m_impl->folderMutex);
  return m_impl->altFolder;
}

namespace {

// The shared rule of SetBaseFolder and SetAltFolder; folder is the current value.
bool ReplaceFolder(std::string& folder, std::string_view path) {
  std::string result;
  if (ContainsColon(path)) {
    const size_t separator = FindLastSeparator(path);
    if (separator == std::string_view::npos) return false;
    result.assign(path.substr(0, separator + 1));
  } else {
    if (folder.empty()) return false;
    if (JoinFullPath(result, folder, path) == FullPathResult::Refused) return false;
    if (!EndsWithSeparator(result)) result += '\\';
  }
  if (result.size() > kMaxPathBytes) return false;
  folder = std::move(result);
  return true;
}

}  // namespace

bool FileAccess::SetBaseFolder(std::string_view path) {
  std::lock_guard lock(m_impl->folderMutex);
  return ReplaceFolder(m_impl->baseFolder, path);
}

bool FileAccess::SetAltFolder(std::optional<std::string_view> path) {
  std::lock_guard lock(m_impl->folderMutex);
  if (!path) {
    m_impl->altFolder.clear();
    return true;
  }
  return ReplaceFolder(m_impl->altFolder, *path);
}

FullPathResult FileAccess::MakeFullPath(std::string& out, std::string_view name,
                                        FolderChoice folder) const {
  std::string base = folder == FolderChoice::Base ? BaseFolder() : AltFolder();
  return JoinFullPath(out, base, name);
}

std::optional<std::string> FileAccess::FindHostPath(std::string_view fullPath) const {
  return m_impl->FindFirst(fullPath, false);
}

std::optional<std::string> FileAccess::WriteHostPath(std::string_view fullPath) const {
  return m_impl->WriteTarget(fullPath);
}

u32 FileAccess::FileExists(std::string_view name) const {
  std::string full;
  const FullPathResult made = MakeFullPath(full, name, FolderChoice::Base);
  if (made != FullPathResult::Refused &&
      m_impl->FirstMatch(full).has_value()) {
    return 1;
  }
  // An absolute name is the same under either folder.
  if (made == FullPathResult::Unchanged || AltFolder().empty()) return 0;
  if (MakeFullPath(full, name, FolderChoice::Alt) != FullPathResult::Refused &&
      m_impl->FirstMatch(full).has_value()) {
    return 2;
  }
  return 0;
}

std::optional<FileAccess::FileTime> FileAccess::GetFileWriteTime(std::string_view name) const {
  std::string full;
  std::optional<std::string> host;
  const FullPathResult made = MakeFullPath(full, name, FolderChoice::Base);
  if (made != FullPathResult::Refused) host = m_impl->FirstMatch(full);
  if (!host && made != FullPathResult::Unchanged && !AltFolder().empty() &&
      MakeFullPath(full, name, FolderChoice::Alt) != FullPathResult::Refused) {
    host = m_impl->FirstMatch(full);
  }
  if (!host) return std::nullopt;
  struct stat info;
  if (stat(host->c_str(), &info) != 0) return std::nullopt;
  std::tm local{};
  const time_t seconds = info.st_mtim.tv_sec;
  if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  FileTime time;
  time.year = static_cast<u32>(local.tm_year + 1900);
  time.month = static_cast<u32>(local.tm_mon + 1);
  time.day = static_cast<u32>(local.tm_mday);
  time.hour = static_cast<u32>(local.tm_hour);
  time.minute = static_cast<u32>(local.tm_min);
  return time;
}

void FileAccess::SetRunProgramConfirm(RunProgramConfirm confirm) {
  std::lock_guard lock(m_impl->confirmMutex);
  m_impl->confirm = std::move(confirm);
}

u32 FileAccess::RunProgram(std::string_view commandLine, u32 waitMode) {
  const std::vector<std::string> split = SplitCommandLine(commandLine);
  if (split.empty() || split[0].empty()) return 1;

  std::vector<std::string> arguments;
  bool searchPath = false;
  const std::string& program = split[0];
  if (ContainsColon(program) || FindLastSeparator(program) != std::string_view::npos) {
    // A game path. A relative one is taken from BaseFolder: on Windows it would be taken from the
    // working folder, which is the game's own.
    std::string full;
    if (MakeFullPath(full, program, FolderChoice::Base) == FullPathResult::Refused) return 1;
    std::optional<std::string> host = FindHostPath(full);
    if (!host) return 1;
    arguments.push_back(std::move(*host));
  } else {
    std::optional<std::string> name = Cp932ToUtf8(program);
    if (!name) return 1;
    arguments.push_back(std::move(*name));
    searchPath = true;
  }
  for (size_t i = 1; i < split.size(); ++i) {
    std::optional<std::string> argument = Cp932ToUtf8(split[i]);
    if (!argument) return 1;
    arguments.push_back(std::move(*argument));
  }

  // A script may name any program, so nothing starts without the player's consent.
  RunProgramConfirm confirm;
  {
    std::lock_guard lock(m_impl->confirmMutex);
    confirm = m_impl->confirm;
  }
  if (!confirm || !confirm(arguments)) return 1;

  // Mode 1 waits for the program to end. Mode 2 (until the program first waits for input) has no
  // counterpart here and does not wait, like every other mode.
  const bool started =
      SpawnProgram(arguments, searchPath ? ProgramLookup::SearchPath : ProgramLookup::AsGiven,
                   ChildStreams::Inherited, waitMode == 1 ? ChildWait::UntilEnd : ChildWait::Detached);
  return started ? 0 : 1;
}

std::string FileAccess::WriteFolder() const { return m_impl->writeFolder; }

std::string FileAccess::GameFolder() const { return m_impl->gameFolder; }

void FileAccess::ForgetCachedFolder(const std::string& hostFolder) const {
  std::lock_guard lock(m_impl->cacheMutex);
  m_impl->listings.erase(hostFolder);
}

ArchiveIndexCache& FileAccess::ArchiveCache() const { return m_impl->archiveCache; }

LoadResult ResourceBuffer::Load(const FileAccess& files, const char* name) {
  Release();
  m_path.clear();
  m_failure.clear();
  m_absent = false;
  if (name == nullptr) {
    m_failure = "no file name given";
    return LoadResult::NotFound;
  }
  FolderChoice folder = FolderChoice::Base;
  while (true) {
    std::string full;
    if (files.MakeFullPath(full, name, folder) == FullPathResult::Refused) {
      m_failure = Cp932ToUtf8Lossy(name) + ": not a usable path";
      return LoadResult::NotFound;
    }
    if (std::optional<std::string> host = files.FindHostPath(full)) {
      LooseRead loose = ReadLooseFile(*host);
      if (loose.state != LooseState::NotOpened) {
        // The file opened, so its path stays even when reading it failed.
        m_path = std::move(full);
        if (loose.state == LooseState::Failed) {
          m_failure = *host + (loose.result == LoadResult::OutOfMemory
                                   ? ": does not fit in memory"
                                   : ": cannot be read (a read error, or larger than 4 GiB)");
          return loose.result;
        }
        m_allocation = std::move(loose.allocation);
        m_data = m_allocation.get();
        m_size = loose.size;
        return LoadResult::Loaded;
      }
    }
    // The folder that would hold the file may be an archive beside it: ...\SCRIPT\MAIN.SOB is
    // the member MAIN.SOB of ...\SCRIPT.OPK.
    const size_t separator = FindLastSeparator(full);
    if (separator != std::string::npos && separator > 0) {
      const std::string archive = full.substr(0, separator) + ".OPK";
      const std::string_view member = std::string_view(full).substr(separator + 1);
      if (std::optional<std::string> host = files.FindHostPath(archive)) {
        ArchiveMemberRead read = ReadFromArchive(files.ArchiveCache(), *host, archive, member);
        if (read.opened) {
          if (read.result != LoadResult::Loaded) {
            const char* why = read.failure ? read.failure : "cannot be read";
            m_failure = read.memberFailed
                            ? *host + ": member " + Cp932ToUtf8Lossy(member) + " " + why
                            : *host + " " + why;
            m_absent = read.memberMissing;
            return read.result;
          }
          m_allocation = std::move(read.allocation);
          m_data = m_allocation.get();
          m_size = read.size;
          m_path = archive;
          return LoadResult::Loaded;
        }
      }
    }
    if (folder == FolderChoice::Alt || files.AltFolder().empty()) {
      m_failure = Cp932ToUtf8Lossy(name) + ": not found";
      m_absent = true;
      return LoadResult::NotFound;
    }
    folder = FolderChoice::Alt;
  }
}

void ResourceBuffer::Release() {
  if (m_writer) (void)FinishWrite();
  m_allocation.reset();
  m_data = nullptr;
  m_size = 0;
}

std::unique_ptr<u8[]> ResourceBuffer::TakeAllocation() {
  m_data = nullptr;
  m_size = 0;
  return std::move(m_allocation);
}

u32 ResourceBuffer::CreateForWrite(const FileAccess& files, const char* name, WriteMode mode) {
  Release();
  m_path.clear();
  if (name == nullptr) return 0;
  std::string full;
  if (files.MakeFullPath(full, name, FolderChoice::Base) == FullPathResult::Refused) return 1;
  // Writes stay inside the game's own files, redirected to the write folder.
  std::optional<std::string> target = files.WriteHostPath(full);
  if (!target) return 1;
  // "Exists" is what the game would see: a shipped file counts even when writes go elsewhere.
  if (mode == WriteMode::FailIfExists && files.FindHostPath(full)) return 1;
  const std::string folder = FolderOfPath(*target);
  const int folderFd = OpenWriteFolder(files.WriteFolder(), folder);
  if (folderFd < 0) return 1;
  // The target itself must be a regular file or nothing: a link or a folder there is refused.
  auto writer = std::make_unique<AtomicFile>();
  const bool begun =
      writer->BeginIn(folderFd, target->substr(target->find_last_of('/') + 1), *target,
                      mode == WriteMode::FailIfExists ? ReplaceMode::FailIfExists
                                                      : ReplaceMode::Replace);
  close(folderFd);
  if (!begun) return 1;
  m_writer = std::move(writer);
  m_writeFiles = &files;
  m_path = std::move(full);
  return 0;
}

u32 ResourceBuffer::Write(const void* bytes, u32 count) {
  if (!m_writer || bytes == nullptr) return 0;
  // A short write makes FinishWrite fail, so the target is never replaced by a file that lacks
  // these bytes.
  return m_writer->Write(bytes, count) ? count : 0;
}

u32 ResourceBuffer::FinishWrite() {
  if (!m_writer) return 0;
  const bool ok = m_writer->Commit();
  if (m_writeFiles != nullptr) m_writeFiles->ForgetCachedFolder(FolderOfPath(m_writer->Target()));
  m_writer.reset();
  m_writeFiles = nullptr;
  return ok ? 0 : 1;
}

}  // namespace orb
