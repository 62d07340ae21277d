#pragma once

// What a movie player needs of a movie file: its size, rate and length, its pictures in order
// (already scaled into the game area) and its sound as PCM in the output's format. The decoder
// library stays behind this interface (platform/movie).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Types.h"

namespace orb {

// Movies play over the whole game area.
inline constexpr s32 kMovieAreaWidth = 640;
inline constexpr s32 kMovieAreaHeight = 480;
// Larger pictures are refused before anything is allocated for them: no movie of the period
// came near, and a damaged header must not make the decoder allocate gigabytes.
inline constexpr s32 kMaxMovieSide = 4096;
inline constexpr u64 kMaxMoviePixels = u64{4096} * 2304;

struct MovieInfo {
  s32 width = 0;  // the picture as stored
  s32 height = 0;
  u32 framesPerThousandSeconds = 0;  // the video rate x 1000 (29970 for NTSC); 0 when unknown
  u32 durationMs = 0;                // as the file says; 0 when unknown (it may lie)
  bool hasVideo = false;
  bool hasAudio = false;
  std::string videoCodec;  // the decoder's names, for messages and the docs' table
  std::string audioCodec;
};

// The sound format the source converts to: interleaved signed 16-bit samples.
struct MovieSoundFormat {
  u32 rate = 44100;
  u16 channels = 2;
};

// One picture: kMovieAreaWidth x kMovieAreaHeight pixels 0x00RRGGBB, the movie scaled into the
// area keeping its aspect (black bars where it does not fill it), shown from timeMs on.
struct MoviePicture {
  u32 timeMs = 0;
  std::vector<u32> pixels;
};

enum class MovieRead : u8 {
  Ok,
  End,     // the stream has no more (a damaged stream ends where it can no longer be read)
};

class MovieSource {
 public:
  virtual ~MovieSource() = default;
  virtual const MovieInfo& Info() const = 0;
  // The next picture in presentation order; End when there are no more.
  virtual MovieRead NextPicture(MoviePicture& picture) = 0;
  // The next run of sound samples (appended to samples, frames x channels values); End when the
  // sound is over. The first sample plays at the movie's start.
  virtual MovieRead NextSound(std::vector<s16>& samples) = 0;
};

struct MovieOpenResult {
  std::unique_ptr<MovieSource> source;  // null: the reason says why
  std::string reason;
};

// Opens a movie file by host path with sound converted to format.
using MovieOpener =
    std::function<MovieOpenResult(const std::string& hostPath, const MovieSoundFormat& format)>;

}  // namespace orb
