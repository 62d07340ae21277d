#pragma once

// The text form of OANM animations for "orbtool anim": AnimationToText prints every record with
// its fields named, AnimationFromText reads it back, and the two give the same file byte for byte
// (docs/animation.md describes the form).

#include <optional>
#include <string>
#include <string_view>

#include "graphics/AnimationFile.h"

namespace orb::tool {

std::string AnimationToText(const AnimationData& data);

// The animation, or nullopt with "LINE: what is wrong" in error.
std::optional<AnimationData> AnimationFromText(std::string_view text, std::string& error);

}  // namespace orb::tool
