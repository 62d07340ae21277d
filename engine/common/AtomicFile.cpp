#include "common/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace orb {
namespace {

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

}  // namespace

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool AtomicFile::Begin(const std::string& target, ReplaceMode mode, u32 permissions) {
  Abandon();
  struct stat existing {};
  const bool replacing = stat(target.c_str(), &existing) == 0;
  const std::string folder = FolderOfPath(target);
  static std::atomic<u32> s_counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "%x-%x-%lx", static_cast<unsigned>(getpid()),
                  s_counter.fetch_add(1), static_cast<unsigned long>(now.tv_nsec));
    temp = folder + "/" + kAtomicTempPrefix + suffix;
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // A replaced file keeps its permissions.
  if (replacing && S_ISREG(existing.st_mode)) (void)fchmod(fd, existing.st_mode & 07777);
  m_fd = fd;
  m_failed = false;
  m_mode = mode;
  m_temp = std::move(temp);
  m_target = target;
  return true;
}

bool AtomicFile::Write(const void* bytes, size_t count) {
  if (m_fd < 0) return false;
  const u8* source = static_cast<const u8*>(bytes);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = write(m_fd, source + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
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
  int savedErrno = m_failed ? EIO : 0;
  // The data must be on disk before the rename makes it the file, or a crash could leave an empty
  // file in place of the old one.
  if (ok && fsync(m_fd) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (close(m_fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  m_fd = -1;
  if (ok) {
    if (m_mode == ReplaceMode::FailIfExists) {
      // Somebody may have created the target since Begin looked.
      if (renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
          // The file system cannot rename without replacing; a hard link refuses the same way.
          ok = link(m_temp.c_str(), m_target.c_str()) == 0;
          if (!ok) savedErrno = errno;
          unlink(m_temp.c_str());
        } else {
          ok = false;
          savedErrno = errno;
        }
      }
    } else if (rename(m_temp.c_str(), m_target.c_str()) != 0) {
      ok = false;
      savedErrno = errno;
    }
  }
  if (ok) {
    // Make the rename itself durable.
    SyncFolder(FolderOfPath(m_target));
  } else {
    unlink(m_temp.c_str());
  }
  m_temp.clear();
  m_failed = false;
  if (!ok) errno = savedErrno;
  return ok;
}

void AtomicFile::Abandon() {
  if (m_fd < 0) return;
  close(m_fd);
  m_fd = -1;
  unlink(m_temp.c_str());
  m_temp.clear();
  m_failed = false;
}

bool WriteFileAtomically(const std::string& path, std::span<const u8> bytes, std::string* error,
                         ReplaceMode mode, u32 permissions) {
  AtomicFile file;
  if (!file.Begin(path, mode, permissions)) {
    if (error) *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  (void)file.Write(bytes);
  if (!file.Commit()) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace orb
