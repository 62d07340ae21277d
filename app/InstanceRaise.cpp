#include "app/InstanceRaise.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "common/AtomicFile.h"
#include "common/Clock.h"
#include "app/GameApp.h"

namespace orb {
namespace {

constexpr std::string_view kRequest = "raise";
constexpr std::string_view kReply = "ok";
// Requests and replies are one short line; anything longer is not ours.
constexpr size_t kMaxLine = 16;
// How long the server waits for a connected client to say what it wants. A client that says
// nothing holds up the next one no longer than this.
constexpr int kRequestTimeoutMs = 1000;
constexpr const char* kSharedTemp = "/tmp";

// Socket waits take real time whatever clock the run uses, so deadlines are read off the real
// clock.
u32 Now() { return RealClock().Now(); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return m_fd; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // The terminating NUL must fit too.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return size == sizeof(credentials) && credentials.uid == ::geteuid();
}

int MillisecondsLeft(u32 deadline) {
  const s32 left = TickDifference(deadline, Now());
  return left > 0 ? left : 0;
}

enum class LineResult : u8 { Read, TimedOut, Closed, Woken };

// Reads up to the first '\n' (which is not stored) within the deadline. With wakeFd, a byte
// arriving there ends the wait at once.
LineResult ReadLine(int fd, int wakeFd, u32 deadline, std::string& line) {
  char buffer[kMaxLine];
  size_t size = 0;
  while (size < sizeof(buffer)) {
    int left = MillisecondsLeft(deadline);
    if (left == 0) return LineResult::TimedOut;
    pollfd waits[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int ready = ::poll(waits, wakeFd >= 0 ? 2 : 1, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return LineResult::Closed;
    }
    if (ready == 0) return LineResult::TimedOut;
    if (wakeFd >= 0 && waits[1].revents != 0) return LineResult::Woken;
    ssize_t got = ::read(fd, buffer + size, sizeof(buffer) - size);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return LineResult::Closed;
    }
    if (got == 0) return LineResult::Closed;
    size += static_cast<size_t>(got);
    if (const void* end = std::memchr(buffer, '\n', size)) {
      line.assign(buffer, static_cast<size_t>(static_cast<const char*>(end) - buffer));
      return LineResult::Read;
    }
  }
  return LineResult::Closed;
}

bool SendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

}  // namespace

bool FolderIsPrivate(const std::string& folder, bool create) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT || !create) return false;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (::lstat(folder.c_str(), &info) != 0) return false;
  }
  if (!S_ISDIR(info.st_mode)) return false;
  if (info.st_uid != ::geteuid()) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string InstanceSocketPath(const std::string& mutexName) {
  // Derived from the lock's path so that the two never disagree about the folder or the name.
  std::string lockPath = InstanceLockPath(mutexName);
  std::string folder = FolderOfPath(lockPath);
  std::string name = lockPath.substr(lockPath.rfind('/') + 1);
  constexpr std::string_view kLockSuffix = ".lock";
  if (name.size() >= kLockSuffix.size() &&
      name.compare(name.size() - kLockSuffix.size(), kLockSuffix.size(), kLockSuffix) == 0) {
    name.resize(name.size() - kLockSuffix.size());
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Everyone may create entries in /tmp; the socket needs a folder no one else can write to.
  if (folder == kSharedTemp) folder += "/orb-" + std::to_string(::geteuid());
  return folder + "/" + name + ".sock";
}

InstanceRaiseServer::~InstanceRaiseServer() {
  Stop();
}

bool InstanceRaiseServer::Listen(const std::string& path, std::function<void()> onRaise) {
  Stop();
  sockaddr_un address{};
  if (!MakeAddress(path, address)) return false;
  if (!FolderIsPrivate(FolderOfPath(path), true)) return false;

  // The instance lock is ours, so a socket file left here belongs to an instance that has gone.
  // Anything other than a socket is left alone: it is not ours to delete.
  struct stat old {};
  if (::lstat(path.c_str(), &old) == 0) {
    if (!S_ISSOCK(old.st_mode)) return false;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  }

  FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.Get() < 0) return false;
  if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return false;
  // The folder already keeps others out; the peer check below is what decides, this only narrows.
  (void)::chmod(path.c_str(), 0600);
  struct stat bound {};
  if (::listen(listener.Get(), 4) != 0 || ::stat(path.c_str(), &bound) != 0) {
    ::unlink(path.c_str());
    return false;
  }
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::unlink(path.c_str());
    return false;
  }

  m_path = path;
  m_device = static_cast<u64>(bound.st_dev);
  m_inode = static_cast<u64>(bound.st_ino);
  m_listenFd = listener.Release();
  m_wakeRead = wake[0];
  m_wakeWrite = wake[1];
  m_onRaise = std::move(onRaise);
  try {
    m_thread = std::thread(&InstanceRaiseServer::Serve, this);
  } catch (const std::system_error&) {
    Stop();
    return false;
  }
  return true;
}

void InstanceRaiseServer::Stop() {
  if (m_thread.joinable()) {
    char byte = 1;
    ssize_t written = ::write(m_wakeWrite, &byte, 1);
    (void)written;  // a full pipe already holds a wake-up
    m_thread.join();
  }
  CloseFd(m_listenFd);
  CloseFd(m_wakeRead);
  CloseFd(m_wakeWrite);
  if (!m_path.empty()) {
    // Only the file this server bound: after the lock is released, a later instance may have
    // put its own socket at the same name.
    struct stat info {};
    if (::lstat(m_path.c_str(), &info) == 0 && static_cast<u64>(info.st_dev) == m_device &&
        static_cast<u64>(info.st_ino) == m_inode) {
      ::unlink(m_path.c_str());
    }
    m_path.clear();
  }
  m_onRaise = nullptr;
}

void InstanceRaiseServer::Serve() {
  for (;;) {
    pollfd waits[2] = {{m_listenFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    int ready = ::poll(waits, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    if ((waits[0].revents & POLLIN) == 0) continue;
    int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or similar: wait a little instead of spinning, but stay stoppable.
      pollfd wake{m_wakeRead, POLLIN, 0};
      if (::poll(&wake, 1, 100) > 0) return;
      continue;
    }
    Answer(client);
    ::close(client);
  }
}

void InstanceRaiseServer::Answer(int client) {
  if (!PeerIsThisUser(client)) return;
  std::string line;
  const u32 deadline = Now() + kRequestTimeoutMs;
  if (ReadLine(client, m_wakeRead, deadline, line) != LineResult::Read) return;
  if (line != kRequest) return;
  if (m_onRaise) m_onRaise();
  (void)SendAll(client, std::string(kReply) + "\n");
}

bool AskFirstInstanceToRaise(const std::string& path, u32 timeoutMs) {
  sockaddr_un address{};
  if (!MakeAddress(path, address)) return false;
  // A socket in a folder others can write to may be anyone's: say nothing to it.
  if (!FolderIsPrivate(FolderOfPath(path), false)) return false;
  const u32 deadline = Now() + timeoutMs;

  FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (connection.Get() < 0) return false;
  for (;;) {
    if (::connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
        0) {
      break;
    }
    // A local socket refuses a non-blocking connect with EAGAIN while its queue is full; every
    // other failure (no file, no listener) is final.
    if (errno == EINTR) continue;
    if (errno != EAGAIN || MillisecondsLeft(deadline) == 0) return false;
    ::poll(nullptr, 0, 10);
  }
  if (!PeerIsThisUser(connection.Get())) return false;
  if (!SendAll(connection.Get(), std::string(kRequest) + "\n")) return false;
  std::string line;
  return ReadLine(connection.Get(), -1, deadline, line) == LineResult::Read && line == kReply;
}

}  // namespace orb
