/*
 * Writes a surface, or a block of 32-bit pixels, as an RGB PNG file. Both entry points refuse an
 * empty picture, then pass WritePngFile a function that fills one row of RGB bytes. WritePngFile
 * opens a temporary file, has WriteRows run libpng over it row by row, and renames it to the
 * target only if encoding and closing succeeded.
 */
#include "platform/Screenshot.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "graphics/Surface.h"

namespace orb {
namespace {

struct PngFailure {
  char message[200] = {};
};

// Must not return to libpng, so it saves the text and jumps to the setjmp in WriteRows.
void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// One row of the surface as RGB bytes.
void ConvertRow(const Surface& surface, s32 y, std::vector<u8>& rgb) {
  const u8* row = surface.Row(y);
  // Section colours win over the surface's own palette; with neither, an 8-bit value is written as
  // grey, so 200 becomes 200, 200, 200.
  const Palette* colours = surface.sectionColours ? surface.sectionColours.get() : surface.palette.get();
  for (s32 x = 0; x < surface.width; ++x) {
    // Palette entries and 32-bit pixels both hold blue, green, red in memory order.
    const u8* bgr = surface.bitsPerPixel == 32 ? row + 4 * x
                    : colours ? reinterpret_cast<const u8*>(colours->data()) + 4 * row[x]
                              : nullptr;
    u8 grey = surface.bitsPerPixel == 32 ? 0 : row[x];
    // Reverses the stored order: bytes 10, 20, 30 come out as 30, 20, 10.
    rgb[3 * x + 0] = bgr ? bgr[2] : grey;
    rgb[3 * x + 1] = bgr ? bgr[1] : grey;
    rgb[3 * x + 2] = bgr ? bgr[0] : grey;
  }
}

// Writes width x height RGB rows, each filled in by row(y, rgb).
template <typename RowFunction>
bool WriteRows(std::FILE* file, s32 width, s32 height, RowFunction row, std::string* error) {
  PngFailure failure;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  if (!png) {
    *error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Built before setjmp, so a jump back does not cross its construction and it is destroyed
  // normally on either return.
  std::vector<u8> rgb(static_cast<size_t>(width) * 3);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = failure.message[0] ? failure.message : "out of memory";
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (s32 y = 0; y < height; ++y) {
    row(y, rgb);
    png_write_row(png, rgb.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Writes beside the target and renames into place, so a reader never sees half a file.
template <typename RowFunction>
bool WritePngFile(const std::string& path, s32 width, s32 height, RowFunction row,
                  std::string* error) {
  // Kept in the target's directory so that the rename does not cross file systems.
  std::string temp = path + ".orbtmp";
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) {
    *error = std::strerror(errno);
    return false;
  }
  bool ok = WriteRows(file, width, height, row, error);
  // fclose comes first in the condition so the file is closed even after a failed encoding. It can
  // fail itself, when buffered bytes cannot be written, but an earlier message is kept.
  if (std::fclose(file) != 0 && ok) {
    *error = std::strerror(errno);
    ok = false;
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = std::strerror(errno);
    ok = false;
  }
  // The error text was copied before this call, which may change errno.
  if (!ok) std::remove(temp.c_str());
  return ok;
}

}  // namespace

bool WriteSurfacePng(const Surface& surface, const std::string& path, std::string* error) {
  if (surface.IsEmpty()) {
    *error = "the screen holds no picture";
    return false;
  }
  return WritePngFile(
      path, surface.width, surface.height,
      [&surface](s32 y, std::vector<u8>& rgb) { ConvertRow(surface, y, rgb); }, error);
}

bool WritePixelsPng(const u32* pixels, s32 pitch, s32 width, s32 height, const std::string& path,
                    std::string* error) {
  // pitch counts pixels, not bytes, so it must be at least width.
  if (!pixels || width <= 0 || height <= 0 || pitch < width) {
    *error = "the picture is empty";
    return false;
  }
  return WritePngFile(
      path, width, height,
      [&](s32 y, std::vector<u8>& rgb) {
        // Multiplied as size_t so that a large picture does not overflow s32.
        const u32* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        for (s32 x = 0; x < width; ++x) {
          rgb[3 * x + 0] = static_cast<u8>(row[x] >> 16);
          rgb[3 * x + 1] = static_cast<u8>(row[x] >> 8);
          rgb[3 * x + 2] = static_cast<u8>(row[x]);
        }
      },
      error);
}

}  // namespace orb
