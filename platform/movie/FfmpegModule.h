#pragma once

// The FFmpeg movie source as a module orb loads when a game first plays a movie: FFmpeg and the
// hundred or so libraries Debian's build of it needs are then mapped only by runs that show one,
// not by every start.

#include <string>

#include "movie/MovieSource.h"

namespace orb {

// What the module hands out; kFfmpegModuleVersion changes with the layout.
inline constexpr unsigned kFfmpegModuleVersion = 1;
struct FfmpegModule {
  unsigned version = kFfmpegModuleVersion;
  MovieOpenResult (*open)(const std::string& hostPath, const MovieSoundFormat& format,
                          bool exactPictures) = nullptr;
};

// The module's one exported symbol, a function returning the FfmpegModule.
inline constexpr const char* kFfmpegModuleSymbol = "OrbFfmpegMovieModule";
// Its file, beside the orb binary.
inline constexpr const char* kFfmpegModuleFile = "orb-movie-ffmpeg.so";

}  // namespace orb
