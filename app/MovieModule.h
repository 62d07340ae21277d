#pragma once

#include <string>

#include "movie/MovieSource.h"

namespace orb {

// Opens a movie through the FFmpeg module beside the orb binary, loading it the first time. When
// the module cannot be loaded the movie does not start, and the reason names the file and why.
MovieOpenResult OpenMovieThroughModule(const std::string& hostPath, const MovieSoundFormat& format,
                                       bool exactPictures);

}  // namespace orb
