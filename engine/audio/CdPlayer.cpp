#include "audio/CdPlayer.h"

#include <algorithm>

#include "common/Clock.h"
#include "resource/FileAccess.h"

namespace orb {

// The fade's level after elapsed of duration ms, from `from` toward `to` (MixerLevels). The
// product is formed in 64 bits: in 32 bits it wraps past 65536 ms and a long fade jumps back.
// A duration of 0 is the change at once.
namespace {

s64 FadeInLevel(u32 elapsed, u32 duration, u32 target) {
  if (duration == 0) return static_cast<s64>(target) - 1;
  u64 step = static_cast<u64>(elapsed) * (kSilentMixerLevel - target) / duration;
  return static_cast<s64>(kSilentMixerLevel) - static_cast<s64>(step);
}

u32 FadeOutLevel(u32 elapsed, u32 duration, u32 target) {
  if (duration == 0) return kSilentMixerLevel;
  u64 step = static_cast<u64>(elapsed) * (kSilentMixerLevel - target) / duration;
  return static_cast<u32>(std::min<u64>(target + step, kSilentMixerLevel));
}

}  // namespace

class CdFadeThread : public WorkerThread {
 public:
  CdFadeThread(CdPlayer& player, MainLineControl& line, u16 duration, u32 target)
      : m_player(player), m_line(line), m_duration(duration), m_target(target) {}
  ~CdFadeThread() override {
    RequestStop();
    Join();
  }

 protected:
  CdPlayer& m_player;
  MainLineControl& m_line;
  u16 m_duration;
  u32 m_target;
};

class CdFadeInThread final : public CdFadeThread {
 public:
  using CdFadeThread::CdFadeThread;
  ~CdFadeInThread() override {
    RequestStop();
    Join();
  }

 protected:
  void Run() override {
    const u32 start = TickCount();
    s64 last = kSilentMixerLevel;
    while (ShouldContinue()) {
      if (!m_player.Playing()) break;
      s64 level = FadeInLevel(TickCount() - start, m_duration, m_target);
      if (level < static_cast<s64>(m_target)) break;
      if (level != last) {
        m_line.SetLevelUnstored(static_cast<u32>(level));
        last = level;
      }
      (void)SleepFor(10);
    }
    m_line.SetLevelUnstored(m_target);
  }
};

class CdFadeOutThread final : public CdFadeThread {
 public:
  using CdFadeThread::CdFadeThread;
  ~CdFadeOutThread() override {
    RequestStop();
    Join();
  }

 protected:
  void Run() override {
    const u32 start = TickCount();
    u32 last = m_target;
    bool endedByItself = false;
    bool silent = false;
    while (ShouldContinue()) {
      if (!m_player.Playing()) {
        endedByItself = true;
        break;
      }
      u32 level = FadeOutLevel(TickCount() - start, m_duration, m_target);
      if (level != last) {
        m_line.SetLevelUnstored(level);
        last = level;
      }
      if (level == kSilentMixerLevel) {
        silent = true;
        break;
      }
      (void)SleepFor(10);
    }
    // A fade taken over by a newer one, or by the player's close, leaves the stop to them.
    if (silent && !endedByItself) m_player.StopFromFade();
    // The player's level comes back once the CD is silent.
    (void)SleepFor(50);
    m_line.SetLevelUnstored(m_target);
  }
};

CdPlayer::CdPlayer(CdDevice& device, FileAccess* files, MainLineControl* mainLine)
    : m_device(device), m_files(files), m_mainLine(mainLine) {
  m_device.SetNoticeTarget(this);
}

CdPlayer::~CdPlayer() {
  // No notice may arrive once the player starts going away.
  m_device.SetNoticeTarget(nullptr);
  CdClose();
}

CdOpenResult CdPlayer::CdOpen(std::optional<std::string_view> checkNameSjis, bool findOnly,
                              bool setAltFolder) {
  std::optional<std::string> taken;
  const std::vector<std::string> roots = m_device.DriveRoots();
  // No drive at all is "no drive" whether or not a check file was named, so the player hears
  // that the CD cannot be played; a named file that no drive holds is the quiet result.
  if (roots.empty()) return CdOpenResult::NoDrive;
  for (const std::string& root : roots) {
    if (!checkNameSjis) {
      taken = root;
      break;
    }
    if (m_files && m_files->FileExists(root + std::string(*checkNameSjis)) != 0) {
      taken = root;
      break;
    }
  }
  if (!taken) return checkNameSjis ? CdOpenResult::CheckFileNotFound : CdOpenResult::NoDrive;
  if (setAltFolder && m_files) (void)m_files->SetAltFolder(*taken);
  if (findOnly) return CdOpenResult::Opened;
  CdClose();
  ScopedLock hold(m_lock);
  std::optional<u32> id = m_device.Open(*taken);
  if (!id) return CdOpenResult::DeviceFailed;
  m_deviceId.store(*id, std::memory_order_release);
  if (ReadTocLocked() != CdTocResult::Read) return CdOpenResult::TocFailed;
  return CdOpenResult::Opened;
}

void CdPlayer::CdClose() {
  std::unique_ptr<CdFadeInThread> fadeIn;
  std::unique_ptr<CdFadeOutThread> fadeOut;
  {
    ScopedLock hold(m_lock);
    fadeIn = std::move(m_fadeIn);
    fadeOut = std::move(m_fadeOut);
  }
  // Joined without the lock: a fade-out may be taking it for its stop.
  fadeIn.reset();
  fadeOut.reset();
  ScopedLock hold(m_lock);
  if (!OpenLocked()) {
    m_trackTable.clear();
    m_trackCount = 0;
    return;
  }
  if (m_playing.load(std::memory_order_relaxed) != 0) (void)StopLocked();
  const u32 id = m_deviceId.load(std::memory_order_relaxed);
  m_device.Stop(id);
  m_device.Close(id);
  m_deviceId.store(kNoCdDeviceId, std::memory_order_release);
  m_trackTable.clear();
  m_trackCount = 0;
}

CdTocResult CdPlayer::CdReadToc() {
  ScopedLock hold(m_lock);
  return ReadTocLocked();
}

CdTocResult CdPlayer::ReadTocLocked() {
  if (!OpenLocked()) return CdTocResult::QueryFailed;
  const u32 id = m_deviceId.load(std::memory_order_relaxed);
  m_trackTable.clear();
  m_trackCount = 0;
  std::optional<u32> count = m_device.TrackCount(id);
  if (!count) return CdTocResult::QueryFailed;
  m_trackCount = static_cast<u8>(*count & 0xFF);
  bool audio = false;
  for (u32 track = 1; track <= m_trackCount && !audio; ++track) {
    std::optional<bool> isAudio = m_device.TrackIsAudio(id, track);
    if (!isAudio) return CdTocResult::QueryFailed;
    audio = *isAudio;
  }
  if (!audio) return CdTocResult::NoAudioTrack;
  std::optional<u32> length = m_device.DiscLength(id);
  if (!length) return CdTocResult::QueryFailed;
  const u32 discFrames = MsfFrames(*length);
  std::vector<u32> starts;
  for (u32 track = 1; track <= m_trackCount; ++track) {
    std::optional<u32> start = m_device.TrackPosition(id, track);
    if (!start) return CdTocResult::QueryFailed;
    starts.push_back(MsfFrames(*start));
  }
  // Each entry is the last frame of its track counted from the track's start: the distance to the
  // next start (for the last track, to the disc's end) less one. A device that reports a start
  // before the one before gives 0 rather than a wrapped length.
  std::vector<u32> table;
  for (u32 i = 0; i < starts.size(); ++i) {
    const u32 end = i + 1 < starts.size() ? starts[i + 1] : starts[0] + discFrames;
    u32 d = end > starts[i] ? end - starts[i] : 0;
    if (d != 0) --d;
    table.push_back(FramesToTmsf(i + 1, d));
  }
  m_trackTable = std::move(table);
  return CdTocResult::Read;
}

std::optional<u32> CdPlayer::EntryOf(u8 track) const {
  if (track == 0 || track > m_trackCount || track > m_trackTable.size()) return std::nullopt;
  return m_trackTable[track - 1];
}

void CdPlayer::EndFadeOut(ScopedLock& hold) {
  if (!m_fadeOut) return;
  // Its stop would end the new play: it is asked for no stop, and ended (without the lock, which
  // it may be waiting for), so its last act puts the player's level back.
  m_stopRequested.store(1, std::memory_order_release);
  std::unique_ptr<CdFadeOutThread> old = std::move(m_fadeOut);
  hold.UnlockOnce();
  old.reset();
  hold.Relock();
}

u32 CdPlayer::CdPlayTrack(u8 track) {
  ScopedLock hold(m_lock);
  if (!OpenLocked()) return 1;
  EndFadeOut(hold);
  if (!OpenLocked()) return 1;
  std::optional<u32> entry = EntryOf(track);
  if (!entry) return 2;
  if (!m_device.Play(m_deviceId.load(std::memory_order_relaxed), track, *entry)) return 3;
  m_from = track;
  m_to = *entry;
  m_playing.store(1, std::memory_order_release);
  m_paused = 0;
  return 0;
}

s32 CdPlayer::CdPlayFrom(u32 start, u16 durationMs) {
  ScopedLock hold(m_lock);
  if (!OpenLocked()) return 1;
  EndFadeOut(hold);
  if (!OpenLocked()) return 1;
  // The fade-in thread never takes the lock, so it may be joined under it.
  m_fadeIn.reset();
  if (start == 0) start = m_savedPosition.load(std::memory_order_relaxed);
  const u8 track = TmsfTrack(start);
  std::optional<u32> entry = EntryOf(track);
  if (!entry) return 2;
  const u32 id = m_deviceId.load(std::memory_order_relaxed);
  u32 target = 0;
  if (m_mainLine && m_mainLine->FadeableLevel(target) && target != kSilentMixerLevel) {
    m_fadeIn = std::make_unique<CdFadeInThread>(*this, *m_mainLine, durationMs, target);
    m_mainLine->SetLevelUnstored(kSilentMixerLevel);
    if (!m_device.Play(id, start, *entry)) {
      m_mainLine->SetLevelUnstored(target);
      m_fadeIn.reset();
      return 3;
    }
    // A loop starts again at the beginning of the track.
    m_from = track;
    m_to = *entry;
    m_playing.store(1, std::memory_order_release);
    m_paused = 0;
    if (m_fadeIn->Start(reinterpret_cast<std::uintptr_t>(this), nullptr) != StartResult::Started) {
      // Without its thread the fade cannot run: the CD plays at the player's level.
      m_mainLine->SetLevelUnstored(target);
      m_fadeIn.reset();
      return -1;
    }
    return 0;
  }
  if (!m_device.Play(id, start, *entry)) return 3;
  m_from = track;
  m_to = *entry;
  m_playing.store(1, std::memory_order_release);
  m_paused = 0;
  return -1;
}

s32 CdPlayer::CdFadeOut(u16 durationMs) {
  std::unique_ptr<CdFadeOutThread> old;
  {
    ScopedLock hold(m_lock);
    if (!OpenLocked()) return 1;
    if (m_playing.load(std::memory_order_relaxed) == 0) return 2;
    old = std::move(m_fadeOut);
  }
  // Joined without the lock (the old fade may be taking it for its stop).
  old.reset();
  ScopedLock hold(m_lock);
  if (!OpenLocked()) return 1;
  // A fade-in still running would pull the level up against this one.
  m_fadeIn.reset();
  u32 target = 0;
  if (m_mainLine && m_mainLine->FadeableLevel(target) && target != kSilentMixerLevel) {
    m_fadeOut = std::make_unique<CdFadeOutThread>(*this, *m_mainLine, durationMs, target);
    m_stopRequested.store(0, std::memory_order_release);
    if (m_fadeOut->Start(reinterpret_cast<std::uintptr_t>(this), nullptr) == StartResult::Started) {
      return 0;
    }
    m_fadeOut.reset();
    return 3;
  }
  (void)StopLocked();
  return -1;
}

void CdPlayer::StopFromFade() {
  ScopedLock hold(m_lock);
  if (!OpenLocked() || m_stopRequested.load(std::memory_order_relaxed) != 0 ||
      m_playing.load(std::memory_order_relaxed) == 0) {
    return;
  }
  (void)StopLocked();
}

u32 CdPlayer::CdPause() {
  ScopedLock hold(m_lock);
  if (!OpenLocked()) return 1;
  if (m_playing.load(std::memory_order_relaxed) == 0 || m_paused != 0) return 2;
  m_paused = 1;
  m_device.Pause(m_deviceId.load(std::memory_order_relaxed));
  return 0;
}

u32 CdPlayer::CdResume() {
  ScopedLock hold(m_lock);
  if (!OpenLocked()) return 1;
  if (m_paused == 0) return 2;
  m_paused = 0;
  (void)m_device.Play(m_deviceId.load(std::memory_order_relaxed), std::nullopt, m_to);
  return 0;
}

u32 CdPlayer::CdStop() {
  ScopedLock hold(m_lock);
  return StopLocked();
}

u32 CdPlayer::StopLocked() {
  if (!OpenLocked()) return 1;
  const u32 id = m_deviceId.load(std::memory_order_relaxed);
  m_playing.store(0, std::memory_order_release);
  // A stop ends a pause too, so the state reads "not playing" and a resume has nothing to go on.
  m_paused = 0;
  m_stopRequested.store(1, std::memory_order_release);
  m_savedPosition.store(m_device.Position(id).value_or(0), std::memory_order_release);
  m_device.Stop(id);
  return 0;
}

u32 CdPlayer::CdPosition() {
  ScopedLock hold(m_lock);
  if (!OpenLocked()) return 0;
  return m_device.Position(m_deviceId.load(std::memory_order_relaxed)).value_or(0);
}

bool CdPlayer::CdOnNotify(u32 code, u32 deviceId) {
  ScopedLock hold(m_lock);
  if (!OpenLocked() || deviceId != m_deviceId.load(std::memory_order_relaxed) ||
      code != static_cast<u32>(CdNoticeCode::Successful)) {
    return false;
  }
  // A notice overtaken by a newer command (it was on its way while the command ran) is stale.
  if (!m_device.PlayRangeEnded(deviceId)) return false;
  // A loop that cannot start again (its rip has gone) is stopped rather than left "playing"
  // with nothing to end it.
  if (!Loop() || !m_device.Play(deviceId, m_from, m_to)) (void)StopLocked();
  return true;
}

u32 CdPlayer::CdToggleDoor() {
  ScopedLock hold(m_lock);
  if (!OpenLocked()) return 0;
  if (m_playing.load(std::memory_order_relaxed) != 0) (void)StopLocked();
  const u32 id = m_deviceId.load(std::memory_order_relaxed);
  if (!m_device.Ready(id)) {
    m_device.SetTrayOpen(id, false);
    (void)ReadTocLocked();
  } else {
    m_device.SetTrayOpen(id, true);
  }
  return 1;
}

u32 CdPlayer::CdIsReady() {
  ScopedLock hold(m_lock);
  if (!OpenLocked()) return 0;
  return m_device.DiscLength(m_deviceId.load(std::memory_order_relaxed)) ? 1 : 0;
}

u32 CdPlayer::CdState() {
  ScopedLock hold(m_lock);
  if (!OpenLocked()) return 0;
  if (m_paused != 0) return 3;
  if (m_playing.load(std::memory_order_relaxed) == 0) return 0;
  return Loop() ? 2 : 1;
}

u32 CdPlayer::TrackCount() {
  ScopedLock hold(m_lock);
  return m_trackCount;
}

u32 CdPlayer::TrackLength(u8 track) {
  ScopedLock hold(m_lock);
  return EntryOf(track).value_or(0);
}

void RunCdCommand(CdPlayer& player, u32 id, CdCommandBlock& block) {
  switch (id) {
    case kCdCommandReadToc:
      block.result = static_cast<u32>(player.CdReadToc());
      return;
    case kCdCommandTrackLength:
      block.result = player.TrackLength(block.track);
      return;
    case kCdCommandTrackCount:
      block.result = player.TrackCount();
      return;
    case kCdCommandState:
      block.result = player.CdState();
      return;
    case kCdCommandIsReady:
      block.result = player.CdIsReady();
      return;
    case kCdCommandToggleDoor:
      block.result = player.CdToggleDoor();
      return;
    case kCdCommandPosition:
      block.result = player.CdPosition();
      return;
    case kCdCommandFadeOut:
      block.result = static_cast<u32>(player.CdFadeOut(block.durationMs));
      return;
    case kCdCommandResumeWithFade:
      block.result = static_cast<u32>(player.CdPlayFrom(0, block.durationMs));
      return;
    case kCdCommandPlayFrom:
      block.result = TmsfTrack(block.position) == 0
                         ? 2
                         : static_cast<u32>(player.CdPlayFrom(block.position, block.durationMs));
      return;
    case kCdCommandStop:
      block.result = player.CdStop();
      return;
    case kCdCommandResume:
      block.result = player.CdResume();
      return;
    case kCdCommandPause:
      block.result = player.CdPause();
      return;
    case kCdCommandPlayTrack:
      block.result = player.CdPlayTrack(block.track);
      return;
    case kCdCommandOpen: {
      std::optional<std::string_view> name;
      if (block.checkNameSjis) name = *block.checkNameSjis;
      block.result = static_cast<u32>(player.CdOpen(name, block.findOnly, block.setAltFolder));
      return;
    }
    default:
      return;
  }
}

}  // namespace orb
