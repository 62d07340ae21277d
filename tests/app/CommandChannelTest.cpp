#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/CommandChannel.h"

namespace orb {
namespace {

// The main thread's side in these tests: a loop that services the channel until told to stop.
// Every other command is finished one pass later, as a dialog finishes when it closes.
class ServiceLoop {
 public:
  explicit ServiceLoop(CommandChannel& channel) : m_channel(channel) {
    channel.SetHandler([this](u32 id, void* block, const CommandDone& done) {
      if (id % 2 == 0) {
        done.Finish(CommandResult::Done, [&] { *static_cast<u32*>(block) += id; });
      } else {
        m_later.push_back({id, block, done});
      }
    });
  }
  void Pass() {
    std::vector<Deferred> later;
    later.swap(m_later);
    m_channel.ServiceCommands();
    for (Deferred& d : later) {
      d.done.Finish(CommandResult::Done, [&] { *static_cast<u32*>(d.block) += d.id; });
    }
  }

 private:
  struct Deferred {
    u32 id;
    void* block;
    CommandDone done;
  };
  CommandChannel& m_channel;
  std::vector<Deferred> m_later;
};

TEST(CommandChannelTest, ManySendersEachGetTheirOwnResult) {
  std::atomic<int> wakes{0};
  CommandChannel channel(ChannelMode::Queued, [&] { ++wakes; });
  ServiceLoop loop(channel);
  constexpr u32 kSenders = 6;
  constexpr u32 kCommands = 300;
  std::atomic<u32> finished{0};
  std::atomic<u32> wrong{0};
  std::vector<std::thread> senders;
  for (u32 s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (u32 i = 0; i < kCommands; ++i) {
        u32 id = s * kCommands + i;
        u32 value = 1000;
        if (channel.Send(id, &value) != CommandResult::Done || value != 1000 + id) ++wrong;
      }
      ++finished;
    });
  }
  // The main thread never blocks: it only passes over the queue until every sender is through.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (finished.load() < kSenders && std::chrono::steady_clock::now() < deadline) loop.Pass();
  loop.Pass();
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(finished.load(), kSenders);
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_GT(wakes.load(), 0);
}

TEST(CommandChannelTest, CloseLetsEveryWaitingAndLaterSenderGo) {
  CommandChannel channel(ChannelMode::Queued);
  std::vector<CommandDone> held;
  std::vector<u32*> blocks;
  // Taken commands are held as dialogs that never close.
  channel.SetHandler([&](u32, void* block, const CommandDone& done) {
    held.push_back(done);
    blocks.push_back(static_cast<u32*>(block));
  });
  constexpr int kSenders = 8;
  std::atomic<int> failed{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      u32 value = 7;
      if (channel.Send(1, &value) == CommandResult::Failed && value == 7) ++failed;
    });
  }
  // Some are taken by the handler, the rest still wait in the queue when Close comes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (held.size() < kSenders / 2 && std::chrono::steady_clock::now() < deadline) {
    channel.ServiceCommands();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  channel.Close();
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(failed.load(), kSenders);
  // A dialog closing after Close touches nothing: the senders' blocks are gone.
  for (const CommandDone& done : held) {
    EXPECT_FALSE(done.Finish(CommandResult::Done, [] { ADD_FAILURE() << "wrote a gone block"; }));
  }
  u32 value = 0;
  EXPECT_EQ(channel.Send(2, &value), CommandResult::Failed);
  EXPECT_TRUE(channel.IsClosed());
}

TEST(CommandChannelTest, DirectModeRunsOnTheSendersThread) {
  CommandChannel channel(ChannelMode::Direct);
  std::thread::id ranOn;
  channel.SetHandler([&](u32 id, void* block, const CommandDone& done) {
    ranOn = std::this_thread::get_id();
    done.Finish(CommandResult::Done, [&] { *static_cast<u32*>(block) = id; });
  });
  u32 value = 0;
  EXPECT_EQ(channel.Send(32763, &value), CommandResult::Done);
  EXPECT_EQ(value, 32763u);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // Finishing twice is harmless; only the first counts.
  channel.SetHandler([](u32, void*, const CommandDone& done) {
    EXPECT_TRUE(done.Finish());
    EXPECT_FALSE(done.Finish(CommandResult::Failed));
  });
  EXPECT_EQ(channel.Send(1, nullptr), CommandResult::Done);
  channel.Close();
  EXPECT_EQ(channel.Send(1, nullptr), CommandResult::Failed);
}

TEST(CommandChannelTest, AChannelClosedBeforeTheLoopFailsAtOnce) {
  CommandChannel channel(ChannelMode::Queued);
  channel.SetHandler([](u32, void*, const CommandDone&) { ADD_FAILURE() << "handled"; });
  channel.Close();
  EXPECT_EQ(channel.Send(1, nullptr), CommandResult::Failed);
  channel.ServiceCommands();
}

}  // namespace
}  // namespace orb
