#include "app/CommandChannel.h"

#include <algorithm>

namespace orb {

struct PendingCommand {
  u32 id = 0;
  void* block = nullptr;
  bool finished = false;  // under the channel's lock
  CommandResult result = CommandResult::Failed;
  SyncEvent finishedEvent;
};

struct ChannelState {
  CriticalSection lock;
  bool closed = false;
  std::vector<std::shared_ptr<PendingCommand>> queue;  // sent, not yet handed to the handler
  std::vector<std::shared_ptr<PendingCommand>> open;   // sent, not yet finished

  // Under lock: marks pending finished and lets its sender go.
  void FinishLocked(PendingCommand& pending, CommandResult result) {
    pending.finished = true;
    pending.result = result;
    open.erase(std::remove_if(open.begin(), open.end(),
                              [&](const auto& p) { return p.get() == &pending; }),
               open.end());
    pending.finishedEvent.Set();
  }
};

bool CommandDone::Finish(CommandResult result, const std::function<void()>& writeBack) const {
  if (!m_state || !m_pending) return false;
  ScopedLock hold(m_state->lock);
  if (m_pending->finished) return false;
  // The sender waits for the lock's release before it can return, so the block is still there.
  if (writeBack) writeBack();
  m_state->FinishLocked(*m_pending, result);
  return true;
}

CommandChannel::CommandChannel(ChannelMode mode, std::function<void()> wake)
    : m_mode(mode), m_wake(std::move(wake)), m_state(std::make_shared<ChannelState>()) {}

CommandChannel::~CommandChannel() {
  Close();
}

CommandResult CommandChannel::Send(u32 id, void* block) {
  auto pending = std::make_shared<PendingCommand>();
  pending->id = id;
  pending->block = block;
  {
    ScopedLock hold(m_state->lock);
    if (m_state->closed || !m_handler) return CommandResult::Failed;
    m_state->open.push_back(pending);
    if (m_mode == ChannelMode::Queued) m_state->queue.push_back(pending);
  }
  if (m_mode == ChannelMode::Direct) {
    m_handler(id, block, CommandDone(m_state, pending));
  } else if (m_wake) {
    m_wake();
  }
  (void)pending->finishedEvent.Wait(0);
  ScopedLock hold(m_state->lock);
  return pending->result;
}

void CommandChannel::ServiceCommands() {
  std::vector<std::shared_ptr<PendingCommand>> taken;
  {
    ScopedLock hold(m_state->lock);
    taken.swap(m_state->queue);
  }
  for (const auto& pending : taken) {
    {
      // Close may have finished it after it was taken: its block is gone then.
      ScopedLock hold(m_state->lock);
      if (pending->finished) continue;
    }
    m_handler(pending->id, pending->block, CommandDone(m_state, pending));
  }
}

void CommandChannel::Close() {
  ScopedLock hold(m_state->lock);
  m_state->closed = true;
  m_state->queue.clear();
  std::vector<std::shared_ptr<PendingCommand>> open = m_state->open;
  for (const auto& pending : open) m_state->FinishLocked(*pending, CommandResult::Failed);
}

bool CommandChannel::IsClosed() const {
  ScopedLock hold(m_state->lock);
  return m_state->closed;
}

}  // namespace orb
