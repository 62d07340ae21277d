#pragma once

// Movies decoded with FFmpeg's libraries: the only code that sees them.

#include <string>

#include "movie/MovieSource.h"

namespace orb {

// Opens hostPath: the first video and audio streams, pictures scaled into the game area and
// sound converted to format. A file the libraries cannot read or decode, or with absurd
// dimensions, gives no source and a reason in plain words. exactPictures asks for the same
// pixels on every processor (headless runs, whose screens are compared), at about twice the cost
// of the colour conversion a window uses.
MovieOpenResult OpenFfmpegMovie(const std::string& hostPath, const MovieSoundFormat& format,
                                bool exactPictures = false);

}  // namespace orb
