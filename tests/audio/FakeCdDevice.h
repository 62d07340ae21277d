#pragma once

// A CD device that tests set up by hand: its disc (track types, starts and length in frames), its
// roots, and a record of every play, pause and stop. A play ends only when the test says so.

#include <optional>
#include <string>
#include <vector>

#include "audio/CdDevice.h"
#include "audio/CdPlayer.h"
#include "common/Threads.h"

namespace orb::test {

class FakeCdDevice final : public CdDevice {
 public:
  struct PlayCall {
    std::optional<u32> from;
    u32 to;
  };

  std::vector<std::string> roots{"Z:\\disc\\"};
  std::vector<bool> audio{false, true, true};  // track 1 data, 2 and 3 audio
  std::vector<u32> starts{150, 1150, 3150};
  u32 length = 6000;
  bool openFails = false;
  std::optional<u32> failQueryOfTrack;  // TrackPosition of this track fails
  bool playFails = false;
  u32 position = 0;  // TMSF the device reports
  bool ready = true;

  std::vector<PlayCall> plays;
  int stops = 0;
  int pauses = 0;
  int opens = 0;
  bool rangeEnded = false;
  CdNoticeTarget* target = nullptr;

  std::vector<std::string> DriveRoots() override { return roots; }
  std::optional<u32> Open(const std::string&) override {
    ++opens;
    if (openFails) return std::nullopt;
    return 7;
  }
  void Close(u32) override {}
  std::optional<u32> TrackCount(u32) override { return static_cast<u32>(audio.size()); }
  std::optional<bool> TrackIsAudio(u32, u32 track) override {
    if (track == 0 || track > audio.size()) return std::nullopt;
    return static_cast<bool>(audio[track - 1]);
  }
  std::optional<u32> DiscLength(u32) override {
    if (!ready) return std::nullopt;
    return FramesToMsf(length);
  }
  std::optional<u32> TrackPosition(u32, u32 track) override {
    if (track == 0 || track > starts.size() || failQueryOfTrack == track) return std::nullopt;
    return FramesToMsf(starts[track - 1]);
  }
  std::optional<u32> Position(u32) override {
    ScopedLock hold(lock);
    return position;
  }
  bool Ready(u32) override { return ready; }
  bool Play(u32, std::optional<u32> from, u32 to) override {
    ScopedLock hold(lock);
    if (playFails) return false;
    plays.push_back({from, to});
    rangeEnded = false;
    return true;
  }
  void Pause(u32) override {
    ScopedLock hold(lock);
    ++pauses;
  }
  void Stop(u32) override {
    ScopedLock hold(lock);
    ++stops;
    rangeEnded = false;
  }
  bool PlayRangeEnded(u32) override {
    ScopedLock hold(lock);
    return rangeEnded;
  }
  void SetTrayOpen(u32, bool) override {}
  void SetNoticeTarget(CdNoticeTarget* t) override { target = t; }

  // The play range has ended: the notice as the device sends it.
  bool EndPlay() {
    {
      ScopedLock hold(lock);
      rangeEnded = true;
    }
    return target && target->CdOnNotify(static_cast<u32>(CdNoticeCode::Successful), 7);
  }
  int Stops() {
    ScopedLock hold(lock);
    return stops;
  }

  CriticalSection lock;
};

}  // namespace orb::test
