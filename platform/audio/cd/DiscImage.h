#pragma once

// The track table of a disc folder: its audio tracks from the rips in the folder (one file a
// track, in any of the namings of docs/cd.md) or from a cue sheet with its BIN or audio files,
// and a data track 1 when the disc has data. Lengths come from the files' exact durations in
// CD frames (1/75 s, 588 stereo samples at 44.1 kHz).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"

namespace orb {

inline constexpr u32 kSamplesPerCdFrame = 588;
inline constexpr u32 kCdSampleRate = 44100;
// Track 1 starts after the two seconds of lead-in every disc has.
inline constexpr u32 kFirstTrackFrame = 150;
// The longest disc whose times the MSF form can hold: 255 minutes (no real disc comes close).
inline constexpr u32 kMaxDiscFrames = 255 * 60 * 75;
// A track whose length nothing tells (its file is missing and nothing follows it in the sheet).
inline constexpr u32 kUnknownTrackFrames = 150;

enum class TrackSource : u8 {
  Silent,   // no readable audio: the track plays silence for its length
  Decoded,  // a sound file read through libsndfile (WAVE, FLAC, Ogg Vorbis, MP3)
  Raw,      // raw 44.1 kHz 16-bit stereo little-endian samples in a BIN file
};

struct DiscTrack {
  bool audio = true;
  u32 startFrame = 0;  // on the disc
  u32 frames = 0;      // the track's length
  TrackSource source = TrackSource::Silent;
  std::string path;  // host path of its file (empty for a data track of loose files)
  u64 offset = 0;    // Decoded: the first sample frame in the file; Raw: the first byte
  u64 samples = 0;   // sample frames of audio there are (at most frames × 588); silence after
  // Decoded: the file's own rate. Rips at another rate than the disc's are read resampled, and
  // offset and samples count frames at 44.1 kHz all the same.
  u32 rate = kCdSampleRate;
};
// The rates a rip may have to be read resampled.
inline constexpr u32 kMinRipRate = 8000;
inline constexpr u32 kMaxRipRate = 192000;

struct DiscImage {
  std::vector<DiscTrack> tracks;
  u32 EndFrame() const {
    return tracks.empty() ? kFirstTrackFrame : tracks.back().startFrame + tracks.back().frames;
  }
};

// What a cue sheet's files hold, asked by name (as written in the sheet): sample frames of a
// sound file, bytes of a BIN; nullopt when the file cannot be read. The reader decides nothing
// from the file system itself, so it can be fed any bytes.
struct CueFileFacts {
  bool raw = false;         // a BIN rather than a sound file
  std::optional<u64> size;  // Raw: bytes; Decoded: sample frames at 44.1 kHz
  std::string path;         // the host path the name leads to
};
using CueFileProbe = std::function<CueFileFacts(std::string_view name)>;

// The disc a cue sheet describes; nullopt (with the reason in error) when the sheet cannot be
// parsed or lies in a way that leaves no sound table: no tracks, more than 99, indexes out of
// order or overlapping within a file, a start past its file's end, a disc too long to address.
// Missing or unreadable files only make their tracks silent (each named in warnings).
std::optional<DiscImage> ReadCueSheet(std::string_view text, const CueFileProbe& probe,
                                      std::string& error, std::vector<std::string>& warnings);

// The track number a rip's file name gives ("Track02.wav", "02.flac", "Game (Track 2).wav",
// "02 - Title.ogg", ...), or nullopt for names that are no track.
std::optional<u32> TrackNumberOfName(std::string_view fileName);

// The disc in a folder: a cue sheet at its top when there is one, else the rips at its top and in
// its subfolders cd, audio, music and tracks. Problems go to standard error, each naming its file.
// nullopt when the folder cannot be read.
std::optional<DiscImage> LoadDiscFolder(const std::string& hostFolder);

// Sample frames and rate of a sound file through libsndfile; nullopt when it cannot be opened.
struct SoundFileFacts {
  u64 frames = 0;
  u32 rate = 0;
  u32 channels = 0;
};
std::optional<SoundFileFacts> ProbeSoundFile(const std::string& hostPath);

}  // namespace orb
