#pragma once

// The virtual CD drive: every disc folder found is a CD-ROM drive whose disc is the folder's track
// table (DiscImage.h). Its audio plays on the output's CD line through a one-second ring that the
// drive's worker thread keeps half a second ahead, so a whole disc is never decoded at once; the
// first tenth of a second is decoded by the play call itself. The worker also notices the end of
// the play range, in the process clock's time (virtual in headless runs), and sends the notice.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/CdDevice.h"
#include "common/Threads.h"
#include "platform/audio/cd/DiscImage.h"

namespace orb {

// The disc folders of a game in search order, each host folder listed once and only when it is
// there: the command line's (--cd), the stored one, then beside the game: its subfolders CD, cd,
// Disc, disc and, next to the game folder, "<game> CD", "<game>-cd", "<game>_cd" and "<game>.cd".
std::vector<std::string> FindDiscFolders(const std::string& gameFolder,
                                         const std::string& commandLineFolder,
                                         const std::string& storedFolder);

// A host folder as a game path ("Z:\home\me\disc\"); nullopt when it cannot be written in CP932.
std::optional<std::string> GameRootOfFolder(const std::string& hostFolder);

class TrackReader;

class VirtualCdDrive final : public CdDevice {
 public:
  // output may be null (no sound: no device opens); it must outlive the drive.
  VirtualCdDrive(AudioOutput* output, std::vector<std::string> discFolders);
  ~VirtualCdDrive() override;

  std::vector<std::string> DriveRoots() override;
  std::optional<u32> Open(const std::string& root) override;
  void Close(u32 id) override;
  std::optional<u32> TrackCount(u32 id) override;
  std::optional<bool> TrackIsAudio(u32 id, u32 track) override;
  std::optional<u32> DiscLength(u32 id) override;
  std::optional<u32> TrackPosition(u32 id, u32 track) override;
  std::optional<u32> Position(u32 id) override;
  bool Ready(u32 id) override;
  bool Play(u32 id, std::optional<u32> from, u32 to) override;
  void Pause(u32 id) override;
  void Stop(u32 id) override;
  bool PlayRangeEnded(u32 id) override;
  void SetTrayOpen(u32 id, bool open) override;
  void SetNoticeTarget(CdNoticeTarget* target) override;

  // One pass of the worker: the cursor bookkeeping, the refill and the end of the range. Public
  // for tests that drive the ring by hand.
  void Pass();

 private:
  class Worker;
  enum class Mode : u8 { Stopped, Playing, Paused };
  struct Drive {
    std::string hostFolder;
    std::string root;
  };

  bool OpenFor(u32 id) const { return m_disc && id == m_id; }
  // The disc sample a TMSF position names; nullopt when it is off the disc.
  std::optional<u64> SampleOf(u32 tmsf) const;
  u32 TmsfOf(u64 sample) const;
  // The track index holding disc frame frame (the last track past the end).
  size_t TrackAt(u32 frame) const;
  void UpdatePlayed();
  u64 CurrentSample() const;
  void StopRing(Mode mode);
  // Writes count frames of the range from where writing stands into the ring.
  void Fill(u32 count);
  // count frames of the disc from disc sample at, silence where there is no audio.
  void Produce(u64 at, s16* out, u32 count);
  void ReportOnce(const std::string& path, const std::string& problem);

  AudioOutput* m_output;
  std::vector<Drive> m_drives;
  mutable CriticalSection m_lock;
  u32 m_nextId = 1;
  u32 m_id = 0;
  std::string m_hostFolder;
  std::optional<DiscImage> m_disc;
  std::unique_ptr<AudioDevice> m_device;
  std::unique_ptr<AudioBuffer> m_ring;
  u32 m_ringBytes = 0;
  Mode m_mode = Mode::Stopped;
  u64 m_position = 0;   // disc sample where play stopped or paused
  u64 m_playStart = 0;  // disc sample of the ring's first byte
  u64 m_rangeEnd = 0;   // disc sample after the range's last
  u64 m_written = 0;    // frames written since m_playStart
  u64 m_played = 0;     // frames played since m_playStart
  u32 m_lastCursor = 0;
  bool m_rangeEnded = false;
  std::unique_ptr<TrackReader> m_reader;
  size_t m_readerTrack = 0;
  u64 m_readerAt = 0;  // the disc sample the reader gives next
  std::set<std::string> m_reported;
  std::vector<s16> m_scratch;

  CriticalSection m_noticeLock;
  CdNoticeTarget* m_target = nullptr;
  std::unique_ptr<Worker> m_worker;
};

}  // namespace orb
