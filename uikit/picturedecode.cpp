// Picture decoding: libpng and libjpeg-turbo, behind a type and size check,
// for pictures from outside; stb_image for the skin's own.
#include "uikit/picturedecode.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb_image.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>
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

uint32_t BigEndian32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// libpng's simplified reader takes no chunk limits: it allocates (and
// fills) what a text chunk declares before finding the file shorter. So the
// chunk list is walked here first: a chunk that runs past the end of the
// file refuses the picture, and of the ancillary chunks only the few that
// change the pixels (transparency and colour space, the first of each) reach
// libpng; text, profiles and the rest are dropped unread. `kept` is left
// empty when nothing was dropped.
bool ScreenPngChunks(const std::string& bytes, std::string& kept, std::string& why) {
  static const char* const kPixelChunks[] = {"tRNS", "gAMA", "cHRM", "sRGB"};
  bool seen[4] = {false, false, false, false};
  bool dropped = false;
  std::string copy;
  size_t at = 8;
  while (bytes.size() - at >= 8) {
    const uint32_t length = BigEndian32(bytes.data() + at);
    const std::string type = bytes.substr(at + 4, 4);
    if (bytes.size() - at < 12 || length > bytes.size() - at - 12) {
      bool named = true;
      for (char c : type) named = named && isalpha(static_cast<unsigned char>(c));
      why = "PNG: chunk " + (named ? type + " " : std::string()) + "of " + std::to_string(length) +
            " bytes runs past the end of the file";
      return false;
    }
    const size_t whole = 12 + static_cast<size_t>(length);
    bool keep = (type[0] & 0x20) == 0;  // critical
    for (int i = 0; i < 4 && !keep; ++i) {
      if (type == kPixelChunks[i] && !seen[i]) keep = seen[i] = true;
    }
    if (keep) {
      if (dropped) copy.append(bytes, at, whole);
    } else if (!dropped) {
      dropped = true;
      copy.assign(bytes, 0, at);
    }
    at += whole;
    if (type == "IEND") break;
  }
  // A last partial chunk header stays for libpng to refuse.
  if (dropped) {
    copy.append(bytes, at, std::string::npos);
    kept.swap(copy);
  }
  return true;
}

cairo_surface_t* DecodePng(const std::string& file, std::string& why) {
  std::string screened;
  if (!ScreenPngChunks(file, screened, why)) return nullptr;
  const std::string& bytes = screened.empty() ? file : screened;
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

// A warning is damaged or missing data the library would fill in with grey
// (a file cut short still makes a full-size picture): a failure, except the
// two that only concern the header's labels.
void JpegWarningFails(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM) return;
  JpegFail(cinfo);
}

struct JpegProgress {
  jpeg_progress_mgr base;
  int countedScan;
  int64_t scanSamples;
};

// Called as input is consumed: a progressive picture may not make the
// decoder pass over it more than kMaxJpegScans times, nor over more than
// kMaxJpegScanSamples samples in all its scans.
void JpegLimitScans(j_common_ptr cinfo) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* progress = reinterpret_cast<JpegProgress*>(decompress->progress);
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  if (decompress->input_scan_number > kMaxJpegScans) {
    snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxJpegScans);
    longjmp(errors->jump, 1);
  }
  if (decompress->input_scan_number == progress->countedScan) return;
  progress->countedScan = decompress->input_scan_number;
  for (int i = 0; i < decompress->comps_in_scan; ++i) {
    const jpeg_component_info* component = decompress->cur_comp_info[i];
    progress->scanSamples += int64_t{64} * component->width_in_blocks * component->height_in_blocks;
  }
  if (progress->scanSamples <= kMaxJpegScanSamples) return;
  snprintf(errors->message, sizeof errors->message, "scans of more than %lld samples in all (scan %d)",
           static_cast<long long>(kMaxJpegScanSamples), decompress->input_scan_number);
  longjmp(errors->jump, 1);
}

// A picture of several scans is held whole as coefficients until its last
// scan: within kMaxJpegBufferedSamples, or the refusal goes into message.
bool WithinScanBudget(j_decompress_ptr cinfo, char* message, size_t messageSize) {
  if (!jpeg_has_multiple_scans(cinfo)) return true;
  int64_t samples = 0;
  for (int i = 0; i < cinfo->num_components; ++i) {
    samples += int64_t{64} * cinfo->comp_info[i].width_in_blocks * cinfo->comp_info[i].height_in_blocks;
  }
  if (samples <= kMaxJpegBufferedSamples) return true;
  snprintf(message, messageSize, "progressive or multi-scan picture of %lld samples (at most %lld)",
           static_cast<long long>(samples), static_cast<long long>(kMaxJpegBufferedSamples));
  return false;
}

// One row of CMYK to cairo's word. Adobe's files (the marker) hold inverted
// values, 255 being no ink; others hold the ink itself.
void CmykRowToArgb(const unsigned char* cmyk, uint32_t* out, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4) {
    uint32_t c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    const uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (y * k + 127) / 255;
    out[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
  }
}

// No object with a destructor lives in this frame (longjmp would skip it):
// the reason for a failure goes into errors.message.
cairo_surface_t* DecodeJpegFrame(const std::string& bytes, JpegErrors& errors) {
  jpeg_decompress_struct cinfo;
  JpegProgress progress;
  memset(&cinfo, 0, sizeof cinfo);
  memset(&progress, 0, sizeof progress);
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JpegFail;
  errors.base.emit_message = JpegWarningFails;
  errors.message[0] = '\0';
  cairo_surface_t* volatile surface = nullptr;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    if (surface != nullptr) cairo_surface_destroy(surface);
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  progress.base.progress_monitor = JpegLimitScans;
  cinfo.progress = &progress.base;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  // The header only so far: nothing is decoded before the size is known to be sane.
  if (!WithinCaps(cinfo.image_width, cinfo.image_height, errors.message, sizeof errors.message) ||
      !WithinScanBudget(&cinfo, errors.message, sizeof errors.message)) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  // The library has no CMYK to RGB conversion: it gives CMYK, turned here.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : kJpegNativeArgb;
  jpeg_start_decompress(&cinfo);
  surface = CreateImageSurface(CAIRO_FORMAT_ARGB32, static_cast<int>(cinfo.output_width),
                               static_cast<int>(cinfo.output_height));
  if (surface == nullptr || cinfo.output_components != 4) {
    snprintf(errors.message, sizeof errors.message, "no surface for the picture");
    longjmp(errors.jump, 1);
  }
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  JSAMPARRAY cmykRow =
      cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, cinfo.output_width * 4, 1)
           : nullptr;
  while (cinfo.output_scanline < cinfo.output_height) {
    unsigned char* target = data + static_cast<size_t>(cinfo.output_scanline) * stride;
    JSAMPROW row = cmyk ? cmykRow[0] : target;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    if (cmyk) CmykRowToArgb(row, reinterpret_cast<uint32_t*>(target), cinfo.output_width, cinfo.saw_Adobe_marker);
  }
  // The rest of the file (markers after the last line) does not matter.
  jpeg_destroy_decompress(&cinfo);
  cairo_surface_mark_dirty(surface);
  return surface;
}

cairo_surface_t* DecodeJpeg(const std::string& bytes, std::string& why) {
  JpegErrors errors;
  cairo_surface_t* surface = DecodeJpegFrame(bytes, errors);
  if (surface == nullptr) why = std::string("JPEG: ") + errors.message;
  return surface;
}

bool StartsWith(const std::string& bytes, const char* magic, size_t length) {
  return bytes.size() >= length && memcmp(bytes.data(), magic, length) == 0;
}

}  // namespace

cairo_surface_t* DecodeOutsidePicture(const std::string& bytes, std::string& why) {
  if (static_cast<int64_t>(bytes.size()) > kMaxPictureFileBytes) {
    why = "file of " + std::to_string(bytes.size()) + " bytes (at most " + std::to_string(kMaxPictureFileBytes) + ")";
    return nullptr;
  }
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) return DecodePng(bytes, why);
  if (StartsWith(bytes, "\xFF\xD8\xFF", 3)) return DecodeJpeg(bytes, why);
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
