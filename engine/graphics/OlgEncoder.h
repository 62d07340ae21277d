#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/Types.h"
#include "graphics/ImageFiles.h"

namespace orb {

// Writes pictures in the engine's own compressed format. The decoder accepts any command sequence;
// this encoder picks, at every position, the command that saves the most bytes among runs,
// back-references (near, far, and the one-byte forms for the pixels just above) and literals.

// Encodes picture as an OLG of 8, 24 or 32 bits. 8 bits needs an indexed picture; 24 and 32 take
// either kind (indexed pictures through their palette); 32 keeps the alpha bytes. nullopt when the
// size does not fit the header (1 to 65535 each way) or the depth does not suit the picture.
[[nodiscard]] std::optional<std::vector<u8>> EncodeOlg(const Picture& picture, u32 bitsPerPixel);

// One stream, with its end byte, appended to out.
void EncodeOlgByteStream(std::span<const u8> values, std::vector<u8>& out);
void EncodeOlgColourStream(std::span<const u32> pixels, u32 width, std::vector<u8>& out);

}  // namespace orb
