#pragma once

#include <functional>
#include <string>

#include "common/Types.h"

namespace orb {

// The bytes of one pixel in the rows handed to the writer: red, green, blue (and alpha), 8 bits each.
enum class PngPixelFormat : u8 { Rgb, Rgba };

// Writes a width x height picture as an 8-bit PNG file at path. row(y) gives row y (3 or 4 bytes a
// pixel as format says); it is asked for once per row, top first, and its bytes need only last
// until the next call; null fails the write. The file is written through AtomicFile: a reader never sees half a picture
// and a failed write leaves the file that was there. False with a message in error on failure.
[[nodiscard]] bool WritePngFile(const std::string& path, s32 width, s32 height,
                                PngPixelFormat format, const std::function<const u8*(s32 y)>& row,
                                std::string* error);

// The same for rows one after the other in memory, stride bytes apart.
[[nodiscard]] bool WritePngFile(const std::string& path, const u8* pixels, size_t stride,
                                s32 width, s32 height, PngPixelFormat format, std::string* error);

// A picture of 0x00RRGGBB pixels, pitch pixels apart (the top byte is ignored), as an RGB file: the
// presented frame, or a window's game area read back.
[[nodiscard]] bool WriteFramePng(const u32* pixels, s32 pitch, s32 width, s32 height,
                                 const std::string& path, std::string* error);

}  // namespace orb
