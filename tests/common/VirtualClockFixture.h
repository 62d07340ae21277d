#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/Clock.h"
#include "common/Threads.h"

namespace orb::test {

constexpr u32 kStart = 1000;
constexpr u32 kHour = 3'600'000;

// Runs each test on a fresh virtual clock with the test's thread as a member, so waits take no real
// time and every reading of the clock is exact.
class VirtualClockTest : public ::testing::Test {
 protected:
  void SetUp() override { UseClockAt(kStart); }
  void TearDown() override { m_installed.reset(); }

  void UseClockAt(u32 startTime) {
    m_installed.reset();
    m_clock = CreateVirtualClock(startTime);
    m_installed.emplace(*m_clock);
  }

 private:
  std::unique_ptr<ProcessClock> m_clock;
  std::optional<ScopedProcessClock> m_installed;
};

// A worker whose Run is given by the test.
class TestThread final : public WorkerThread {
 public:
  explicit TestThread(std::function<void(TestThread&)> body) : m_body(std::move(body)) {}
  ~TestThread() override { (void)Join(); }

 protected:
  void Run() override { m_body(*this); }

 private:
  std::function<void(TestThread&)> m_body;
};

}  // namespace orb::test
