/*
 * Replaces files so that the target name shows either the old content or the complete new content.
 * Begin or BeginIn opens a temporary file in the target's own folder, Write fills it, and Commit
 * flushes it and renames it over the target; Abandon throws it away instead. An open m_fd marks a
 * write in progress, and failures are reported through errno. Writers killed midway leave
 * temporary files behind, which RemoveStaleTemporaryFiles finds by prefix, process id and lock.
 */
#include "common/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

namespace orb {

// "save.dat" gives ".", "/save.dat" gives "/" and "a/b/c" gives "a/b", so the result can always be
// opened as a folder.
std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool AtomicFile::Begin(const std::string& target, ReplaceMode mode, u32 permissions) {
  Abandon();
  const size_t slash = target.find_last_of('/');
  // A path that ends in a slash leaves an empty name, which Start refuses with EINVAL.
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const int folderFd = open(FolderOfPath(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return false;
  // The caller named this path itself: a link there is replaced like a file, as rename does.
  const bool begun = Start(folderFd, name, target, mode, permissions, TargetKinds::Any);
  const int saved = errno;
  // Start works on its own duplicate of the descriptor, so this one can go. The close may change
  // errno, which the caller needs from Start, so it is saved around it.
  close(folderFd);
  errno = saved;
  return begun;
}

// The caller keeps ownership of folderFd. A link, folder or other special file under that name is
// refused with EEXIST.
bool AtomicFile::BeginIn(int folderFd, const std::string& name, const std::string& displayPath,
                         ReplaceMode mode, u32 permissions) {
  return Start(folderFd, name, displayPath, mode, permissions, TargetKinds::RegularOnly);
}

bool AtomicFile::Start(int folderFd, const std::string& name, const std::string& displayPath,
                       ReplaceMode mode, u32 permissions, TargetKinds kinds) {
  Abandon();
  // The name must be a single path component, so that the temporary file and the target lie in the
  // same folder and the rename stays within it.
  if (name.empty() || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  struct stat existing {};
  // Looks at the entry itself and not at what a link points to. From here on, replacing means that
  // there are permissions to carry over.
  bool replacing = fstatat(folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (replacing && !S_ISREG(existing.st_mode)) {
    if (kinds == TargetKinds::RegularOnly) {
      errno = EEXIST;
      return false;
    }
    // A link keeps the permissions of what it names, as before; anything else sets its own.
    replacing = fstatat(folderFd, name.c_str(), &existing, 0) == 0 && S_ISREG(existing.st_mode);
  }
  // A private duplicate, because Commit and Abandon need the folder later, when the caller may
  // have closed its own descriptor.
  m_folderFd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (m_folderFd < 0) return false;
  static std::atomic<u32> s_counter{0};
  std::string temp;
  int fd = -1;
  // O_EXCL makes an existing name fail with EEXIST, and a new counter value and time then give
  // another name. Any other error ends the loop at once, since a new name would not help. The
  // process id comes first in the name because WriterOf reads it back from there.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "%x-%x-%lx", static_cast<unsigned>(getpid()),
                  s_counter.fetch_add(1), static_cast<unsigned long>(now.tv_nsec));
    temp = std::string(kAtomicTempPrefix) + suffix;
    fd = openat(m_folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                permissions);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    CloseFolder();
    return false;
  }
  // Held until the file is closed: a temporary file nobody holds was left by a killed writer.
  (void)flock(fd, LOCK_EX | LOCK_NB);
  // A replaced file keeps its permissions.
  if (replacing) (void)fchmod(fd, existing.st_mode & 07777);
  // The members are set only now that nothing can fail any more, so a failed Start leaves no write
  // in progress.
  m_fd = fd;
  m_failed = false;
  m_mode = mode;
  m_temp = std::move(temp);
  m_name = name;
  m_target = displayPath;
  return true;
}

void AtomicFile::CloseFolder() {
  if (m_folderFd >= 0) close(m_folderFd);
  m_folderFd = -1;
}

bool AtomicFile::Write(const void* bytes, size_t count) {
  if (m_fd < 0) return false;
  const u8* source = static_cast<const u8*>(bytes);
  size_t done = 0;
  // A write may take fewer bytes than asked. If 4 of 10 are taken, the next round starts at source
  // + 4 with 6 left.
  while (done < count) {
    const ssize_t n = write(m_fd, source + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the caller.
      if (n == 0) errno = ENOSPC;
      // The failure sticks until Commit, which then refuses to replace the target with partial
      // content.
      m_failed = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool AtomicFile::Commit() {
  if (m_fd < 0) {
    errno = EBADF;
    return false;
  }
  bool ok = !m_failed;
  // The errno of the failed write is not kept, so Commit reports EIO for it.
  int savedErrno = m_failed ? EIO : 0;
  // The data must be on disk before the rename makes it the file, or a crash could leave an empty
  // file in place of the old one.
  if (ok && fsync(m_fd) != 0) {
    ok = false;
    savedErrno = errno;
  }
  // The close runs even after an earlier failure, but its error counts only if it is the first. It
  // can bring up a write error that was not reported before.
  if (close(m_fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  m_fd = -1;
  if (ok) {
    const int dir = m_folderFd;
    if (m_mode == ReplaceMode::FailIfExists) {
      // Somebody may have created the target since Begin looked.
      if (renameat2(dir, m_temp.c_str(), dir, m_name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
          // The file system cannot rename without replacing; a hard link refuses the same way.
          ok = linkat(dir, m_temp.c_str(), dir, m_name.c_str(), 0) == 0;
          if (!ok) savedErrno = errno;
          // After a successful link the file has two names, and this removes the temporary one.
          // The errno of a failed link is saved first, as this call may change it.
          unlinkat(dir, m_temp.c_str(), 0);
        } else {
          ok = false;
          savedErrno = errno;
        }
      }
    } else if (renameat(dir, m_temp.c_str(), dir, m_name.c_str()) != 0) {
      ok = false;
      savedErrno = errno;
    }
  }
  if (ok) {
    // Make the rename itself durable.
    (void)fsync(m_folderFd);
  } else {
    unlinkat(m_folderFd, m_temp.c_str(), 0);
  }
  CloseFolder();
  m_temp.clear();
  m_failed = false;
  // Set last, because the cleanup above may have overwritten errno.
  if (!ok) errno = savedErrno;
  return ok;
}

// Does nothing when no write is open, so it may be called at any time. Start calls it first, which
// means that beginning again discards an unfinished file and leaves its target as it was.
void AtomicFile::Abandon() {
  if (m_fd < 0) return;
  close(m_fd);
  m_fd = -1;
  unlinkat(m_folderFd, m_temp.c_str(), 0);
  CloseFolder();
  m_temp.clear();
  m_failed = false;
}

namespace {

// The writer's process id from a temporary file's name (".orbtmp-PID-..."), or 0.
pid_t WriterOf(std::string_view name) {
  // The name must start with the prefix, which RemoveStaleIn has checked. What follows is read as
  // hexadecimal up to the first other character: "1a2b-0-5f" gives 6699.
  name.remove_prefix(std::string_view(kAtomicTempPrefix).size());
  pid_t pid = 0;
  for (char c : name) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    pid = pid * 16 + digit;
    if (pid > 0x3FFFFFFF) return 0;
  }
  return pid;
}

bool ProcessLives(pid_t pid) {
  // Signal 0 sends nothing and only tests for the process. EPERM means that it exists but belongs
  // to another user. Ids of 0 or less are kept out because kill would take them as process groups.
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

u32 RemoveStaleIn(int folderFd, u32 depth) {
  // The listing gets a duplicate because closedir closes the descriptor it was given, while
  // folderFd is still needed for the subfolders.
  DIR* listing = fdopendir(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  if (!listing) return 0;
  u32 removed = 0;
  std::vector<std::string> folders;
  while (dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // Subfolders are only noted here and visited after the listing is closed, so the recursion
      // does not hold a listing open at every level.
      folders.emplace_back(name);
      continue;
    }
    if (!S_ISREG(info.st_mode) || !name.starts_with(kAtomicTempPrefix)) continue;
    // A writer of this process, or of another that still runs, may be in the middle of it.
    const pid_t writer = WriterOf(name);
    if (writer == getpid() || ProcessLives(writer)) continue;
    const int fd = openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // Getting the lock shows that no writer holds the file, as Start keeps its lock until the file
    // is closed. Only files really deleted are counted.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && unlinkat(folderFd, entry->d_name, 0) == 0) ++removed;
    close(fd);
  }
  closedir(listing);
  // Depth 0 covers this folder alone, and depth 2 reaches two levels below it.
  if (depth == 0) return removed;
  for (const std::string& name : folders) {
    // O_NOFOLLOW keeps the search inside the tree if a folder has been replaced by a link since it
    // was listed.
    const int sub = openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    removed += RemoveStaleIn(sub, depth - 1);
    close(sub);
  }
  return removed;
}

}  // namespace

// A folder that cannot be opened counts as nothing removed. Unlike the subfolders, the starting
// folder may itself be a link.
u32 RemoveStaleTemporaryFiles(const std::string& folder, u32 depth) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const u32 removed = RemoveStaleIn(fd, depth);
  close(fd);
  return removed;
}

bool WriteFileAtomically(const std::string& path, std::span<const u8> bytes, std::string* error,
                         ReplaceMode mode, u32 permissions) {
  AtomicFile file;
  if (!file.Begin(path, mode, permissions)) {
    if (error) *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  (void)file.Write(bytes);
  // A failed Write needs no check of its own, since Commit then fails too and removes the
  // temporary file.
  if (!file.Commit()) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace orb
