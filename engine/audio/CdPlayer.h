#pragma once

// CdPlayer: the game's CD audio on a CdDevice. Scripts reach it through the CD commands, which the
// main thread carries out (RunCdCommand); fades ramp the volume mixer's Main line on two worker
// threads. Every operation takes the player's lock, so the device's end-of-play notice and the
// fade-out's stop may arrive on their own threads. The lock is never held while a fade thread is
// joined: the fade-out takes it for its stop, so nothing ever waits for a thread that waits for
// it.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/CdDevice.h"
#include "common/Threads.h"
#include "common/Types.h"

namespace orb {

class FileAccess;

inline constexpr u32 kCdFramesPerSecond = 75;
inline constexpr u32 kCdFramesPerMinute = 60 * kCdFramesPerSecond;
inline constexpr u32 kNoCdDeviceId = 0xFFFFFFFF;

// TMSF: track bits 0-7, minutes 8-15, seconds 16-23, frames 24-31.
constexpr u32 PackTmsf(u32 track, u32 minutes, u32 seconds, u32 frames) {
  return (track & 0xFF) | (minutes & 0xFF) << 8 | (seconds & 0xFF) << 16 | (frames & 0xFF) << 24;
}
constexpr u8 TmsfTrack(u32 tmsf) {
  return static_cast<u8>(tmsf & 0xFF);
}
// The frames of a TMSF position counted from its track's start.
constexpr u32 TmsfFrames(u32 tmsf) {
  return (((tmsf >> 8) & 0xFF) * 60 + ((tmsf >> 16) & 0xFF)) * kCdFramesPerSecond + (tmsf >> 24);
}
// A frame count as a TMSF position of track (minutes keep their low 8 bits).
constexpr u32 FramesToTmsf(u32 track, u32 frames) {
  return PackTmsf(track, frames / kCdFramesPerMinute, (frames / kCdFramesPerSecond) % 60,
                  frames % kCdFramesPerSecond);
}
// MSF: minutes bits 0-7, seconds 8-15, frames 16-23.
constexpr u32 MsfFrames(u32 msf) {
  return ((msf & 0xFF) * 60 + ((msf >> 8) & 0xFF)) * kCdFramesPerSecond + ((msf >> 16) & 0xFF);
}
constexpr u32 FramesToMsf(u32 frames) {
  return (frames / kCdFramesPerMinute & 0xFF) | ((frames / kCdFramesPerSecond) % 60) << 8 |
         (frames % kCdFramesPerSecond) << 16;
}

enum class CdOpenResult : u32 {
  Opened = 0,
  CheckFileNotFound = 1,  // a check file was named and no drive holds it
  NoDrive = 2,
  DeviceFailed = 3,
  TocFailed = 4,  // the device stays open
};

enum class CdTocResult : u32 { Read = 0, QueryFailed = 1, NoAudioTrack = 2 };

// The internal commands of the CD functions, carried out on the main thread.
enum CdCommandId : u32 {
  kCdCommandReadToc = 32746,
  kCdCommandTrackLength = 32747,
  kCdCommandTrackCount = 32748,
  kCdCommandState = 32749,
  kCdCommandIsReady = 32750,
  kCdCommandToggleDoor = 32751,
  kCdCommandPosition = 32752,
  kCdCommandFadeOut = 32753,
  kCdCommandResumeWithFade = 32754,
  kCdCommandPlayFrom = 32755,
  kCdCommandStop = 32756,
  kCdCommandResume = 32757,
  kCdCommandPause = 32758,
  kCdCommandPlayTrack = 32759,
  kCdCommandOpen = 32760,
};
constexpr bool IsCdCommand(u32 id) {
  return id >= kCdCommandReadToc && id <= kCdCommandOpen;
}

// What a CD command carries: its arguments in, its result out.
struct CdCommandBlock {
  u8 track = 0;                              // PlayTrack, TrackLength
  u32 position = 0;                          // PlayFrom: packed TMSF
  u16 durationMs = 0;                        // PlayFrom, ResumeWithFade, FadeOut
  std::optional<std::string> checkNameSjis;  // Open
  bool findOnly = false;                     // Open
  bool setAltFolder = false;                 // Open
  u32 result = 0;                            // out: the operation's result (negative ones as u32)
};

class CdFadeInThread;
class CdFadeOutThread;

class CdPlayer final : public CdNoticeTarget {
 public:
  // files (may be null: no check file is ever found, no folder set) and mainLine (null: no mixer,
  // so no fades) must outlive the player; so must device.
  CdPlayer(CdDevice& device, FileAccess* files, MainLineControl* mainLine);
  ~CdPlayer();
  CdPlayer(const CdPlayer&) = delete;
  CdPlayer& operator=(const CdPlayer&) = delete;

  CdOpenResult CdOpen(std::optional<std::string_view> checkNameSjis, bool findOnly,
                      bool setAltFolder);
  void CdClose();
  CdTocResult CdReadToc();
  u32 CdPlayTrack(u8 track);
  // 0 fading in; -1 playing at once; 1 closed; 2 no such track; 3 refused; 4 no thread.
  s32 CdPlayFrom(u32 start, u16 durationMs);
  // 0 fading; -1 stopped at once; 1 closed; 2 not playing; 3 no thread.
  s32 CdFadeOut(u16 durationMs);
  u32 CdPause();
  u32 CdResume();
  u32 CdStop();
  u32 CdPosition();
  u32 CdToggleDoor();
  u32 CdIsReady();
  u32 CdState();
  bool CdOnNotify(u32 code, u32 deviceId) override;
  u32 TrackCount();
  // The table entry of track (its length as a TMSF position), 0 when there is none.
  u32 TrackLength(u8 track);

  // Written by the script thread itself.
  void SetLoop(bool loop) { m_loop.store(loop ? 1 : 0, std::memory_order_release); }
  bool Loop() const { return m_loop.load(std::memory_order_acquire) != 0; }
  // The track that should sound as background music (0 none), whatever the music option says.
  void SetCurrentTrack(u8 track) { m_currentTrack.store(track, std::memory_order_release); }
  u8 CurrentTrack() const { return m_currentTrack.load(std::memory_order_acquire); }
  u32 SavedPosition() const { return m_savedPosition.load(std::memory_order_acquire); }
  bool Playing() const { return m_playing.load(std::memory_order_acquire) != 0; }
  bool IsOpen() const { return m_deviceId.load(std::memory_order_acquire) != kNoCdDeviceId; }

  // The fade-out's stop once its fade has reached silence: done only while the player is open,
  // still playing and no stop was asked for since the fade began.
  void StopFromFade();

 private:
  bool OpenLocked() const { return m_deviceId.load(std::memory_order_relaxed) != kNoCdDeviceId; }
  CdTocResult ReadTocLocked();
  u32 StopLocked();
  // Ends a running fade-out without its stop, for a play that replaces what it was fading.
  void EndFadeOut(ScopedLock& hold);
  // The entry of a track byte of the table, or nullopt.
  std::optional<u32> EntryOf(u8 track) const;

  CdDevice& m_device;
  FileAccess* m_files;
  MainLineControl* m_mainLine;
  mutable CriticalSection m_lock;

  std::atomic<u32> m_deviceId{kNoCdDeviceId};
  u32 m_from = 0;  // the play block's positions
  u32 m_to = 0;
  u8 m_trackCount = 0;
  std::vector<u32> m_trackTable;  // empty: no table held
  std::atomic<u8> m_loop{1};
  std::atomic<u8> m_playing{0};
  u8 m_paused = 0;
  std::atomic<u32> m_savedPosition{0};
  std::unique_ptr<CdFadeInThread> m_fadeIn;
  std::unique_ptr<CdFadeOutThread> m_fadeOut;
  std::atomic<u8> m_stopRequested{0};
  std::atomic<u8> m_currentTrack{0};
};

// Carries out CD command id (kCdCommand...) with block on the player; the main thread's handler.
void RunCdCommand(CdPlayer& player, u32 id, CdCommandBlock& block);

}  // namespace orb
