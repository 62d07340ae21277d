#include "platform/PngFile.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/AtomicFile.h"

namespace orb {
namespace {

struct PngSink {
  AtomicFile file;
  char message[200] = {};
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (!sink->file.Write(data, length)) png_error(png, std::strerror(errno));
}

// The temporary file flushes once, at Commit.
void OnPngFlush(png_structp) {}

// The libpng part on its own: nothing here needs a destructor between setjmp and a longjmp back.
bool EncodeRows(PngSink& sink, s32 width, s32 height, PngPixelFormat format,
                const std::function<const u8*(s32 y)>& row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, OnPngWrite, OnPngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               format == PngPixelFormat::Rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (s32 y = 0; y < height; ++y) {
    const u8* bytes = row(y);
    if (!bytes) png_error(png, "a row of the picture is missing");
    png_write_row(png, bytes);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePngFile(const std::string& path, s32 width, s32 height, PngPixelFormat format,
                  const std::function<const u8*(s32 y)>& row, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // libpng's own limit is 2^31 - 1 a side; anything near it is a caller's mistake, not a picture.
  constexpr s32 kMaxSide = 1 << 20;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    *error = "the picture is empty";
    return false;
  }
  PngSink sink;
  if (!sink.file.Begin(path)) {
    *error = std::string("cannot create a file beside it: ") + std::strerror(errno);
    return false;
  }
  if (!EncodeRows(sink, width, height, format, row)) {
    *error = sink.message[0] ? sink.message : "out of memory";
    return false;  // the writer's destructor removes the temporary file
  }
  if (!sink.file.Commit()) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

bool WritePngFile(const std::string& path, const u8* pixels, size_t stride, s32 width, s32 height,
                  PngPixelFormat format, std::string* error) {
  size_t rowBytes = static_cast<size_t>(width > 0 ? width : 0) *
                    (format == PngPixelFormat::Rgba ? 4u : 3u);
  if (!pixels || stride < rowBytes) {
    if (error) *error = "the picture is empty";
    return false;
  }
  return WritePngFile(
      path, width, height, format,
      [&](s32 y) { return pixels + static_cast<size_t>(y) * stride; }, error);
}

bool WriteFramePng(const u32* pixels, s32 pitch, s32 width, s32 height, const std::string& path,
                   std::string* error) {
  if (!pixels || width <= 0 || pitch < width) {
    if (error) *error = "the picture is empty";
    return false;
  }
  std::vector<u8> rgb(static_cast<size_t>(width) * 3);
  return WritePngFile(
      path, width, height, PngPixelFormat::Rgb,
      [&](s32 y) {
        const u32* in = pixels + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        for (s32 x = 0; x < width; ++x) {
          rgb[3 * x + 0] = static_cast<u8>(in[x] >> 16);
          rgb[3 * x + 1] = static_cast<u8>(in[x] >> 8);
          rgb[3 * x + 2] = static_cast<u8>(in[x]);
        }
        return static_cast<const u8*>(rgb.data());
      },
      error);
}

}  // namespace orb
