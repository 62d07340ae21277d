#pragma once

#include <png.h>

#include <string>
#include <vector>

#include "common/Types.h"

namespace orb {

// A PNG file read back through libpng's simplified reader, as RGBA bytes; false when it is not one.
struct ReadBackPng {
  u32 width = 0;
  u32 height = 0;
  bool hasAlpha = false;
  std::vector<u8> rgba;
};

inline bool ReadPngFile(const std::string& path, ReadBackPng& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  out.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  out.width = image.width;
  out.height = image.height;
  return true;
}

}  // namespace orb
