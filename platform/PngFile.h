#pragma once

// The tree's one PNG writer: screenshots, orbtool's decoded pictures and the demo's art all go
// through it. It is a library of its own (orb_png) that needs only orb_common and libpng, so the
// tool and the build-time programs can use it without the platform layer.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/Types.h"

namespace orb {

// The bytes of one pixel in the rows handed to the writer, 8 bits each, in this order.
enum class PngPixelFormat : u8 {
  Rgb,      // red, green, blue
  Rgba,     // red, green, blue, alpha (straight, not premultiplied)
  Indexed,  // an index into the picture's palette
};

// One colour of an indexed picture's palette.
struct PngColour {
  u8 red = 0;
  u8 green = 0;
  u8 blue = 0;
};

// A picture for the writer. Rows come from row when it is set, else from pixels, stride bytes
// apart. row(y) is asked for once per row, top first; its bytes need only last until the next call,
// and null fails the write.
struct PngPicture {
  s32 width = 0;
  s32 height = 0;
  PngPixelFormat format = PngPixelFormat::Rgb;
  std::function<const u8*(s32 y)> row;
  const u8* pixels = nullptr;
  size_t stride = 0;
  // Indexed only: 1 to 256 colours, and every index in the rows below their count.
  std::span<const PngColour> palette;
};

// Encodes the picture as an 8-bit PNG into out (replacing what it held). False with a message in
// error on failure, out then empty.
[[nodiscard]] bool EncodePng(const PngPicture& picture, std::vector<u8>& out, std::string* error);

// Writes the same bytes as a file at path, through AtomicFile: a reader never sees half a picture
// and a failed write leaves the file that was there.
[[nodiscard]] bool WritePngFile(const std::string& path, const PngPicture& picture,
                                std::string* error);

// A picture of 0x00RRGGBB pixels, pitch pixels apart (the top byte is ignored), as an RGB file: the
// presented frame, or a window's game area read back.
[[nodiscard]] bool WriteFramePng(const u32* pixels, s32 pitch, s32 width, s32 height,
                                 const std::string& path, std::string* error);

}  // namespace orb
