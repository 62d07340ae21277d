#include "app/TerminationSignals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace orb {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signals to watch: those the program was started with ignored (nohup) stay ignored.
sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

}  // namespace

TerminationSignals::~TerminationSignals() {
  if (m_watcher.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(m_stopFd, &one, sizeof one);
    m_watcher.join();
  }
  // The signals stay blocked: one that arrives now would only cut the end of an orderly close.
  if (m_signalFd >= 0) ::close(m_signalFd);
  if (m_stopFd >= 0) ::close(m_stopFd);
}

bool TerminationSignals::Start() {
  if (m_watcher.joinable()) return true;
  sigset_t set = WatchedSignals();
  m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
  m_stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (m_signalFd < 0 || m_stopFd < 0) return false;
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  try {
    m_watcher = std::thread(&TerminationSignals::Watch, this);
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  return true;
}

void TerminationSignals::ForwardTo(std::function<void()> quit) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_mode = Mode::Forward;
  m_quit = std::move(quit);
}

void TerminationSignals::Ignore() {
  // Under the lock: once this returns, quit is not running and will not run again.
  std::lock_guard<std::mutex> hold(m_lock);
  m_mode = Mode::Ignore;
  m_quit = nullptr;
}

int TerminationSignals::Received() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_received;
}

void TerminationSignals::Watch() {
  pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
  for (;;) {
    // A wait for signals, not for time: the process clock has no part in it.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(m_signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    Handle(static_cast<int>(info.ssi_signo));
  }
}

void TerminationSignals::Handle(int signal) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_received == 0) m_received = signal;
  switch (m_mode) {
    case Mode::EndProcess: {
      // As if the signal had never been blocked: the default action ends the process.
      ::signal(signal, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      ::raise(signal);
      _exit(128 + signal);
    }
    case Mode::Forward:
      if (!m_forwarded && m_quit) {
        m_forwarded = true;
        m_quit();
      }
      return;
    case Mode::Ignore:
      return;
  }
}

}  // namespace orb
