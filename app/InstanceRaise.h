#pragma once

#include <functional>
#include <string>
#include <thread>

#include "common/Types.h"

namespace orb {

// A real folder (not a link someone else may have planted) of this user's, where no one else can
// create or replace entries. Missing, it is made private (0700) when create is set; an existing one
// is never changed.
bool FolderIsPrivate(const std::string& folder, bool create);

// The socket on which the running instance hears a second start: beside the instance lock, with
// the lock's sanitised name and ".sock". When the lock lies in the shared /tmp, the socket goes
// into a private folder of the user's own ("/tmp/orb-<uid>"), where no one else can plant one.
std::string InstanceSocketPath(const std::string& mutexName);

// The first instance's side: a thread that accepts "raise" requests from the same user and calls
// onRaise for each. Only the holder of the instance lock may listen, which is what makes removing a
// stale socket file before binding safe.
class InstanceRaiseServer {
 public:
  InstanceRaiseServer() = default;
  ~InstanceRaiseServer();
  InstanceRaiseServer(const InstanceRaiseServer&) = delete;
  InstanceRaiseServer& operator=(const InstanceRaiseServer&) = delete;

  // Starts a listener thread; onRaise is called on that thread for each valid request. Listening
  // again stops the previous listener first. False when the folder is not private to the user or
  // the socket cannot be set up; the game then runs without it.
  [[nodiscard]] bool Listen(const std::string& path, std::function<void()> onRaise);
  // Idempotent; also in the destructor. Returns promptly even with a client connected, and unlinks
  // the socket file when it is still the one this server created.
  void Stop();
  bool Listening() const { return m_thread.joinable(); }

 private:
  void Serve();
  void Answer(int client);

  std::thread m_thread;
  std::function<void()> m_onRaise;
  std::string m_path;
  int m_listenFd = -1;
  int m_wakeRead = -1;  // the self-pipe that ends the thread's waits
  int m_wakeWrite = -1;
  u64 m_device = 0;  // identity of the socket file bound, so Stop removes only its own
  u64 m_inode = 0;
};

// The second instance's side: true when the first one answered the request within timeoutMs.
[[nodiscard]] bool AskFirstInstanceToRaise(const std::string& path, u32 timeoutMs);

}  // namespace orb
