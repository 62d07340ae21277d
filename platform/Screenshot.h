#pragma once

#include <string>

#include "common/Types.h"

namespace orb {

struct Surface;

// Writes the surface as an RGB PNG file as the player would see it (alpha is not shown; an 8-bit
// surface through the colours its section shows). The file is written beside its target and renamed
// into place. False with a message on failure.
bool WriteSurfacePng(const Surface& surface, const std::string& path, std::string* error);

// The same for a picture read back from a window: width x height pixels of 0x00RRGGBB, pitch
// pixels apart (the top byte is ignored).
bool WritePixelsPng(const u32* pixels, s32 pitch, s32 width, s32 height, const std::string& path,
                    std::string* error);

}  // namespace orb
