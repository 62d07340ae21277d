#pragma once

// What the CD player needs of the platform's CD audio: drives whose roots can be searched for the
// game's check file, and an audio device on one of them with a track table, play from and to
// packed positions, pause, stop, position and ready queries, the tray, and a notice when a play
// range has ended. The platform's implementation is the virtual drive over the player's disc
// folders (platform/audio/cd); tests use a fake.
//
// Positions: a track table reads disc times in the MSF form (minutes in bits 0-7, seconds 8-15,
// frames 16-23); play and position use the TMSF form (track in bits 0-7, then minutes, seconds
// and frames in bits 8-15, 16-23, 24-31, counted from the track's start). A frame is 1/75 s.

#include <optional>
#include <string>
#include <vector>

#include "common/Types.h"

namespace orb {

// Codes of the end-of-play notice; only Successful means the play range ended normally.
enum class CdNoticeCode : u32 { Successful = 1, Superseded = 2, Aborted = 4, Failure = 8 };

// Receives end-of-play notices. Called on the device's own thread, never with a device lock held.
class CdNoticeTarget {
 public:
  virtual bool CdOnNotify(u32 code, u32 deviceId) = 0;

 protected:
  ~CdNoticeTarget() = default;
};

// Every operation may be called from any thread.
class CdDevice {
 public:
  virtual ~CdDevice() = default;

  // The roots of the CD-ROM drives in search order, each a game path ending in a separator
  // ("Z:\home\me\Game CD\"). Empty: the machine has no CD-ROM drive.
  virtual std::vector<std::string> DriveRoots() = 0;
  // Opens the audio device of the drive at root (one of DriveRoots); nullopt when it cannot be
  // opened. A device opened again closes the one before.
  virtual std::optional<u32> Open(const std::string& root) = 0;
  virtual void Close(u32 id) = 0;

  // Queries: nullopt when the device is not open or the disc cannot answer.
  virtual std::optional<u32> TrackCount(u32 id) = 0;
  virtual std::optional<bool> TrackIsAudio(u32 id, u32 track) = 0;
  // MSF: the disc's length counted from track 1's start.
  virtual std::optional<u32> DiscLength(u32 id) = 0;
  // MSF: where track starts on the disc.
  virtual std::optional<u32> TrackPosition(u32 id, u32 track) = 0;
  // TMSF: where the device is playing, or where it paused or stopped.
  virtual std::optional<u32> Position(u32 id) = 0;
  // Whether a disc is in the drive.
  virtual bool Ready(u32 id) = 0;

  // Plays from (TMSF; nullopt: the current position) to the end of frame to (TMSF), replacing any
  // play in force, and sends the end-of-play notice when the range has been played. False when
  // refused (closed, a position off the disc or on a data track, from after to, unreadable audio).
  virtual bool Play(u32 id, std::optional<u32> from, u32 to) = 0;
  // Both keep the position.
  virtual void Pause(u32 id) = 0;
  virtual void Stop(u32 id) = 0;
  // True while the last play ended at the end of its range and nothing was asked since: a notice
  // that arrives later than a newer command is thereby known to be stale.
  virtual bool PlayRangeEnded(u32 id) = 0;
  virtual void SetTrayOpen(u32 id, bool open) = 0;

  // Where notices go; null for nowhere. Returns once no notice is being delivered to the old
  // target, so it must not be called while that target holds a lock a notice waits for.
  virtual void SetNoticeTarget(CdNoticeTarget* target) = 0;
};

}  // namespace orb
