#pragma once

#include <string>

namespace orb {

struct Surface;

// Writes the surface as an RGB PNG file as the player would see it (alpha is not shown; an 8-bit
// surface through the colours its section shows). The file is written beside its target and renamed
// into place. False with a message on failure.
bool WriteSurfacePng(const Surface& surface, const std::string& path, std::string* error);

}  // namespace orb
