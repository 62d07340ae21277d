#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace orb {

// SIGTERM, SIGINT and SIGHUP as termination requests. The three are blocked in every thread and
// read from a signalfd by a thread of their own: no handler runs at an arbitrary point, and no
// library can take them over (SDL would turn two of them into quit events of its own).
//
// What a signal does depends on how far the program is:
// - before ForwardTo (start-up): it ends the process as its default action would; nothing that
//   needs saving has been read yet, and a start-up message box cannot hold the program;
// - after ForwardTo (the run): the first one calls quit, on the watcher's thread;
// - after Ignore (the orderly close): nothing; the close that writes the system data and the
//   settings is already under way.
class TerminationSignals {
 public:
  TerminationSignals() = default;
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Blocks the signals in the calling thread, whose mask every thread started later inherits: call
  // it first in main, before any thread exists. False when the watcher cannot be had; the signals
  // then keep their default actions. Children started through SpawnProgram get a clear mask.
  [[nodiscard]] bool Start();
  void ForwardTo(std::function<void()> quit);
  void Ignore();
  // The first signal seen, 0 when none arrived.
  int Received() const;

 private:
  enum class Mode { EndProcess, Forward, Ignore };
  void Watch();
  void Handle(int signal);

  mutable std::mutex m_lock;
  Mode m_mode = Mode::EndProcess;
  std::function<void()> m_quit;
  bool m_forwarded = false;
  int m_received = 0;
  int m_signalFd = -1;
  int m_stopFd = -1;  // an eventfd that ends the watcher
  std::thread m_watcher;
};

}  // namespace orb
