// Picture decoding: libpng and libjpeg-turbo, behind a type and size check,
// for pictures from outside; stb_image for the skin's own.
#include "uikit/picturedecode.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb_image.h>

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "uikit/surface.h"

namespace DuiLib {
namespace {

// cairo's ARGB32 is a native-endian 32-bit word: these are its bytes.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr png_uint_32 kPngNativeArgb = PNG_FORMAT_BGRA;
constexpr J_COLOR_SPACE kJpegNativeArgb = JCS_EXT_BGRA;
#else
constexpr png_uint_32 kPngNativeArgb = PNG_FORMAT_ARGB;
constexpr J_COLOR_SPACE kJpegNativeArgb = JCS_EXT_ARGB;
#endif

// Within the caps; otherwise the refusal goes into message. No std::string
// here: the JPEG decoder calls it between setjmp and longjmp.
bool WithinCaps(int64_t width, int64_t height, char* message, size_t messageSize) {
  if (width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
      width * height <= kMaxPicturePixels) {
    return true;
  }
  snprintf(message, messageSize, "declares %lld x %lld pixels (at most %d a side and %lld in all)",
           static_cast<long long>(width), static_cast<long long>(height), kMaxPictureSide,
           static_cast<long long>(kMaxPicturePixels));
  return false;
}

// Straight alpha to cairo's premultiplied, in place.
void Premultiply(cairo_surface_t* surface) {
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      const uint32_t a = p >> 24;
      if (a == 255) continue;
      const uint32_t r = ((p >> 16) & 255) * a / 255, g = ((p >> 8) & 255) * a / 255, b = (p & 255) * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
}

cairo_surface_t* DecodePng(const std::string& bytes, std::string& why) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // The header only: nothing is decoded before the size is known to be sane.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    why = std::string("PNG: ") + image.message;
    png_image_free(&image);
    return nullptr;
  }
  char refusal[128];
  if (!WithinCaps(image.width, image.height, refusal, sizeof refusal)) {
    why = refusal;
    png_image_free(&image);
    return nullptr;
  }
  image.format = kPngNativeArgb;
  cairo_surface_t* surface =
      CreateImageSurface(CAIRO_FORMAT_ARGB32, static_cast<int>(image.width), static_cast<int>(image.height));
  if (surface == nullptr) {
    why = "no surface for the picture";
    png_image_free(&image);
    return nullptr;
  }
  const int stride = cairo_image_surface_get_stride(surface);
  if (!png_image_finish_read(&image, nullptr, cairo_image_surface_get_data(surface), stride, nullptr)) {
    why = std::string("PNG: ") + image.message;
    png_image_free(&image);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  png_image_free(&image);
  Premultiply(surface);
  cairo_surface_mark_dirty(surface);
  return surface;
}

struct JpegErrors {
  jpeg_error_mgr base;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegFail(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  longjmp(errors->jump, 1);
}

// Warnings (damaged data the library fills in) are not failures.
void JpegIgnore(j_common_ptr, int) {}

// Called as input is consumed: a progressive picture may not make the
// decoder pass over it more than kMaxJpegScans times.
void JpegLimitScans(j_common_ptr cinfo) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->input_scan_number <= kMaxJpegScans) return;
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxJpegScans);
  longjmp(errors->jump, 1);
}

// No object with a destructor lives in this frame (longjmp would skip it):
// the reason for a failure goes into errors.message.
cairo_surface_t* DecodeJpegFrame(const std::string& bytes, int shrink, JpegErrors& errors) {
  jpeg_decompress_struct cinfo;
  jpeg_progress_mgr progress;
  memset(&cinfo, 0, sizeof cinfo);
  memset(&progress, 0, sizeof progress);
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JpegFail;
  errors.base.emit_message = JpegIgnore;
  errors.message[0] = '\0';
  cairo_surface_t* volatile surface = nullptr;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    if (surface != nullptr) cairo_surface_destroy(surface);
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = JpegLimitScans;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  // The header only so far: nothing is decoded before the size is known to be sane.
  if (!WithinCaps(cinfo.image_width, cinfo.image_height, errors.message, sizeof errors.message)) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  cinfo.out_color_space = kJpegNativeArgb;
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(shrink);
  jpeg_start_decompress(&cinfo);
  surface = CreateImageSurface(CAIRO_FORMAT_ARGB32, static_cast<int>(cinfo.output_width),
                               static_cast<int>(cinfo.output_height));
  if (surface == nullptr || cinfo.output_components != 4) {
    snprintf(errors.message, sizeof errors.message, "no surface for the picture");
    longjmp(errors.jump, 1);
  }
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = data + static_cast<size_t>(cinfo.output_scanline) * stride;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
  }
  // The rest of the file (markers after the last line) does not matter.
  jpeg_destroy_decompress(&cinfo);
  cairo_surface_mark_dirty(surface);
  return surface;
}

cairo_surface_t* DecodeJpeg(const std::string& bytes, int shrink, std::string& why) {
  JpegErrors errors;
  cairo_surface_t* surface = DecodeJpegFrame(bytes, shrink, errors);
  if (surface == nullptr) why = std::string("JPEG: ") + errors.message;
  return surface;
}

bool StartsWith(const std::string& bytes, const char* magic, size_t length) {
  return bytes.size() >= length && memcmp(bytes.data(), magic, length) == 0;
}

}  // namespace

cairo_surface_t* DecodeOutsidePicture(const std::string& bytes, std::string& why, int jpegShrink) {
  if (static_cast<int64_t>(bytes.size()) > kMaxPictureFileBytes) {
    why = "file of " + std::to_string(bytes.size()) + " bytes (at most " + std::to_string(kMaxPictureFileBytes) + ")";
    return nullptr;
  }
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) return DecodePng(bytes, why);
  if (StartsWith(bytes, "\xFF\xD8\xFF", 3))
    return DecodeJpeg(bytes, jpegShrink == 2 || jpegShrink == 4 || jpegShrink == 8 ? jpegShrink : 1, why);
  why = "neither PNG nor JPEG";
  return nullptr;
}

cairo_surface_t* DecodeSkinPicture(const std::string& bytes) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) return nullptr;
  cairo_surface_t* surface = CreateImageSurface(CAIRO_FORMAT_ARGB32, width, height);
  if (surface == nullptr) {
    stbi_image_free(pixels);
    return nullptr;
  }
  // RGBA bytes to cairo's native-endian word.
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const stbi_uc* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
      row[x] = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
  }
  stbi_image_free(pixels);
  Premultiply(surface);
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace DuiLib
